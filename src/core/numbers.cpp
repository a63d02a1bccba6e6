/*
 * Parses decimal digits into a 64-bit number and refuses everything else.
 */
#include "core/numbers.h"

namespace tamsor {

std::optional<uint64_t> ParseDecimal(std::string_view text, uint64_t limit) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Both steps are checked, so 18446744073709551616 is refused instead of wrapping to 0.
    if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, uint64_t(c - '0'), &value))
      return std::nullopt;
  }
  if (value > limit) return std::nullopt;
  return value;
}

}  // namespace tamsor
