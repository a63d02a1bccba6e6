#include "recover/free_space.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "jfs2/analysis.h"
#include "jfs2/extent_tree.h"
#include "jfs2/inode.h"

namespace tamsor {

namespace {

constexpr uint64_t kPiece = 4 << 20;
// The first 64 KiB of an aggregate hold its fixed structures: the reserved
// area, the primary superblock, the aggregate inode map and inode table, the
// secondary superblock.
constexpr uint64_t kFixedArea = 64 << 10;
constexpr uint64_t kAggregateInodeTable = 44 << 10;
// Aggregate inodes 1 to 4: the aggregate inode map, the block map, the log
// and the bad blocks; their data are structures of the volume too.
constexpr int kFirstAggregateInode = 1, kLastAggregateInode = 4;

struct Run {
  uint64_t first, end;  // blocks [first, end)
};

FreeSpaceOutcome Extract(JfsEngine& engine, const std::string& path, FreeSpaceForm form, OutputMode mode) {
  FreeSpaceOutcome out;
  const uint64_t bs = engine.Volume.Partition->BlockSize;
  const uint64_t volume = ReadableBytes(engine);
  if (bs == 0 || volume == UINT64_MAX) {
    out.failure = "the volume has no block size or no known length";
    return out;
  }

  // What the structures use: every byte range the reader reads while it
  // analyses the volume again, the data of every node it finds, the fixed
  // area and the aggregate's own files.
  std::vector<std::pair<uint64_t, uint64_t>> used;
  JfsEngine scan;
  CollectingLogSink quiet;  // the analysis reported its lines already
  scan.Volume.Device = engine.Volume.Device;
  scan.Volume.Partition = engine.Volume.Partition;
  scan.Run.Output = &quiet;
  scan.Run.ReadRanges = &used;
  scan.Run.Cancel = engine.Run.Cancel;
  AnalyseAndMount(scan);
  if (engine.Run.Cancel.Cancelled()) {
    out.cancelled = true;
    return out;
  }
  DeviceAccess access{engine.Volume.Device, engine.Run.Output};
  if (!OpenDevice(access)) {
    AddLogLineColon(engine.Run.Output, "error", engine.Volume.Device->DisplayName, LogKind::Error);
    out.failure = engine.Volume.Device->DisplayName + ": cannot be opened";
    return out;
  }
  auto add_extents = [&](const std::vector<Extent>& extents) {
    for (const Extent& e : extents) {
      uint64_t at, n;
      if (!__builtin_mul_overflow(e.Address, bs, &at) && !__builtin_mul_overflow(e.Length, bs, &n))
        used.emplace_back(at, n);
    }
  };
  auto add_node = [&](const FileNode& n) {
    if (n.form == kDataExtents) add_extents({n.extents.begin(), n.extents.end()});
    // A tree's pages are read (and so counted) while its leaves are collected.
    if (n.form == kTreePages && n.kind == kFileNode)
      add_extents(CollectTreeExtents(scan, access, n, (n.size + bs - 1) / bs));
  };
  used.emplace_back(0, kFixedArea);
  for (const auto& [key, node] : scan.Nodes) add_node(node);
  const uint64_t slot = std::max<uint32_t>(scan.Volume.Geometry.InodeSlotSize, 512);
  std::vector<uint8_t> bytes(slot);
  for (int i = kFirstAggregateInode; i <= kLastAggregateInode; ++i) {
    const uint64_t at = kAggregateInodeTable + static_cast<uint64_t>(i) * slot;
    FileNode node;
    if (ReadAggregate(scan, access, at, bytes.data(), static_cast<uint32_t>(slot)) &&
        ParseInode(scan, at, Bytes(bytes), node))
      add_node(node);
  }

  // Used blocks sorted and merged; free space is what lies between them.
  const uint64_t blocks = volume / bs;
  std::vector<Run> taken;
  for (const auto& [offset, length] : used) {
    if (length == 0 || offset >= volume) continue;
    taken.push_back({offset / bs, std::min(blocks, (std::min(offset + length, volume) + bs - 1) / bs)});
  }
  std::sort(taken.begin(), taken.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
  std::vector<Run> free;
  uint64_t next = 0;
  for (const Run& r : taken) {
    if (r.first > next) free.push_back({next, r.first});
    next = std::max(next, r.end);
  }
  if (next < blocks) free.push_back({next, blocks});
  for (const Run& r : free) out.freeBytes += (r.end - r.first) * bs;
  out.runs = free.size();

  std::string why;
  const OsHandle file = CreateOutputFile(path, mode, &why);
  OsHandle map = kNoHandle;
  if (file != kNoHandle && form == FreeSpaceForm::Packed) {
    map = CreateOutputFile(path + ".map", mode, &why);
    if (map == kNoHandle) why = path + ".map: " + why;
  }
  if (file == kNoHandle || (form == FreeSpaceForm::Packed && map == kNoHandle)) {
    out.failure = form == FreeSpaceForm::Packed && file != kNoHandle ? why : path + ": " + why;
    CloseOutputFile(file, &why);
    CloseDevice(access);
    return out;
  }

  if (engine.Run.Progress)
    engine.Run.Progress->SetRange(static_cast<uint32_t>(std::min<uint64_t>(out.freeBytes >> 20, UINT32_MAX)));
  std::vector<uint8_t> buffer(kPiece);
  std::string map_text = "output offset,volume offset,length\n";
  uint64_t written = 0, done = 0;
  for (const Run& r : free) {
    const uint64_t start = r.first * bs, length = (r.end - r.first) * bs;
    if (form == FreeSpaceForm::Packed) map_text += fmt::format("{},{},{}\n", written, start, length);
    for (uint64_t at = 0; at < length && out.failure.empty(); at += kPiece) {
      if (engine.Run.Cancel.Cancelled()) {
        out.cancelled = true;
        break;
      }
      const uint64_t n = std::min(kPiece, length - at);
      const uint64_t absolute = engine.Volume.Partition->Start + start + at;
      if (ReadDevice(access, buffer.data(), static_cast<uint32_t>(n), absolute) != n) {
        AddLogLineNumber(engine.Run.Output, "error", engine.Volume.Device->DisplayName, LogKind::Error,
                         static_cast<int64_t>(absolute));
        std::fill_n(buffer.begin(), n, 0);
        out.unreadable += n;
      }
      const uint64_t to = form == FreeSpaceForm::Packed ? written + at : start + at;
      for (uint64_t put = 0; put < n;) {
        const ssize_t k = ::pwrite(file, buffer.data() + put, n - put, static_cast<off_t>(to + put));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
          out.failure = fmt::format("{}: {}", path, std::strerror(k < 0 ? errno : ENOSPC));
          break;
        }
        put += static_cast<uint64_t>(k);
      }
      done += n;
      if (engine.Run.Progress) engine.Run.Progress->SetPosition(static_cast<uint32_t>(done >> 20));
    }
    written += length;
    if (out.cancelled || !out.failure.empty()) break;
  }
  // In place, the file is as long as the volume: used blocks stay holes.
  if (form == FreeSpaceForm::KeepPositions && out.failure.empty() && !out.cancelled &&
      ::ftruncate(file, static_cast<off_t>(blocks * bs)) != 0)
    out.failure = fmt::format("{}: {}", path, std::strerror(errno));
  if (map != kNoHandle && !WriteAll(map, map_text.data(), map_text.size(), &why) && out.failure.empty())
    out.failure = path + ".map: " + why;
  if (!CloseOutputFile(map, &why) && out.failure.empty()) out.failure = path + ".map: " + why;
  if (!CloseOutputFile(file, &why) && out.failure.empty()) out.failure = path + ": " + why;
  CloseDevice(access);
  return out;
}

}  // namespace

FreeSpaceOutcome ExtractFreeSpace(JfsEngine& engine, const std::string& path, FreeSpaceForm form, OutputMode mode) {
  const OperationErrors errors(engine.Run);
  FreeSpaceOutcome out = Extract(engine, path, form, mode);
  out.errors = errors.Errors();
  return out;
}

}  // namespace tamsor
