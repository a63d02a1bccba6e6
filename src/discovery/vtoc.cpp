// The UnixWare volume table of contents inside an MBR partition of type 0x63,
// and the VxFS test of its slices.
#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <limits>

#include "discovery/checked.h"
#include "discovery/discover.h"
#include "discovery/map_layouts.h"
#include "discovery/partition_maps.h"
#include "discovery/signatures.h"

namespace tamsor {

namespace {

constexpr std::array<const char*, 16> kSliceTags = {
    "",      "boot",  "root",  "swap", "user", "disk",      "sector", "other",
    "track", "stand", "var",   "home", "dump", "alternate", "public", "private"};

void ApplySliceVxfsTest(const DeviceAccess& access, PartitionRecord& record) {
  // The test reads 8 sectors of the slice; the fields it needs end at byte
  // 1416, so an absurd sector size claimed by the table reads no more than 64 KiB.
  const uint64_t want = std::min<uint64_t>(8ull * record.SectorSize, 65536);
  std::vector<uint8_t> buf;
  if (!ReadZeroFilled(access, buf, record.Start, static_cast<uint32_t>(want))) return;
  const Bytes b(buf);
  if (!InBounds(b, kVxfsAt, 1024)) return;
  RecognizeVxfs(record, b);
}

PartitionRecord SliceRecord(VolumeWalk& walk, uint64_t start, Checked length, uint32_t sector) {
  PartitionRecord r;
  r.DevicePath = walk.device.Path;
  r.Start = start;
  r.Length = LengthFrom(start, length);
  r.SectorSize = sector;
  r.FsType = "unix";
  return r;
}

}  // namespace

void SplitVtoc(VolumeWalk& walk, uint64_t first_sector, uint64_t sector_count) {
  const uint64_t sector = walk.sector;
  // A table past the last 64-bit offset, or longer than one read, is one
  // that cannot be read.
  const Checked table = Times(Plus(first_sector, kVtoc.Sector), sector);
  const Checked table_bytes = Times(kVtoc.Sectors, sector);
  if (!table || !table_bytes || *table_bytes > std::numeric_limits<uint32_t>::max()) return;
  std::vector<uint8_t> buf;
  if (!ReadZeroFilled(walk.access, buf, *table, static_cast<uint32_t>(*table_bytes))) return;
  const Bytes v(buf);

  if (!HasVtocSanity(v)) {
    // The table lies after the partition's first sector, whose byte fits too.
    PartitionRecord r =
        SliceRecord(walk, first_sector * sector, Times(sector_count, sector), static_cast<uint32_t>(sector));
    r.Name = fmt::format("Partition{}", walk.volumeNumber++);
    walk.found.Partitions.push_back(r);
    return;
  }

  const Vtoc t = ReadVtoc(v);
  for (size_t slot = 0; slot < kVtoc.Slices; ++slot) {
    const VtocSlice s = ReadVtocSlice(v, slot);
    if (s.Tag == 0) continue;
    // A slice that would begin past the last 64-bit offset is no slice,
    // as an unused slot is none.
    const Checked start = Times(Plus(t.LogicalStart, s.FirstSector), t.BytesPerSector);
    if (!start) continue;
    PartitionRecord r = SliceRecord(walk, *start, Times(s.SectorCount, t.BytesPerSector), t.BytesPerSector);
    r.Label = s.Tag < kSliceTags.size() ? kSliceTags[s.Tag] : "";
    ApplySliceVxfsTest(walk.access, r);
    r.Name = fmt::format("Partition{}", walk.volumeNumber++);
    walk.found.Partitions.push_back(r);
  }
}

}  // namespace tamsor
