// File-system recognition: the tests of the table below, in its order, over
// one probe of 2050 sectors, and the geometry each file system declares.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "core/text.h"
#include "discovery/checked.h"
#include "discovery/discover.h"
#include "discovery/partition_maps.h"
#include "discovery/signatures.h"
#include "discovery/volume_layouts.h"
#include "jfs2/superblock.h"

namespace tamsor {

namespace {

constexpr uint32_t kProbeSectors = 2050;

// 2 to the power e, or 0 where the power would not fit the 64-bit result.
uint64_t Pow2(uint32_t e) { return e < 64 ? uint64_t{1} << e : 0; }

// ---- the arithmetic that the signature rows cannot say ------------------
// Each takes the bytes from the first byte of the structure tested.

// The reserved sectors and both FATs lie inside the volume.
bool Fat32LayoutFits(Bytes b) {
  const BiosParameterBlock p = ReadBiosParameterBlock(b);
  return uint64_t{p.ReservedSectors} + 2 * uint64_t{ReadFat32Boot(b).FatSectors} < p.TotalSectors32;
}

// The block count is that of the blocks from the first to the last (none
// when the last lies before the first).
bool VmfsBlocksAgree(Bytes sb) {
  const VmfsSuperblock s = ReadVmfsSuperblock(sb);
  return s.FirstBlock <= s.LastBlock && uint64_t{s.LastBlock} - s.FirstBlock + 1 == s.BlockCount;
}

bool HfsAllocationBlocksAgree(Bytes h) {
  const uint32_t bytes = ReadHfsMasterBlock(h).AllocationBlockBytes;
  return bytes != 0 && bytes % 512 == 0;
}

bool HfsPlusBlocksAgree(Bytes h) {
  const HfsPlusHeader s = ReadHfsPlusHeader(h);
  return s.FreeBlocks < s.TotalBlocks && s.BlockBytes != 0 && s.BlockBytes % 512 == 0 && s.BlockBytes < 65536;
}

// 1024 << the exponent, or 0 where that does not fit 32 bits.
uint32_t ExtBlockBytes(const ExtSuperblock& s) {
  return static_cast<uint32_t>(uint64_t{1024} << (s.LogBlockSize % 32));
}

bool ExtCountsAgree(Bytes sb) {
  const ExtSuperblock s = ReadExtSuperblock(sb);
  return s.InodeBytes >= 128 && ExtBlockBytes(s) != 0 && s.FreeInodes <= s.InodeCount &&
         s.FreeBlocks < s.BlockCount && s.BlockCount > s.BlocksPerGroup;
}

// The sizes are the powers of two their exponents say.
bool XfsSizesAgree(Bytes b) {
  const XfsSuperblock s = ReadXfsSuperblock(b);
  return s.SectorBytes == Pow2(s.SectorLog) && s.InodeBytes == Pow2(s.InodeLog) &&
         s.InodesPerBlock == Pow2(s.InodesPerBlockLog) && s.DirectoryBlockLog <= 4;
}

bool VxfsBlocksAgree(Bytes sb) { return ReadVxfsSuperblock(sb).BlockBytes % 512 == 0; }

bool IsJfs2Aggregate(Bytes sb) { return HasJfs2Magic(sb) && IsValidJfs2Superblock(sb); }
bool IsLinuxJfsAggregate(Bytes sb) { return HasLinuxJfsMagic(sb) && IsValidLinuxJfsSuperblock(sb); }

// ---- the geometry each file system declares -----------------------------
// Sums and products of its fields are checked (discovery/checked.h): a
// length runs at most to the last 64-bit offset, a place that cannot be is
// kNoMetaOffset, a size too large for its 32-bit field is 0.

// The origin of cluster 0, two clusters before the first data cluster; on
// a small volume it may lie before byte 0 and wraps, as the cluster
// arithmetic that adds it back does. 0 when the data's place cannot be.
uint64_t ClusterOrigin(Checked data, uint32_t cluster) { return data ? *data - 2 * uint64_t{cluster} : 0; }

// The NTFS record-size rule: v >= 0 counts clusters, a negative v is 2^-v bytes.
uint32_t NtfsRecordSize(int8_t v, uint32_t cluster) {
  if (v >= 0) return Size32(Times(static_cast<uint64_t>(v), cluster));
  return Size32(Pow2(static_cast<uint32_t>(-v)));
}

std::string Text(Bytes b, size_t offset, size_t max) { return DecodeAnsiText(ZeroTerminated(b, offset, max)); }

void ApplyNtfs(PartitionRecord& r, Bytes b) {
  const BiosParameterBlock p = ReadBiosParameterBlock(b);
  const NtfsBoot n = ReadNtfsBoot(b);
  r.SectorSize = p.BytesPerSector;
  r.BlockSize = r.SectorSize * p.SectorsPerCluster;
  r.Length = LengthFrom(r.Start, Times(n.TotalSectors, r.SectorSize));
  r.MetaOffset1 = Plus(r.Start, Times(n.MftCluster, r.BlockSize)).value_or(kNoMetaOffset);
  r.MetaOffset2 = Plus(r.Start, Times(n.MirrorCluster, r.BlockSize)).value_or(kNoMetaOffset);
  r.MetaSize = NtfsRecordSize(n.RecordSize, r.BlockSize);
  r.MetaLength1 = NtfsRecordSize(n.IndexSize, r.BlockSize);
}

void ApplyFat32(PartitionRecord& r, Bytes b) {
  const BiosParameterBlock p = ReadBiosParameterBlock(b);
  const Fat32Boot f = ReadFat32Boot(b);
  r.SectorSize = p.BytesPerSector;
  r.BlockSize = r.SectorSize * p.SectorsPerCluster;
  r.Length = LengthFrom(r.Start, Times(p.TotalSectors32, r.SectorSize));
  const Checked fat = Times(f.FatSectors, r.SectorSize);
  const Checked first_fat = Plus(r.Start, Times(p.ReservedSectors, r.SectorSize));
  r.MetaSize = Size32(fat);
  r.MetaOffset1 = first_fat.value_or(kNoMetaOffset);
  r.MetaOffset2 = Plus(first_fat, fat).value_or(kNoMetaOffset);
  r.MetaLength1 = p.Fats;
  r.MetaLength2 = f.RootCluster;
  r.DataOrigin = ClusterOrigin(Plus(first_fat, Times(p.Fats, fat)), r.BlockSize);
}

void ApplyFat16(PartitionRecord& r, Bytes b) {
  const BiosParameterBlock p = ReadBiosParameterBlock(b);
  r.SectorSize = p.BytesPerSector;
  r.BlockSize = r.SectorSize * p.SectorsPerCluster;
  // A small volume gives its size in the 16-bit field.
  const uint32_t total = p.TotalSectors32 != 0 ? p.TotalSectors32 : p.TotalSectors16;
  r.Length = LengthFrom(r.Start, Times(total, r.SectorSize));
  const Checked fat = Times(p.FatSectors16, r.SectorSize);
  const Checked first_fat = Plus(r.Start, Times(p.ReservedSectors, r.SectorSize));
  r.MetaSize = Size32(fat);
  r.MetaOffset1 = first_fat.value_or(kNoMetaOffset);
  r.MetaOffset2 = Plus(first_fat, fat).value_or(kNoMetaOffset);
  r.MetaLength1 = p.Fats;
  r.MetaLength2 = p.RootEntries * uint32_t{kFatDirectoryEntry.Bytes};
  r.DataOrigin = ClusterOrigin(Plus(Plus(first_fat, Times(p.Fats, fat)), r.MetaLength2), r.BlockSize);
}

void ApplyExfat(PartitionRecord& r, Bytes b) {
  const ExfatBoot e = ReadExfatBoot(b);
  const uint64_t sector = Pow2(e.SectorShift);
  r.SectorSize = Size32(sector);
  r.BlockSize = Size32(Times(sector, Pow2(e.ClusterShift)));
  r.Length = LengthFrom(r.Start, Times(e.VolumeSectors, sector));
  r.MetaLength1 = e.Fats;
  const Checked fat = Times(e.FatSectors, sector);
  const Checked first_fat = Plus(r.Start, Times(e.FatSector, sector));
  r.MetaSize = Size32(fat);
  r.MetaOffset1 = first_fat.value_or(kNoMetaOffset);
  r.MetaOffset2 = Plus(first_fat, fat).value_or(kNoMetaOffset);
  r.MetaLength2 = e.RootCluster;
  r.DataOrigin = ClusterOrigin(Plus(r.Start, Times(e.HeapSector, sector)), r.BlockSize);
}

void ApplyVmfs(PartitionRecord& r, Bytes sb) {
  const VmfsSuperblock s = ReadVmfsSuperblock(sb);
  r.Length = LengthFrom(r.Start, s.Bytes);
  r.MetaLength2 = s.FirstBlock;
  r.MetaLength1 = s.LastBlock;
  r.MetaSize = s.BlockBytes;
  r.Label = Text(sb, kVmfsSuperblock.Label, kVmfsSuperblock.LabelBytes);
  r.BlockSize = 0;
  r.DataOrigin = 0;
  r.MetaOffset1 = 0;
  r.MetaOffset2 = 0;
}

void ApplyHfs(PartitionRecord& r, Bytes h) {
  const HfsMasterBlock m = ReadHfsMasterBlock(h);
  r.BlockSize = m.AllocationBlockBytes;
  r.Length = LengthFrom(r.Start, Times(m.AllocationBlocks, r.BlockSize));
  // The name is a length byte and that many bytes, as far as the bytes go.
  const Bytes name = Tail(h, kHfsMasterBlock.Name);
  r.Label = DecodeAnsiText(std::string(name.begin(), name.begin() + std::min<size_t>(m.NameLength, name.size())));
  r.DataOrigin = Times(m.FirstAllocationSector, r.SectorSize).value_or(0);
}

// An HFS volume wrapping an HFS+ one: its data begins at the wrapped volume.
void ApplyHfsWrapper(PartitionRecord& r, Bytes h) {
  ApplyHfs(r, h);
  r.DataOrigin = Plus(r.DataOrigin, Times(ReadHfsMasterBlock(h).EmbeddedFirstBlock, r.BlockSize)).value_or(0);
}

void ApplyHfsPlus(PartitionRecord& r, Bytes h) {
  const HfsPlusHeader s = ReadHfsPlusHeader(h);
  r.BlockSize = s.BlockBytes;
  r.Length = LengthFrom(r.Start, Times(s.TotalBlocks, r.BlockSize));
  r.MetaLength1 = s.JournalInfoBlock;
  r.DataOrigin = 0;
}

void ApplyReiserfs(PartitionRecord& r, Bytes sb) {
  const ReiserSuperblock s = ReadReiserSuperblock(sb);
  const uint64_t bs = s.BlockBytes;
  r.BlockSize = static_cast<uint32_t>(bs);
  r.Length = LengthFrom(r.Start, Times(s.BlockCount, bs));
  r.DataOrigin = Plus(r.Start, Times(s.RootBlock, bs)).value_or(0);
  r.MetaOffset1 = Plus(r.Start, Times(s.JournalBlock, bs)).value_or(kNoMetaOffset);
  r.MetaOffset2 = s.JournalBlocks;
  r.MetaSize = r.MetaLength1 = r.MetaLength2 = 0;
  r.Label = Text(sb, kReiserSuperblock.Label, kReiserSuperblock.LabelBytes);
}

void ApplyExt(PartitionRecord& r, Bytes sb) {
  const ExtSuperblock s = ReadExtSuperblock(sb);
  if ((s.CompatibleFeatures & kExtHasJournal) == 0) r.FsType = "Ext2";
  else r.FsType = (s.IncompatibleFeatures & kExtExtents) ? "Ext4" : "Ext3";
  const uint64_t bs = ExtBlockBytes(s);
  r.BlockSize = static_cast<uint32_t>(bs);
  r.Length = LengthFrom(r.Start, Times(s.BlockCountLow, bs));
  r.MetaSize = s.InodeBytes;
  // The block after the one holding the superblock.
  r.MetaOffset1 = Plus(r.Start, Times(bs, 1024 / bs + 1)).value_or(kNoMetaOffset);
  r.DataOrigin = Times(s.BlocksPerGroup, bs).value_or(0);
  r.MetaLength2 = s.InodeCount;
  r.MetaOffset2 = Times(s.InodesPerGroup, r.MetaSize).value_or(kNoMetaOffset);
  r.MetaLength1 = s.JournalInode;
  r.Label = Text(sb, kExtSuperblock.Label, kExtSuperblock.LabelBytes);
}

void ApplyXfs(PartitionRecord& r, Bytes b) {
  const XfsSuperblock s = ReadXfsSuperblock(b);
  r.BlockSize = s.BlockBytes;
  r.Length = LengthFrom(r.Start, Times(s.DataBlocks, r.BlockSize));
  r.DataOrigin = s.RootInode;
  r.Label = Text(b, kXfsSuperblock.Label, kXfsSuperblock.LabelBytes);
  r.SectorSize = s.SectorBytes;
  r.MetaSize = s.InodeBytes;
  r.MetaLength1 = Size32(Times(Pow2(s.DirectoryBlockLog), r.BlockSize));
  r.MetaLength2 = s.GroupBlockLog;
  r.MetaOffset1 = s.InodesPerBlockLog;
  r.MetaOffset2 = s.AllocationGroups;
}

void ApplyVxfs(PartitionRecord& r, Bytes sb) {
  const VxfsSuperblock s = ReadVxfsSuperblock(sb);
  const uint64_t bs = s.BlockBytes;
  r.BlockSize = s.BlockBytes;
  r.Length = LengthFrom(r.Start, Times(s.BlockCount, bs));
  r.MetaLength1 = Size32(Times(bs, s.MetaBlocks));
  r.MetaSize = s.MetaSize;
  r.MetaOffset2 = Plus(r.Start, Times(s.MetaBlock, bs)).value_or(kNoMetaOffset);
}

// ---- the tests, in the order they are asked: the first that passes wins --

struct FileSystemTest {
  Probe Signature;          // its rows must hold (signatures.cpp)
  size_t At;                // where the structure lies in the probe
  bool (*Agrees)(Bytes);    // the arithmetic its fields must agree in; null: none
  const char* FsType;       // null: the geometry names it
  void (*Apply)(PartitionRecord&, Bytes);
  bool LabelInRoot;         // the label is read from the root directory or the MFT
};

constexpr FileSystemTest kFileSystemTests[] = {
    {Probe::Ntfs, 0, nullptr, "NTFS", ApplyNtfs, true},
    {Probe::Fat32, 0, Fat32LayoutFits, "FAT32", ApplyFat32, true},
    {Probe::Fat16, 0, nullptr, "FAT16", ApplyFat16, true},
    {Probe::Exfat, 0, nullptr, "EXFAT", ApplyExfat, true},
    {Probe::Vmfs, kVmfsAt, VmfsBlocksAgree, "VMFS", ApplyVmfs, false},
    {Probe::Hfs, kHfsAt, HfsAllocationBlocksAgree, "HFS", ApplyHfs, false},
    {Probe::HfsWrapper, kHfsAt, HfsAllocationBlocksAgree, "HFSD", ApplyHfsWrapper, false},
    {Probe::HfsPlus, kHfsAt, HfsPlusBlocksAgree, "HFS+", ApplyHfsPlus, false},
    {Probe::HfsX, kHfsAt, HfsPlusBlocksAgree, "HFSX", ApplyHfsPlus, false},
    {Probe::Reiser, kReiserAt, nullptr, "ReiserFs", ApplyReiserfs, false},
    {Probe::Reiser2, kReiserAt, nullptr, "ReiserFs", ApplyReiserfs, false},
    {Probe::Reiser3, kReiserAt, nullptr, "ReiserFs", ApplyReiserfs, false},
    {Probe::Ext, kExtAt, ExtCountsAgree, nullptr, ApplyExt, false},
    {Probe::Xfs, 0, XfsSizesAgree, "Xfs", ApplyXfs, false},
    {Probe::Vxfs, kVxfsAt, VxfsBlocksAgree, "VXFS", ApplyVxfs, false},
    {Probe::Jfs2, kJfs2SuperblockOffset, IsJfs2Aggregate, nullptr, ApplyJfs2Superblock, false},
    {Probe::LinuxJfs, kJfs2SuperblockOffset, IsLinuxJfsAggregate, nullptr, ApplyLinuxJfsSuperblock, false},
};

bool Passes(const FileSystemTest& t, Bytes probe) {
  return SignatureHolds(t.Signature, probe) && (t.Agrees == nullptr || t.Agrees(Tail(probe, t.At)));
}

void Take(const FileSystemTest& t, PartitionRecord& r, Bytes probe) {
  if (t.FsType != nullptr) r.FsType = t.FsType;
  t.Apply(r, Tail(probe, t.At));
}

// Runs the tests in order; the first that passes fills the record.
bool Recognize(const DeviceAccess& access, PartitionRecord& r, Bytes probe) {
  for (const FileSystemTest& t : kFileSystemTests) {
    if (!Passes(t, probe)) continue;
    Take(t, r, probe);
    if (t.LabelInRoot) r.Label = ReadVolumeLabel(access, r.Start, r.FsType);
    return true;
  }
  return false;
}

}  // namespace

bool RecognizeVxfs(PartitionRecord& record, Bytes volume) {
  const auto vxfs = std::find_if(std::begin(kFileSystemTests), std::end(kFileSystemTests),
                                 [](const FileSystemTest& t) { return t.Signature == Probe::Vxfs; });
  if (!Passes(*vxfs, volume)) return false;
  Take(*vxfs, record, volume);
  return true;
}

bool RecognizeVolume(VolumeWalk& walk, uint64_t first_sector, uint64_t sector_count) {
  const DeviceAccess& access = walk.access;
  const DeviceRecord& device = walk.device;
  const uint64_t sector = walk.sector;
  // A volume that would begin past the last 64-bit byte offset lies on no
  // device: not taken, as one past the device's end.
  const Checked start = Times(first_sector, sector);
  const Checked probe_bytes = Times(kProbeSectors, sector);
  if (!start || !probe_bytes || *probe_bytes > std::numeric_limits<uint32_t>::max()) return false;
  std::vector<uint8_t> probe;
  // Past a short read at the end of an image the probe holds zeros.
  if (!ReadZeroFilled(access, probe, *start, static_cast<uint32_t>(*probe_bytes))) return false;

  PartitionRecord r;
  r.Name = fmt::format("Partition{}", walk.volumeNumber);
  r.DevicePath = device.Path;
  r.Start = *start;
  r.Length = LengthFrom(r.Start, Times(sector_count, sector));
  r.SectorSize = static_cast<uint32_t>(sector);
  if (!Recognize(access, r, Bytes(probe))) {
    r.FsType = "Unknown";
    if (r.Length == 0) return true;
  }
  // A JFS volume whose superblock claims more than the device holds was cut
  // short (a partial image): listed, and said.
  uint64_t end = 0;
  if (r.FsType == "JFS" && walk.size > 0 &&
      (__builtin_add_overflow(r.Start, r.Length, &end) || end > walk.size))
    AddLogLine(access.Log, "error",
               fmt::format("{}: {}: its superblock gives it {} bytes from byte {}, but the device ends at byte {}: "
                           "the volume is cut short",
                           device.DisplayName, r.Name, r.Length, r.Start, walk.size),
               LogKind::Error);
  walk.found.Partitions.push_back(r);
  ++walk.volumeNumber;
  return true;
}

}  // namespace tamsor
