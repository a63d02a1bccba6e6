// The GUID partition table, reached only through a protective MBR entry.
#include "discovery/discover.h"
#include "discovery/partition_maps.h"

namespace tamsor {

namespace {
constexpr uint32_t kMaxEntries = 128;
constexpr uint32_t kMinEntrySize = 48;  // the fields read end at byte 48
// Real tables use 128-byte entries; a larger claim must not drive a huge read.
constexpr uint32_t kMaxEntrySize = 65536;
}  // namespace

void WalkGpt(VolumeWalk& walk, uint64_t header_sector) {
  const uint32_t sector = walk.sector;
  std::vector<uint8_t> header;
  if (!ReadZeroFilled(walk.access, header, header_sector * sector, sector)) return;
  const Bytes h(header);
  const uint64_t array_sector = le64(h, 72);
  const uint32_t count = le32(h, 80);
  const uint32_t entry_size = le32(h, 84);
  if (count > kMaxEntries || entry_size < kMinEntrySize || entry_size > kMaxEntrySize || count == 0) return;

  std::vector<uint8_t> entries;
  if (!ReadZeroFilled(walk.access, entries, array_sector * sector, count * entry_size)) return;
  const Bytes e(entries);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(i) * entry_size;
    const uint64_t first = le64(e, at + 32), last = le64(e, at + 40);
    if (last > first) RecognizeVolume(walk, first, last - first + 1);
  }
}

}  // namespace tamsor
