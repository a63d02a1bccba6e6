#pragma once
// Readers of on-disk integers. Every read names its byte order and is checked
// against the buffer: a field that would lie outside the bytes reads as 0, so
// callers compare lengths first and never see memory that is not theirs.
// Inline, because the analysis reads millions of fields.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tamsor {

using Bytes = std::span<const uint8_t>;

inline bool InBounds(Bytes b, size_t offset, size_t width) {
  return offset <= b.size() && width <= b.size() - offset;
}

namespace detail {
template <size_t W>
inline uint64_t Big(Bytes b, size_t offset) {
  if (!InBounds(b, offset, W)) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < W; ++i) v = (v << 8) | b[offset + i];
  return v;
}
template <size_t W>
inline uint64_t Little(Bytes b, size_t offset) {
  if (!InBounds(b, offset, W)) return 0;
  uint64_t v = 0;
  for (size_t i = W; i-- > 0;) v = (v << 8) | b[offset + i];
  return v;
}
}  // namespace detail

inline uint8_t u8(Bytes b, size_t offset) { return offset < b.size() ? b[offset] : 0; }
inline uint16_t le16(Bytes b, size_t offset) { return static_cast<uint16_t>(detail::Little<2>(b, offset)); }
inline uint32_t le32(Bytes b, size_t offset) { return static_cast<uint32_t>(detail::Little<4>(b, offset)); }
inline uint64_t le64(Bytes b, size_t offset) { return detail::Little<8>(b, offset); }
inline uint16_t be16(Bytes b, size_t offset) { return static_cast<uint16_t>(detail::Big<2>(b, offset)); }
inline uint32_t be24(Bytes b, size_t offset) { return static_cast<uint32_t>(detail::Big<3>(b, offset)); }
inline uint32_t be32(Bytes b, size_t offset) { return static_cast<uint32_t>(detail::Big<4>(b, offset)); }
inline uint64_t be64(Bytes b, size_t offset) { return detail::Big<8>(b, offset); }

// True when the bytes at offset spell text exactly (no terminator implied).
bool HasText(Bytes b, size_t offset, std::string_view text);

// Bytes from offset up to the first zero byte, at most max bytes, never past the buffer.
std::string ZeroTerminated(Bytes b, size_t offset, size_t max);

}  // namespace tamsor
