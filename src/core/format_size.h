#pragma once
#include <cstdint>
#include <string>

namespace tamsor {

// A byte count as one decimal and a unit: "97.7 KB", "0.1 GB", "1024.0 GB".
std::string FormatSize(int64_t bytes);

}  // namespace tamsor
