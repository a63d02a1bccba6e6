#include "jfs2/analysis.h"

#include "jfs2/directory.h"
#include "jfs2/file_tree.h"
#include "jfs2/inode.h"
#include "jfs2/inode_scan.h"
#include "jfs2/inode_map.h"
#include "jfs2/journal.h"
#include "jfs2/superblock.h"
#include "storage/read_ahead.h"

namespace tamsor {

namespace {
// Inode extents are read in pieces of at most kChunk, in batches of kBatch:
// each batch sweeps the device once, in order. Once reads wait for the
// device, it is told of the batches up to kAdviseAhead bytes on, so that it
// always has many requests to work on.
constexpr uint64_t kChunk = 1 << 20;
constexpr uint64_t kBatch = 16 << 20;
constexpr uint64_t kAdviseAhead = 32 << 20;
}  // namespace

void CollectInodes(JfsEngine& engine, DeviceAccess& access) {
  const PartitionRecord& p = *engine.Volume.Partition;
  const uint64_t bs = engine.Volume.Geometry.BlockSize, slot = engine.Volume.Geometry.InodeSlotSize;
  const ByteOrder order = engine.Volume.Geometry.Order;
  const auto extents = static_cast<uint32_t>(engine.Volume.FilesetInodeExtents.size());
  if (engine.Run.Progress) engine.Run.Progress->SetRange(extents);
  if (extents == 0) return;

  // The chunks to read: every extent in pieces of at most 1 MiB, each extent
  // only as far as the partition reaches. `last` marks an extent's last piece.
  // What lies past the device's end cannot be read: one line says where, in
  // place of a failed read per piece. The inode extents of an aggregate lie
  // apart, so together they never hold more than the device has of the
  // partition; a damaged or crafted map claiming more (up to 2^24 extents of
  // 2^24 blocks each, or the same blocks again and again) is read that far.
  struct Piece {
    uint64_t offset;
    uint32_t length;
    bool last;
  };
  std::vector<Piece> pieces;
  const uint64_t length = p.Length == 0 ? UINT64_MAX : p.Length;
  const uint64_t readable = ReadableBytes(engine);
  uint64_t budget = readable;
  for (const Extent& e : engine.Volume.FilesetInodeExtents) {
    uint64_t start, bytes;
    if (!__builtin_mul_overflow(e.Address, bs, &start) && !__builtin_mul_overflow(e.Length, bs, &bytes) &&
        start < length) {
      bytes = std::min(bytes, length - start);
      if (bytes > 0 && start + bytes > readable) {
        AddLogLineNumber(engine.Run.Output, "error", engine.Volume.Device->DisplayName, LogKind::Error,
                         static_cast<int64_t>(p.Start + std::max(start, readable)));
        bytes = start < readable ? readable - start : 0;
      }
      bytes = std::min(bytes, budget);
      budget -= bytes;
      for (uint64_t off = 0; off < bytes; off += kChunk)
        pieces.push_back({start + off, static_cast<uint32_t>(std::min(kChunk, bytes - off)), false});
    }
    if (pieces.empty() || pieces.back().last) pieces.push_back({0, 0, true});  // an extent with nothing to read
    pieces.back().last = true;
  }

  // The reads below go through a helper engine of their own.
  if (engine.Run.ReadRanges)
    for (const Piece& piece : pieces)
      if (piece.length > 0) engine.Run.ReadRanges->emplace_back(piece.offset, piece.length);

  // Pieces are read in batches of up to kBatch bytes, each batch as one
  // plan (sorted, merged, several requests at once) while the batch before
  // is decoded.
  std::vector<size_t> batch_starts;
  for (size_t i = 0, bytes = kBatch; i < pieces.size(); ++i) {
    if (bytes + pieces[i].length > kBatch) {
      batch_starts.push_back(i);
      bytes = 0;
    }
    bytes += pieces[i].length;
  }
  batch_starts.push_back(pieces.size());
  auto batch_reads = [&](size_t batch, uint8_t* destination) {
    std::vector<PlannedRead> reads;
    for (size_t i = batch_starts[batch]; i < batch_starts[batch + 1]; ++i) {
      reads.push_back({pieces[i].offset, pieces[i].length, destination});
      destination += pieces[i].length;
    }
    return reads;
  };

  // The helper reads through an engine of its own, so that its lines are
  // kept with the batch and passed on here, in order.
  JfsEngine reader;
  ShareReading(reader, engine);
  std::vector<std::vector<bool>> read_ok(2);
  const size_t batches = batch_starts.size() - 1;
  size_t advised = 0;
  ReadAhead ahead(batches, [&](ReadChunk& c) {
    // As large as this batch: a small volume's is small.
    uint64_t bytes = 0;
    for (size_t i = batch_starts[c.index]; i < batch_starts[c.index + 1]; ++i) bytes += pieces[i].length;
    if (c.bytes.size() < bytes) c.bytes.resize(bytes);
    reader.Run.Output = &c.log;
    std::vector<PlannedRead> reads = batch_reads(c.index, c.bytes.data());
    // Once the device is being waited for, it is told of the batches ahead.
    if (ReadAggregatePlanned(reader, access, reads))
      for (advised = std::max(advised, c.index + 1); advised < std::min(batches, c.index + 1 + kAdviseAhead / kBatch);
           ++advised)
        AdviseAggregateReads(reader, access, batch_reads(advised, nullptr));
    auto& ok = read_ok[c.index % 2];
    ok.clear();
    for (const PlannedRead& r : reads) {
      ok.push_back(r.length > 0 && r.ok);
      c.length += r.length;
    }
    c.ok = true;
  });

  uint32_t done = 0;
  while (ReadChunk* c = ahead.Next()) {
    for (const auto& line : c->log.lines) AddLogLine(engine.Run.Output, line.caption, line.message, line.kind);
    const auto& ok = read_ok[c->index % 2];
    uint64_t at = 0;
    bool cancelled = false;
    for (size_t i = batch_starts[c->index]; i < batch_starts[c->index + 1]; ++i) {
      const Piece& piece = pieces[i];
      if (ok[i - batch_starts[c->index]]) {
        for (uint64_t b = 0; b + slot <= piece.length; b += slot) {
          const Bytes inode(c->bytes.data() + at + b, slot);
          const uint32_t number = SlotInodeNumber(inode, order);
          if (number == 0) continue;  // an empty slot
          // The node is decoded in its place in the map. Inode numbers mostly
          // ascend: the hint makes the insert cheap, and equal numbers still
          // go after the nodes already there.
          const auto it = engine.Nodes.emplace_hint(engine.Nodes.end(), number, FileNode{});
          if (!ParseInode(engine, piece.offset + b, inode, it->second)) engine.Nodes.erase(it);
        }
      }
      at += piece.length;
      if (!piece.last) continue;
      if (engine.Run.Progress) engine.Run.Progress->SetPosition(++done);
      if ((cancelled = engine.Run.Cancel.Cancelled())) break;
    }
    if (cancelled) break;
  }
  engine.Volume.FilesetInodeExtents.clear();
}

AnalysisOutcome AnalyseAndMount(JfsEngine& engine) {
  engine.Nodes.clear();
  engine.Links.clear();
  engine.Volume.FilesetInodeExtents.clear();
  engine.Volume.AggregateInodeExtents.clear();
  engine.Volume.Geometry = DecodeJfs2Geometry(*engine.Volume.Partition);
  AnalysisOutcome outcome;
  const OperationErrors errors(engine.Run);
  DeviceAccess access{engine.Volume.Device};
  if (!OpenDevice(access)) {
    AddLogLineColon(engine.Run.Output, "error", engine.Volume.Device->DisplayName, LogKind::Error);
    outcome.complete = false;
    outcome.errors = errors.Errors();
    return outcome;
  }
  auto cancelled = [&] { return engine.Run.Cancel.Cancelled(); };
  bool walked = true;
  std::vector<FoundFolderPage> folder_pages;
  if (IsUsableGeometry(engine.Volume.Geometry)) {
    CheckSuperblockOnDevice(engine);
    // A cancel between the map phases skips the rest; the inodes and the
    // directory walk look at the flag as they go.
    ReadAggregateInodeMap(engine, access);
    if (!cancelled()) ReadFilesetInodeMap(engine, access);
    if (!cancelled()) {
      const std::vector<Extent> listed = engine.ScanFreedInodeExtents ? engine.Volume.FilesetInodeExtents
                                                                       : std::vector<Extent>{};
      CollectInodes(engine, access);
      if (engine.ScanFreedInodeExtents && !cancelled()) ScanForFreedInodeExtents(engine, access, listed, folder_pages);
    }
    // The journal is read before the folders: their freed entries take the
    // inodes it saw them leave with.
    std::optional<JournalEvents> remembered;
    std::string journal_place;
    engine.JournalLeavers.clear();
    if (engine.NamesFromJournal && !cancelled()) remembered = ReadJournalEvents(engine, journal_place);
    if (remembered) RememberNamesThatLeft(engine, *remembered);
    walked = ReadDirectories(engine, access) && !cancelled();
    if (walked) PlaceEntriesOfFoundPages(engine, access, folder_pages);
    if (walked && remembered) NameNodesFromJournal(engine, *remembered, journal_place);
    engine.JournalLeavers.clear();
  }
  outcome.unreached = BuildFileTree(engine, walked);
  outcome.complete = walked;
  CloseDevice(access);
  outcome.cancelled = cancelled();
  outcome.errors = errors.Errors();
  return outcome;
}

}  // namespace tamsor
