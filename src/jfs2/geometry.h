#pragma once
// The geometry of one JFS2 aggregate, decoded once from its partition
// record where the reader takes the partition: the byte order and the sizes
// and places every read of the aggregate's structures goes by.
#include <cstdint>
#include <optional>

#include "jfs2/layout.h"
#include "storage/device.h"

namespace tamsor {

struct Jfs2Geometry {
  ByteOrder Order = kAixByteOrder;
  uint32_t BlockSize = 0;          // the aggregate block: extents count these
  uint32_t PhysicalBlockSize = 0;  // reads are widened to whole ones
  uint32_t InodeSlotSize = 0;
  // The byte where the aggregate inode table begins; none when its block
  // lies beyond what 64 bits of bytes can address.
  std::optional<uint64_t> AggregateInodeTable;
};

// From the fields ApplyJfs2Superblock fills: BlockSize, SectorSize (the
// physical block, which is also the size of an inode slot) and MetaOffset1
// (the aggregate inode table's first block), in the byte order of its
// JfsFamily (AIX when the record names none).
Jfs2Geometry DecodeJfs2Geometry(const PartitionRecord& partition);

// JFS2 blocks and inode slots are 512 to 4096 bytes; a superblock claiming
// more than 64 KiB would only make every read allocate without bound.
bool IsUsableGeometry(const Jfs2Geometry& geometry);

}  // namespace tamsor
