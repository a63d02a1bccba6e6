/*
 * Copies a partition record's sizes into a geometry unchecked; testing their range is a separate
 * call.
 */
#include "jfs2/geometry.h"

namespace tamsor {

Jfs2Geometry DecodeJfs2Geometry(const PartitionRecord& p) {
  Jfs2Geometry g;
  g.Order = p.JfsFamily == "Linux" ? kLinuxByteOrder : kAixByteOrder;
  g.BlockSize = p.BlockSize;
  g.PhysicalBlockSize = p.SectorSize;
  g.InodeSlotSize = p.SectorSize;
  uint64_t table;
  // Block 2^52 of 4096 bytes would start at 2^64, which overflows and leaves the table unset.
  if (!__builtin_mul_overflow(p.MetaOffset1, uint64_t{p.BlockSize}, &table)) g.AggregateInodeTable = table;
  return g;
}

bool IsUsableGeometry(const Jfs2Geometry& g) {
  // PhysicalBlockSize equals InodeSlotSize after decoding, so one test covers both.
  return g.BlockSize >= 512 && g.BlockSize <= 65536 && g.InodeSlotSize >= 512 && g.InodeSlotSize <= 65536;
}

}  // namespace tamsor
