#pragma once
// Sums and products of numbers read from disk. A result that does not fit
// 64 bits is no value (nullopt), and each use says what that means there:
//   - a volume or slice whose first byte lies past the last 64-bit offset is
//     not taken, as one that a read cannot reach;
//   - a length runs at most to the last byte offset (LengthFrom);
//   - a place in the volume that cannot be is kNoMetaOffset, a 64-bit number
//     the record leaves unset is 0, and a size too large for a 32-bit field
//     of the record is 0 (Size32).
#include <cstdint>
#include <limits>
#include <optional>

namespace tamsor {

using Checked = std::optional<uint64_t>;

inline Checked Times(Checked a, Checked b) {
  uint64_t r = 0;
  if (!a || !b || __builtin_mul_overflow(*a, *b, &r)) return std::nullopt;
  return r;
}

inline Checked Plus(Checked a, Checked b) {
  uint64_t r = 0;
  if (!a || !b || __builtin_add_overflow(*a, *b, &r)) return std::nullopt;
  return r;
}

// The length of a stretch from byte start, cut where 64-bit byte offsets end,
// so that start + length always fits.
inline uint64_t LengthFrom(uint64_t start, Checked length) {
  const uint64_t room = std::numeric_limits<uint64_t>::max() - start;
  return length && *length <= room ? *length : room;
}

// A size for a 32-bit field of a record: 0 when it does not fit.
inline uint32_t Size32(Checked size) {
  return size && *size <= std::numeric_limits<uint32_t>::max() ? static_cast<uint32_t>(*size) : 0;
}

}  // namespace tamsor
