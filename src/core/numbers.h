#pragma once
// Numbers typed by people or read from definition files: plain decimal
// digits only, no sign, no spaces, no unit, and nothing that overflows 64 bits.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tamsor {

std::optional<uint64_t> ParseDecimal(std::string_view text);

}  // namespace tamsor
