#pragma once
// What a JFS volume says of itself beyond its partition record, for the
// device tab's properties: when it was made and how many inodes it has.
#include <cstdint>
#include <optional>

#include "jfs2/inode_map.h"
#include "storage/device.h"

namespace tamsor {

struct VolumeSummary {
  std::optional<uint64_t> createdAt;  // seconds since 1970, UTC; only AIX aggregates record it
  std::optional<FilesetInodeCounts> inodes;
};

// Reads the superblock and the inode maps' first pages of the volume: a few
// small reads, never the whole map. Nothing for what cannot be read.
VolumeSummary ReadVolumeSummary(DeviceRecord& device, const PartitionRecord& partition);

}  // namespace tamsor
