#pragma once
// Readers of on-disk integers. Every read names its byte order and is checked
// against the buffer: a field that would lie outside the bytes reads as 0, so
// callers compare lengths first and never see memory that is not theirs.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tamsor {

using Bytes = std::span<const uint8_t>;

bool InBounds(Bytes b, size_t offset, size_t width);

uint8_t u8(Bytes b, size_t offset);
uint16_t le16(Bytes b, size_t offset);
uint32_t le32(Bytes b, size_t offset);
uint64_t le64(Bytes b, size_t offset);
uint16_t be16(Bytes b, size_t offset);
uint32_t be24(Bytes b, size_t offset);
uint32_t be32(Bytes b, size_t offset);
uint64_t be64(Bytes b, size_t offset);

// True when the bytes at offset spell text exactly (no terminator implied).
bool HasText(Bytes b, size_t offset, std::string_view text);

// Bytes from offset up to the first zero byte, at most max bytes, never past the buffer.
std::string ZeroTerminated(Bytes b, size_t offset, size_t max);

}  // namespace tamsor
