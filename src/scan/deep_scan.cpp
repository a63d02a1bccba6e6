#include "scan/deep_scan.h"

#include <memory>

#include "core/format_size.h"
#include "core/job_flags.h"
#include "discovery/labels.h"
#include "jfs2/superblock.h"

namespace tamsor {

bool IsDuplicatePartition(const JfsEngine& engine, const PartitionRecord& r) {
  for (const PartitionRecord& p : engine.Device->Partitions)
    if (p.Start == r.Start && p.Length == r.Length && p.MetaSize == r.MetaSize && p.BlockSize == r.BlockSize &&
        p.FsType == r.FsType && p.MetaLength1 == r.MetaLength1 && p.DataOrigin == r.DataOrigin)
      return true;
  return false;
}

namespace {

// The root header's count, free count, free list and sorted index of a
// directory inode whose entries are in the inode or in pages.
bool PlausibleDirectoryRoot(Bytes s) {
  const uint8_t n = u8(s, 241);
  if (u8(s, 242) > 8 || n < 1 || n > 8 || u8(s, 243) > 8 || u8(s, 248) == 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (u8(s, 248 + i) > 8) return false;
  return true;
}

}  // namespace

bool LooksLikeFilesetInode(Bytes s) {
  const uint8_t flag = u8(s, 240);
  if (flag != 0x83 && flag != 0x85 && flag != 0x40) return false;
  const uint64_t size = be64(s, 32), blocks = be64(s, 40);
  if (be32(s, 12) != 16 || size == 0 || be64(s, 0) == 0) return false;
  switch (u8(s, 62) >> 4) {
    case 4:
      if (flag == 0x83) return size == 256 && blocks == 0 && PlausibleDirectoryRoot(s);
      if (flag == 0x85) return blocks != 0 && PlausibleDirectoryRoot(s);
      return false;
    case 8:
      if (flag == 0x40) return size <= 288 && blocks == 0;
      return u8(s, 243) >= 3 && u8(s, 243) <= 10 && blocks != 0;
    default:
      return false;
  }
}

void ScanChunk(JfsEngine& engine, std::FILE* sector_file, Bytes buffer, uint32_t count, uint64_t position,
               ScanCounters& counters) {
  DeviceRecord& device = *engine.Device;
  const auto sector = static_cast<size_t>(device.SectorSize);
  for (size_t o = 0; o + sector <= count && o + sector <= buffer.size(); o += sector) {
    const Bytes s = buffer.subspan(o);
    if (HasText(s, 0, "AIX ") && HasText(s, 4, "LVCB") && HasText(s, 10, "jfs2")) {
      if (!IsJfs2LogicalVolume(s)) continue;
      PartitionRecord r;
      r.DevicePath = device.Path;
      r.Name = "Partition" + std::to_string(counters.partitions);
      r.State = 8;
      r.Start = position + o;
      ApplyJfs2Superblock(r, s.subspan(kLvcbToSuperblock));
      if (IsDuplicatePartition(engine, r)) continue;
      device.Partitions.push_back(r);
      AddLogLinePair(engine.Output, "Scan partition", FormatSize(static_cast<int64_t>(r.Start)),
                     FormatSize(static_cast<int64_t>(r.Length)), LogKind::Good);
      ++counters.partitions;
    } else if (sector_file != nullptr && LooksLikeFilesetInode(s.first(sector))) {
      std::fwrite(s.data(), 1, sector, sector_file);
      ++counters.written;
    }
  }
}

void DeepScan(JfsEngine& engine, const std::string& sector_file_path, uint64_t start, uint64_t length) {
  DeviceRecord& device = *engine.Device;
  DeviceAccess access{kNoHandle, &device};
  if (!OpenDevice(access)) {
    AddLogLineColon(engine.Output, "error", device.DisplayName, LogKind::Error);
    return;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(sector_file_path.c_str(), "wb"), &std::fclose);
  if (!file) {
    AddLogLineColon(engine.Output, "error", sector_file_path, LogKind::Error);
    CloseDevice(access);
    return;
  }
  const uint64_t n = length / kScanChunk, rest = length % kScanChunk;
  std::vector<uint8_t> buffer(kScanRead);
  if (engine.ScanMap) engine.ScanMap->Start(static_cast<uint32_t>(n / 100));
  ScanCounters counters{static_cast<uint32_t>(device.Partitions.size()), 0};
  bool since_step = false;

  // A read that the device's end cuts short is zero past what it delivered,
  // so nothing of an earlier chunk is tested again.
  auto read = [&](uint64_t at, uint32_t want) {
    const uint32_t got = ReadDevice(access, buffer.data(), want, at);
    std::fill(buffer.begin() + got, buffer.end(), 0);
    if (got == 0) AddLogLineNumber(engine.Output, "error", device.DisplayName, LogKind::Error, static_cast<int64_t>(at));
    return got != 0;
  };

  bool cancelled = false;
  for (uint64_t c = 0; c < n; ++c) {
    if (JobCancelFlag.load() != 0) {
      cancelled = true;
      break;
    }
    const uint64_t at = start + c * kScanChunk;
    if (read(at, kScanRead)) ScanChunk(engine, file.get(), buffer, kScanChunk, at, counters);
    since_step = true;
    if ((c + 1) % 100 == 0) {
      if (engine.ScanMap) engine.ScanMap->Step(counters.written);
      counters.written = 0;
      since_step = false;
    }
  }
  if (rest > 0 && !cancelled) {
    const uint64_t at = start + n * kScanChunk;
    if (read(at, static_cast<uint32_t>(rest))) ScanChunk(engine, file.get(), buffer, static_cast<uint32_t>(rest), at, counters);
    since_step = true;
  }
  if (since_step && engine.ScanMap) engine.ScanMap->Step(counters.written);
  CloseDevice(access);
}

}  // namespace tamsor
