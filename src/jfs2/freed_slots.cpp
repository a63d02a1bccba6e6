#include "jfs2/freed_slots.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "jfs2/directory.h"
#include "jfs2/layout.h"

namespace tamsor {

namespace {

constexpr size_t kSlot = kDirectory.Slot;

size_t SlotCount(Bytes b, bool is_root) {
  return is_root ? kDirectory.RootSlots + 1 : std::min<size_t>(b.size() / kSlot, 128);
}

// Which bits of an entry's inode number survive: all but those in the
// field's first `lost` bytes, in the volume's byte order.
uint64_t SurvivingBits(FieldPlace field, ByteOrder order, size_t lost) {
  const size_t bits = 8 * field.Width;
  const uint64_t gone = (uint64_t{1} << (8 * lost)) - 1;
  uint64_t mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  mask &= order == ByteOrder::Big ? ~(gone << (bits - 8 * lost)) : ~gone;
  return mask & 0xFFFFFFFF;  // nodes are keyed by the low 32 bits
}

// A name the volume could have held: no zero units, no "/".
bool PlausibleName(const std::string& raw, size_t unit) {
  for (size_t i = 0; i + unit <= raw.size(); i += unit) {
    const unsigned c = unit == 2 ? uint8_t(raw[i]) | unsigned{uint8_t(raw[i + 1])} << 8 : uint8_t(raw[i]);
    if (c == 0 || c == '/') return false;
  }
  return !raw.empty();
}

// A freed entry from its head slot and the name's bytes, the first `lost`
// bytes of its inode number written over.
FreedEntry Entry(Bytes head, const std::string& raw, ByteOrder order, size_t lost) {
  FreedEntry e;
  e.name = DecodeEntryName(raw, order);
  e.index = ReadEntryIndex(head, order);
  e.numberMask = SurvivingBits(DirectoryEntryLayoutFor(order).Inode, order, lost);
  e.numberBits = ReadEntryInode(head, order) & e.numberMask;
  return e;
}

}  // namespace

std::vector<FreedEntry> ReadFreedEntries(Bytes b, bool is_root, ByteOrder order, size_t& skipped) {
  std::vector<FreedEntry> out;
  AddFreedEntries(b, is_root, order, skipped, out);
  return out;
}

void AddFreedEntries(Bytes b, bool is_root, ByteOrder order, size_t& skipped, std::vector<FreedEntry>& out) {
  const size_t slots = SlotCount(b, is_root);
  // The list in order, each slot once: one that loops or leaves the page
  // ends there.
  struct Chain {
    std::array<uint8_t, 128> slot;
    size_t count = 0;
    size_t size() const { return count; }
    uint8_t operator[](size_t i) const { return slot[i]; }
  } chain;
  std::bitset<128> seen;
  for (auto next = static_cast<int8_t>(ReadDirectoryFreeList(b, order));
       next > 0 && static_cast<size_t>(next) < slots && !seen.test(static_cast<size_t>(next));
       next = static_cast<int8_t>(ReadFreeSlotNext(b.subspan(kSlot * static_cast<size_t>(next), kSlot), order))) {
    seen.set(static_cast<size_t>(next));
    chain.slot[chain.count++] = static_cast<uint8_t>(next);
  }
  const DirectoryEntryLayout& layout = DirectoryEntryLayoutFor(order);
  const size_t unit = NameUnitBytes(order);
  auto continuation_slots = [&](size_t length) {
    return length > layout.NameBytes
               ? (length - layout.NameBytes + kContinuationSlot.NameBytes - 1) / kContinuationSlot.NameBytes
               : 0;
  };
  // A root whose last entry was removed has its list laid anew, slot 1 to
  // the last in order, each slot's first byte written and nothing else: the
  // entries stay where they were, with the second byte of their numbers,
  // but the list no longer says which slots went together. A head's own
  // next byte still names its first continuation slot; where a name went on
  // past that is lost, so only names of one or two slots are read.
  bool laid_anew = is_root && ReadDirectoryCount(b, order) == 0 && chain.size() == slots - 1;
  for (size_t k = 0; laid_anew && k < chain.size(); ++k) laid_anew = chain[k] == k + 1;
  if (laid_anew) {
    std::bitset<128> continuation;
    for (size_t slot = 1; slot < slots; ++slot) {
      if (continuation.test(slot)) continue;
      const Bytes head = b.subspan(kSlot * slot, kSlot);
      const size_t length = ReadEntryNameLength(head, order) * unit;
      if (length == 0) continue;
      const size_t more = continuation_slots(length);
      const uint8_t own_next = ReadEntryNext(head, order);
      std::string raw(reinterpret_cast<const char*>(head.data()) + layout.Name, std::min(length, layout.NameBytes));
      if (more == 1 && own_next > 0 && own_next < slots && own_next != slot) {
        continuation.set(own_next);
        const Bytes next = b.subspan(kSlot * own_next, kSlot);
        raw.append(reinterpret_cast<const char*>(next.data()) + kContinuationSlot.Name, length - raw.size());
      }
      if ((more == 0 ? own_next != 0xFF : more > 1 || raw.size() != length) || !PlausibleName(raw, unit)) {
        ++skipped;
        continue;
      }
      out.push_back(Entry(head, raw, order, 1));
    }
    return;
  }
  for (size_t i = 0; i < chain.size();) {
    const Bytes head = b.subspan(kSlot * chain[i], kSlot);
    const size_t length = ReadEntryNameLength(head, order) * unit;
    if (length == 0) {  // a slot never used, or one we cannot read as a head
      ++i;
      continue;
    }
    const size_t more = continuation_slots(length);
    // The head kept the entry's own "next" byte: the first continuation
    // slot, which the list goes on with, or the end of the name.
    const uint8_t own_next = ReadEntryNext(head, order);
    const bool agrees = ReadFreeSlotCount(head, order) == 1 && (more == 0 || i + more < chain.size()) &&
                        (more == 0 ? own_next == 0xFF : own_next == chain[i + 1]);
    std::string raw;
    if (agrees) {
      raw.assign(reinterpret_cast<const char*>(head.data()) + layout.Name, std::min(length, layout.NameBytes));
      for (size_t k = 1; k <= more; ++k) {
        const Bytes slot = b.subspan(kSlot * chain[i + k], kSlot);
        const size_t take = std::min(length - raw.size(), kContinuationSlot.NameBytes);
        raw.append(reinterpret_cast<const char*>(slot.data()) + kContinuationSlot.Name, take);
      }
    }
    if (!agrees || !PlausibleName(raw, unit)) {
      ++skipped;
      ++i;
      continue;
    }
    out.push_back(Entry(head, raw, order, 2));
    i += 1 + more;
  }
}

void AddLiveEntryIndexes(Bytes b, bool is_root, ByteOrder order, std::vector<std::pair<uint32_t, uint64_t>>& out) {
  const size_t n = ReadDirectoryCount(b, order);
  const size_t index = is_root ? kDirectory.RootIndex : kSlot * ReadDirectoryIndexSlot(b, order);
  if (n >= SlotCount(b, is_root)) return;
  for (size_t i = 0; i < n; ++i) {
    if (!InBounds(b, index + i, 1)) break;
    const size_t at = kSlot * size_t{b[index + i]};
    if (at == 0 || !InBounds(b, at, kSlot)) continue;
    const Bytes entry = b.subspan(at, kSlot);
    out.emplace_back(ReadEntryIndex(entry, order), ReadEntryInode(entry, order));
  }
}

namespace {

// When a node was made, in nanoseconds: entries of one folder are numbered
// in the order they were made, and so were their inodes.
uint64_t Made(const FileNode& n) { return uint64_t{n.createTime} * 1000000000 + n.createNanoseconds; }

// Keys above every inode number: names whose inode is not known.
constexpr uint64_t kNameOnlyKeys = uint64_t{1} << 32;

}  // namespace

void PlaceFreedEntries(JfsEngine& engine, const InodeIndex& inodes, std::vector<FolderFreedEntries>& folders) {
  if (folders.empty()) return;
  // Entries the journal saw leave their folder, under a name no live entry
  // has, whose surviving bits fit the inode it names: that inode is theirs,
  // whatever the order of the folder's entries would say, and no other
  // entry's. A removed one takes its node where no entry names it yet.
  struct Remembered {
    FileNode* folder;
    const FreedEntry* entry;
    JfsEngine::NameThatLeft left;
    FileNode* node;
  };
  std::vector<Remembered> remembered;
  std::unordered_set<const FreedEntry*> by_journal;
  std::unordered_set<const FileNode*> given;
  if (!engine.JournalLeavers.empty())
    for (FolderFreedEntries& f : folders) {
      std::unordered_set<std::string> names;
      for (const FileNode* child : f.folder->children) names.insert(child->name);
      for (const FreedEntry& e : f.freed) {
        if (!names.insert(e.name).second) continue;
        const auto it = engine.JournalLeavers.find({f.folder->inode, e.name});
        if (it == engine.JournalLeavers.end() || ((it->second.inode ^ e.numberBits) & e.numberMask) != 0) continue;
        FileNode* node = nullptr;
        if (FileNode* n = inodes.Find(it->second.inode);
            it->second.removed && n != nullptr && n->linked != kLinked && !n->otherName && given.insert(n).second)
          node = n;
        remembered.push_back({f.folder, &e, it->second, node});
        by_journal.insert(&e);
      }
    }

  // Nodes no live entry names, by the bits a freed entry keeps of them, in
  // the order they were made.
  std::unordered_map<uint64_t, std::vector<FileNode*>> unnamed;
  for (auto& [key, node] : engine.Nodes)
    if (key > kRootKey && key < kNameOnlyKeys && node.linked != kLinked && !node.otherName && node.unlinked &&
        !given.count(&node))
      unnamed[node.inode & 0xFFFF0000].push_back(&node);
  for (auto& [bits, nodes] : unnamed)
    std::sort(nodes.begin(), nodes.end(), [](const FileNode* a, const FileNode* b) { return Made(*a) < Made(*b); });

  // A gap of a folder: its freed entries made between two live entries made
  // one after the other (by index), and the nodes that may be theirs. With
  // every bit of the number kept, an entry is a gap of its own.
  struct Gap {
    FileNode* folder;
    std::vector<const FreedEntry*> entries;
    std::vector<FileNode*> candidates;
    // Between two live entries whose numbers are in the order they were
    // made (or with every bit of the number kept): the narrowest evidence.
    bool tight = false;
  };
  std::vector<Gap> gaps;
  std::unordered_map<const FileNode*, size_t> claimed_by, claimed_by_tight;
  for (FolderFreedEntries& f : folders) {
    std::unordered_set<std::string> names;
    for (const FileNode* child : f.folder->children) names.insert(child->name);
    // The live entries by index: when each was made, and its number.
    std::map<uint32_t, const FileNode*> live;
    for (const auto& [index, number] : f.live)
      if (const FileNode* n = inodes.Find(number); n != nullptr && index != 0) live[index] = n;
    std::map<std::pair<uint32_t, uint64_t>, Gap> by_gap;
    for (const FreedEntry& e : f.freed) {
      if (!names.insert(e.name).second) continue;  // a live name, or this one seen already
      if (by_journal.count(&e)) continue;
      if (e.numberMask == 0xFFFFFFFF) {
        Gap gap{f.folder, {&e}, {}, true};
        if (FileNode* n = inodes.Find(e.numberBits);
            n != nullptr && n->linked != kLinked && !n->otherName && !given.count(n))
          gap.candidates.push_back(n);
        gaps.push_back(std::move(gap));
        continue;
      }
      // Entries without an index share no gap.
      const auto following = live.upper_bound(e.index);
      const uint32_t next = e.index == 0 ? 0 : following == live.end() ? UINT32_MAX : following->first;
      Gap& gap = by_gap[{next, e.index == 0 ? gaps.size() + by_gap.size() : e.numberBits}];
      gap.folder = f.folder;
      gap.entries.push_back(&e);
    }
    for (auto& [key, gap] : by_gap) {
      const FreedEntry& first = *gap.entries.front();
      const auto group = unnamed.find(first.numberBits & 0xFFFF0000);
      if (group == unnamed.end()) {  // no node can be theirs: names alone
        gaps.push_back(std::move(gap));
        continue;
      }
      // Made no earlier than the live entry before and no later than the one
      // after; where the two were given numbers in the order they were made,
      // numbered between them too.
      const FileNode* before = nullptr;
      const FileNode* after = nullptr;
      if (first.index != 0) {
        const auto next = live.upper_bound(first.index);
        if (next != live.end()) after = next->second;
        if (next != live.begin()) before = std::prev(next)->second;
      }
      const uint64_t from = std::max(Made(*f.folder), before ? Made(*before) : 0);
      const uint64_t to = after ? Made(*after) : std::numeric_limits<uint64_t>::max();
      const bool ordered = before == nullptr || after == nullptr || before->inode < after->inode;
      const uint64_t low = before && ordered ? before->inode : 0;
      const uint64_t high = after && ordered ? after->inode : std::numeric_limits<uint64_t>::max();
      gap.tight = before != nullptr && after != nullptr && ordered;
      const auto& nodes = group->second;
      auto it = std::lower_bound(nodes.begin(), nodes.end(), from,
                                 [](const FileNode* n, uint64_t t) { return Made(*n) < t; });
      for (; it != nodes.end() && Made(**it) <= to; ++it) {
        FileNode* n = *it;
        if (n->inode <= low || n->inode >= high || ((n->inode ^ first.numberBits) & first.numberMask) != 0) continue;
        if (n->kind == kDirectoryNode && n->parentInode != f.folder->inode) continue;
        gap.candidates.push_back(n);
      }
      std::stable_sort(gap.candidates.begin(), gap.candidates.end(), [](const FileNode* a, const FileNode* b) {
        return Made(*a) != Made(*b) ? Made(*a) < Made(*b) : a->inode < b->inode;
      });
      std::stable_sort(gap.entries.begin(), gap.entries.end(),
                       [](const FreedEntry* a, const FreedEntry* b) { return a->index < b->index; });
      gaps.push_back(std::move(gap));
    }
  }
  for (const Gap& gap : gaps)
    for (const FileNode* n : gap.candidates) {
      ++claimed_by[n];
      if (gap.tight) ++claimed_by_tight[n];
    }

  // A gap takes its nodes only when it has as many as entries and no other
  // gap may have any of them (for a tight gap: no other tight gap); they go
  // to its entries in the order made.
  std::unordered_map<const FreedEntry*, FileNode*> taken;
  uint64_t by_order = 0, by_parent = 0;
  for (const Gap& gap : gaps) {
    bool take = gap.candidates.size() == gap.entries.size();
    for (const FileNode* n : gap.candidates)
      take = take && (gap.tight ? claimed_by_tight[n] : claimed_by[n]) == 1 && n->linked != kLinked;
    if (!take) continue;
    for (size_t i = 0; i < gap.entries.size(); ++i) {
      taken[gap.entries[i]] = gap.candidates[i];
      given.insert(gap.candidates[i]);
      by_order += gap.entries[i]->numberMask != 0xFFFFFFFF;
    }
  }

  // A removed folder names the folder it stood in: when exactly one of that
  // folder's removed names not yet placed fits its number, and that name
  // fits no other removed folder of the same parent, it is this folder's.
  std::unordered_map<uint32_t, std::vector<const FreedEntry*>> open_names;
  for (const Gap& gap : gaps)
    for (const FreedEntry* e : gap.entries)
      if (!taken.count(e)) open_names[gap.folder->inode].push_back(e);
  std::unordered_map<const FreedEntry*, std::vector<FileNode*>> fitting;
  for (auto& [key, node] : engine.Nodes) {
    if (key <= kRootKey || key >= kNameOnlyKeys || node.kind != kDirectoryNode || !node.unlinked ||
        node.linked == kLinked || given.count(&node))
      continue;
    const auto names = open_names.find(node.parentInode);
    if (names == open_names.end() || node.parentInode == node.inode) continue;
    const FreedEntry* fit = nullptr;
    size_t fits = 0;
    for (const FreedEntry* e : names->second)
      if (((node.inode ^ e->numberBits) & e->numberMask) == 0) {
        fit = e;
        ++fits;
      }
    if (fits != 1) continue;
    fitting[fit].push_back(&node);
  }
  for (const auto& [entry, nodes] : fitting)
    if (nodes.size() == 1) {
      taken[entry] = nodes.front();
      by_parent += entry->numberMask != 0xFFFFFFFF;
    }

  uint64_t name_only = 0;
  for (const Gap& gap : gaps)
    for (const FreedEntry* e : gap.entries) {
      FileNode* node = taken.count(e) ? taken[e] : nullptr;
      if (node == nullptr) {
        FileNode n;
        n.kind = kFileNode;
        n.inode = e->numberMask == 0xFFFFFFFF ? static_cast<uint32_t>(e->numberBits) : 0;
        n.nameOnly = true;
        node = &engine.Nodes.emplace(kNameOnlyKeys + name_only++, std::move(n))->second;
      }
      node->name = e->name;
      node->parentInode = gap.folder->inode;
      node->linked = kLinked;
      node->deletedName = true;
      gap.folder->children.push_back(node);
    }
  for (const Remembered& r : remembered) {
    FileNode* node = r.node;
    if (node == nullptr) {
      FileNode n;
      n.kind = kFileNode;
      n.inode = r.left.inode;
      n.nameOnly = true;
      node = &engine.Nodes.emplace(kNameOnlyKeys + name_only++, std::move(n))->second;
    }
    node->name = r.entry->name;
    node->parentInode = r.folder->inode;
    node->linked = kLinked;
    node->deletedName = true;
    node->journalInode = true;
    r.folder->children.push_back(node);
  }
  if (!remembered.empty())
    AddLogLine(engine.Run.Output, "Deleted names",
               fmt::format("{}: {}: {} deleted names take the inode the journal saw them leave with ({} of them a "
                           "file or folder still on the volume)",
                           engine.Volume.Device ? engine.Volume.Device->DisplayName : "",
                           engine.Volume.Partition ? engine.Volume.Partition->Name : "", remembered.size(),
                           std::count_if(remembered.begin(), remembered.end(),
                                         [](const Remembered& r) { return r.node != nullptr; })),
               LogKind::Normal);
  if (by_order + by_parent > 0)
    AddLogLine(engine.Run.Output, "Deleted names",
               fmt::format("{}: {}: {} deleted names were given their inodes by the order in which they and the "
                           "folder's live entries were made, {} by the folder a removed folder names as its parent "
                           "(the low bits of their inode numbers are lost): an inference",
                           engine.Volume.Device ? engine.Volume.Device->DisplayName : "",
                           engine.Volume.Partition ? engine.Volume.Partition->Name : "", by_order, by_parent),
               LogKind::Normal);
}

}  // namespace tamsor
