#pragma once
// Walkers of the partition maps that DiscoverVolumes dispatches to. Each one
// appends through RecognizeVolume (or builds slice records itself) and shares
// the running volume number.
#include <cstdint>

#include "core/byte_order.h"
#include "storage/device.h"

namespace tamsor {

void WalkMbr(DeviceAccess& access, Bytes mbr, int& volume_number);
void WalkGpt(DeviceAccess& access, uint64_t header_sector, int& volume_number);
void WalkAppleMap(DeviceAccess& access, Bytes first_sectors);
void SplitVtoc(DeviceAccess& access, uint64_t first_sector, uint64_t sector_count, int& volume_number);

// VxFS superblock fields (sb: the bytes from the superblock, 1024 into the volume).
bool IsVxfsSuperblock(Bytes sb);
void ApplyVxfsGeometry(PartitionRecord& record, Bytes sb);

// Reads length bytes at offset into a zero-filled buffer; false when nothing was read.
bool ReadZeroFilled(DeviceAccess& access, std::vector<uint8_t>& buffer, uint64_t offset, uint32_t length);

}  // namespace tamsor
