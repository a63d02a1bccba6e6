/*
 * Replays a log's committed transactions from the oldest on and compares what each touched folder
 * lists before and after, to tell which names were made, renamed or removed.
 * ReconstructJournalEvents gathers records by transaction id and hands them to Replay::Transaction
 * at their commit. Replay keeps the folder roots and pages seen so far in pages_, so a transaction
 * is judged against the ones before it and the calls must follow commit order. Freed slots stand
 * in where the log had not shown an entry live. ResolveEventPaths works apart from this, joining
 * finished events to the folders of an analysed tree.
 */
#include "jfs2/journal_events.h"

#include <algorithm>
#include <bitset>
#include <map>
#include <set>
#include <unordered_map>

#include "jfs2/directory.h"
#include "jfs2/freed_slots.h"
#include "jfs2/layout.h"
#include "jfs2/tree_walk.h"

namespace tamsor {

namespace {

constexpr size_t kSlot = kDirectory.Slot;
constexpr size_t kRootBytes = kSlot * (kDirectory.RootSlots + 1);
constexpr size_t kPageBytes = kLogPageBytes;
constexpr size_t kPageSlots = kPageBytes / kSlot;
// An inode's first line holds its number, link count, mode and times.
constexpr size_t kInodeSlotBytes = 512;
constexpr size_t kInodeHeadBytes = 128;

// What the log has shown of one folder root or page so far: its bytes where
// a line was logged, and which slots those were.
struct FolderImage {
  bool root = false;
  std::vector<uint8_t> bytes;
  // Tells logged slots from the zeros an image starts with, which would otherwise pass for folder
  // content.
  std::bitset<kPageSlots> known;
};

// Ordered by folder first, with the root at page 0, so that one folder's images lie together in
// pages_ and Entries can walk them from {folder, 0}.
struct FolderKey {
  uint32_t folder = 0;
  uint64_t page = 0;  // the page's block; 0 for the root in the folder's inode
  bool operator<(const FolderKey& o) const { return std::tie(folder, page) < std::tie(o.folder, o.page); }
};

// Name and inode together make the identity: a name given to another inode counts as one entry
// removed and one added.
struct Entry {
  std::string name;
  uint32_t inode = 0;
  bool operator<(const Entry& o) const { return std::tie(name, inode) < std::tie(o.name, o.inode); }
};

// The slots a head slot's name continues in, all known; false when one is
// not (its name is not known whole) or the chain leaves the bytes or loops.
bool NameKnown(const FolderImage& image, size_t slot, ByteOrder order) {
  // Follows the chain until the name's units are used up. With 10 units in the head slot and 15 in
  // a continuation, a name of 40 leaves 30, 15, then 0, so two further slots must be known. The
  // step count ends a chain that loops.
  const Bytes b(image.bytes);
  const size_t slots = b.size() / kSlot;
  size_t units = ReadEntryNameLength(b.subspan(slot * kSlot), order);
  const size_t first = DirectoryEntryLayoutFor(order).NameBytes / NameUnitBytes(order);
  size_t next = ReadEntryNext(b.subspan(slot * kSlot), order);
  units -= std::min(units, first);
  const size_t per_slot = kContinuationSlot.NameBytes / NameUnitBytes(order);
  for (size_t steps = 0; units > 0; ++steps) {
    if (next >= slots || steps >= slots || !image.known.test(next)) return false;
    units -= std::min(units, per_slot);
    next = ReadContinuationNext(b.subspan(next * kSlot), order);
  }
  return true;
}

// The live entries of a root or page whose header, sorted index and slots
// the log has shown.
void AddEntries(const FolderImage& image, ByteOrder order, std::set<Entry>& out) {
  const Bytes b(image.bytes);
  if (!image.known.test(0)) return;
  const size_t slots = b.size() / kSlot;
  const size_t count = ReadDirectoryCount(b, order);
  const size_t index = image.root ? kDirectory.RootIndex : kSlot * ReadDirectoryIndexSlot(b, order);
  if (count > (image.root ? kDirectory.RootSlots : slots) || !InBounds(b, index, count)) return;
  // The sorted index must itself be known, or its slot numbers could be zeros that were not
  // logged. With 32-byte slots, an index at byte 32 with 40 entries covers slots 1 and 2. The test
  // of count keeps an empty folder from computing a last index byte.
  for (size_t i = index / kSlot; count > 0 && i <= (index + count - 1) / kSlot; ++i)
    if (i >= slots || !image.known.test(i)) return;
  for (size_t i = 0; i < count; ++i) {
    const size_t slot = b[index + i];
    // From here on a bad entry is skipped alone, while the checks above give up the whole image.
    if (slot == 0 || slot >= slots || !image.known.test(slot) || !NameKnown(image, slot, order)) continue;
    std::string fault;
    std::string name = ReadEntryName(b, slot * kSlot, order, fault);
    const auto inode = static_cast<uint32_t>(ReadEntryInode(b.subspan(slot * kSlot), order));
    if (!fault.empty() || name.empty() || inode == 0) continue;
    out.insert({std::move(name), inode});
  }
}

std::vector<FreedEntry> Freed(const FolderImage& image, ByteOrder order) {
  if (!image.known.test(0)) return {};
  size_t skipped = 0;
  return ReadFreedEntries(image.bytes, image.root, order, skipped);
}

// One inode's image in a transaction.
struct InodeImage {
  uint32_t changeTime = 0;
  bool folder = false;
};

// Compares only the bits that survived in the freed slot. With mask 0xffffff00 and bits 0x1200,
// inode 0x1234 fits and 0x1334 does not; an empty mask proves nothing and so fits no inode.
bool Fits(const FreedEntry& e, uint32_t inode) {
  return e.numberMask != 0 && (inode & e.numberMask) == (e.numberBits & e.numberMask);
}

class Replay {
 public:
  explicit Replay(ByteOrder order) : order_(order) {}

  // Expects the records oldest first. The before state is taken, the images are laid over pages_,
  // the after state is taken, and the differences are paired. Creations and renames are appended
  // first, then removals, then names known only from freed slots; that order decides which event
  // of an inode counts as its last.
  void Transaction(const std::vector<const LogRecord*>& records, const LogRecord& commit, JournalEvents& out) {
    std::map<uint32_t, InodeImage> inodes;
    std::set<uint32_t> folders;
    std::vector<std::pair<FolderKey, const LogRecord*>> images;
    // Folder pages the transaction let go: what the log showed of them is gone.
    std::vector<FolderKey> dropped;
    for (const LogRecord* r : records) {
      if (r->Type == kLogNoRedoPage && (r->DataType & kLogDirectoryTree)) {
        dropped.push_back({r->Inode, r->Extent.Address});
        folders.insert(r->Inode);
        continue;
      }
      if (r->Type != kLogRedoPage) continue;
      if (r->DataType & kLogDirectoryTree) {
        const bool root = (r->DataType & kLogTreeRoot) != 0;
        images.push_back({{r->Inode, root ? 0 : r->Extent.Address}, r});
        folders.insert(r->Inode);
      } else if (r->DataType & kLogInode) {
        std::string fault;
        for (const LogLines& lines : SplitLogLines(*r, order_, fault)) {
          // Number, type and change time can be read only from a line that begins an inode and
          // covers its whole head.
          if (lines.Offset % kInodeSlotBytes != 0 || lines.Data.size() < kInodeHeadBytes) continue;
          const Bytes head = lines.Data.first(kInodeHeadBytes);
          const auto number = static_cast<uint32_t>(ReadInodeNumber(head, order_));
          if (number == 0) continue;
          inodes[number] = {ReadInodeChangeTime(head, order_), ReadInodeType(head, order_) == InodeType::Directory};
        }
        if (!fault.empty()) ++out.DamagedRecords;
      }
    }
    // Without a touched folder no name can have changed; damaged inode records are counted by now.
    if (folders.empty()) return;

    // Each touched folder's entries and freed names before and after.
    std::map<uint32_t, std::set<Entry>> before, after;
    std::map<FolderKey, std::vector<FreedEntry>> freed_before;
    // This and the freed names must be taken before Apply, which overwrites the images in place.
    for (uint32_t f : folders) before[f] = Entries(f);
    for (const auto& [key, record] : images)
      if (auto it = pages_.find(key); it != pages_.end() && freed_before.count(key) == 0)
        freed_before[key] = Freed(it->second, order_);
    for (const auto& [key, record] : images) Apply(key, *record, out);
    // Done after Apply, so a page both logged and let go in one transaction ends up forgotten.
    for (const FolderKey& key : dropped) pages_.erase(key);
    for (uint32_t f : folders) after[f] = Entries(f);

    struct Named {
      uint32_t folder;
      Entry entry;
    };
    std::vector<Named> added, removed;
    // Compared by folder and not by page, so an entry that turns up on another known page of the
    // same folder cancels out.
    for (uint32_t f : folders) {
      for (const Entry& e : after[f])
        if (before[f].count(e) == 0) added.push_back({f, e});
      for (const Entry& e : before[f])
        if (after[f].count(e) == 0) removed.push_back({f, e});
    }
    // Names freed by this transaction that the log had not shown live.
    struct FreedName {
      uint32_t folder;
      FreedEntry entry;
    };
    std::vector<FreedName> freed;
    std::set<FolderKey> seen;
    for (const auto& image : images) {
      const FolderKey& key = image.first;
      if (!seen.insert(key).second) continue;
      const auto it = pages_.find(key);
      if (it == pages_.end()) continue;
      // Empty for a page first seen in this transaction, so names freed long before count as new
      // too; the inode bits must still fit below before one becomes an event.
      const std::vector<FreedEntry>& earlier = freed_before[key];
      for (FreedEntry& e : Freed(it->second, order_)) {
        const bool old = std::any_of(earlier.begin(), earlier.end(), [&](const FreedEntry& o) {
          return o.name == e.name && o.index == e.index && o.numberBits == e.numberBits;
        });
        const bool known = std::any_of(removed.begin(), removed.end(), [&](const Named& n) {
          return n.folder == key.folder && n.entry.name == e.name;
        });
        const bool live = after[key.folder].end() != std::find_if(after[key.folder].begin(), after[key.folder].end(),
                                                                  [&](const Entry& a) { return a.name == e.name; });
        // Leaves names that were freed just now, are not in removed already and are not still live
        // elsewhere in the folder.
        if (!old && !known && !live) freed.push_back({key.folder, std::move(e)});
      }
    }

    auto event = [&](JournalEventKind kind, uint32_t folder, const std::string& name, uint32_t inode) {
      JournalEvent e;
      e.Tid = commit.Tid;
      e.Commit = commit.Address;
      e.Kind = kind;
      e.Name = name;
      e.Inode = inode;
      e.FolderInode = folder;
      if (const auto it = inodes.find(inode); it != inodes.end()) {
        e.Folder = it->second.folder;
        e.Time = it->second.changeTime;
      }
      return e;
    };
    std::set<uint32_t> used;
    for (const Named& a : added) {
      // Only an inode the transaction logged was named anew: other entries
      // that appear were moved between the folder's pages.
      if (inodes.count(a.entry.inode) == 0) continue;
      JournalEvent e = event(JournalEventKind::Created, a.folder, a.entry.name, a.entry.inode);
      // Searches all touched folders, so a move between folders is found as well. The match is
      // erased, or it would be reported again as a deletion.
      const auto from =
          std::find_if(removed.begin(), removed.end(), [&](const Named& r) { return r.entry.inode == a.entry.inode; });
      if (from != removed.end()) {
        e.Kind = JournalEventKind::Renamed;
        e.OldName = from->entry.name;
        e.OldFolderInode = from->folder;
        removed.erase(from);
      } else {
        // The old name may be known only from a freed slot. The same name in the same folder is no
        // rename and is passed over.
        const auto gone = std::find_if(freed.begin(), freed.end(), [&](const FreedName& f) {
          return Fits(f.entry, a.entry.inode) && !(f.folder == a.folder && f.entry.name == a.entry.name);
        });
        if (gone != freed.end()) {
          e.Kind = JournalEventKind::Renamed;
          e.OldName = gone->entry.name;
          e.OldFolderInode = gone->folder;
          freed.erase(gone);
        }
      }
      used.insert(a.entry.inode);
      out.Events.push_back(std::move(e));
    }
    for (const Named& r : removed) {
      if (inodes.count(r.entry.inode) == 0) continue;
      used.insert(r.entry.inode);
      out.Events.push_back(event(JournalEventKind::Deleted, r.folder, r.entry.name, r.entry.inode));
    }
    for (const FreedName& f : freed) {
      // The one logged inode, not a folder the transaction changed the
      // entries of, that the surviving bits fit.
      uint32_t inode = 0, fits = 0;
      // Two fits are as little use as none: with bits 0x1200 under mask 0xffffff00, logged inodes
      // 0x1234 and 0x1250 give no event. If 0x1250 is in used already, only 0x1234 fits and the
      // removal is its.
      for (const auto& [number, image] : inodes)
        if (Fits(f.entry, number) && used.count(number) == 0 && folders.count(number) == 0) {
          inode = number;
          ++fits;
        }
      if (fits != 1) continue;
      used.insert(inode);
      out.Events.push_back(event(JournalEventKind::Deleted, f.folder, f.entry.name, inode));
    }
  }

 private:
  std::set<Entry> Entries(uint32_t folder) const {
    std::set<Entry> entries;
    for (auto it = pages_.lower_bound({folder, 0}); it != pages_.end() && it->first.folder == folder; ++it)
      AddEntries(it->second, order_, entries);
    return entries;
  }

  void Apply(const FolderKey& key, const LogRecord& r, JournalEvents& out) {
    FolderImage& image = pages_[key];
    if (image.bytes.empty()) {
      image.root = key.page == 0;
      image.bytes.assign(image.root ? kRootBytes : kPageBytes, 0);
    }
    std::string fault;
    const std::vector<LogLines> lines = SplitLogLines(r, order_, fault);
    if (!fault.empty()) ++out.DamagedRecords;
    for (const LogLines& l : lines) {
      if (!InBounds(image.bytes, l.Offset, l.Data.size())) continue;
      std::copy(l.Data.begin(), l.Data.end(), image.bytes.begin() + l.Offset);
      // Rounds outward to whole slots: with 32-byte slots, 10 bytes at offset 40 mark slot 1, and
      // 64 bytes at offset 64 mark slots 2 and 3.
      for (size_t s = l.Offset / kSlot; s < (l.Offset + l.Data.size() + kSlot - 1) / kSlot; ++s) image.known.set(s);
    }
  }

  ByteOrder order_;
  std::map<FolderKey, FolderImage> pages_;
};

}  // namespace

const char* JournalEventName(JournalEventKind kind) {
  switch (kind) {
    case JournalEventKind::Created:
      return "created";
    case JournalEventKind::Deleted:
      return "deleted";
    case JournalEventKind::Renamed:
      return "renamed";
  }
  return "";
}

// Walks the newest-first list from its back. The open lists hold pointers into records, which must
// not change meanwhile. A commit with nothing pending still counts as a transaction.
JournalEvents ReconstructJournalEvents(const std::vector<LogRecord>& records, ByteOrder order) {
  JournalEvents out;
  Replay replay(order);
  // Transaction ids are reused: a tid's records run from after its last
  // commit to its next one.
  std::unordered_map<uint32_t, std::vector<const LogRecord*>> open;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const LogRecord& r = *it;
    if (r.Type == kLogCommit) {
      auto& pending = open[r.Tid];
      ++out.Transactions;
      replay.Transaction(pending, r, out);
      // Readies the list for the tid's next use; otherwise these records would be replayed again
      // at its next commit.
      pending.clear();
    } else if (r.Type != kLogSyncPoint && r.Type != kLogMount) {
      open[r.Tid].push_back(&r);
    }
  }
  // What is still pending met no commit; it is counted once for each tid and gives no events.
  for (const auto& [tid, pending] : open)
    if (!pending.empty()) ++out.Uncommitted;
  return out;
}

std::vector<std::optional<std::string>> ResolveEventPaths(NodeMap& nodes, const std::vector<JournalEvent>& events) {
  std::unordered_map<uint32_t, std::string> folders;
  ForEachNodeDepthFirst(nodes, [&](FileNode& n, const std::string& path) {
    // The first path met for an inode is kept, as emplace does not replace it, and nodes marked
    // otherName are left out.
    if (n.kind == kDirectoryNode && n.inode != 0 && !n.otherName) folders.emplace(n.inode, path);
  });
  std::vector<std::optional<std::string>> paths;
  paths.reserve(events.size());
  for (const JournalEvent& e : events) {
    // The result keeps one element for each event, in order. The path is the folder's place in the
    // tree now, which can differ from its place at the event.
    const auto it = folders.find(e.FolderInode);
    if (it == folders.end())
      paths.emplace_back();
    else
      paths.emplace_back(it->second + "/" + e.Name);
  }
  return paths;
}

}  // namespace tamsor
