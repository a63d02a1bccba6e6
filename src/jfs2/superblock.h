#pragma once
// The JFS2 superblock, 32768 bytes into the aggregate. All numbers big-endian.
#include <cstdint>

#include "core/byte_order.h"
#include "storage/device.h"

namespace tamsor {

constexpr uint64_t kJfs2SuperblockOffset = 32768;

// An on-disk extent descriptor: 24-bit length, 40-bit aggregate block address.
struct ExtentDescriptor {
  uint32_t Length = 0;
  uint64_t Address = 0;
};
ExtentDescriptor ReadExtentDescriptor(Bytes b, size_t offset);

// The superblock fields the system reads.
struct Jfs2Superblock {
  uint32_t Version = 0;
  std::string VolumeName;
  uint64_t AggregateSize = 0;  // in physical blocks
  uint32_t BlockSize = 0;
  int32_t Log2BlockSize = 0;
  uint32_t PhysicalBlockSize = 0;
  int32_t Log2PhysicalBlockSize = 0;
  uint32_t Word84 = 0;
  ExtentDescriptor InodeTable;
  ExtentDescriptor SecondDescriptor;
};
Jfs2Superblock ReadJfs2Superblock(Bytes sb);

// sb: the superblock's bytes (at least its first 512). The magic is not
// looked at here; callers test "J2FS" first.
bool IsValidJfs2Superblock(Bytes sb);
void ApplyJfs2Superblock(PartitionRecord& record, Bytes sb);

}  // namespace tamsor
