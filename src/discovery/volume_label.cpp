// Volume labels of FAT32, FAT16, NTFS and exFAT, read from their root
// directories (FAT, exFAT) or from the $Volume record of the MFT (NTFS).
#include "core/text.h"
#include "discovery/discover.h"
#include "discovery/partition_maps.h"

namespace tamsor {

namespace {

// The first volume-label entry among a FAT directory's 32-byte entries.
std::string FatLabel(Bytes dir, size_t max_entries) {
  for (size_t i = 0; i < max_entries && InBounds(dir, i * 32, 32); ++i) {
    const Bytes e = dir.subspan(i * 32, 32);
    bool empty = true;
    for (size_t k = 0; k < 16; ++k) empty = empty && e[k] == 0;
    if (empty) break;
    if (e[11] == 0x08 || e[11] == 0x28) return DecodeAnsiText(std::string(e.begin(), e.begin() + 11));
  }
  return "";
}

std::string NtfsLabel(const DeviceAccess& access, uint64_t start, Bytes boot) {
  const uint32_t sector = le16(boot, 11);
  if (sector < 512) return "";
  const uint64_t at = start + le64(boot, 48) * u8(boot, 13) * sector + 6ull * sector;
  std::vector<uint8_t> rec;
  if (!ReadZeroFilled(access, rec, at, 2 * sector)) return "";
  const Bytes r(rec);
  if (!HasText(r, 0, "FILE")) return "";
  const uint16_t usa = le16(r, 4);
  if ((usa & 0xFF) != 0x30 && (usa & 0xFF) != 0x2A) return "";
  // The update sequence: the last two bytes of each 512-byte stride hold the
  // sequence number and are restored from the array that follows it.
  const uint16_t usn = le16(r, usa);
  if (le16(r, 510) != usn || le16(r, 1022) != usn) return "";
  rec[510] = u8(r, usa + 2);
  rec[511] = u8(r, usa + 3);
  rec[1022] = u8(r, usa + 4);
  rec[1023] = u8(r, usa + 5);

  size_t pos = le16(r, 20);
  while (InBounds(r, pos, 8)) {
    const uint32_t type = le32(r, pos), len = le32(r, pos + 4);
    if (type == 0xFFFFFFFF || len == 0) break;
    if (type == 0x60 && le32(r, pos + 16) != 0) {
      const size_t vlen = le32(r, pos + 16), voff = pos + le16(r, pos + 20);
      if (!InBounds(r, voff, vlen)) return "";
      return Utf16LeToUtf8(rec.data() + voff, vlen / 2);
    }
    if (len > r.size() - pos) break;
    pos += len;
  }
  return "";
}

std::string ExfatLabel(const DeviceAccess& access, uint64_t start, Bytes boot) {
  if (u8(boot, 108) > 16 || u8(boot, 109) > 32) return "";
  const uint64_t s = uint64_t{1} << u8(boot, 108), c = uint64_t{1} << u8(boot, 109);
  const uint64_t root = start + (le32(boot, 88) + c * (uint64_t{le32(boot, 96)} - 2)) * s;
  std::vector<uint8_t> dir;
  if (!ReadZeroFilled(access, dir, root, static_cast<uint32_t>(2 * s))) return "";
  for (size_t at = 0; at + 32 <= dir.size(); at += 32) {
    if (dir[at] != 0x83) continue;
    const size_t n = std::min<size_t>(dir[at + 1], 11);
    return Utf16LeToUtf8(dir.data() + at + 2, n);
  }
  return "";
}

}  // namespace

std::string ReadVolumeLabel(const DeviceAccess& access, uint64_t start, const std::string& fs_type) {
  std::vector<uint8_t> boot_buf;
  if (!ReadZeroFilled(access, boot_buf, start, 1024)) return "";
  const Bytes boot(boot_buf);
  std::vector<uint8_t> dir;
  if (fs_type == "FAT32") {
    const int64_t sectors = int64_t{le16(boot, 14)} + int64_t{u8(boot, 16)} * le32(boot, 36) +
                            (int64_t{le32(boot, 44)} - 2) * u8(boot, 13);
    if (sectors < 0) return "";
    if (!ReadZeroFilled(access, dir, start + static_cast<uint64_t>(sectors) * le16(boot, 11), 512)) return "";
    return FatLabel(Bytes(dir), 16);
  }
  if (fs_type == "FAT16") {
    const uint64_t sectors = le16(boot, 14) + uint64_t{u8(boot, 16)} * le16(boot, 22);
    if (!ReadZeroFilled(access, dir, start + sectors * le16(boot, 11), le16(boot, 17) * 32u)) return "";
    return FatLabel(Bytes(dir), 32);
  }
  if (fs_type == "NTFS") return NtfsLabel(access, start, boot);
  if (fs_type == "EXFAT") return ExfatLabel(access, start, boot);
  return "";
}

}  // namespace tamsor
