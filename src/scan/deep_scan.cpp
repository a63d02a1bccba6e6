#include "scan/deep_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "core/format_size.h"
#include "discovery/labels.h"
#include "jfs2/layout.h"
#include "jfs2/superblock.h"
#include "platform/file_handle.h"
#include "storage/read_ahead.h"

namespace tamsor {

bool IsDuplicatePartition(const JfsEngine& engine, const PartitionRecord& r) {
  for (const PartitionRecord& p : engine.Volume.Device->Partitions)
    if (p.Start == r.Start && p.Length == r.Length && p.MetaSize == r.MetaSize && p.BlockSize == r.BlockSize &&
        p.FsType == r.FsType && p.MetaLength1 == r.MetaLength1 && p.DataOrigin == r.DataOrigin)
      return true;
  return false;
}

namespace {

bool IsRootFlag(RootFlag flag) {
  return flag == RootFlag::HoldsEntries || flag == RootFlag::PointsToPages || flag == RootFlag::InlineData;
}

// The root header's count, free count, free list and sorted index of a
// directory inode whose entries are in the inode or in pages: each names
// one of the root's 8 entry slots.
bool PlausibleDirectoryRoot(Bytes root, ByteOrder order) {
  const size_t slots = kDirectory.RootSlots;
  const uint8_t n = ReadDirectoryCount(root, order);
  if (ReadDirectoryFreeCount(root, order) > slots || n < 1 || n > slots ||
      ReadDirectoryFreeList(root, order) > slots || u8(root, kDirectory.RootIndex) == 0)
    return false;
  for (size_t i = 0; i < n; ++i)
    if (u8(root, kDirectory.RootIndex + i) > slots) return false;
  return true;
}

}  // namespace

bool LooksLikeFilesetInode(Bytes s, ByteOrder order) {
  const RootFlag flag = ReadRootFlag(s, order);
  if (!IsRootFlag(flag)) return false;
  const uint64_t size = ReadInodeSize(s, order), blocks = ReadInodeBlocks(s, order);
  if (ReadInodeFileset(s, order) != kFilesetNumber || size == 0 || ReadInodeNumber(s, order) == 0) return false;
  const Bytes root = InodeRoot(s);
  switch (ReadInodeType(s, order)) {
    case InodeType::Directory:
      if (flag == RootFlag::HoldsEntries) return size == 256 && blocks == 0 && PlausibleDirectoryRoot(root, order);
      if (flag == RootFlag::PointsToPages) return blocks != 0 && PlausibleDirectoryRoot(root, order);
      return false;
    case InodeType::Regular: {
      if (flag == RootFlag::InlineData) return size <= 288 && blocks == 0;
      // One to eight entries in the root; only the low byte of its next index counts.
      const uint8_t next = ReadNextIndex(root, order) & 0xFF;
      return next > kExtentTree.FirstEntry && next <= kExtentTree.FirstEntry + 8 && blocks != 0;
    }
    default:
      return false;
  }
}

void ScanChunk(JfsEngine& engine, std::FILE* sector_file, Bytes buffer, uint32_t count, uint64_t position,
               ScanCounters& counters) {
  DeviceRecord& device = *engine.Volume.Device;
  const auto sector = static_cast<size_t>(device.SectorSize);
  const size_t end = std::min<size_t>(count, buffer.size());
  for (size_t o = 0; o + sector <= end; o += sector) {
    const Bytes s = buffer.subspan(o);
    // Nearly every sector fails at its first byte: "A" of the control block,
    // or the root flag of an inode.
    if (s[0] != 'A' && (sector_file == nullptr || !IsRootFlag(ReadRootFlag(s, kAixByteOrder)))) continue;
    if (HasText(s, 0, "AIX ") && HasText(s, 4, "LVCB") && HasText(s, 10, "jfs2")) {
      if (!IsJfs2LogicalVolume(s)) continue;
      PartitionRecord r;
      r.DevicePath = device.Path;
      r.Name = "Partition" + std::to_string(counters.partitions);
      r.State = kPartitionFoundByScan;
      r.Start = position + o;
      ApplyJfs2Superblock(r, s.subspan(kLvcbToSuperblock));
      if (IsDuplicatePartition(engine, r)) continue;
      device.Partitions.push_back(r);
      AddLogLinePair(engine.Run.Output, "Scan partition", FormatSize(static_cast<int64_t>(r.Start)),
                     FormatSize(static_cast<int64_t>(r.Length)), LogKind::Good);
      ++counters.partitions;
    } else if (sector_file != nullptr && LooksLikeFilesetInode(s.first(sector), kAixByteOrder)) {
      std::fwrite(s.data(), 1, sector, sector_file);
      ++counters.written;
    }
  }
}

bool ScanRange(JfsEngine& engine, DeviceAccess& access, uint64_t start, uint64_t length, std::FILE* sector_file,
               ScanCounters& counters, const std::function<void(uint64_t chunk)>& before_chunk,
               const std::function<void(uint64_t chunk)>& after_chunk) {
  const uint64_t n = length / kScanChunk, rest = length % kScanChunk;
  const uint64_t pieces = n + (rest > 0 ? 1 : 0);
  // The bytes chunk c needs: its own and the 36 KiB after it, or the rest.
  auto want = [&](uint64_t c) { return c < n ? kScanRead : static_cast<uint32_t>(rest); };
  auto at = [&](uint64_t c) { return start + c * kScanChunk; };
  const uint64_t range_end = start + length;

  // Chunks [first, end), all of whose bytes are read. A helper reads
  // kBlockChunks chunks at a time while the block before is scanned, so that
  // reading never waits for scanning (or for the sector file's writes). A
  // block that does not come whole is read again chunk by chunk here, so
  // that a failure is reported per chunk at the offset where it is, as one
  // read per chunk reports it.
  auto scan_chunks = [&](uint64_t first, uint64_t end) {
    const uint64_t blocks = (end - first + kBlockChunks - 1) / kBlockChunks;
    auto first_of = [&](uint64_t b) { return first + b * kBlockChunks; };
    auto end_of = [&](uint64_t b) { return std::min(end, first + (b + 1) * kBlockChunks); };
    auto block_bytes = [&](uint64_t b) {
      return (end_of(b) - 1 - first_of(b)) * uint64_t{kScanChunk} + want(end_of(b) - 1);
    };
    // The reads go forward only, in whole chunks on chunk boundaries: a
    // stream the OS reads ahead of, as it does a plain copy's (a read that
    // goes back ends its read-ahead). So each block reads on into the next
    // block's first chunk, which holds the 36 KiB its last chunk needs, and
    // the next block takes that chunk from it (a block stays untouched until
    // the one after it is handed over).
    const ReadChunk* previous = nullptr;
    ReadAhead ahead(blocks, [&](ReadChunk& block) {
      const ReadChunk* before = std::exchange(previous, nullptr);
      if (engine.Run.Cancel.Cancelled()) return;  // the scan stops before this block
      const uint64_t from = at(first_of(block.index));
      const uint64_t needed = block_bytes(block.index);
      const uint64_t stream_end = std::min(from + uint64_t{kBlockChunks + 1} * kScanChunk, range_end);
      const auto reach = static_cast<uint32_t>(block.index + 1 < blocks ? std::max(needed, stream_end - from) : needed);
      block.bytes.resize(uint64_t{kBlockChunks + 1} * kScanChunk + kUncachedAlignment);
      block.start = (kUncachedAlignment - reinterpret_cast<uintptr_t>(block.bytes.data()) % kUncachedAlignment) %
                    kUncachedAlignment;
      uint8_t* const bytes = block.bytes.data() + block.start;
      uint32_t done = 0;
      if (before != nullptr) {
        const uint64_t carried = before->length - uint64_t{kBlockChunks} * kScanChunk;
        done = static_cast<uint32_t>(std::min<uint64_t>(carried, reach));
        std::memcpy(bytes, before->bytes.data() + before->start + uint64_t{kBlockChunks} * kScanChunk, done);
      }
      // A scan reads each byte once: past the OS's cache where the device
      // allows, in one request for the block; what that does not deliver
      // (a failure, an unaligned end, a device that cannot) is read as usual.
      if (access.Reader && done < reach) done += access.Reader->ReadPastCache(bytes + done, reach - done, from + done);
      DeviceAccess reading = access;
      reading.Log = &block.log;
      block.ok = true;
      while (block.ok && done < reach) {
        const uint32_t step = std::min(reach - done, kScanChunk);
        block.ok = ReadDevice(reading, bytes + done, step, from + done) == step;
        done += step;
      }
      block.length = done;
      if (block.ok && done > uint64_t{kBlockChunks} * kScanChunk) previous = &block;
    });

    std::vector<uint8_t> single;
    while (ReadChunk* block = ahead.Next()) {
      for (const auto& line : block->log.lines) AddLogLine(access.Log, line.caption, line.message, line.kind);
      for (uint64_t c = first_of(block->index); c < end_of(block->index); ++c) {
        // The cancel flag is read before each chunk; the last piece of the range
        // is not started after a cancel either.
        if (engine.Run.Cancel.Cancelled()) return false;
        if (c < n && before_chunk) before_chunk(c);
        Bytes chunk;
        uint32_t got = want(c);
        if (block->ok) {
          chunk = Bytes(block->bytes).subspan(block->start + (c - first_of(block->index)) * kScanChunk, kScanRead);
        } else {
          // A read that the device's end cuts short is zero past what it
          // delivered, so nothing of an earlier chunk is tested again.
          single.assign(kScanRead, 0);
          got = ReadDevice(access, single.data(), want(c), at(c));
          chunk = single;
        }
        if (got != 0) {
          std::vector<uint8_t> zeroed;
          if (block->ok && want(c) < kScanRead) {  // the range's last piece: zeros after it
            zeroed.assign(chunk.begin(), chunk.begin() + want(c));
            zeroed.resize(kScanRead, 0);
            chunk = zeroed;
          }
          ScanChunk(engine, sector_file, chunk, c < n ? kScanChunk : static_cast<uint32_t>(rest), at(c), counters);
        } else {
          AddLogLineNumber(engine.Run.Output, "error", engine.Volume.Device->DisplayName, LogKind::Error,
                           static_cast<int64_t>(at(c)));
        }
        if (after_chunk) after_chunk(c);
      }
    }
    return true;
  };

  // A sparse image is scanned by its runs of data: a chunk whose bytes all
  // lie in a hole is zeros, and zeros hold no signature, so it is counted
  // done without being read. The chunks stay on the range's grid.
  // Runs a few blocks apart are read as one: a short hole costs less to
  // read than a fresh start of the read-ahead.
  constexpr uint64_t kShortHole = uint64_t{4} * kBlockChunks * kScanChunk;
  for (uint64_t c = 0; c < pieces;) {
    DataRun run = access.Reader != nullptr ? access.Reader->NextDataRun(at(c)) : DataRun{at(c), UINT64_MAX};
    while (run.end < range_end) {
      const DataRun next = access.Reader->NextDataRun(run.end);
      if (next.end <= run.end || next.start - run.end > kShortHole) break;
      run.end = next.end;
    }
    // The first chunk whose bytes reach the run, and the first that begins past its end.
    uint64_t first = c;
    if (run.start >= range_end)
      first = pieces;
    else if (run.start >= at(c) + want(c))
      first = std::max(c, (run.start - start - kScanRead) / kScanChunk + 1);
    for (; c < first; ++c) {
      if (engine.Run.Cancel.Cancelled()) return false;
      if (c < n && before_chunk) before_chunk(c);
      if (after_chunk) after_chunk(c);
    }
    if (c >= pieces) break;
    const uint64_t end = run.end >= range_end
                             ? pieces
                             : std::max(c + 1, std::min(pieces, (run.end - start + kScanChunk - 1) / kScanChunk));
    if (!scan_chunks(c, end)) return false;
    c = end;
  }
  return true;
}

ScanMapRange MapRange(uint64_t start, uint64_t length, bool volumes) {
  const uint64_t cell = uint64_t{kMapCellChunks} * kScanChunk;
  return {static_cast<uint32_t>((length + cell - 1) / cell), start, cell, start + length, volumes};
}

// False when the sector file could not be created or written.
static bool ScanToSectorFile(JfsEngine& engine, const std::string& sector_file_path, uint64_t start, uint64_t length,
                             OutputMode mode) {
  DeviceRecord& device = *engine.Volume.Device;
  DeviceAccess access{&device, engine.Run.Output};
  if (!OpenDevice(access)) {
    AddLogLineColon(engine.Run.Output, "error", device.DisplayName, LogKind::Error);
    return true;
  }
  auto sector_file_failed = [&](const std::string& why) {
    AddLogLineColon(engine.Run.Output, "error", sector_file_path, LogKind::Error);
    AddLogLine(engine.Run.Output, "error", fmt::format("{}: {}", sector_file_path, why), LogKind::Error);
    return false;
  };
  std::string why;
  const OsHandle fd = CreateOutputFile(sector_file_path, mode, &why);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fd == kNoHandle ? nullptr : ::fdopen(fd, "wb"), &std::fclose);
  if (!file) {
    if (fd != kNoHandle) {
      why = std::strerror(errno);
      CloseHandle(fd);
    }
    CloseDevice(access);
    return sector_file_failed(why);
  }
  std::vector<char> file_buffer(1 << 20);
  std::setvbuf(file.get(), file_buffer.data(), _IOFBF, file_buffer.size());
  const uint64_t n = length / kScanChunk;
  if (engine.Run.ScanMap) engine.Run.ScanMap->Start(MapRange(start, length, false));
  ScanCounters counters{static_cast<uint32_t>(device.Partitions.size()), 0};
  bool since_step = false;
  ScanRange(engine, access, start, length, file.get(), counters, nullptr, [&](uint64_t c) {
    since_step = true;
    if (c < n && (c + 1) % kMapCellChunks == 0) {
      if (engine.Run.ScanMap) engine.Run.ScanMap->Step(counters.written);
      counters.written = 0;
      since_step = false;
    }
  });
  if (since_step && engine.Run.ScanMap) engine.Run.ScanMap->Step(counters.written);
  CloseDevice(access);
  // A full disk or a file-size limit shows in the stream's error state or at the close.
  const bool write_failed = std::ferror(file.get()) != 0;
  if (std::fclose(file.release()) != 0) return sector_file_failed(std::strerror(errno));
  if (write_failed) return sector_file_failed("writing it failed (a full disk or a file-size limit)");
  return true;
}

OperationOutcome DeepScan(JfsEngine& engine, const std::string& sector_file_path, uint64_t start, uint64_t length,
                          OutputMode mode) {
  const OperationErrors errors(engine.Run);
  const bool written = ScanToSectorFile(engine, sector_file_path, start, length, mode);
  return EndOperation(errors, engine.Run,
                      written ? "" : fmt::format("the sector file {} could not be written", sector_file_path));
}

}  // namespace tamsor
