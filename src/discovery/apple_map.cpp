// The Apple partition map: a driver descriptor in block 0, then one map entry
// per block, all big-endian.
#include <algorithm>

#include "discovery/discover.h"
#include "discovery/partition_maps.h"

namespace tamsor {

namespace {
// Real maps hold a few dozen entries; a larger claim reads no more than this.
constexpr uint32_t kMaxMapEntries = 1024;
}  // namespace

void WalkAppleMap(VolumeWalk& walk, Bytes first_sectors) {
  const uint32_t block = be16(first_sectors, 2);
  // The first map entry (one block at byte `block`) must lie in the bytes read.
  if (block == 0 || static_cast<size_t>(block) + 512 > first_sectors.size()) return;
  // The map counts in its own blocks from here on.
  walk.sector = block;
  walk.found.SectorSize = static_cast<int32_t>(block);
  walk.size = walk.found.Size = static_cast<uint64_t>(block) * be32(first_sectors, 4);

  const Bytes entry = first_sectors.subspan(block);
  if (!HasText(entry, 0, "PM")) return;
  const uint32_t entries = std::min(be32(entry, 4), kMaxMapEntries);
  std::vector<uint8_t> map;
  if (!ReadZeroFilled(walk.access, map, static_cast<uint64_t>(be32(entry, 8)) * block, entries * block)) return;

  const Bytes m(map);
  for (uint32_t i = 0; i < entries; ++i) {
    const Bytes e = m.subspan(static_cast<size_t>(i) * block);
    const std::string type = ZeroTerminated(e, 48, 32);
    if (type == "Apple_HFS" || type == "Apple_HFSX" || type == "Apple_HFS+")
      RecognizeVolume(walk, be32(e, 8), be32(e, 12));
  }
}

}  // namespace tamsor
