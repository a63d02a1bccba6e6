#include "core/byte_order.h"

namespace tamsor {

bool InBounds(Bytes b, size_t offset, size_t width) {
  return offset <= b.size() && width <= b.size() - offset;
}

namespace {
template <size_t W>
uint64_t Big(Bytes b, size_t offset) {
  if (!InBounds(b, offset, W)) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < W; ++i) v = (v << 8) | b[offset + i];
  return v;
}
template <size_t W>
uint64_t Little(Bytes b, size_t offset) {
  if (!InBounds(b, offset, W)) return 0;
  uint64_t v = 0;
  for (size_t i = W; i-- > 0;) v = (v << 8) | b[offset + i];
  return v;
}
}  // namespace

uint8_t u8(Bytes b, size_t offset) { return static_cast<uint8_t>(Little<1>(b, offset)); }
uint16_t le16(Bytes b, size_t offset) { return static_cast<uint16_t>(Little<2>(b, offset)); }
uint32_t le32(Bytes b, size_t offset) { return static_cast<uint32_t>(Little<4>(b, offset)); }
uint64_t le64(Bytes b, size_t offset) { return Little<8>(b, offset); }
uint16_t be16(Bytes b, size_t offset) { return static_cast<uint16_t>(Big<2>(b, offset)); }
uint32_t be24(Bytes b, size_t offset) { return static_cast<uint32_t>(Big<3>(b, offset)); }
uint32_t be32(Bytes b, size_t offset) { return static_cast<uint32_t>(Big<4>(b, offset)); }
uint64_t be64(Bytes b, size_t offset) { return Big<8>(b, offset); }

bool HasText(Bytes b, size_t offset, std::string_view text) {
  if (!InBounds(b, offset, text.size())) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (b[offset + i] != static_cast<uint8_t>(text[i])) return false;
  return true;
}

std::string ZeroTerminated(Bytes b, size_t offset, size_t max) {
  std::string s;
  for (size_t i = offset; i < b.size() && i - offset < max && b[i] != 0; ++i)
    s.push_back(static_cast<char>(b[i]));
  return s;
}

}  // namespace tamsor
