#include "jfs2/superblock.h"

#include "core/text.h"

namespace tamsor {

ExtentDescriptor ReadExtentDescriptor(Bytes b, size_t offset) {
  return {be24(b, offset), (uint64_t{u8(b, offset + 3)} << 32) | be32(b, offset + 4)};
}

Jfs2Superblock ReadJfs2Superblock(Bytes sb) {
  Jfs2Superblock s;
  s.Version = be32(sb, 4);
  // The volume name runs to its first zero byte, never past byte 511.
  s.VolumeName = DecodeAnsiText(ZeroTerminated(sb.first(std::min<size_t>(sb.size(), 512)), 30, 512));
  s.AggregateSize = be64(sb, 56);
  s.BlockSize = be32(sb, 64);
  s.Log2BlockSize = static_cast<int32_t>(be32(sb, 68));
  s.PhysicalBlockSize = be32(sb, 72);
  s.Log2PhysicalBlockSize = static_cast<int32_t>(be32(sb, 76));
  s.Word84 = be32(sb, 84);
  s.InodeTable = ReadExtentDescriptor(sb, 96);
  s.SecondDescriptor = ReadExtentDescriptor(sb, 104);
  return s;
}

namespace {
bool IsPowerOf(uint32_t value, int32_t log2) { return log2 >= 0 && log2 <= 31 && value == (1u << log2); }
}  // namespace

bool IsValidJfs2Superblock(Bytes sb) {
  if (!InBounds(sb, 0, 112)) return false;
  const Jfs2Superblock s = ReadJfs2Superblock(sb);
  if (s.Version > 10) return false;
  if (s.PhysicalBlockSize == 0 || s.PhysicalBlockSize % 512 != 0) return false;
  if (!IsPowerOf(s.BlockSize, s.Log2BlockSize)) return false;
  if (s.BlockSize == 0) return false;
  if (s.AggregateSize < s.BlockSize) return false;
  return IsPowerOf(s.PhysicalBlockSize, s.Log2PhysicalBlockSize);
}

void ApplyJfs2Superblock(PartitionRecord& r, Bytes sb) {
  const Jfs2Superblock s = ReadJfs2Superblock(sb);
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
