#pragma once
// Volume discovery: find the volumes of a device and name their file systems.
// Discovery only reads: it returns what it found, and the layer that opens
// devices puts that into the device's record.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/device.h"

namespace tamsor {

// What the partition map (or the whole device taken as one volume) holds.
struct DiscoveredVolumes {
  // 0 MBR or none, 1 Apple partition map, 2 GPT.
  uint32_t PartitionStyle = 0;
  std::vector<PartitionRecord> Partitions;
  // An Apple partition map gives the device its block size and its length
  // in blocks; 0 leaves the record's own.
  int32_t SectorSize = 0;
  uint64_t Size = 0;
};

// One walk over a device's maps: the access read through, the record's Path
// and DisplayName (never changed), the sector size the maps count in and the
// device's size as the maps give them, and the volumes found so far,
// numbered "Partition%d" in order.
struct VolumeWalk {
  VolumeWalk(const DeviceAccess& a, const DeviceRecord& d, DiscoveredVolumes& f)
      : access(a), device(d), sector(static_cast<uint32_t>(d.SectorSize > 0 ? d.SectorSize : 0)), size(d.Size),
        found(f) {}

  const DeviceAccess& access;
  const DeviceRecord& device;
  uint32_t sector;
  uint64_t size;
  DiscoveredVolumes& found;
  int volumeNumber = 0;
};

// Reads the partition map of access.Device (whose Size and SectorSize are
// set) into `found`, or takes the whole device as one volume. Fails only when
// the first sectors cannot be read; nothing is found then.
bool DiscoverVolumes(const DeviceAccess& access, DiscoveredVolumes& found);

// Probes one stretch for a file system and appends its PartitionRecord to
// the walk's volumes, numbered by the walk.
bool RecognizeVolume(VolumeWalk& walk, uint64_t first_sector, uint64_t sector_count);

// The label of a FAT32, NTFS, EXFAT or FAT16 volume starting at byte start; empty otherwise.
std::string ReadVolumeLabel(const DeviceAccess& access, uint64_t start, const std::string& fs_type);

}  // namespace tamsor
