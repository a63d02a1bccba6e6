// The UnixWare volume table of contents inside an MBR partition of type 0x63,
// and the VxFS test of its slices.
#include <algorithm>
#include <array>
#include <fmt/format.h>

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

}  // namespace

void SplitVtoc(VolumeWalk& walk, uint64_t first_sector, uint64_t sector_count) {
  const uint64_t sector = walk.sector;
  std::vector<uint8_t> buf;
  if (!ReadZeroFilled(walk.access, buf, (first_sector + kVtoc.Sector) * sector,
                      static_cast<uint32_t>(kVtoc.Sectors * sector)))
    return;
  const Bytes v(buf);

  if (!HasVtocSanity(v)) {
    PartitionRecord r;
    r.DevicePath = walk.device.Path;
    r.Start = first_sector * sector;
    r.Length = sector_count * sector;
    r.SectorSize = static_cast<uint32_t>(sector);
    r.FsType = "unix";
    r.Name = fmt::format("Partition{}", walk.volumeNumber++);
    walk.found.Partitions.push_back(r);
    return;
  }

  const Vtoc t = ReadVtoc(v);
  const uint64_t bytes_per_sector = t.BytesPerSector;
  for (size_t slot = 0; slot < kVtoc.Slices; ++slot) {
    const VtocSlice s = ReadVtocSlice(v, slot);
    if (s.Tag == 0) continue;
    PartitionRecord r;
    r.DevicePath = walk.device.Path;
    r.Label = s.Tag < kSliceTags.size() ? kSliceTags[s.Tag] : "";
    r.SectorSize = static_cast<uint32_t>(bytes_per_sector);
    r.Start = (t.LogicalStart + uint64_t{s.FirstSector}) * bytes_per_sector;
    r.Length = static_cast<uint64_t>(s.SectorCount) * bytes_per_sector;
    r.FsType = "unix";
    ApplySliceVxfsTest(walk.access, r);
    r.Name = fmt::format("Partition{}", walk.volumeNumber++);
    walk.found.Partitions.push_back(r);
  }
}

}  // namespace tamsor
