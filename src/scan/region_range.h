#pragma once
// The region dialog's numbers: a typed value with a unit, and the test that
// a range lies on the device.
#include <cstdint>
#include <string>

namespace tamsor {

// Units in the order the dialog lists them.
enum class RegionUnit { Bytes = 0, KB = 1, MB = 2, GB = 3, TB = 4, Sectors = 5 };
const char* RegionUnitName(RegionUnit unit);

// The typed text as a signed 64-bit decimal (0 when it is not a number)
// times the unit's factor; TB uses only the low 32 bits of the typed number.
uint64_t RegionValue(const std::string& text, RegionUnit unit, uint32_t sector_size);

// A range is accepted when its size is not 0 and it ends before the end of
// the device. The sum is never formed, so a start or size near 2^64 cannot
// wrap around into an accepted range.
bool AcceptRegionRange(uint64_t start, uint64_t size, uint64_t total_size);

// The deep scan's range: the same rule, except that it may end at the end of
// the device, so that the whole device (the dialog's first range) is accepted.
bool AcceptScanRange(uint64_t start, uint64_t size, uint64_t total_size);

// "size: %s(%I64u sectors)" for the device.
std::string RegionSizeLine(uint64_t total_size, uint32_t sector_size);

}  // namespace tamsor
