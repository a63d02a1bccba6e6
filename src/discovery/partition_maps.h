#pragma once
// Walkers of the partition maps that DiscoverVolumes dispatches to. Each one
// appends to the walk through RecognizeVolume (or builds slice records itself).
#include <cstdint>

#include "core/byte_order.h"
#include "storage/device.h"

namespace tamsor {

struct VolumeWalk;

void WalkMbr(VolumeWalk& walk, Bytes mbr);
void WalkGpt(VolumeWalk& walk, uint64_t header_sector);
void WalkAppleMap(VolumeWalk& walk, Bytes first_sectors);
void SplitVtoc(VolumeWalk& walk, uint64_t first_sector, uint64_t sector_count);

// The VxFS test of recognition's table over a volume's first bytes (its
// superblock lies 1024 bytes in); when it passes the record takes the
// file system's name and geometry.
bool RecognizeVxfs(PartitionRecord& record, Bytes volume);

// Reads length bytes at offset into a zero-filled buffer; false when nothing was read.
bool ReadZeroFilled(const DeviceAccess& access, std::vector<uint8_t>& buffer, uint64_t offset, uint32_t length);

}  // namespace tamsor
