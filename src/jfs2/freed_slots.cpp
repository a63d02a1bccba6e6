#include "jfs2/freed_slots.h"

#include <fmt/format.h>

#include <algorithm>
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

// Which bits of an entry's inode number survive its removal: all but those
// in the field's first two bytes, in the volume's byte order.
uint64_t SurvivingBits(FieldPlace field, ByteOrder order) {
  const size_t bits = 8 * field.Width;
  uint64_t mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  mask &= order == ByteOrder::Big ? ~(uint64_t{0xFFFF} << (bits - 16)) : ~uint64_t{0xFFFF};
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

}  // namespace

std::vector<FreedEntry> ReadFreedEntries(Bytes b, bool is_root, ByteOrder order, size_t& skipped) {
  std::vector<FreedEntry> out;
  const size_t slots = SlotCount(b, is_root);
  // The list in order, each slot once: one that loops or leaves the page
  // ends there.
  std::vector<uint8_t> chain;
  std::bitset<128> seen;
  for (auto next = static_cast<int8_t>(ReadDirectoryFreeList(b, order));
       next > 0 && static_cast<size_t>(next) < slots && !seen.test(static_cast<size_t>(next));
       next = static_cast<int8_t>(ReadFreeSlotNext(b.subspan(kSlot * static_cast<size_t>(next), kSlot), order))) {
    seen.set(static_cast<size_t>(next));
    chain.push_back(static_cast<uint8_t>(next));
  }
  const DirectoryEntryLayout& layout = DirectoryEntryLayoutFor(order);
  const size_t unit = NameUnitBytes(order);
  for (size_t i = 0; i < chain.size();) {
    const Bytes head = b.subspan(kSlot * chain[i], kSlot);
    const size_t length = ReadEntryNameLength(head, order) * unit;
    if (length == 0) {  // a slot never used, or one we cannot read as a head
      ++i;
      continue;
    }
    const size_t more = length > layout.NameBytes
                            ? (length - layout.NameBytes + kContinuationSlot.NameBytes - 1) / kContinuationSlot.NameBytes
                            : 0;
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
    FreedEntry e;
    e.name = DecodeEntryName(raw, order);
    e.index = ReadEntryIndex(head, order);
    e.numberMask = SurvivingBits(layout.Inode, order);
    e.numberBits = ReadEntryInode(head, order) & e.numberMask;
    out.push_back(std::move(e));
    i += 1 + more;
  }
  return out;
}

std::vector<std::pair<uint32_t, uint64_t>> LiveEntryIndexes(Bytes b, bool is_root, ByteOrder order) {
  std::vector<std::pair<uint32_t, uint64_t>> out;
  const size_t n = ReadDirectoryCount(b, order);
  const size_t index = is_root ? kDirectory.RootIndex : kSlot * ReadDirectoryIndexSlot(b, order);
  if (n >= SlotCount(b, is_root)) return out;
  for (size_t i = 0; i < n; ++i) {
    if (!InBounds(b, index + i, 1)) break;
    const size_t at = kSlot * size_t{b[index + i]};
    if (at == 0 || !InBounds(b, at, kSlot)) continue;
    const Bytes entry = b.subspan(at, kSlot);
    out.emplace_back(ReadEntryIndex(entry, order), ReadEntryInode(entry, order));
  }
  return out;
}

namespace {

// When a node was made, in nanoseconds: entries of one folder are numbered
// in the order they were made, and so were their inodes.
uint64_t Made(const FileNode& n) { return uint64_t{n.createTime} * 1000000000 + n.createNanoseconds; }

// Keys above every inode number: names whose inode is not known.
constexpr uint64_t kNameOnlyKeys = uint64_t{1} << 32;

}  // namespace

void PlaceFreedEntries(JfsEngine& engine, const InodeIndex& inodes, std::vector<FolderFreedEntries>& folders) {
  // Nodes no live entry names, by the bits a freed entry keeps of them, in
  // the order they were made.
  std::unordered_map<uint64_t, std::vector<FileNode*>> unnamed;
  for (auto& [key, node] : engine.Nodes)
    if (key > kRootKey && key < kNameOnlyKeys && node.linked != kLinked && !node.otherName && node.unlinked)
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
      if (e.numberMask == 0xFFFFFFFF) {
        Gap gap{f.folder, {&e}, {}, true};
        if (FileNode* n = inodes.Find(e.numberBits); n != nullptr && n->linked != kLinked && !n->otherName)
          gap.candidates.push_back(n);
        gaps.push_back(std::move(gap));
        continue;
      }
      // Entries without an index share no gap.
      const uint32_t next = e.index == 0 ? 0 : (live.upper_bound(e.index) == live.end() ? UINT32_MAX : live.upper_bound(e.index)->first);
      Gap& gap = by_gap[{next, e.index == 0 ? gaps.size() + by_gap.size() : e.numberBits}];
      gap.folder = f.folder;
      gap.entries.push_back(&e);
    }
    for (auto& [key, gap] : by_gap) {
      const FreedEntry& first = *gap.entries.front();
      const auto group = unnamed.find(first.numberBits & 0xFFFF0000);
      if (group == unnamed.end()) continue;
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
  uint64_t name_only = 0, by_order = 0;
  for (const Gap& gap : gaps) {
    bool take = gap.candidates.size() == gap.entries.size();
    for (const FileNode* n : gap.candidates)
      take = take && (gap.tight ? claimed_by_tight[n] : claimed_by[n]) == 1 && n->linked != kLinked;
    for (size_t i = 0; i < gap.entries.size(); ++i) {
      const FreedEntry& e = *gap.entries[i];
      FileNode* taken = take ? gap.candidates[i] : nullptr;
      if (taken == nullptr) {
        FileNode n;
        n.kind = kFileNode;
        n.inode = e.numberMask == 0xFFFFFFFF ? static_cast<uint32_t>(e.numberBits) : 0;
        n.nameOnly = true;
        taken = &engine.Nodes.emplace(kNameOnlyKeys + name_only++, std::move(n))->second;
      } else if (e.numberMask != 0xFFFFFFFF) {
        ++by_order;
      }
      taken->name = e.name;
      taken->parentInode = gap.folder->inode;
      taken->linked = kLinked;
      taken->deletedName = true;
      gap.folder->children.push_back(taken);
    }
  }
  if (by_order > 0)
    AddLogLine(engine.Output, "Deleted names",
               fmt::format("{}: {}: {} deleted names were given their inodes by the order in which they and the "
                           "folder's live entries were made (the low bits of their inode numbers are lost): an inference",
                           engine.Device ? engine.Device->DisplayName : "",
                           engine.Partition ? engine.Partition->Name : "", by_order),
               LogKind::Normal);
}

}  // namespace tamsor
