#include "jfs2/inode_scan.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/job_flags.h"
#include "jfs2/directory.h"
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

// A block that holds a folder's leaf page: its flag, a count its slots can
// hold, and its own extent naming this very block.
bool IsLeafPageHere(Bytes page, uint64_t at, uint64_t block, ByteOrder order) {
  if (ReadPageFlag(page, order) != PageFlag::Leaf || ReadDirectoryCount(page, order) >= page.size() / kDirectory.Slot)
    return false;
  const ExtentDescriptor own = ReadExtentDescriptor(page, kDirectory.OwnExtent, order);
  return own.Length != 0 && own.Address * block == at;
}

size_t ScanForFreedInodeExtents(JfsEngine& engine, DeviceAccess& access, const std::vector<Extent>& listed,
                                std::vector<uint64_t>& leaf_pages) {
  const uint64_t block = engine.Geometry.BlockSize, slot = engine.Geometry.InodeSlotSize;
  const uint64_t extent_bytes = slot * kInodeMap.InodesPerExtent;
  if (block == 0 || slot == 0 || kChunk % extent_bytes != 0) return 0;
  const ByteOrder order = engine.Geometry.Order;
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
    if (JobCancelFlag.load() != 0) break;
    const auto length = static_cast<uint32_t>(std::min(kChunk, readable - offset));
    if (length < extent_bytes || !ReadAggregate(engine, access, offset, buffer.data(), length)) continue;
    for (uint64_t at = 0; at + block <= length; at += block)
      if (IsLeafPageHere(Bytes(buffer.data() + at, block), offset + at, block, order)) leaf_pages.push_back(offset + at);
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
    AddLogLine(engine.Output, "Inode scan",
               fmt::format("{}: {}: {} inode extents that the inode map no longer lists, holding {} inodes",
                           engine.Device->DisplayName, engine.Partition->Name, extents, inodes),
               LogKind::Normal);
  return extents;
}

void PlaceEntriesOfFoundPages(JfsEngine& engine, DeviceAccess& access, const std::vector<uint64_t>& leaf_pages) {
  if (leaf_pages.empty()) return;
  const uint64_t block = engine.Geometry.BlockSize;
  const InodeIndex inodes(engine.Nodes);
  std::vector<uint8_t> page(block);
  uint64_t pages = 0, named = 0;
  for (const uint64_t at : leaf_pages) {
    if (JobCancelFlag.load() != 0) break;
    if (!ReadAggregate(engine, access, at, page.data(), static_cast<uint32_t>(block))) continue;
    FileNode folder;
    folder.kind = kDirectoryNode;
    folder.name = fmt::format("#Page{}", at / block);
    folder.deletedName = true;
    // Only entries whose inodes no folder placed are taken; a live folder's
    // page gives nothing.
    ParseDirectoryPage(inodes, false, page, engine.Geometry.Order, folder);
    if (folder.children.empty()) continue;
    for (FileNode* child : folder.children) child->deletedName = true;
    ++pages;
    named += folder.children.size();
    engine.Nodes.emplace((uint64_t{1} << 33) + at / block, std::move(folder));
  }
  if (pages > 0)
    AddLogLine(engine.Output, "Inode scan",
               fmt::format("{}: {}: {} folder pages that no folder lists give {} removed inodes their names",
                           engine.Device->DisplayName, engine.Partition->Name, pages, named),
               LogKind::Normal);
}

}  // namespace tamsor
