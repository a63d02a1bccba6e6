/*
 * Appends JSON to a string the caller owns. A string value is first checked as UTF-8: well-formed
 * text is escaped here in runs, and anything else goes through the JSON library. The object writer
 * puts each member's name out through Key, which also places the commas, and its closing brace
 * comes from the destructor, so the text is complete only once the writer is gone.
 */
#include "cli/json_writer.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace tamsor::cli {

namespace {

// True when every byte sequence of `text` is well-formed UTF-8 (no
// overlong forms, no surrogates, nothing past U+10FFFF).
bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    // low and high bound the second byte only; later ones take the full 80 to BF. The tighter
    // bounds keep out overlong forms, surrogates and values past the end: E0 80 80 fails because
    // 80 is below A0.
    uint32_t low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
    else return false;
    // A sequence cut off by the end of the text: E2 82 alone has n = 2, and 0 + 2 >= 2 rejects it
    // before the missing byte is read.
    if (i + n >= text.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  // Damaged names are rare: the library's own rules replace what is not UTF-8.
  if (!IsUtf8(text)) {
    out += nlohmann::ordered_json(std::string(text))
               .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t plain = 0;  // the start of the run copied as it is
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the plain run before the escape, then starts the next run after the escaped byte.
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  // The tail after the last escape, or the whole text when nothing needed one.
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

// Must come before every value: it writes the comma that separates this member from the one
// before. Names are not checked for duplicates.
void JsonObjectWriter::Key(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  AppendJsonString(out_, key);
  out_ += ':';
}

void JsonObjectWriter::Number(std::string_view key, uint64_t value) {
  Key(key);
  // The largest 64-bit value has 20 digits, so the conversion always fits.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
}

void JsonObjectWriter::String(std::string_view key, std::string_view value) {
  Key(key);
  AppendJsonString(out_, value);
}

void JsonObjectWriter::True(std::string_view key) {
  Key(key);
  out_ += "true";
}

void JsonObjectWriter::Strings(std::string_view key, const std::vector<std::string>& values) {
  Key(key);
  out_ += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out_ += ',';
    AppendJsonString(out_, values[i]);
  }
  out_ += ']';
}

}  // namespace tamsor::cli
