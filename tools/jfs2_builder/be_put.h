// Big-endian stores into byte buffers. Every on-disk number goes through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jfs2fix {

inline void put_be16(std::uint8_t* p, std::size_t off, std::uint16_t v) {
  p[off] = static_cast<std::uint8_t>(v >> 8);
  p[off + 1] = static_cast<std::uint8_t>(v);
}

inline void put_be24(std::uint8_t* p, std::size_t off, std::uint32_t v) {
  p[off] = static_cast<std::uint8_t>(v >> 16);
  p[off + 1] = static_cast<std::uint8_t>(v >> 8);
  p[off + 2] = static_cast<std::uint8_t>(v);
}

inline void put_be32(std::uint8_t* p, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[off + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

inline void put_be64(std::uint8_t* p, std::size_t off, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[off + i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}

inline void put_be16(std::vector<std::uint8_t>& b, std::size_t off, std::uint16_t v) { put_be16(b.data(), off, v); }
inline void put_be32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) { put_be32(b.data(), off, v); }
inline void put_be64(std::vector<std::uint8_t>& b, std::size_t off, std::uint64_t v) { put_be64(b.data(), off, v); }

// Extent descriptor: 24-bit length, then a 40-bit block address (bits 32-39 first).
inline void put_extent_desc(std::uint8_t* p, std::size_t off, std::uint32_t length,
                            std::uint64_t address) {
  put_be24(p, off, length);
  p[off + 3] = static_cast<std::uint8_t>(address >> 32);
  put_be32(p, off + 4, static_cast<std::uint32_t>(address));
}

// Extent entry of a file tree (16 bytes): flags, reserved, 40-bit file offset,
// 24-bit length, 40-bit address.
inline void put_extent_entry(std::uint8_t* p, std::size_t off, std::uint64_t file_offset,
                             std::uint32_t length, std::uint64_t address) {
  p[off] = 0;
  p[off + 1] = 0;
  p[off + 2] = 0;
  p[off + 3] = static_cast<std::uint8_t>(file_offset >> 32);
  put_be32(p, off + 4, static_cast<std::uint32_t>(file_offset));
  put_be24(p, off + 8, length);
  p[off + 11] = static_cast<std::uint8_t>(address >> 32);
  put_be32(p, off + 12, static_cast<std::uint32_t>(address));
}

}  // namespace jfs2fix
