#pragma once
// Numbers typed by people or read from definition files: plain decimal
// digits only, no sign, no spaces, no unit, no other base, and nothing above
// the caller's limit (by default what 64 bits hold). Every number the
// command line and the definition files take is read by this one rule.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tamsor {

std::optional<uint64_t> ParseDecimal(std::string_view text, uint64_t limit = UINT64_MAX);

// a + b, or all ones when the sum would not fit: totals of sizes that a
// damaged disk claims never wrap round to small numbers.
inline uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

}  // namespace tamsor
