#pragma once
// The JFS2 superblock, 32768 bytes into the aggregate.
#include <cstdint>

#include "core/byte_order.h"
#include "jfs2/engine.h"
#include "jfs2/layout.h"
#include "storage/device.h"

namespace tamsor {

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
Jfs2Superblock ReadJfs2Superblock(Bytes sb, ByteOrder order);

// True when the bytes begin with the magic "J2FS".
bool HasJfs2Magic(Bytes sb);

// sb: the superblock's bytes (at least its first 512) of an AIX aggregate.
// The magic is not looked at here; callers test HasJfs2Magic first.
bool IsValidJfs2Superblock(Bytes sb);
void ApplyJfs2Superblock(PartitionRecord& record, Bytes sb);

// A Linux JFS superblock (magic "JFS1", little-endian), from its first byte.
bool HasLinuxJfsMagic(Bytes sb);
// Its fields in range and consistent with each other.
bool IsValidLinuxJfsSuperblock(Bytes sb);
// FsType "JFS", family "Linux"; the label is the 16-byte label, else the
// 11-byte volume name.
void ApplyLinuxJfsSuperblock(PartitionRecord& record, Bytes sb);

// How many bytes from its first the superblock's readers use: an AIX
// superblock's fields and name lie in its first 512 bytes, a Linux one's in
// its first 168.
size_t SuperblockBytesUsed(ByteOrder order);

// Says in an error line (and returns false) when the engine's device ends
// before the end of its partition's superblock: the fields past the end
// read as zero, and every structure they place lies beyond the device.
bool CheckSuperblockOnDevice(const JfsEngine& engine);

}  // namespace tamsor
