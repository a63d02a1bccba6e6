// The GUID partition table, reached only through a protective MBR entry.
#include "discovery/discover.h"
#include "discovery/map_layouts.h"
#include "discovery/partition_maps.h"

namespace tamsor {

namespace {
constexpr uint32_t kMaxEntries = 128;
constexpr uint32_t kMinEntrySize = EndOf(kGptEntry.LastSector);  // the fields read end here
// Real tables use 128-byte entries; a larger claim must not drive a huge read.
constexpr uint32_t kMaxEntrySize = 65536;
}  // namespace

void WalkGpt(VolumeWalk& walk, uint64_t header_sector) {
  const uint32_t sector = walk.sector;
  std::vector<uint8_t> header;
  if (!ReadZeroFilled(walk.access, header, header_sector * sector, sector)) return;
  const GptHeader h = ReadGptHeader(header);
  if (h.EntryCount > kMaxEntries || h.EntryBytes < kMinEntrySize || h.EntryBytes > kMaxEntrySize ||
      h.EntryCount == 0)
    return;

  std::vector<uint8_t> entries;
  if (!ReadZeroFilled(walk.access, entries, h.EntriesSector * sector, h.EntryCount * h.EntryBytes)) return;
  const Bytes e(entries);
  for (uint32_t i = 0; i < h.EntryCount; ++i) {
    const GptEntry entry = ReadGptEntry(Tail(e, static_cast<size_t>(i) * h.EntryBytes));
    if (entry.LastSector > entry.FirstSector)
      RecognizeVolume(walk, entry.FirstSector, entry.LastSector - entry.FirstSector + 1);
  }
}

}  // namespace tamsor
