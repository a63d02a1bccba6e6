#pragma once
#include <cstdint>
#include <string>

namespace tamsor {

// A byte count as one decimal and a unit: "97.7 KB", "0.1 GB", "1024.0 GB".
std::string FormatSize(int64_t bytes);
// The same for a count that may pass 2^63 (a sum of sizes read from disk).
std::string FormatByteCount(uint64_t bytes);

}  // namespace tamsor
