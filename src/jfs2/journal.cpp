/*
 * Locates a volume's log, reads it into memory and turns its contents into events, paths and
 * names. ReadJournal does the shared work: it settles where the log starts and how much room it
 * has, checks the superblock, reads the pages into Journal.Image and lets ChooseJournalEnd pick
 * the address that ReadLogRecords starts from. ReadJournalReport and ReadJournalEvents build on it
 * and pass the records to ReconstructJournalEvents. RememberNamesThatLeft and NameNodesFromJournal
 * store what finished events tell in the engine; both rely on the events running oldest first.
 */
#include "jfs2/journal.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "jfs2/journal_events.h"
#include "jfs2/layout.h"

namespace tamsor {

namespace {

constexpr const char* kCaption = "Journal";
// Must stay a whole number of log pages, because FindInlineLogByContent cuts its chunks into
// pages, and must fit the 32-bit count given to ReadDevice.
constexpr uint32_t kReadChunk = 1 << 20;

// Reads length bytes at offset whole; false when fewer came.
bool ReadWhole(const DeviceAccess& access, uint64_t offset, uint8_t* out, uint64_t length) {
  while (length > 0) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(length, kReadChunk));
    if (ReadDevice(access, out, n, offset) != n) return false;
    out += n;
    offset += n;
    length -= n;
  }
  return true;
}

// Where an AIX aggregate keeps an in-line log is not settled; like the
// kernel's, it lies at the aggregate's end, before a small working area. It
// is looked for there by its superblock: a page with the big-endian magic
// whose log (from the page before it) fits before the aggregate's end and
// counts the aggregate's block. Returns the log's first byte, from the
// start of the device, and its length.
constexpr uint64_t kInlineLogSearch = uint64_t{2} << 30;

// Walks backwards from the end in chunks, so the matching superblock nearest the end wins. A
// cancelled search returns none, just like one that finds nothing.
std::optional<std::pair<uint64_t, uint64_t>> FindInlineLogByContent(const DeviceAccess& access, uint64_t start,
                                                                    uint64_t length, uint32_t block,
                                                                    const CancelToken& cancel) {
  const uint64_t span = std::min(length, kInlineLogSearch) / kLogPageBytes * kLogPageBytes;
  const uint64_t end = start + length / kLogPageBytes * kLogPageBytes;
  std::vector<uint8_t> chunk(kReadChunk, 0);
  for (uint64_t done = 0; done < span && !cancel.Cancelled();) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kReadChunk, span - done));
    const uint64_t at = end - done - n;
    // Advanced before the read is checked, so that an unreadable chunk is skipped and the loop
    // still moves on.
    done += n;
    if (ReadDevice(access, chunk.data(), n, at) != n) continue;
    for (uint32_t page = n / kLogPageBytes; page-- > 0;) {
      const Bytes b(chunk.data() + size_t{page} * kLogPageBytes, kLogPageBytes);
      if (!HasLogMagic(b, ByteOrder::Big)) continue;
      const LogSuperblock sb = ReadLogSuperblock(b, ByteOrder::Big);
      const uint64_t base = at + uint64_t{page} * kLogPageBytes;
      // The superblock is the log's second page, so a whole page must fit between start and it.
      // Comparing block sizes helps to turn away pages that merely carry the magic.
      if (base < start + kLogPageBytes || sb.Size <= kLogFirstRecordPage || sb.BlockSize != block) continue;
      const uint64_t first = base - kLogPageBytes, bytes = uint64_t{sb.Size} * kLogPageBytes;
      // With 4096-byte pages, a superblock at start + 0x5000 and a Size of 256 give a log from
      // start + 0x4000 to start + 0x104000; it is refused if end comes sooner.
      if (bytes > kMaxLogBytes || first + bytes > end) continue;
      return std::pair{first, bytes};
    }
  }
  return std::nullopt;
}

}  // namespace

// A log marked RedoDone is read from its superblock's end even when the pages disagree, with a
// warning. Otherwise the pages' end is taken, and the superblock's serves only when the pages give
// none. With 0x3000 in the superblock and 0x5400 from the pages, a clean log is read from 0x3000,
// another from 0x5400.
void ChooseJournalEnd(Journal& j, LogSink* output) {
  const PagesEnd pages = FindEndFromPages(j.Image);
  j.PagesEnd = pages.Address;
  const bool clean = j.Superblock.State == static_cast<uint32_t>(LogState::RedoDone);
  j.End = j.Superblock.End;
  j.EndFromPages = false;
  if (!clean && pages.Address) {
    j.End = *pages.Address;
    j.EndFromPages = true;
  }
  if (pages.Address && *pages.Address != j.Superblock.End)
    AddLogLine(output, kCaption,
               fmt::format("{}: the superblock says the log is {} and ends at {:#x}; its pages end at {:#x} (page {}, "
                           "sequence {}): the records are read from {:#x}, the {} end",
                           j.Where, LogStateName(j.Superblock.State), j.Superblock.End, *pages.Address, pages.Page,
                           pages.Sequence, j.End, j.EndFromPages ? "pages'" : "superblock's"),
               clean ? LogKind::Warning : LogKind::Normal);
}

// Fills j step by step, so after false it may hold a place or a superblock without records. Torn
// pages and record faults are reported but do not make it fail.
bool ReadJournal(JfsEngine& engine, DeviceRecord* log_device, Journal& j) {
  LogSink* out = engine.Run.Output;
  DeviceRecord* device = log_device != nullptr ? log_device : engine.Volume.Device;
  const PartitionRecord* partition = engine.Volume.Partition;
  if (device == nullptr || (log_device == nullptr && partition == nullptr)) return false;
  DeviceAccess access{device, out};
  std::string why;
  if (!OpenDevice(access, &why)) {
    AddLogLine(out, "error", fmt::format("{}: cannot be opened: {}", device->DisplayName, why), LogKind::Error);
    return false;
  }
  struct Closer {
    DeviceAccess& access;
    ~Closer() { CloseDevice(access); }
  } closer{access};

  ByteOrder order = engine.Volume.Geometry.Order;
  // The log device's case: the log starts at byte 0 and may fill the device. The in-line branches
  // replace both values.
  uint64_t base = 0, room = device->Size;
  const std::string volume =
      partition == nullptr ? std::string() : fmt::format("{}: {}", device->DisplayName, partition->Name);
  if (log_device != nullptr) {
    j.Where = fmt::format("log device {}", device->DisplayName);
  } else if (order != kLinuxByteOrder) {
    // Keeps the search on the device when the partition claims more; a Length of 0 stands for all
    // that is left. A 100 GiB device with a partition at 40 GiB of length 80 GiB gives 60 GiB.
    const uint64_t held = device->Size > partition->Start ? device->Size - partition->Start : 0;
    const uint64_t length = partition->Length == 0 ? held : std::min(partition->Length, held);
    const auto found =
        FindInlineLogByContent(access, partition->Start, length, engine.Volume.Geometry.BlockSize, engine.Run.Cancel);
    if (!found) {
      AddLogLine(out, "error",
                 fmt::format("{}: no log lies at the end of the aggregate; an AIX aggregate mostly keeps its log on a "
                             "log device of its own (jfs2log): give it with --log",
                             volume),
                 LogKind::Error);
      return false;
    }
    base = found->first;
    room = found->second;
    j.Where = fmt::format("{}: the in-line log at byte {}", volume, base);
    AddLogLine(out, kCaption,
               fmt::format("{}: found by its superblock at the aggregate's end (where an AIX aggregate names its "
                           "in-line log is not settled)",
                           j.Where),
               LogKind::Warning);
  } else {
    std::vector<uint8_t> sb(kLinuxSuperblock.CheckedBytes, 0);
    if (!ReadWhole(access, partition->Start + kJfs2SuperblockOffset, sb.data(), sb.size())) {
      AddLogLine(out, "error", fmt::format("{}: its superblock cannot be read", volume), LogKind::Error);
      return false;
    }
    const auto flag = static_cast<uint32_t>(ReadField(sb, kLinuxSuperblockFlag, order));
    const ExtentDescriptor log = ReadExtentDescriptor(sb, kLinuxSuperblockLogExtent, order);
    const uint32_t block = engine.Volume.Geometry.BlockSize;
    if ((flag & kInlineLogFlag) == 0 || log.Length == 0 || block == 0) {
      AddLogLine(out, "error",
                 fmt::format("{}: its superblock names no log inside the volume (flag {:#x}): give the log device with "
                             "--log",
                             volume, flag),
                 LogKind::Error);
      return false;
    }
    // With a partition at byte 1048576, 4096-byte blocks and Address 1000, base is 5144576. The
    // room is clipped to what the device holds past base, and is 0 when base lies beyond its end.
    base = partition->Start + log.Address * block;
    room = std::min<uint64_t>(uint64_t{log.Length} * block, device->Size > base ? device->Size - base : 0);
    j.Where = fmt::format("{}: the in-line log at byte {}", volume, base);
  }

  std::vector<uint8_t> page(kLogPageBytes, 0);
  if (!ReadWhole(access, base + kLogSuperblockPage * kLogPageBytes, page.data(), page.size())) {
    AddLogLine(out, "error", fmt::format("{}: its superblock page cannot be read", j.Where), LogKind::Error);
    return false;
  }
  // A log device says its byte order only by its magic.
  if (!HasLogMagic(page, order) && log_device != nullptr) {
    const ByteOrder other = order == ByteOrder::Big ? ByteOrder::Little : ByteOrder::Big;
    // From here on order is the log's own and can differ from the volume's; superblock, image and
    // records are all read with it.
    if (HasLogMagic(page, other)) order = other;
  }
  if (!HasLogMagic(page, order)) {
    AddLogLine(out, "error", fmt::format("{}: no log superblock (magic {:#x} missing)", j.Where, kLogMagic),
               LogKind::Error);
    return false;
  }
  j.Superblock = ReadLogSuperblock(page, order);
  if (order == ByteOrder::Big)
    AddLogLine(out, kCaption,
               fmt::format("{}: a big-endian log, read with the page, record and folder-slot layout of the Linux "
                           "kernel's log in that byte order: that an AIX log keeps every field in the same place is "
                           "not confirmed on an AIX-written log",
                           j.Where),
               LogKind::Warning);
  uint64_t pages = j.Superblock.Size;
  // The cap bounds the allocation below and keeps the page count within the 32-bit Image.Pages. A
  // superblock that counts 5000 pages where 4096 fit gets 4096, with a warning.
  const uint64_t fits = std::min(room, kMaxLogBytes) / kLogPageBytes;
  if (pages > fits) {
    AddLogLine(out, kCaption,
               fmt::format("{}: the superblock counts {} pages, {} lie in the log's place; {} are read", j.Where,
                           j.Superblock.Size, fits, fits),
               LogKind::Warning);
    pages = fits;
  }
  j.Image.Order = order;
  j.Image.Pages = static_cast<uint32_t>(pages);
  j.Image.Bytes.assign(pages * kLogPageBytes, 0);
  if (!ReadWhole(access, base, j.Image.Bytes.data(), j.Image.Bytes.size())) {
    AddLogLine(out, "error", fmt::format("{}: its {} pages cannot be read whole", j.Where, pages), LogKind::Error);
    return false;
  }
  for (const std::string& line : DescribeTornPages(j.Image))
    AddLogLine(out, kCaption, fmt::format("{}: {}", j.Where, line), LogKind::Warning);
  // Needs the superblock and the full image, and must come before ReadLogRecords, which starts at
  // the j.End set here.
  ChooseJournalEnd(j, out);
  j.Reading = ReadLogRecords(j.Image, j.End);
  for (const std::string& line : j.Reading.Notes)
    AddLogLine(out, kCaption, fmt::format("{}: {}", j.Where, line), LogKind::Normal);
  for (const std::string& line : j.Reading.Faults)
    AddLogLine(out, "error", fmt::format("{}: {}", j.Where, line), LogKind::Error);
  return true;
}

bool ReadJournalReport(JfsEngine& engine, DeviceRecord* log_device, NodeMap* tree, JournalReport& report) {
  if (!ReadJournal(engine, log_device, report.Log)) return false;
  const Journal& j = report.Log;
  report.Events = ReconstructJournalEvents(j.Reading.Records, j.Image.Order);
  const std::vector<JournalEvent>& events = report.Events.Events;
  report.Paths.assign(events.size(), std::nullopt);
  report.OldPaths.assign(events.size(), std::nullopt);
  if (tree != nullptr) {
    report.Paths = ResolveEventPaths(*tree, events);
    // ResolveEventPaths looks only at FolderInode and Name, so old places are resolved through a
    // copy that carries the old values there. An event that is no rename has OldFolderInode 0,
    // which matches no folder, and so gets no old path.
    std::vector<JournalEvent> before = events;
    for (JournalEvent& e : before) {
      e.Name = e.OldName;
      e.FolderInode = e.OldFolderInode;
    }
    report.OldPaths = ResolveEventPaths(*tree, before);
  }
  const JournalEvents& found = report.Events;
  AddLogLine(engine.Run.Output, kCaption,
             fmt::format("{}: {} committed transactions, {} events{}", j.Where, found.Transactions, events.size(),
                         found.Uncommitted == 0
                             ? std::string()
                             : fmt::format("; {} transactions at the end have no commit record and are left out",
                                           found.Uncommitted)),
             LogKind::Normal);
  if (found.DamagedRecords > 0)
    AddLogLine(
        engine.Run.Output, "error",
        fmt::format("{}: {} page records have line vectors that do not fit their data", j.Where, found.DamagedRecords),
        LogKind::Error);
  return true;
}

// Passes no log device, so only a log inside the volume is read. The log image is dropped on
// return, and where is left alone on failure.
std::optional<JournalEvents> ReadJournalEvents(JfsEngine& engine, std::string& where) {
  Journal journal;
  if (!ReadJournal(engine, nullptr, journal)) return std::nullopt;
  where = journal.Where;
  return ReconstructJournalEvents(journal.Reading.Records, journal.Image.Order);
}

// Starts from an empty map on each call. A later departure of the same name from the same folder
// overwrites the earlier one; the flag is true for a deletion and false for a rename.
void RememberNamesThatLeft(JfsEngine& engine, const JournalEvents& events) {
  engine.JournalLeavers.clear();
  for (const JournalEvent& e : events.Events) {
    if (e.Inode == 0) continue;
    if (e.Kind == JournalEventKind::Deleted) engine.JournalLeavers[{e.FolderInode, e.Name}] = {e.Inode, true};
    if (e.Kind == JournalEventKind::Renamed) engine.JournalLeavers[{e.OldFolderInode, e.OldName}] = {e.Inode, false};
  }
}

// A deletion names a node too: after Created a, Renamed to b and Deleted b, the inode's node gets
// b. The map below points into events, which must stay unchanged during the call.
uint64_t NameNodesFromJournal(JfsEngine& engine, const JournalEvents& events, const std::string& where) {
  // The last event of each inode names its latest generation, the one on disk.
  std::unordered_map<uint32_t, const JournalEvent*> last;
  for (const JournalEvent& e : events.Events)
    if (e.Inode != 0) last[e.Inode] = &e;
  uint64_t named = 0;
  for (auto& [key, node] : engine.Nodes) {
    if (node.linked == kLinked || node.inode == 0 || !node.name.empty()) continue;
    const auto it = last.find(node.inode);
    // An inode number can be reused for the other kind, so a file must not take the name a folder
    // had, nor a folder a file's.
    if (it == last.end() || it->second->Folder != (node.kind == kDirectoryNode)) continue;
    node.name = it->second->Name;
    node.journalName = true;
    ++named;
  }
  AddLogLine(engine.Run.Output, kCaption,
             fmt::format("{}: {} nodes that no folder names take their names from the journal's {} events", where,
                         named, events.Events.size()),
             LogKind::Normal);
  return named;
}

}  // namespace tamsor
