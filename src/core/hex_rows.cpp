/*
 * Renders a byte buffer as hex dump text in one string.
 */
#include "core/hex_rows.h"

#include <fmt/format.h>

namespace tamsor {

std::string FormatHexRows(const uint8_t* data, size_t length) {
  std::string out;
  // A full row takes 9 + 48 + 16 + 1 = 74 characters; the spare one per row covers the blank
  // lines.
  out.reserve(length / 16 * 75 + 80);
  for (size_t row = 0; row < length; row += 16) {
    const size_t n = std::min<size_t>(16, length - row);
    out += fmt::format("{:08X} ", row);
    // A short last row is padded so that its text column still lines up.
    for (size_t k = 0; k < 16; ++k) out += k < n ? fmt::format("{:02X} ", data[row + k]) : "   ";
    for (size_t k = 0; k < n; ++k) {
      const uint8_t c = data[row + k];
      out.push_back(c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.');
    }
    out.push_back('\n');
    if ((row + 16) % 512 == 0 && n == 16) out.push_back('\n');
  }
  return out;
}

}  // namespace tamsor
