// Small genuine pictures for the demo volume, generated in code.
#pragma once

#include <cstdint>
#include <vector>

namespace jfs2fix {

std::vector<std::uint8_t> make_bmp(std::uint32_t width, std::uint32_t height, std::uint32_t seed);
std::vector<std::uint8_t> make_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed);
std::vector<std::uint8_t> make_pgm(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

}  // namespace jfs2fix
