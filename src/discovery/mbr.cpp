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

void Dispatch(DeviceAccess& access, uint64_t base, const MbrEntry& e, int& volume_number) {
  const uint64_t first = base + e.first;
  switch (e.type) {
    case 0x63:
      SplitVtoc(access, first, e.count, volume_number);
      return;
    case 0x82: case 0x88: case 0x8E: case 0xA5: case 0xA6: case 0xA9: case 0xBF:
      return;
    case 0xEE:
      access.Device->PartitionStyle = 2;
      WalkGpt(access, first, volume_number);
      return;
    default:
      RecognizeVolume(access, first, e.count, volume_number);
  }
}

// A chain that points back to a record already read, or nests deeper than
// any real disk could, ends the walk.
constexpr size_t kMaxExtendedRecords = 4096;

void WalkExtended(DeviceAccess& access, uint64_t record, uint64_t base, std::set<uint64_t>& visited,
                  int& volume_number) {
  if (visited.size() >= kMaxExtendedRecords || !visited.insert(record).second) return;
  const auto sector = static_cast<uint32_t>(access.Device->SectorSize);
  std::vector<uint8_t> buf;
  if (!ReadZeroFilled(access, buf, record * sector, sector)) return;
  const Bytes b(buf);
  if (le16(b, 510) != 0xAA55) return;
  for (int i = 0; i < 4; ++i) {
    const MbrEntry e = EntryAt(b, i);
    if (!IsUsed(e)) continue;
    if (IsExtended(e.type)) WalkExtended(access, base + e.first, base, visited, volume_number);
    else Dispatch(access, record, e, volume_number);
  }
}

}  // namespace

void WalkMbr(DeviceAccess& access, Bytes mbr, int& volume_number) {
  for (int i = 0; i < 4; ++i) {
    const MbrEntry e = EntryAt(mbr, i);
    if (!IsUsed(e)) continue;
    if (IsExtended(e.type)) {
      std::set<uint64_t> visited;
      WalkExtended(access, e.first, e.first, visited, volume_number);
    } else {
      Dispatch(access, 0, e, volume_number);
    }
  }
}

}  // namespace tamsor
