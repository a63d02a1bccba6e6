#pragma once
// Names of recovered files on the destination. A name from the disk is never
// joined into a path as it stands: one the destination cannot hold ("", ".",
// "..", a "/" or NUL in it, more than 255 bytes) is replaced by a clear
// stand-in, and a name that a sibling already took gets "~2", "~3" … The
// manifest pairs every replaced name with the original.
#include <cstdint>
#include <string>
#include <unordered_set>

namespace tamsor {

constexpr size_t kMaxFileNameBytes = 255;

// The name as the destination can hold it, before collisions are looked at.
std::string DestinationName(const std::string& name, uint32_t inode);

// The names given out in one destination folder.
class SiblingNames {
 public:
  // A name no sibling has: the candidate, or the candidate with "~N" added
  // (shortened first when it would grow past 255 bytes).
  std::string Claim(const std::string& candidate);

 private:
  std::unordered_set<std::string> taken_;
};

}  // namespace tamsor
