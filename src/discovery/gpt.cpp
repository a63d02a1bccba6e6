// The GUID partition table, reached only through a protective MBR entry.
#include <limits>

#include "discovery/checked.h"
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
  const Checked header_at = Times(header_sector, sector);
  std::vector<uint8_t> header;
  if (!header_at || !ReadZeroFilled(walk.access, header, *header_at, sector)) return;
  const GptHeader h = ReadGptHeader(header);
  if (h.EntryCount > kMaxEntries || h.EntryBytes < kMinEntrySize || h.EntryBytes > kMaxEntrySize ||
      h.EntryCount == 0)
    return;

  // An entry array past the last 64-bit offset is one that cannot be read.
  // The array's length is below 2^23 (the bounds above).
  const Checked array_at = Times(h.EntriesSector, sector);
  std::vector<uint8_t> entries;
  if (!array_at || !ReadZeroFilled(walk.access, entries, *array_at, h.EntryCount * h.EntryBytes)) return;
  const Bytes e(entries);
  for (uint32_t i = 0; i < h.EntryCount; ++i) {
    const GptEntry entry = ReadGptEntry(Tail(e, static_cast<size_t>(i) * h.EntryBytes));
    if (entry.LastSector <= entry.FirstSector) continue;
    // From sector 0 to the last that 64 bits count is one sector more than
    // they hold: cut to what fits.
    const uint64_t count =
        Plus(entry.LastSector - entry.FirstSector, 1).value_or(std::numeric_limits<uint64_t>::max());
    RecognizeVolume(walk, entry.FirstSector, count);
  }
}

}  // namespace tamsor
