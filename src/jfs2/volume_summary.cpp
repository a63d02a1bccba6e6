/*
 * Fills the summary through a temporary JfsEngine: the geometry is decoded from the partition
 * record, the device opened, then the superblock and the inode counts read.
 */
#include "jfs2/volume_summary.h"

#include <vector>

#include "jfs2/layout.h"
#include "jfs2/superblock.h"

namespace tamsor {

VolumeSummary ReadVolumeSummary(DeviceRecord& device, const PartitionRecord& partition) {
  VolumeSummary summary;
  // The engine borrows the record; this copy is only read.
  PartitionRecord record = partition;
  JfsEngine engine;
  engine.Volume.Device = &device;
  engine.Volume.Partition = &record;
  engine.Volume.Geometry = DecodeJfs2Geometry(record);
  if (!IsUsableGeometry(engine.Volume.Geometry)) return summary;
  DeviceAccess access{&device};
  if (!OpenDevice(access)) return summary;
  std::vector<uint8_t> sb(512, 0);
  // The conditions run left to right, so the magic is tested only on a sector that was read. A
  // creation time of zero leaves createdAt empty instead of showing 1970.
  if (engine.Volume.Geometry.Order == kAixByteOrder &&
      ReadAggregate(engine, access, kJfs2SuperblockOffset, sb.data(), static_cast<uint32_t>(sb.size())) &&
      HasJfs2Magic(sb))
    if (const uint64_t at = ReadField(sb, kSuperblock.CreationTime, kAixByteOrder); at != 0) summary.createdAt = at;
  ReadAggregateInodeMap(engine, access);
  summary.inodes = ReadFilesetInodeCounts(engine, access);
  CloseDevice(access);
  return summary;
}

}  // namespace tamsor
