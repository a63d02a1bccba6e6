// File-system recognition: signature tests in a fixed order over one probe of
// 2050 sectors, and the geometry each file system declares.
#include <fmt/format.h>

#include "core/text.h"
#include "discovery/discover.h"
#include "discovery/partition_maps.h"
#include "jfs2/superblock.h"

namespace tamsor {

namespace {

constexpr uint32_t kProbeSectors = 2050;

// 2 to the power e, or 0 where the power would not fit the 64-bit result.
uint64_t Pow2(uint32_t e) { return e < 64 ? uint64_t{1} << e : 0; }

bool IsNtfs(Bytes b) {
  return le16(b, 510) == 0xAA55 && le16(b, 11) == 512 && u8(b, 16) == 0 && le16(b, 17) == 0 &&
         le16(b, 22) == 0 && le32(b, 28) != 0 && HasText(b, 3, "NTFS");
}

bool IsFat32(Bytes b) {
  return le16(b, 510) == 0xAA55 && u8(b, 16) == 2 && le16(b, 11) == 512 && le16(b, 17) == 0 &&
         le16(b, 22) == 0 && HasText(b, 82, "FAT32") &&
         uint64_t{le16(b, 14)} + 2 * uint64_t{le32(b, 36)} < le32(b, 32);
}

bool IsFat16(Bytes b) {
  return le16(b, 510) == 0xAA55 && le16(b, 17) == 512 && le16(b, 11) == 512 && HasText(b, 54, "FAT16");
}

bool IsExfat(Bytes b) {
  if (le16(b, 510) != 0xAA55 || !HasText(b, 3, "EXFAT")) return false;
  for (size_t i = 11; i < 64; ++i)
    if (u8(b, i) != 0) return false;
  return true;
}

bool IsVmfs(Bytes sb) {
  return le32(sb, 0) == 0xC001D00D && le32(sb, 4) == 3 && le32(sb, 640) != 0 &&
         le32(sb, 640) - le32(sb, 632) + 1 == le32(sb, 628);
}

// "HFS", "HFSD", "HFS+", "HFSX" or empty, from the volume header at 1024.
std::string HfsType(Bytes h) {
  const uint32_t alloc = be32(h, 20);
  const bool alloc_ok = alloc != 0 && alloc % 512 == 0;
  if (HasText(h, 0, "BD")) {
    if (be16(h, 124) == 0 && alloc_ok) return "HFS";
    if (HasText(h, 124, "H+") && alloc_ok) return "HFSD";
    return "";
  }
  const uint32_t bs = be32(h, 40);
  const bool blocks_ok = be32(h, 48) < be32(h, 44) && bs != 0 && bs % 512 == 0 && bs < 65536;
  if (HasText(h, 0, "H+") && be16(h, 2) == 4 && blocks_ok) return "HFS+";
  if (HasText(h, 0, "HX") && be16(h, 2) == 5 && blocks_ok) return "HFSX";
  return "";
}

bool IsReiserfs(Bytes sb) {
  return HasText(sb, 52, "ReIsErFs") || HasText(sb, 52, "ReIsEr2Fs") || HasText(sb, 52, "ReIsEr3Fs");
}

bool IsExt(Bytes sb) {
  const uint64_t total = (uint64_t{le32(sb, 336)} << 32) | le32(sb, 4);
  const uint64_t free_blocks = (uint64_t{le32(sb, 344)} << 32) | le32(sb, 12);
  return le16(sb, 56) == 0xEF53 && le32(sb, 72) == 0 && le16(sb, 88) >= 128 &&
         static_cast<uint32_t>(uint64_t{1024} << (le32(sb, 24) % 32)) != 0 && le32(sb, 32) != 0 &&
         le32(sb, 40) != 0 && le32(sb, 16) <= le32(sb, 0) && free_blocks < total && total > le32(sb, 32);
}

bool IsXfs(Bytes b) {
  return HasText(b, 0, "XFSB") && be16(b, 102) == Pow2(u8(b, 121)) && be16(b, 104) == Pow2(u8(b, 122)) &&
         be16(b, 106) == Pow2(u8(b, 123)) && u8(b, 192) <= 4 && HasText(b, 512, "XAGF") &&
         HasText(b, 1024, "XAGI");
}

// The NTFS record-size rule: v >= 0 counts clusters, a negative v is 2^-v bytes.
uint32_t NtfsRecordSize(int8_t v, uint32_t cluster) {
  if (v >= 0) return static_cast<uint32_t>(v) * cluster;
  return static_cast<uint32_t>(Pow2(static_cast<uint32_t>(-v)));
}

std::string Text(Bytes b, size_t offset, size_t max) { return DecodeAnsiText(ZeroTerminated(b, offset, max)); }

void ApplyNtfs(PartitionRecord& r, Bytes b) {
  r.SectorSize = le16(b, 11);
  r.BlockSize = r.SectorSize * u8(b, 13);
  r.Length = le64(b, 40) * r.SectorSize;
  r.MetaOffset1 = r.Start + le64(b, 48) * r.BlockSize;
  r.MetaOffset2 = r.Start + le64(b, 56) * r.BlockSize;
  r.MetaSize = NtfsRecordSize(static_cast<int8_t>(u8(b, 64)), r.BlockSize);
  r.MetaLength1 = NtfsRecordSize(static_cast<int8_t>(u8(b, 68)), r.BlockSize);
}

void ApplyFat32(PartitionRecord& r, Bytes b) {
  r.SectorSize = le16(b, 11);
  r.BlockSize = r.SectorSize * u8(b, 13);
  r.Length = uint64_t{le32(b, 32)} * r.SectorSize;
  r.MetaSize = le32(b, 36) * r.SectorSize;
  r.MetaOffset1 = r.Start + uint64_t{le16(b, 14)} * r.SectorSize;
  r.MetaOffset2 = r.MetaOffset1 + r.MetaSize;
  r.MetaLength1 = u8(b, 16);
  r.MetaLength2 = le32(b, 44);
  r.DataOrigin = r.MetaOffset1 + uint64_t{u8(b, 16)} * r.MetaSize - 2 * uint64_t{r.BlockSize};
}

void ApplyFat16(PartitionRecord& r, Bytes b) {
  r.SectorSize = le16(b, 11);
  r.BlockSize = r.SectorSize * u8(b, 13);
  r.Length = uint64_t{le32(b, 32)} * r.SectorSize;
  if (r.Length == 0) r.Length = uint64_t{le16(b, 19)} * r.SectorSize;
  r.MetaSize = le16(b, 22) * r.SectorSize;
  r.MetaOffset1 = r.Start + uint64_t{le16(b, 14)} * r.SectorSize;
  r.MetaOffset2 = r.MetaOffset1 + r.MetaSize;
  r.MetaLength1 = u8(b, 16);
  r.MetaLength2 = le16(b, 17) * 32u;
  r.DataOrigin = r.MetaOffset1 + uint64_t{u8(b, 16)} * r.MetaSize + r.MetaLength2 - 2 * uint64_t{r.BlockSize};
}

void ApplyExfat(PartitionRecord& r, Bytes b) {
  const uint64_t sector = Pow2(u8(b, 108));
  r.SectorSize = static_cast<uint32_t>(sector);
  r.BlockSize = static_cast<uint32_t>(sector * Pow2(u8(b, 109)));
  r.Length = le64(b, 72) * sector;
  r.MetaLength1 = u8(b, 110);
  r.MetaSize = static_cast<uint32_t>(le32(b, 84) * sector);
  r.MetaOffset1 = r.Start + le32(b, 80) * sector;
  r.MetaOffset2 = r.MetaOffset1 + r.MetaSize;
  r.MetaLength2 = le32(b, 96);
  r.DataOrigin = r.Start + le32(b, 88) * sector - 2 * uint64_t{r.BlockSize};
}

void ApplyVmfs(PartitionRecord& r, Bytes sb) {
  r.Length = le64(sb, 512);
  r.MetaLength2 = le32(sb, 632);
  r.MetaLength1 = le32(sb, 640);
  r.MetaSize = le32(sb, 656);
  r.Label = DecodeAnsiText(ZeroTerminated(sb, 532, 96));
  r.BlockSize = 0;
  r.DataOrigin = 0;
  r.MetaOffset1 = 0;
  r.MetaOffset2 = 0;
}

void ApplyHfs(PartitionRecord& r, Bytes h, const std::string& type) {
  if (type == "HFS" || type == "HFSD") {
    r.BlockSize = be32(h, 20);
    r.Length = uint64_t{be16(h, 18)} * r.BlockSize;
    const size_t n = u8(h, 36);
    std::string name;
    for (size_t i = 0; i < n && InBounds(h, 37 + i, 1); ++i) name.push_back(static_cast<char>(u8(h, 37 + i)));
    r.Label = DecodeAnsiText(name);
    r.DataOrigin = uint64_t{be16(h, 28)} * r.SectorSize;
    if (type == "HFSD") r.DataOrigin += uint64_t{be16(h, 126)} * r.BlockSize;
  } else {
    r.BlockSize = be32(h, 40);
    r.Length = uint64_t{be32(h, 44)} * r.BlockSize;
    r.MetaLength1 = be32(h, 12);
    r.DataOrigin = 0;
  }
}

void ApplyReiserfs(PartitionRecord& r, Bytes sb) {
  const uint64_t bs = le16(sb, 44);
  r.BlockSize = static_cast<uint32_t>(bs);
  r.Length = le32(sb, 0) * bs;
  r.DataOrigin = r.Start + le32(sb, 8) * bs;
  r.MetaOffset1 = r.Start + le32(sb, 12) * bs;
  r.MetaOffset2 = le32(sb, 20);
  r.MetaSize = r.MetaLength1 = r.MetaLength2 = 0;
  r.Label = Text(sb, 100, 16);
}

void ApplyExt(PartitionRecord& r, Bytes sb) {
  if ((le32(sb, 92) & 0x4) == 0) r.FsType = "Ext2";
  else r.FsType = (le32(sb, 96) & 0x40) ? "Ext4" : "Ext3";
  const uint64_t bs = static_cast<uint32_t>(uint64_t{1024} << (le32(sb, 24) % 32));
  r.BlockSize = static_cast<uint32_t>(bs);
  r.Length = le32(sb, 4) * bs;
  r.MetaSize = le16(sb, 88);
  r.MetaOffset1 = r.Start + bs * (1024 / bs + 1);
  r.DataOrigin = le32(sb, 32) * bs;
  r.MetaLength2 = le32(sb, 0);
  r.MetaOffset2 = uint64_t{le32(sb, 40)} * r.MetaSize;
  r.MetaLength1 = le32(sb, 224);
  r.Label = Text(sb, 120, 16);
}

void ApplyXfs(PartitionRecord& r, Bytes b) {
  r.BlockSize = be32(b, 4);
  r.Length = be64(b, 8) * r.BlockSize;
  r.DataOrigin = be64(b, 56);
  r.Label = Text(b, 108, 12);
  r.SectorSize = be16(b, 102);
  r.MetaSize = be16(b, 104);
  r.MetaLength1 = static_cast<uint32_t>(Pow2(u8(b, 192)) * r.BlockSize);
  r.MetaLength2 = u8(b, 124);
  r.MetaOffset1 = u8(b, 123);
  r.MetaOffset2 = be32(b, 84);
}

// Runs the tests in order; the first that passes fills the record.
bool Recognize(const DeviceAccess& access, PartitionRecord& r, Bytes probe) {
  if (IsNtfs(probe)) {
    r.FsType = "NTFS";
    ApplyNtfs(r, probe);
  } else if (IsFat32(probe)) {
    r.FsType = "FAT32";
    ApplyFat32(r, probe);
  } else if (IsFat16(probe)) {
    r.FsType = "FAT16";
    ApplyFat16(r, probe);
  } else if (IsExfat(probe)) {
    r.FsType = "EXFAT";
    ApplyExfat(r, probe);
  } else if (IsVmfs(probe.subspan(std::min<size_t>(probe.size(), 1048576)))) {
    r.FsType = "VMFS";
    ApplyVmfs(r, probe.subspan(1048576));
    return true;
  } else if (const std::string hfs = HfsType(probe.subspan(std::min<size_t>(probe.size(), 1024))); !hfs.empty()) {
    r.FsType = hfs;
    ApplyHfs(r, probe.subspan(1024), hfs);
    return true;
  } else if (IsReiserfs(probe.subspan(std::min<size_t>(probe.size(), 65536)))) {
    r.FsType = "ReiserFs";
    ApplyReiserfs(r, probe.subspan(65536));
    return true;
  } else if (IsExt(probe.subspan(std::min<size_t>(probe.size(), 1024)))) {
    ApplyExt(r, probe.subspan(1024));
    return true;
  } else if (IsXfs(probe)) {
    r.FsType = "Xfs";
    ApplyXfs(r, probe);
    return true;
  } else if (IsVxfsSuperblock(probe.subspan(std::min<size_t>(probe.size(), 1024)))) {
    ApplyVxfsGeometry(r, probe.subspan(1024));
    return true;
  } else if (const Bytes sb = probe.subspan(std::min<size_t>(probe.size(), 32768));
             HasJfs2Magic(sb) && IsValidJfs2Superblock(sb)) {
    ApplyJfs2Superblock(r, sb);
    return true;
  } else if (const Bytes linux_sb = probe.subspan(std::min<size_t>(probe.size(), 32768));
             HasLinuxJfsMagic(linux_sb) && IsValidLinuxJfsSuperblock(linux_sb)) {
    ApplyLinuxJfsSuperblock(r, linux_sb);
    return true;
  } else {
    return false;
  }
  r.Label = ReadVolumeLabel(access, r.Start, r.FsType);
  return true;
}

}  // namespace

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
