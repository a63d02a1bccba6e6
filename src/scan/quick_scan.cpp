/*
 * Looks for JFS2 volumes by running ScanRange without a sector file, and also adds a single record
 * for a typed byte range. Both operations open the device themselves, append to its shared
 * Partitions list and close it again; when opening fails they log the error and leave the list
 * unchanged.
 */
#include "scan/quick_scan.h"

#include <fmt/format.h>

#include "jfs2/superblock.h"
#include "scan/deep_scan.h"

namespace tamsor {

OperationOutcome QuickScan(JfsEngine& engine) {
  const OperationErrors errors(engine.Run);
  DeviceRecord& device = *engine.Volume.Device;
  DeviceAccess access{&device, engine.Run.Output};
  if (!OpenDevice(access)) {
    AddLogLineColon(engine.Run.Output, "error", device.DisplayName, LogKind::Error);
    return EndOperation(errors, engine.Run);
  }
  const uint64_t start = engine.Volume.Partition ? engine.Volume.Partition->Start : 0;
  const uint64_t size = engine.Volume.Partition ? engine.Volume.Partition->Length : device.Size;
  // Numbering goes on from the records already held: with 3 present, the first new one is
  // "Partition3".
  ScanCounters counters{static_cast<uint32_t>(device.Partitions.size()), 0};
  // With a map, each cell read is marked on it, with the volumes found there;
  // the map moves the bar. Without one the bar moves by the chunk.
  ScanMapSink* map = engine.Run.ScanMap;
  if (map)
    map->Start(MapRange(start, size, true));
  else if (engine.Run.Progress)
    engine.Run.Progress->SetRange(static_cast<uint32_t>(size / kScanChunk));
  size_t volumes_before = device.Partitions.size();
  bool since_step = false;
  // Uses map without a test, so callers must check it first. Resetting the baseline makes each
  // cell report only its own finds.
  auto step = [&] {
    map->Step(device.Partitions.size() - volumes_before);
    volumes_before = device.Partitions.size();
    since_step = false;
  };
  ScanRange(
      engine, access, start, size, nullptr, counters,
      [&](uint64_t c) {
        if (!map && engine.Run.Progress) engine.Run.Progress->SetPosition(static_cast<uint32_t>(c));
      },
      [&](uint64_t c) {
        if (!map) return;
        since_step = true;
        if ((c + 1) % kMapCellChunks == 0) step();
      });
  // Reports a cell that was begun but not filled: 250 chunks step after chunks 99 and 199, and
  // here for the last 50. A cancelled scan gets here too.
  if (map && since_step) step();
  CloseDevice(access);
  return EndOperation(errors, engine.Run);
}

bool CreateRegion(JfsEngine& engine, uint64_t start, uint64_t size) {
  DeviceRecord& device = *engine.Volume.Device;
  DeviceAccess access{&device, engine.Run.Output};
  if (!OpenDevice(access)) {
    AddLogLineColon(engine.Run.Output, "error", device.DisplayName, LogKind::Error);
    return false;
  }
  std::vector<uint8_t> sb(8 * static_cast<size_t>(device.SectorSize), 0);
  const uint64_t at = start + kJfs2SuperblockOffset;
  if (ReadDevice(access, sb.data(), static_cast<uint32_t>(sb.size()), at) == 0) {
    AddLogLineNumber(engine.Run.Output, "error", device.DisplayName, LogKind::Error, static_cast<int64_t>(at));
    // Clearing keeps leftover bytes from passing as a superblock; the region is still added.
    std::fill(sb.begin(), sb.end(), 0);
  }
  PartitionRecord r;
  r.DevicePath = device.Path;
  r.Name = fmt::format("Region{} On {}", device.Partitions.size() + 1, device.DisplayName);
  r.Start = start;
  // The typed size is used only when no valid superblock is found.
  if (HasJfs2Magic(sb) && IsValidJfs2Superblock(sb)) {
    ApplyJfs2Superblock(r, sb);
  } else {
    r.FsType = "Unknown";
    r.Length = size;
    r.SectorSize = static_cast<uint32_t>(device.SectorSize);
    r.MetaOffset1 = 0;
  }
  r.Label = "Region";
  device.Partitions.push_back(r);
  CloseDevice(access);
  return true;
}

}  // namespace tamsor
