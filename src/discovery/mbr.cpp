// The MBR and the extended boot records chained behind types 0x05 and 0x0F.
#include <set>

#include "discovery/checked.h"
#include "discovery/discover.h"
#include "discovery/map_layouts.h"
#include "discovery/partition_maps.h"

namespace tamsor {

namespace {

bool IsUsed(const MbrEntry& e) { return e.Type != 0 && e.SectorCount != 0; }
bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F; }

void Dispatch(VolumeWalk& walk, uint64_t base, const MbrEntry& e) {
  // Both below 2^33: the sum fits, and RecognizeVolume checks its bytes.
  const uint64_t first = base + e.FirstSector;
  switch (e.Type) {
    case 0x63:
      SplitVtoc(walk, first, e.SectorCount);
      return;
    case 0x82: case 0x88: case 0x8E: case 0xA5: case 0xA6: case 0xA9: case 0xBF:
      return;
    case 0xEE:
      walk.found.PartitionStyle = 2;
      WalkGpt(walk, first);
      return;
    default:
      RecognizeVolume(walk, first, e.SectorCount);
  }
}

// A chain that points back to a record already read, or nests deeper than
// any real disk could, ends the walk.
constexpr size_t kMaxExtendedRecords = 4096;

void WalkExtended(VolumeWalk& walk, uint64_t record, uint64_t base, std::set<uint64_t>& visited) {
  if (visited.size() >= kMaxExtendedRecords || !visited.insert(record).second) return;
  const uint32_t sector = walk.sector;
  // A record past the last 64-bit offset is one that cannot be read.
  const Checked at = Times(record, sector);
  std::vector<uint8_t> buf;
  if (!at || !ReadZeroFilled(walk.access, buf, *at, sector)) return;
  const Bytes b(buf);
  if (!HasBootSignature(b)) return;
  for (size_t i = 0; i < kMbr.Entries; ++i) {
    const MbrEntry e = ReadMbrEntry(b, i);
    if (!IsUsed(e)) continue;
    if (IsExtended(e.Type)) WalkExtended(walk, base + e.FirstSector, base, visited);
    else Dispatch(walk, record, e);
  }
}

}  // namespace

void WalkMbr(VolumeWalk& walk, Bytes mbr) {
  for (size_t i = 0; i < kMbr.Entries; ++i) {
    const MbrEntry e = ReadMbrEntry(mbr, i);
    if (!IsUsed(e)) continue;
    if (IsExtended(e.Type)) {
      std::set<uint64_t> visited;
      WalkExtended(walk, e.FirstSector, e.FirstSector, visited);
    } else {
      Dispatch(walk, 0, e);
    }
  }
}

}  // namespace tamsor
