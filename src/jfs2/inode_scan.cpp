#include "jfs2/inode_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "jfs2/directory.h"
#include "jfs2/extent_tree.h"
#include "jfs2/inode.h"
#include "jfs2/layout.h"

namespace tamsor {

namespace {

constexpr uint64_t kChunk = 8 << 20;

// True when the slots at `at` (an aggregate offset) are an inode extent of
// the file set that names this very place as its own.
bool IsInodeExtentHere(Bytes extent, uint64_t at, uint64_t slot, uint64_t block, ByteOrder order) {
  const size_t per_extent = kInodeMap.InodesPerExtent;
  const InodeLayout& layout = InodeLayoutFor(order);
  bool any = false;
  uint64_t base = 0;
  for (size_t i = 0; i < per_extent; ++i) {
    const Bytes s = extent.subspan(i * slot, slot);
    const uint64_t number = SlotInodeNumber(s, order);
    if (number == 0) continue;
    const ExtentDescriptor own = ReadExtentDescriptor(s, layout.OwnExtent, order);
    if (ReadInodeFileset(s, order) != kFilesetNumber || own.Address * block != at || number < i ||
        (any && number - i != base) || (number - i) % per_extent != 0)
      return false;
    base = number - i;
    any = true;
  }
  return any;
}

}  // namespace

// A block that holds a folder's page: its flag, a count its slots can hold,
// and its own extent naming this very block.
bool IsFolderPageHere(Bytes page, uint64_t at, uint64_t block, ByteOrder order) {
  const PageFlag flag = ReadPageFlag(page, order);
  if ((flag != PageFlag::Leaf && flag != PageFlag::Internal) ||
      ReadDirectoryCount(page, order) >= page.size() / kDirectory.Slot)
    return false;
  const ExtentDescriptor own = ReadExtentDescriptor(page, kDirectory.OwnExtent, order);
  return own.Length != 0 && own.Address * block == at;
}

size_t ScanForFreedInodeExtents(JfsEngine& engine, DeviceAccess& access, const std::vector<Extent>& listed,
                                std::vector<FoundFolderPage>& folder_pages) {
  const uint64_t block = engine.Volume.Geometry.BlockSize, slot = engine.Volume.Geometry.InodeSlotSize;
  const uint64_t extent_bytes = slot * kInodeMap.InodesPerExtent;
  if (block == 0 || slot == 0 || kChunk % extent_bytes != 0) return 0;
  const ByteOrder order = engine.Volume.Geometry.Order;
  // The extents the map lists, as sorted byte ranges, are read already.
  std::vector<std::pair<uint64_t, uint64_t>> known;
  for (const Extent& e : listed) {
    uint64_t from, bytes;
    if (!__builtin_mul_overflow(e.Address, block, &from) && !__builtin_mul_overflow(e.Length, block, &bytes))
      known.emplace_back(from, from + bytes);
  }
  std::sort(known.begin(), known.end());
  auto is_known = [&](uint64_t at) {
    auto it = std::upper_bound(known.begin(), known.end(), std::make_pair(at, UINT64_MAX));
    return it != known.begin() && std::prev(it)->second > at;
  };

  const uint64_t readable = ReadableBytes(engine);
  std::vector<uint8_t> buffer(kChunk);
  size_t extents = 0, inodes = 0;
  for (uint64_t offset = 0; offset < readable && readable != UINT64_MAX; offset += kChunk) {
    if (engine.Run.Cancel.Cancelled()) break;
    const auto length = static_cast<uint32_t>(std::min(kChunk, readable - offset));
    if (length < extent_bytes || !ReadAggregate(engine, access, offset, buffer.data(), length)) continue;
    for (uint64_t at = 0; at + block <= length; at += block)
      if (const Bytes page(buffer.data() + at, block); IsFolderPageHere(page, offset + at, block, order))
        folder_pages.push_back({offset + at, ReadPageFlag(page, order) == PageFlag::Internal});
    for (uint64_t at = 0; at + extent_bytes <= length; at += extent_bytes) {
      const uint64_t place = offset + at;
      const Bytes extent(buffer.data() + at, extent_bytes);
      if (is_known(place) || !IsInodeExtentHere(extent, place, slot, block, order)) continue;
      ++extents;
      for (uint64_t i = 0; i < kInodeMap.InodesPerExtent; ++i) {
        const Bytes s = extent.subspan(i * slot, slot);
        const uint32_t number = SlotInodeNumber(s, order);
        if (number == 0) continue;
        if (const auto it = engine.Nodes.lower_bound(number); it != engine.Nodes.end() && it->first == number)
          continue;  // a listed inode of that number stands already
        FileNode node;
        if (!ParseInode(engine, place + i * slot, s, node)) continue;
        node.unlinked = true;
        engine.Nodes.emplace(number, std::move(node));
        ++inodes;
      }
    }
  }
  if (extents > 0)
    AddLogLine(engine.Run.Output, "Inode scan",
               fmt::format("{}: {}: {} inode extents that the inode map no longer lists, holding {} inodes",
                           engine.Volume.Device->DisplayName, engine.Volume.Partition->Name, extents, inodes),
               LogKind::Normal);
  return extents;
}

void PlaceEntriesOfFoundPages(JfsEngine& engine, DeviceAccess& access,
                              const std::vector<FoundFolderPage>& folder_pages) {
  if (folder_pages.empty()) return;
  const uint64_t block = engine.Volume.Geometry.BlockSize;
  const ByteOrder order = engine.Volume.Geometry.Order;
  // A removed folder's root, laid anew when its last entry went, still holds
  // the router entries that named its pages: only their first byte was
  // written, and the page's address lies past it. A page that exactly one
  // such root names is that folder's.
  std::unordered_map<uint64_t, FileNode*> owner;
  std::unordered_set<uint64_t> pages_found, claimed_twice;
  for (const FoundFolderPage& p : folder_pages) pages_found.insert(p.offset / block);
  std::vector<uint8_t> root(kInode.RootBytes);
  for (auto& [key, node] : engine.Nodes) {
    if (node.kind != kDirectoryNode || !node.unlinked || node.form != kInline || node.extents.empty()) continue;
    std::fill(root.begin(), root.end(), 0);
    ReadNodeData(engine, access, 0, root.data(), root.size(), node);
    if (ReadDirectoryCount(root, order) != 0) continue;
    for (size_t slot = 1; slot <= kDirectory.RootSlots; ++slot) {
      const uint64_t page = ReadExtentDescriptor(Bytes(root).subspan(kDirectory.Slot * slot), 0, order).Address;
      if (!pages_found.count(page)) continue;
      if (!owner.emplace(page, &node).second && owner[page] != &node) claimed_twice.insert(page);
    }
  }
  for (const uint64_t page : claimed_twice) owner.erase(page);
  // An internal page passes its folder on to the pages it names, level by
  // level; a tree is never deeper than a handful of levels. Each internal
  // page is read once, for the found pages its slots name: a slot's bytes
  // are taken for a page's address only when they name exactly such a page.
  std::vector<uint8_t> page(block);
  std::vector<std::pair<uint64_t, std::vector<uint64_t>>> names_pages;  // internal page -> pages it names
  for (const FoundFolderPage& p : folder_pages) {
    if (!p.internal || !ReadAggregate(engine, access, p.offset, page.data(), static_cast<uint32_t>(block))) continue;
    std::vector<uint64_t> children;
    // Every slot: the router of a leaf that emptied and went was freed
    // like any entry, its first two bytes written and its address kept.
    for (size_t at = kDirectory.Slot; at + kDirectory.Slot <= page.size(); at += kDirectory.Slot) {
      const uint64_t child = ReadExtentDescriptor(Bytes(page).subspan(at), 0, order).Address;
      if (pages_found.count(child) && !claimed_twice.count(child)) children.push_back(child);
    }
    if (!children.empty()) names_pages.emplace_back(p.offset / block, std::move(children));
  }
  for (int level = 0; level < 8; ++level) {
    bool more = false;
    for (const auto& [internal, children] : names_pages) {
      const auto above = owner.find(internal);
      if (above == owner.end()) continue;
      for (const uint64_t child : children) more = owner.emplace(child, above->second).second || more;
    }
    if (!more) break;
  }

  const InodeIndex inodes(engine.Nodes);
  uint64_t pages = 0, named = 0, at_home = 0;
  for (const FoundFolderPage& p : folder_pages) {
    if (engine.Run.Cancel.Cancelled()) break;
    if (p.internal) continue;
    const uint64_t at = p.offset;
    if (!ReadAggregate(engine, access, at, page.data(), static_cast<uint32_t>(block))) continue;
    const auto home = owner.find(at / block);
    FileNode made_up;
    made_up.kind = kDirectoryNode;
    made_up.name = fmt::format("#Page{}", at / block);
    made_up.deletedName = true;
    FileNode& folder = home != owner.end() ? *home->second : made_up;
    const size_t before = folder.children.size();
    // Only entries whose inodes no folder placed are taken; a live folder's
    // page gives nothing.
    ParseDirectoryPage(inodes, false, page, order, folder);
    if (folder.children.size() == before) continue;
    for (size_t i = before; i < folder.children.size(); ++i) folder.children[i]->deletedName = true;
    if (home != owner.end()) {
      // The page gives the file of a name its folder's freed slots gave
      // alone: that name alone goes.
      std::unordered_set<std::string> given;
      for (size_t i = before; i < folder.children.size(); ++i) given.insert(folder.children[i]->name);
      std::erase_if(folder.children,
                    [&](const FileNode* c) { return c->nameOnly && given.count(c->name); });
    }
    ++pages;
    named += folder.children.size() - before;
    if (home != owner.end()) at_home += folder.children.size() - before;
    else engine.Nodes.emplace((uint64_t{1} << 33) + at / block, std::move(made_up));
  }
  if (pages > 0)
    AddLogLine(engine.Run.Output, "Inode scan",
               fmt::format("{}: {}: {} folder pages that no folder lists give {} removed inodes their names, {} of "
                           "them in the removed folder whose root still names the page",
                           engine.Volume.Device->DisplayName, engine.Volume.Partition->Name, pages, named, at_home),
               LogKind::Normal);
}

}  // namespace tamsor
