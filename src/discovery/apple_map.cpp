// The Apple partition map: a driver descriptor in block 0, then one map entry
// per block, all big-endian.
#include <algorithm>

#include "discovery/discover.h"
#include "discovery/map_layouts.h"
#include "discovery/partition_maps.h"

namespace tamsor {

namespace {
// Real maps hold a few dozen entries; a larger claim reads no more than this.
constexpr uint32_t kMaxMapEntries = 1024;
}  // namespace

void WalkAppleMap(VolumeWalk& walk, Bytes first_sectors) {
  const AppleDriverDescriptor dd = ReadAppleDriverDescriptor(first_sectors);
  const uint32_t block = dd.BlockBytes;
  // The first map entry (one block at byte `block`) must lie in the bytes read.
  if (block == 0 || static_cast<size_t>(block) + 512 > first_sectors.size()) return;
  // The map counts in its own blocks from here on. A 16-bit block size
  // times a 32-bit count fits 64 bits; so do the places below.
  walk.sector = block;
  walk.found.SectorSize = static_cast<int32_t>(block);
  walk.size = walk.found.Size = static_cast<uint64_t>(block) * dd.BlockCount;

  const Bytes first = first_sectors.subspan(block);
  if (!HasAppleMapEntry(first)) return;
  const AppleMapEntry map_entry = ReadAppleMapEntry(first);
  const uint32_t entries = std::min(map_entry.MapEntries, kMaxMapEntries);
  std::vector<uint8_t> map;
  if (!ReadZeroFilled(walk.access, map, static_cast<uint64_t>(map_entry.FirstBlock) * block, entries * block)) return;

  const Bytes m(map);
  for (uint32_t i = 0; i < entries; ++i) {
    const AppleMapEntry e = ReadAppleMapEntry(m.subspan(static_cast<size_t>(i) * block));
    if (e.Type == "Apple_HFS" || e.Type == "Apple_HFSX" || e.Type == "Apple_HFS+")
      RecognizeVolume(walk, e.FirstBlock, e.BlockCount);
  }
}

}  // namespace tamsor
