/*
 * Repairs a recovered name first, then makes it unique among its siblings; repair can itself
 * create duplicates, as "a/b" and "a_b" both give "a_b".
 */
#include "recover/export_names.h"

#include <fmt/format.h>

namespace tamsor {

namespace {

// The text cut to at most `bytes` bytes, never inside a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[end] is the first byte dropped; while it is a continuation byte, the cut would split a
  // character, so it moves back.
  size_t end = bytes;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string WithSuffix(const std::string& name, const std::string& suffix) {
  return CutUtf8(name, kMaxFileNameBytes - suffix.size()) + suffix;
}

}  // namespace

std::string DestinationName(const std::string& name, uint32_t inode) {
  if (name.empty()) return fmt::format("~{}", inode);
  if (name == "." || name == "..") return fmt::format("{}~{}", name == "." ? "dot" : "dotdot", inode);
  std::string out = name;
  for (char& c : out)
    if (c == '/' || c == '\0') c = '_';
  if (out.size() > kMaxFileNameBytes) out = WithSuffix(out, fmt::format("~{}", inode));
  return out;
}

std::string SiblingNames::Claim(const std::string& candidate) {
  if (taken_.insert(candidate).second) return candidate;
  for (uint64_t n = 2;; ++n) {
    // The suffix goes on the candidate, not on the last try: "a", "a~2", "a~3".
    std::string next = WithSuffix(candidate, fmt::format("~{}", n));
    if (taken_.insert(next).second) return next;
  }
}

}  // namespace tamsor
