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

}  // namespace tamsor
