// Volume labels of FAT32, FAT16, NTFS and exFAT, read from their root
// directories (FAT, exFAT) or from the $Volume record of the MFT (NTFS).
// A place that sums and products of boot-sector fields put past the last
// 64-bit offset holds no label, as one that cannot be read.
#include "core/text.h"
#include "discovery/checked.h"
#include "discovery/discover.h"
#include "discovery/partition_maps.h"
#include "discovery/volume_layouts.h"

namespace tamsor {

namespace {

// The first volume-label entry among a FAT directory's 32-byte entries.
std::string FatLabel(Bytes dir, size_t max_entries) {
  const FatDirectoryEntryLayout& l = kFatDirectoryEntry;
  for (size_t i = 0; i < max_entries && InBounds(dir, i * l.Bytes, l.Bytes); ++i) {
    const Bytes e = dir.subspan(i * l.Bytes, l.Bytes);
    bool empty = true;
    for (size_t k = 0; k < l.InUseBytes; ++k) empty = empty && e[k] == 0;
    if (empty) break;
    const uint64_t attributes = ReadField(e, l.Attributes, kBootSector.Order);
    if (attributes == kFatVolumeLabel || attributes == kFatArchivedVolumeLabel)
      return DecodeAnsiText(std::string(e.begin() + l.Name, e.begin() + l.Name + l.NameBytes));
  }
  return "";
}

std::string NtfsLabel(const DeviceAccess& access, uint64_t start, Bytes boot) {
  const NtfsFileRecordLayout& l = kNtfsFileRecord;
  const NtfsAttributeLayout& a = kNtfsAttribute;
  const ByteOrder o = kBootSector.Order;
  const BiosParameterBlock p = ReadBiosParameterBlock(boot);
  const uint32_t sector = p.BytesPerSector;
  if (sector < 512) return "";
  const Checked at = Plus(Plus(start, Times(Times(ReadNtfsBoot(boot).MftCluster, p.SectorsPerCluster), sector)),
                          Times(l.VolumeRecordSectors, sector));
  std::vector<uint8_t> rec;
  if (!at || !ReadZeroFilled(access, rec, *at, static_cast<uint32_t>(l.Sectors * sector))) return "";
  const Bytes r(rec);
  if (!HasText(r, l.Magic, "FILE")) return "";
  const auto usa = static_cast<uint16_t>(ReadField(r, l.UpdateSequence, o));
  if ((usa & 0xFF) != 0x30 && (usa & 0xFF) != 0x2A) return "";
  // The last two bytes of each stride hold the update sequence's number and
  // are restored from the sequence.
  const NtfsUpdateSequenceLayout& u = kNtfsUpdateSequence;
  const Bytes sequence = Tail(r, usa);
  const uint64_t number = ReadField(sequence, u.Number, o);
  auto stride_end = [&](size_t stride) { return FieldPlace{(stride + 1) * l.Stride - u.StrideBytes, u.StrideBytes}; };
  for (size_t stride = 0; stride < l.Strides; ++stride)
    if (ReadField(r, stride_end(stride), o) != number) return "";
  for (size_t stride = 0; stride < l.Strides; ++stride) {
    const size_t to = stride_end(stride).Offset, from = u.Number.Offset + u.Number.Width + u.StrideBytes * stride;
    for (size_t k = 0; k < u.StrideBytes; ++k) rec[to + k] = u8(sequence, from + k);
  }

  size_t pos = ReadField(r, l.FirstAttribute, o);
  while (InBounds(r, pos, a.Length.Offset + a.Length.Width)) {
    const Bytes attribute = r.subspan(pos);
    const uint64_t type = ReadField(attribute, a.Type, o), len = ReadField(attribute, a.Length, o);
    if (type == kNtfsEndOfAttributes || len == 0) break;
    if (type == kNtfsVolumeName && ReadField(attribute, a.ValueLength, o) != 0) {
      const size_t vlen = ReadField(attribute, a.ValueLength, o), voff = pos + ReadField(attribute, a.ValueOffset, o);
      if (!InBounds(r, voff, vlen)) return "";
      return Utf16LeToUtf8(rec.data() + voff, vlen / 2);
    }
    if (len > r.size() - pos) break;
    pos += len;
  }
  return "";
}

std::string ExfatLabel(const DeviceAccess& access, uint64_t start, Bytes boot) {
  const ExfatBoot e = ReadExfatBoot(boot);
  if (e.SectorShift > 16 || e.ClusterShift > 32) return "";
  const uint64_t s = uint64_t{1} << e.SectorShift, c = uint64_t{1} << e.ClusterShift;
  // Clusters count from 2; a root below that lies nowhere.
  if (e.RootCluster < 2) return "";
  const Checked root = Plus(start, Times(Plus(e.HeapSector, Times(c, e.RootCluster - 2)), s));
  std::vector<uint8_t> dir;
  if (!root || !ReadZeroFilled(access, dir, *root, static_cast<uint32_t>(2 * s))) return "";
  const ExfatDirectoryEntryLayout& l = kExfatDirectoryEntry;
  for (size_t at = 0; at + l.Bytes <= dir.size(); at += l.Bytes) {
    const Bytes entry = Bytes(dir).subspan(at, l.Bytes);
    if (ReadField(entry, l.Type, kBootSector.Order) != kExfatVolumeLabel) continue;
    const size_t n = std::min<size_t>(ReadField(entry, l.CharacterCount, kBootSector.Order), l.MaxCharacters);
    return Utf16LeToUtf8(dir.data() + at + l.Name, n);
  }
  return "";
}

}  // namespace

std::string ReadVolumeLabel(const DeviceAccess& access, uint64_t start, const std::string& fs_type) {
  std::vector<uint8_t> boot_buf;
  if (!ReadZeroFilled(access, boot_buf, start, 1024)) return "";
  const Bytes boot(boot_buf);
  const BiosParameterBlock p = ReadBiosParameterBlock(boot);
  std::vector<uint8_t> dir;
  if (fs_type == "FAT32") {
    // The root directory's first sector: the reserved sectors, the FATs,
    // and the clusters before the root's (clusters count from 2). Below
    // 2^41, so the count itself fits.
    const int64_t sectors = int64_t{p.ReservedSectors} + int64_t{p.Fats} * ReadFat32Boot(boot).FatSectors +
                            (int64_t{ReadFat32Boot(boot).RootCluster} - 2) * p.SectorsPerCluster;
    if (sectors < 0) return "";
    const Checked at = Plus(start, Times(static_cast<uint64_t>(sectors), p.BytesPerSector));
    if (!at || !ReadZeroFilled(access, dir, *at, 512)) return "";
    return FatLabel(Bytes(dir), 16);
  }
  if (fs_type == "FAT16") {
    // The fixed root directory, after the reserved sectors and the FATs.
    const uint64_t sectors = p.ReservedSectors + uint64_t{p.Fats} * p.FatSectors16;
    const Checked at = Plus(start, Times(sectors, p.BytesPerSector));
    if (!at ||
        !ReadZeroFilled(access, dir, *at, p.RootEntries * static_cast<uint32_t>(kFatDirectoryEntry.Bytes)))
      return "";
    return FatLabel(Bytes(dir), 32);
  }
  if (fs_type == "NTFS") return NtfsLabel(access, start, boot);
  if (fs_type == "EXFAT") return ExfatLabel(access, start, boot);
  return "";
}

}  // namespace tamsor
