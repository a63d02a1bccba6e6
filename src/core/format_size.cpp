#include "core/format_size.h"

#include <fmt/format.h>

namespace tamsor {

namespace {

std::string FormatBytes(double b) {
  const double g = b / 1073741824.0;
  // The unit is picked from the size in GiB; exactly 0.0001 GiB falls through
  // to the GB branch, as the two strict comparisons leave it.
  if (g < 0.0001) return fmt::format("{:.1f} KB", b / 1024.0);
  if (g > 0.0001 && g < 0.1) return fmt::format("{:.1f} MB", b / 1048576.0);
  if (g / 1024.0 > 1.0) return fmt::format("{:.1f} TB", g / 1024.0);
  return fmt::format("{:.1f} GB", g);
}

}  // namespace

std::string FormatSize(int64_t bytes) { return FormatBytes(static_cast<double>(bytes)); }

std::string FormatByteCount(uint64_t bytes) { return FormatBytes(static_cast<double>(bytes)); }

}  // namespace tamsor
