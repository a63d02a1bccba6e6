/*
 * Compares and copies text in raw byte buffers without reading outside them.
 */
#include "core/byte_order.h"

namespace tamsor {

bool HasText(Bytes b, size_t offset, std::string_view text) {
  if (!InBounds(b, offset, text.size())) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (b[offset + i] != static_cast<uint8_t>(text[i])) return false;
  return true;
}

std::string ZeroTerminated(Bytes b, size_t offset, size_t max) {
  std::string s;
  // i starts at offset, so the subtraction cannot wrap; an offset past the end gives an empty
  // string.
  for (size_t i = offset; i < b.size() && i - offset < max && b[i] != 0; ++i)
    s.push_back(static_cast<char>(b[i]));
  return s;
}

}  // namespace tamsor
