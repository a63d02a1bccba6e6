/*
 * Decodes and checks the superblocks of AIX JFS2 and Linux JFS and copies their fields into a
 * PartitionRecord. On the AIX side the check and the apply step both go through
 * ReadJfs2Superblock; the Linux functions read their fields straight from the layout. The validity
 * checks ignore the magic and the apply functions validate nothing, so the order is magic,
 * validity, apply. CheckSuperblockOnDevice answers a separate question: whether the bytes read
 * were on the device at all.
 */
#include "jfs2/superblock.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.h"

namespace tamsor {

Jfs2Superblock ReadJfs2Superblock(Bytes sb, ByteOrder order) {
  const SuperblockLayout& l = kSuperblock;
  Jfs2Superblock s;
  s.Version = static_cast<uint32_t>(ReadField(sb, l.Version, order));
  // VolumeNameEnd is a position while ZeroTerminated takes a length, so the view is cut there
  // first to keep an unterminated name from running into the bytes after its field. The min keeps
  // first() within a shorter buffer.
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
// The range test must come first: shifting a 32-bit value by a negative count or by 32 and more is
// undefined. 4096 with 12 passes; 4096 with 11 fails, as 1 << 11 is 2048. A value of 0 fails with
// every log2.
bool IsPowerOf(uint32_t value, int32_t log2) { return log2 >= 0 && log2 <= 31 && value == (1u << log2); }
}  // namespace

bool IsValidJfs2Superblock(Bytes sb) {
  if (!InBounds(sb, 0, kSuperblock.CheckedBytes)) return false;
  const Jfs2Superblock s = ReadJfs2Superblock(sb, kAixByteOrder);
  if (s.Version > 10) return false;
  // Works together with the power-of-two test at the end: 1536 is a multiple of 512 and passes
  // here, but fails there.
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
  // The size counts physical blocks, not file system blocks: 1000 of them at 512 bytes make 512000
  // bytes.
  r.Length = s.AggregateSize * s.PhysicalBlockSize;
  r.DataOrigin = s.Word84;
  r.MetaLength1 = s.InodeTable.Length;
  r.MetaOffset1 = s.InodeTable.Address;
  r.MetaLength2 = s.SecondDescriptor.Length;
  r.MetaOffset2 = s.SecondDescriptor.Address;
  r.JfsFamily = "AIX";
}

bool HasLinuxJfsMagic(Bytes sb) { return HasText(sb, kLinuxSuperblock.Magic, "JFS1"); }

bool IsValidLinuxJfsSuperblock(Bytes sb) {
  const LinuxSuperblockLayout& l = kLinuxSuperblock;
  if (!InBounds(sb, 0, l.CheckedBytes)) return false;
  const ByteOrder o = kLinuxByteOrder;
  const uint64_t version = ReadField(sb, l.Version, o), size = ReadField(sb, l.AggregateSize, o);
  const auto block = static_cast<uint32_t>(ReadField(sb, l.BlockSize, o));
  const auto physical = static_cast<uint32_t>(ReadField(sb, l.PhysicalBlockSize, o));
  const auto group = static_cast<uint32_t>(ReadField(sb, l.GroupSize, o));
  if (version < 1 || version > 2) return false;
  // Blocks of 512 to 4096 bytes over 512-byte physical blocks.
  if (block < 512 || block > 4096 || !IsPowerOf(block, static_cast<int32_t>(ReadField(sb, l.Log2BlockSize, o))))
    return false;
  if (physical != 512 || !IsPowerOf(physical, static_cast<int32_t>(ReadField(sb, l.Log2PhysicalBlockSize, o))))
    return false;
  // A power of two shares no bit with the number below it: 8192 & 8191 is 0, while 12288 & 12287
  // leaves 8192. Zero would pass that test, so it is refused separately.
  if (group == 0 || (group & (group - 1)) != 0) return false;
  // The aggregate holds at least its fixed structures: both superblocks and
  // the aggregate inode table between them.
  uint64_t bytes;
  // The builtin returns true on overflow, so `bytes` is compared only when the product fits 64
  // bits; a huge claimed size is refused instead of wrapping to a small one.
  return !__builtin_mul_overflow(size, uint64_t{physical}, &bytes) &&
         bytes > kLinuxAggregateInodeTable + kLinuxAggregateInodeTableBytes + 4096;
}

void ApplyLinuxJfsSuperblock(PartitionRecord& r, Bytes sb) {
  const LinuxSuperblockLayout& l = kLinuxSuperblock;
  const ByteOrder o = kLinuxByteOrder;
  auto text = [&](size_t at, size_t bytes) { return DecodeAnsiText(ZeroTerminated(sb, at, bytes)); };
  r.FsType = "JFS";
  r.JfsFamily = "Linux";
  const std::string label = text(l.Label, kLinuxLabelBytes);
  r.Label = label.empty() ? text(l.VolumeName, kLinuxVolumeNameBytes) : label;
  r.BlockSize = static_cast<uint32_t>(ReadField(sb, l.BlockSize, o));
  r.SectorSize = static_cast<uint32_t>(ReadField(sb, l.PhysicalBlockSize, o));
  r.Length = ReadField(sb, l.AggregateSize, o) * r.SectorSize;
  r.DataOrigin = 0;
  // The table's place is fixed in bytes; the record counts blocks (a
  // superblock that fails its checks may claim blocks of 0 bytes).
  if (r.BlockSize != 0) {
    r.MetaOffset1 = kLinuxAggregateInodeTable / r.BlockSize;
    r.MetaLength1 = static_cast<uint32_t>(kLinuxAggregateInodeTableBytes / r.BlockSize);
  }
  const ExtentDescriptor second = ReadExtentDescriptor(sb, l.SecondInodeTable, o);
  r.MetaOffset2 = second.Address;
  r.MetaLength2 = second.Length;
}

size_t SuperblockBytesUsed(ByteOrder order) {
  // The AIX name field and the checked fields end at different places, so the farther end counts.
  return order == kLinuxByteOrder ? kLinuxSuperblock.CheckedBytes
                                  : std::max(kSuperblock.CheckedBytes, kSuperblock.VolumeNameEnd);
}

bool CheckSuperblockOnDevice(const JfsEngine& engine) {
  const uint64_t readable = ReadableBytes(engine), used = SuperblockBytesUsed(engine.Volume.Geometry.Order);
  if (readable >= kJfs2SuperblockOffset + used) return true;
  const PartitionRecord& p = *engine.Volume.Partition;
  const uint64_t at = p.Start + kJfs2SuperblockOffset;
  // Guards the unsigned subtraction: with 33000 readable bytes, 232 of the superblock's are there;
  // with 20000 the difference would wrap to a huge number, so it is set to 0.
  const uint64_t whole = readable > kJfs2SuperblockOffset ? readable - kJfs2SuperblockOffset : 0;
  AddLogLine(engine.Run.Output, "error",
             fmt::format("{}: {}: only {} of the {} bytes read of the superblock at byte {} lie on the device and "
                         "inside the volume: the volume is cut short",
                         engine.Volume.Device->DisplayName, p.Name, whole, used, at),
             LogKind::Error);
  return false;
}

}  // namespace tamsor
