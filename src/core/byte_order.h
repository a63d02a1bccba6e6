#pragma once
// Readers of on-disk integers. Every read names its byte order and is checked
// against the buffer: a field that would lie outside the bytes reads as 0, so
// callers compare lengths first and never see memory that is not theirs.
// Inline, because the analysis reads millions of fields.
#include <algorithm>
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

// The bytes from offset to the end; none when offset lies past them.
inline Bytes Tail(Bytes b, size_t offset) { return b.subspan(std::min(offset, b.size())); }

inline uint8_t u8(Bytes b, size_t offset) { return offset < b.size() ? b[offset] : 0; }
inline uint16_t le16(Bytes b, size_t offset) { return static_cast<uint16_t>(detail::Little<2>(b, offset)); }
inline uint32_t le32(Bytes b, size_t offset) { return static_cast<uint32_t>(detail::Little<4>(b, offset)); }
inline uint64_t le64(Bytes b, size_t offset) { return detail::Little<8>(b, offset); }
inline uint16_t be16(Bytes b, size_t offset) { return static_cast<uint16_t>(detail::Big<2>(b, offset)); }
inline uint32_t be24(Bytes b, size_t offset) { return static_cast<uint32_t>(detail::Big<3>(b, offset)); }
inline uint32_t be32(Bytes b, size_t offset) { return static_cast<uint32_t>(detail::Big<4>(b, offset)); }
inline uint64_t be64(Bytes b, size_t offset) { return detail::Big<8>(b, offset); }

// The order of a structure's multi-byte integers: one for a whole volume,
// found where the volume is taken, and passed to every read of its fields.
enum class ByteOrder : uint8_t { Big, Little };

// A field of an on-disk structure: where it starts, counted from the start
// of the structure, and how many bytes it has (1 to 8).
struct FieldPlace {
  size_t Offset;
  size_t Width;
};

// The field as an unsigned number in the given order; 0 when it would lie
// outside the bytes.
inline uint64_t ReadField(Bytes b, FieldPlace f, ByteOrder order) {
  if (!InBounds(b, f.Offset, f.Width)) return 0;
  const uint8_t* p = b.data() + f.Offset;
  uint64_t v = 0;
  if (order == ByteOrder::Big) {
    for (size_t i = 0; i < f.Width; ++i) v = (v << 8) | p[i];
  } else {
    for (size_t i = f.Width; i-- > 0;) v = (v << 8) | p[i];
  }
  return v;
}

// True when the bytes at offset spell text exactly (no terminator implied).
bool HasText(Bytes b, size_t offset, std::string_view text);

// Bytes from offset up to the first zero byte, at most max bytes, never past the buffer.
std::string ZeroTerminated(Bytes b, size_t offset, size_t max);

}  // namespace tamsor
