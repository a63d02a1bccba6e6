// File-system recognition: the tests of the table below, in its order, over
// one probe of 2050 sectors, and the geometry each file system declares.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "core/text.h"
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

// The block count is that of the blocks from the first to the last.
bool VmfsBlocksAgree(Bytes sb) {
  const VmfsSuperblock s = ReadVmfsSuperblock(sb);
  return s.LastBlock - s.FirstBlock + 1 == s.BlockCount;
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

// The NTFS record-size rule: v >= 0 counts clusters, a negative v is 2^-v bytes.
uint32_t NtfsRecordSize(int8_t v, uint32_t cluster) {
  if (v >= 0) return static_cast<uint32_t>(v) * cluster;
  return static_cast<uint32_t>(Pow2(static_cast<uint32_t>(-v)));
}

std::string Text(Bytes b, size_t offset, size_t max) { return DecodeAnsiText(ZeroTerminated(b, offset, max)); }

void ApplyNtfs(PartitionRecord& r, Bytes b) {
  const BiosParameterBlock p = ReadBiosParameterBlock(b);
  const NtfsBoot n = ReadNtfsBoot(b);
  r.SectorSize = p.BytesPerSector;
  r.BlockSize = r.SectorSize * p.SectorsPerCluster;
  r.Length = n.TotalSectors * r.SectorSize;
  r.MetaOffset1 = r.Start + n.MftCluster * r.BlockSize;
  r.MetaOffset2 = r.Start + n.MirrorCluster * r.BlockSize;
  r.MetaSize = NtfsRecordSize(n.RecordSize, r.BlockSize);
  r.MetaLength1 = NtfsRecordSize(n.IndexSize, r.BlockSize);
}

void ApplyFat32(PartitionRecord& r, Bytes b) {
  const BiosParameterBlock p = ReadBiosParameterBlock(b);
  const Fat32Boot f = ReadFat32Boot(b);
  r.SectorSize = p.BytesPerSector;
  r.BlockSize = r.SectorSize * p.SectorsPerCluster;
  r.Length = uint64_t{p.TotalSectors32} * r.SectorSize;
  r.MetaSize = f.FatSectors * r.SectorSize;
  r.MetaOffset1 = r.Start + uint64_t{p.ReservedSectors} * r.SectorSize;
  r.MetaOffset2 = r.MetaOffset1 + r.MetaSize;
  r.MetaLength1 = p.Fats;
  r.MetaLength2 = f.RootCluster;
  r.DataOrigin = r.MetaOffset1 + uint64_t{p.Fats} * r.MetaSize - 2 * uint64_t{r.BlockSize};
}

void ApplyFat16(PartitionRecord& r, Bytes b) {
  const BiosParameterBlock p = ReadBiosParameterBlock(b);
  r.SectorSize = p.BytesPerSector;
  r.BlockSize = r.SectorSize * p.SectorsPerCluster;
  // A small volume gives its size in the 16-bit field.
  r.Length = uint64_t{p.TotalSectors32} * r.SectorSize;
  if (r.Length == 0) r.Length = uint64_t{p.TotalSectors16} * r.SectorSize;
  r.MetaSize = p.FatSectors16 * r.SectorSize;
  r.MetaOffset1 = r.Start + uint64_t{p.ReservedSectors} * r.SectorSize;
  r.MetaOffset2 = r.MetaOffset1 + r.MetaSize;
  r.MetaLength1 = p.Fats;
  r.MetaLength2 = p.RootEntries * uint32_t{kFatDirectoryEntry.Bytes};
  r.DataOrigin = r.MetaOffset1 + uint64_t{p.Fats} * r.MetaSize + r.MetaLength2 - 2 * uint64_t{r.BlockSize};
}

void ApplyExfat(PartitionRecord& r, Bytes b) {
  const ExfatBoot e = ReadExfatBoot(b);
  const uint64_t sector = Pow2(e.SectorShift);
  r.SectorSize = static_cast<uint32_t>(sector);
  r.BlockSize = static_cast<uint32_t>(sector * Pow2(e.ClusterShift));
  r.Length = e.VolumeSectors * sector;
  r.MetaLength1 = e.Fats;
  r.MetaSize = static_cast<uint32_t>(e.FatSectors * sector);
  r.MetaOffset1 = r.Start + e.FatSector * sector;
  r.MetaOffset2 = r.MetaOffset1 + r.MetaSize;
  r.MetaLength2 = e.RootCluster;
  r.DataOrigin = r.Start + e.HeapSector * sector - 2 * uint64_t{r.BlockSize};
}

void ApplyVmfs(PartitionRecord& r, Bytes sb) {
  const VmfsSuperblock s = ReadVmfsSuperblock(sb);
  r.Length = s.Bytes;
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
  r.Length = uint64_t{m.AllocationBlocks} * r.BlockSize;
  // The name is a length byte and that many bytes, as far as the bytes go.
  const Bytes name = Tail(h, kHfsMasterBlock.Name);
  r.Label = DecodeAnsiText(std::string(name.begin(), name.begin() + std::min<size_t>(m.NameLength, name.size())));
  r.DataOrigin = uint64_t{m.FirstAllocationSector} * r.SectorSize;
}

// An HFS volume wrapping an HFS+ one: its data begins at the wrapped volume.
void ApplyHfsWrapper(PartitionRecord& r, Bytes h) {
  ApplyHfs(r, h);
  r.DataOrigin += uint64_t{ReadHfsMasterBlock(h).EmbeddedFirstBlock} * r.BlockSize;
}

void ApplyHfsPlus(PartitionRecord& r, Bytes h) {
  const HfsPlusHeader s = ReadHfsPlusHeader(h);
  r.BlockSize = s.BlockBytes;
  r.Length = uint64_t{s.TotalBlocks} * r.BlockSize;
  r.MetaLength1 = s.JournalInfoBlock;
  r.DataOrigin = 0;
}

void ApplyReiserfs(PartitionRecord& r, Bytes sb) {
  const ReiserSuperblock s = ReadReiserSuperblock(sb);
  const uint64_t bs = s.BlockBytes;
  r.BlockSize = static_cast<uint32_t>(bs);
  r.Length = s.BlockCount * bs;
  r.DataOrigin = r.Start + s.RootBlock * bs;
  r.MetaOffset1 = r.Start + s.JournalBlock * bs;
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
  r.Length = s.BlockCountLow * bs;
  r.MetaSize = s.InodeBytes;
  // The block after the one holding the superblock.
  r.MetaOffset1 = r.Start + bs * (1024 / bs + 1);
  r.DataOrigin = s.BlocksPerGroup * bs;
  r.MetaLength2 = s.InodeCount;
  r.MetaOffset2 = uint64_t{s.InodesPerGroup} * r.MetaSize;
  r.MetaLength1 = s.JournalInode;
  r.Label = Text(sb, kExtSuperblock.Label, kExtSuperblock.LabelBytes);
}

void ApplyXfs(PartitionRecord& r, Bytes b) {
  const XfsSuperblock s = ReadXfsSuperblock(b);
  r.BlockSize = s.BlockBytes;
  r.Length = s.DataBlocks * r.BlockSize;
  r.DataOrigin = s.RootInode;
  r.Label = Text(b, kXfsSuperblock.Label, kXfsSuperblock.LabelBytes);
  r.SectorSize = s.SectorBytes;
  r.MetaSize = s.InodeBytes;
  r.MetaLength1 = static_cast<uint32_t>(Pow2(s.DirectoryBlockLog) * r.BlockSize);
  r.MetaLength2 = s.GroupBlockLog;
  r.MetaOffset1 = s.InodesPerBlockLog;
  r.MetaOffset2 = s.AllocationGroups;
}

void ApplyVxfs(PartitionRecord& r, Bytes sb) {
  const VxfsSuperblock s = ReadVxfsSuperblock(sb);
  const uint64_t bs = s.BlockBytes;
  r.BlockSize = s.BlockBytes;
  r.Length = s.BlockCount * bs;
  r.MetaLength1 = static_cast<uint32_t>(bs * s.MetaBlocks);
  r.MetaSize = s.MetaSize;
  r.MetaOffset2 = r.Start + s.MetaBlock * bs;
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
  std::vector<uint8_t> probe;
  // Past a short read at the end of an image the probe holds zeros.
  if (!ReadZeroFilled(access, probe, first_sector * sector, static_cast<uint32_t>(kProbeSectors * sector)))
    return false;

  PartitionRecord r;
  r.Name = fmt::format("Partition{}", walk.volumeNumber);
  r.DevicePath = device.Path;
  r.Start = first_sector * sector;
  r.Length = sector_count * sector;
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
