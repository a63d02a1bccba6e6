#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tamsor {

// Rows as the hex viewer lays them out: "%08lX" address of the row's first
// byte counted from the start of the buffer, a blank, 16 bytes as uppercase
// hex pairs each followed by a blank, then one character per byte (0x20..0x7E
// as itself, "." otherwise). A blank line follows every row that ends on a
// 512-byte boundary.
std::string FormatHexRows(const uint8_t* data, size_t length);

}  // namespace tamsor
