#pragma once
// Volume discovery: find the volumes of a device and name their file systems.
#include <cstdint>
#include <string>

#include "storage/device.h"

namespace tamsor {

// Fills the Partitions of access.Device (whose Size and SectorSize are set)
// from its partition map, or treats the whole device as one volume. Fails
// only when the first sectors cannot be read; the device keeps no volumes then.
bool DiscoverVolumes(DeviceAccess& access);

// Probes one stretch for a file system and appends its PartitionRecord;
// volume_number names it ("Partition%d") and advances with every record added.
bool RecognizeVolume(DeviceAccess& access, uint64_t first_sector, uint64_t sector_count, int& volume_number);

// The label of a FAT32, NTFS, EXFAT or FAT16 volume starting at byte start; empty otherwise.
std::string ReadVolumeLabel(DeviceAccess& access, uint64_t start, const std::string& fs_type);

}  // namespace tamsor
