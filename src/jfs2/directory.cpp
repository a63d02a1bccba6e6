#include "jfs2/directory.h"

#include <fmt/format.h>

#include <bitset>
#include <cstring>

#include "core/text.h"
#include "jfs2/extent_tree.h"
#include "jfs2/freed_slots.h"
#include "jfs2/layout.h"
#include "storage/read_ahead.h"

namespace tamsor {

namespace {

constexpr size_t kSlot = kDirectory.Slot;
// Directory pages read ahead per window of directories.
constexpr uint64_t kWindowPages = 1024;
// 255 bytes of name, or 255 UTF-16 code units.
constexpr size_t kMaxNameBytes = 510;


// The name bytes of an entry (`length` of them): the first ones in the
// entry's own slot, the rest from the chain of continuation slots. Each step
// adds at least one byte, so a chain that loops still ends with the name; a
// slot past the buffer cuts it. `entry` is a whole slot inside b. `fault`
// says why the chain is damaged (it runs past the buffer or loops), else "".
std::string_view EntryName(Bytes b, size_t entry, size_t length, ByteOrder order, char (&out)[kMaxNameBytes],
                           std::string& fault) {
  const DirectoryEntryLayout& layout = DirectoryEntryLayoutFor(order);
  size_t have = std::min(length, layout.NameBytes);
  std::memcpy(out, b.data() + entry + layout.Name, have);
  size_t next = ReadEntryNext(b.subspan(entry), order);
  std::bitset<256> visited;  // slot numbers are one byte
  visited.set(entry / kSlot);
  while (have < length) {
    const size_t slot = next * kSlot;
    if (!InBounds(b, slot, kSlot)) {
      fault = fmt::format("a name of {} bytes runs on at slot {}, outside the page", length, next);
      break;
    }
    if (visited.test(next) && fault.empty()) fault = fmt::format("the continuation slots of a name loop at slot {}", next);
    visited.set(next);
    const size_t take = std::min(length - have, kContinuationSlot.NameBytes);
    std::memcpy(out + have, b.data() + slot + kContinuationSlot.Name, take);
    have += take;
    next = ReadContinuationNext(b.subspan(slot), order);
  }
  return {out, have};
}

// Every further name of a file named more than once gets a node of its own
// in that folder, so that the tree lists the file under each of its names.
// A crafted volume may name one inode from every slot of every folder page:
// no more names are placed than there are inodes, the rest said in a line.
void PlaceOtherNames(JfsEngine& engine) {
  std::unordered_set<const FileNode*> first_place;
  uint64_t left = engine.Nodes.size(), dropped = 0;
  for (const LinkPlace& place : engine.Links) {
    if (first_place.insert(place.node).second) continue;  // the node itself stands there
    if (left == 0) {
      ++dropped;
      continue;
    }
    --left;
    FileNode named = *place.node;
    named.name = place.name;
    named.parentInode = place.directory->inode;
    named.otherName = true;
    named.children.clear();
    place.directory->children.push_back(&engine.Nodes.emplace(place.node->inode, std::move(named))->second);
  }
  if (dropped > 0)
    AddLogLine(engine.Run.Output, "error",
               fmt::format("{}: {} further names of files named more than once are not listed: the volume names "
                           "its files more often than it has inodes",
                           engine.Volume.Device ? engine.Volume.Device->DisplayName : "", dropped),
               LogKind::Error);
}

}  // namespace

std::string DecodeEntryName(std::string_view name, ByteOrder order) {
  if (NameUnitBytes(order) == 2)
    return Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(name.data()), name.size() / 2);
  return DecodeAnsiText(name);
}

std::string ReadEntryName(Bytes b, size_t entry, ByteOrder order, std::string& fault) {
  if (!InBounds(b, entry, kSlot)) return "";
  const size_t length = ReadEntryNameLength(b.subspan(entry), order) * NameUnitBytes(order);
  char raw[kMaxNameBytes];
  return DecodeEntryName(EntryName(b, entry, std::min(length, kMaxNameBytes), order, raw, fault), order);
}

std::string ParseDirectoryPage(const InodeIndex& inodes, bool is_root, Bytes b, ByteOrder order, FileNode& directory,
                               LinkGatherer* links) {
  const size_t n = ReadDirectoryCount(b, order);
  const size_t index = is_root ? kDirectory.RootIndex : kSlot * ReadDirectoryIndexSlot(b, order);
  const size_t slots = is_root ? kDirectory.RootSlots + 1 : b.size() / kSlot;
  if (n > (is_root ? kDirectory.RootSlots : slots))
    return fmt::format("its header counts {} entries in {} slots", n, slots - 1);
  // The first fault of the page and how many of its entries have one: the
  // page is said once, however much of it is damaged.
  std::string first;
  size_t faults = 0;
  auto fault = [&](std::string why) {
    if (faults++ == 0) first = std::move(why);
  };
  if (!InBounds(b, index, n)) fault(fmt::format("its sorted index of {} entries at byte {} runs past the page", n, index));
  for (size_t i = 0; i < n; ++i) {
    if (!InBounds(b, index + i, 1)) continue;
    const size_t slot = b[index + i];
    const size_t at = kSlot * slot;
    if (slot == 0 || !InBounds(b, at, kSlot)) {
      fault(fmt::format("its sorted index names slot {}, {}", slot, slot == 0 ? "the header" : "outside the page"));
      continue;
    }
    const Bytes entry = b.subspan(at, kSlot);
    const uint64_t number = ReadEntryInode(entry, order);
    const size_t length = ReadEntryNameLength(entry, order) * NameUnitBytes(order);
    if (length == 0 || length >= b.size()) {
      fault(fmt::format("the entry in slot {} has a name of {} bytes", slot, length));
      continue;
    }
    if (ReadEntryNext(entry, order) == 0 || number == 0 || number == 1) continue;
    char raw[kMaxNameBytes];
    std::string chain;
    const std::string_view bytes = EntryName(b, at, length, order, raw, chain);
    if (!chain.empty()) fault(std::move(chain));
    if (bytes.empty()) continue;
    const std::string name = DecodeEntryName(bytes, order);
    FileNode* node = inodes.Find(number);
    if (node == nullptr) continue;
    if (links != nullptr && node->linked == kLinked && node->kind != kDirectoryNode) {
      // Named again: the place it has so far (its folder and name until
      // now) once, then this one.
      FileNode* first_folder = inodes.Find(node->parentInode);
      if (first_folder != nullptr && links->named.insert(node).second)
        links->places.push_back({first_folder, node, node->name});
      links->places.push_back({&directory, node, name});
    }
    // A node named again (a hard link) keeps the name and parent of the
    // folder it stands in: a later entry's name under the first folder would
    // show a path that never existed.
    if (node->linked != kLinked) {
      node->name = name;
      node->parentInode = directory.inode;
      node->linked = kLinked;
      directory.children.push_back(node);
    }
  }
  if (faults > 1) first += fmt::format(" ({} faults in all)", faults);
  return first;
}

bool ReadDirectories(JfsEngine& engine, DeviceAccess& access) {
  if (engine.Nodes.empty()) return true;
  const InodeIndex inodes(engine.Nodes);
  // Only directories have entries. The cancel flag is looked at after each
  // node, and between the pages of a paged directory; when it is already
  // set, only the map's first node is read.
  if (engine.Run.Cancel.Cancelled() && engine.Nodes.begin()->second.kind != kDirectoryNode) return false;
  std::vector<uint8_t> buffer;
  LinkGatherer links{engine.Links, {}};
  // Every directory page is a block of its own, so all directories together
  // have no more pages than the device holds blocks of the partition.
  // Directories that name the same pages again and again (a crafted volume:
  // thousands of them, each over all its blocks) would be read in time that
  // grows with their square; they are read only that far.
  const uint64_t block = engine.Volume.Geometry.BlockSize;
  uint64_t pages_left = block == 0 ? UINT64_MAX : ReadableBytes(engine) / block;

  // The directories go in windows of about kWindowPages pages: while one
  // window is walked, a helper reads the pages of the next as one plan per
  // tree level. It reads no more pages in all than the walks may take.
  const std::vector<FileNode*>& directories = inodes.Directories();
  std::vector<size_t> window_starts{0};
  for (size_t i = 0, pages = 0; i < directories.size(); ++i) {
    const uint64_t named = FirstLevelPages(*directories[i]);
    if (pages > 0 && pages + named > kWindowPages) {
      window_starts.push_back(i);
      pages = 0;
    }
    pages += std::min<uint64_t>(named, kWindowPages);
  }
  window_starts.push_back(directories.size());
  JfsEngine prefetcher;
  ShareReading(prefetcher, engine);
  uint64_t prefetch_left = pages_left;
  std::vector<PageCache> caches(2);
  const size_t windows = window_starts.size() - 1;
  ReadAhead ahead(windows, [&](ReadChunk& c) {
    const std::span<FileNode* const> window(directories.data() + window_starts[c.index],
                                            window_starts[c.index + 1] - window_starts[c.index]);
    PageCache& cache = caches[c.index % 2];
    cache = ReadDirectoryPages(prefetcher, access, window, std::min<uint64_t>(prefetch_left, 2 * kWindowPages));
    prefetch_left -= std::min<uint64_t>(prefetch_left, cache.at.size());
    c.ok = true;
  });

  const std::string& device = engine.Volume.Device->DisplayName;
  const std::string& partition = engine.Volume.Partition->Name;
  // Each folder's freed entries, with the index of its live entries where the
  // volume numbers them, to be placed once every live entry is.
  const ByteOrder order = engine.Volume.Geometry.Order;
  const bool indexed = DirectoryEntryLayoutFor(order).Index.Width > 0;
  std::vector<FolderFreedEntries> freed;
  FolderFreedEntries current;
  size_t passed_over = 0;
  auto gather_freed = [&](Bytes bytes, bool is_root) {
    AddFreedEntries(bytes, is_root, order, passed_over, current.freed);
    if (indexed) AddLiveEntryIndexes(bytes, is_root, order, current.live);
  };
  auto finish = [&] {
    PlaceOtherNames(engine);
    PlaceFreedEntries(engine, inodes, freed);
    if (passed_over > 0)
      AddLogLine(engine.Run.Output, "Deleted names",
                 fmt::format("{}: {}: {} runs of freed directory slots do not read as removed entries and are passed "
                             "over",
                             device, partition, passed_over),
                 LogKind::Warning);
  };
  while (ReadChunk* c = ahead.Next()) {
    const PageCache& cache = caches[c->index % 2];
    for (size_t i = window_starts[c->index]; i < window_starts[c->index + 1]; ++i) {
      FileNode& node = *directories[i];
      // The buffers are kept from folder to folder: most have no freed entry.
      current.folder = &node;
      current.freed.clear();
      current.live.clear();
      if (node.form == kInline && !node.extents.empty()) {
        buffer.assign(node.extents.front().Length, 0);
        ReadNodeData(engine, access, 0, buffer.data(), buffer.size(), node);
        gather_freed(buffer, true);
        const std::string fault = ParseDirectoryPage(inodes, true, buffer, engine.Volume.Geometry.Order, node, &links);
        if (!fault.empty())
          AddLogLine(engine.Run.Output, "error",
                     fmt::format("{}: {}: directory inode {}: the entries in its inode are damaged: {}", device,
                                 partition, node.inode, fault),
                     LogKind::Error);
      } else if (node.form == kTreePages) {
        ForEachDirectoryLeaf(
            engine, access, node,
            [&](Bytes page, uint64_t offset) {
              gather_freed(page, false);
              const std::string fault =
                  ParseDirectoryPage(inodes, false, page, engine.Volume.Geometry.Order, node, &links);
              if (!fault.empty())
                AddLogLine(engine.Run.Output, "error",
                           fmt::format("{}: {}: directory inode {}: its page at byte {} is damaged: {}", device,
                                       partition, node.inode, engine.Volume.Partition->Start + offset, fault),
                           LogKind::Error);
              return !engine.Run.Cancel.Cancelled();
            },
            &pages_left, &cache);
      }
      if (!current.freed.empty()) freed.push_back(current);
      if (engine.Run.Cancel.Cancelled()) {
        finish();
        return false;
      }
    }
  }
  finish();
  return true;
}

}  // namespace tamsor
