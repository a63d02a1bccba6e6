#include "jfs2/superblock.h"

#include "core/text.h"

namespace tamsor {

Jfs2Superblock ReadJfs2Superblock(Bytes sb, ByteOrder order) {
  const SuperblockLayout& l = kSuperblock;
  Jfs2Superblock s;
  s.Version = static_cast<uint32_t>(ReadField(sb, l.Version, order));
  s.VolumeName =
      DecodeAnsiText(ZeroTerminated(sb.first(std::min(sb.size(), l.VolumeNameEnd)), l.VolumeName, l.VolumeNameEnd));
  s.AggregateSize = ReadField(sb, l.AggregateSize, order);
  s.BlockSize = static_cast<uint32_t>(ReadField(sb, l.BlockSize, order));
  s.Log2BlockSize = static_cast<int32_t>(ReadField(sb, l.Log2BlockSize, order));
  s.PhysicalBlockSize = static_cast<uint32_t>(ReadField(sb, l.PhysicalBlockSize, order));
  s.Log2PhysicalBlockSize = static_cast<int32_t>(ReadField(sb, l.Log2PhysicalBlockSize, order));
  s.Word84 = static_cast<uint32_t>(ReadField(sb, l.Word84, order));
  s.InodeTable = ReadExtentDescriptor(sb, l.InodeTable, order);
  s.SecondDescriptor = ReadExtentDescriptor(sb, l.SecondDescriptor, order);
  return s;
}

bool HasJfs2Magic(Bytes sb) { return HasText(sb, kSuperblock.Magic, "J2FS"); }

namespace {
bool IsPowerOf(uint32_t value, int32_t log2) { return log2 >= 0 && log2 <= 31 && value == (1u << log2); }
}  // namespace

bool IsValidJfs2Superblock(Bytes sb) {
  if (!InBounds(sb, 0, kSuperblock.CheckedBytes)) return false;
  const Jfs2Superblock s = ReadJfs2Superblock(sb, kAixByteOrder);
  if (s.Version > 10) return false;
  if (s.PhysicalBlockSize == 0 || s.PhysicalBlockSize % 512 != 0) return false;
  if (!IsPowerOf(s.BlockSize, s.Log2BlockSize)) return false;
  if (s.BlockSize == 0) return false;
  if (s.AggregateSize < s.BlockSize) return false;
  return IsPowerOf(s.PhysicalBlockSize, s.Log2PhysicalBlockSize);
}

void ApplyJfs2Superblock(PartitionRecord& r, Bytes sb) {
  const Jfs2Superblock s = ReadJfs2Superblock(sb, kAixByteOrder);
  r.FsType = "JFS";
  r.Label = s.VolumeName;
  r.BlockSize = s.BlockSize;
  r.SectorSize = s.PhysicalBlockSize;
  r.Length = s.AggregateSize * s.PhysicalBlockSize;
  r.DataOrigin = s.Word84;
  r.MetaLength1 = s.InodeTable.Length;
  r.MetaOffset1 = s.InodeTable.Address;
  r.MetaLength2 = s.SecondDescriptor.Length;
  r.MetaOffset2 = s.SecondDescriptor.Address;
}

}  // namespace tamsor
