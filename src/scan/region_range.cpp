/*
 * Turns a typed number and its unit into bytes, and tests the resulting range against the device
 * size. Overflow saturates in Times, so an oversized entry reaches the range tests as a huge value
 * and is refused there.
 */
#include "scan/region_range.h"

#include <fmt/format.h>

#include <cstdlib>

#include "core/format_size.h"

namespace tamsor {

const char* RegionUnitName(RegionUnit unit) {
  static const char* const names[] = {"Bytes", "KB", "MB", "GB", "TB", "Sectors"};
  // Indexed by the enum's value, so the names must keep the order of RegionUnit.
  return names[static_cast<int>(unit)];
}

namespace {
// A product too large for 64 bits stands as the largest value, which no
// device holds, instead of wrapping round to a small one.
uint64_t Times(uint64_t value, uint64_t factor) {
  uint64_t product;
  return __builtin_mul_overflow(value, factor, &product) ? UINT64_MAX : product;
}
}  // namespace

uint64_t RegionValue(const std::string& text, RegionUnit unit, uint32_t sector_size) {
  char* end = nullptr;
  const long long typed = std::strtoll(text.c_str(), &end, 10);
  // Trailing text is ignored ("12x" gives 12), and a negative number becomes a huge unsigned one.
  const auto value = static_cast<uint64_t>(end == text.c_str() ? 0 : typed);
  uint64_t factor = 1;
  switch (unit) {
    case RegionUnit::Bytes: factor = 1; break;
    case RegionUnit::KB: factor = 1024; break;
    case RegionUnit::MB: factor = 1048576; break;
    case RegionUnit::GB: factor = 1073741824; break;
    case RegionUnit::TB: return Times(value & 0xFFFFFFFFu, 1099511627776ull);
    case RegionUnit::Sectors: factor = sector_size; break;
  }
  return Times(value, factor);
}

bool AcceptRegionRange(uint64_t start, uint64_t size, uint64_t total_size) {
  // The start test comes first so that the subtraction cannot wrap. With 1000 bytes and start 900,
  // size 99 passes and 100 does not.
  return size != 0 && start < total_size && size < total_size - start;
}

bool AcceptScanRange(uint64_t start, uint64_t size, uint64_t total_size) {
  return size != 0 && start < total_size && size <= total_size - start;
}

std::string RegionSizeLine(uint64_t total_size, uint32_t sector_size) {
  return fmt::format("size: {}({} sectors)", FormatSize(static_cast<int64_t>(total_size)),
                     sector_size ? total_size / sector_size : 0);
}

}  // namespace tamsor
