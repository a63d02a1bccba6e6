// The MBR and the extended boot records chained behind types 0x05 and 0x0F.
#include <set>

#include "discovery/discover.h"
#include "discovery/partition_maps.h"

namespace tamsor {

namespace {

struct MbrEntry {
  uint8_t type;
  uint32_t first;  // relative, see the walkers
  uint32_t count;
};

MbrEntry EntryAt(Bytes sector, int i) {
  const size_t at = 446 + 16 * static_cast<size_t>(i);
  return {u8(sector, at + 4), le32(sector, at + 8), le32(sector, at + 12)};
}

bool IsUsed(const MbrEntry& e) { return e.type != 0 && e.count != 0; }
bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F; }

void Dispatch(VolumeWalk& walk, uint64_t base, const MbrEntry& e) {
  const uint64_t first = base + e.first;
  switch (e.type) {
    case 0x63:
      SplitVtoc(walk, first, e.count);
      return;
    case 0x82: case 0x88: case 0x8E: case 0xA5: case 0xA6: case 0xA9: case 0xBF:
      return;
    case 0xEE:
      walk.found.PartitionStyle = 2;
      WalkGpt(walk, first);
      return;
    default:
      RecognizeVolume(walk, first, e.count);
  }
}

// A chain that points back to a record already read, or nests deeper than
// any real disk could, ends the walk.
constexpr size_t kMaxExtendedRecords = 4096;

void WalkExtended(VolumeWalk& walk, uint64_t record, uint64_t base, std::set<uint64_t>& visited) {
  if (visited.size() >= kMaxExtendedRecords || !visited.insert(record).second) return;
  const uint32_t sector = walk.sector;
  std::vector<uint8_t> buf;
  if (!ReadZeroFilled(walk.access, buf, record * sector, sector)) return;
  const Bytes b(buf);
  if (le16(b, 510) != 0xAA55) return;
  for (int i = 0; i < 4; ++i) {
    const MbrEntry e = EntryAt(b, i);
    if (!IsUsed(e)) continue;
    if (IsExtended(e.type)) WalkExtended(walk, base + e.first, base, visited);
    else Dispatch(walk, record, e);
  }
}

}  // namespace

void WalkMbr(VolumeWalk& walk, Bytes mbr) {
  for (int i = 0; i < 4; ++i) {
    const MbrEntry e = EntryAt(mbr, i);
    if (!IsUsed(e)) continue;
    if (IsExtended(e.type)) {
      std::set<uint64_t> visited;
      WalkExtended(walk, e.first, e.first, visited);
    } else {
      Dispatch(walk, 0, e);
    }
  }
}

}  // namespace tamsor
