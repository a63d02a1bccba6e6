#include "jfs2/inode_map.h"

#include <algorithm>

#include "jfs2/extent_tree.h"
#include "jfs2/inode.h"
#include "jfs2/layout.h"

namespace tamsor {

namespace {

constexpr uint64_t kMapPage = kInodeMap.PageBytes;

// Every descriptor of an allocation page's inode extent table. A freed
// extent leaves an all-zero descriptor while later ones still hold live
// inodes, so the zeros are skipped rather than taken as the end.
void AppendInodeExtents(Bytes page, ByteOrder order, std::vector<Extent>& out) {
  for (size_t i = 0; i < kInodeMap.ExtentsPerPage; ++i) {
    const ExtentDescriptor d = ReadInodeExtent(page, i, order);
    if (d.Address != 0 || d.Length != 0) out.push_back({0, d.Address, d.Length});
  }
}

// The most allocation pages a fileset map can have: each describes 128
// inode extents of 32 inodes of at least 512 bytes, and inode extents do not
// overlap, so all of them fit in the part of the partition the device holds.
uint64_t MaxAllocationPages(const JfsEngine& engine) {
  return ReadableBytes(engine) / (kInodeMap.ExtentsPerPage * kInodeMap.InodesPerExtent * kInode.SmallestSlot) + 1;
}

// The map inode's data as plain data extents, so that each page is read
// without walking its tree again, and the number of bytes they cover. A
// tree is followed no further than the control page and the most
// allocation pages the partition has room for.
FileNode AsDataExtents(JfsEngine& engine, DeviceAccess& access, const FileNode& map, uint64_t& covered) {
  FileNode flat = map;
  if (map.kind == kFileNode && map.form == kTreePages) {
    const uint64_t bs = engine.Volume.Geometry.BlockSize;
    const uint64_t max_blocks = ((MaxAllocationPages(engine) + 1) * kMapPage + bs - 1) / bs;
    const std::vector<Extent> data = CollectTreeExtents(engine, access, map, max_blocks);
    flat.extents.assign(data.begin(), data.end());
    flat.form = kDataExtents;
  }
  covered = 0;
  if (flat.form == kInline) {
    covered = flat.extents.empty() ? 0 : flat.extents.front().Length;
  } else {
    for (const Extent& e : flat.extents) {
      uint64_t end;
      if (!__builtin_mul_overflow(e.FileOffset + e.Length, uint64_t{engine.Volume.Geometry.BlockSize}, &end))
        covered = std::max(covered, end);
    }
  }
  return flat;
}

}  // namespace

void ReadAggregateInodeMap(JfsEngine& engine, DeviceAccess& access) {
  const Jfs2Geometry& g = engine.Volume.Geometry;
  if (!g.AggregateInodeTable) return;
  const uint64_t table = *g.AggregateInodeTable, slot = g.InodeSlotSize;
  const uint64_t map_slot = kAggregateInodes.InodeMapSlot;
  std::vector<uint8_t> slots((map_slot + 1) * slot, 0);
  if (!ReadAggregate(engine, access, table, slots.data(), static_cast<uint32_t>(slots.size()))) return;
  FileNode map;
  if (!ParseInode(engine, table + map_slot * slot, Bytes(slots).subspan(map_slot * slot), map)) return;
  std::vector<uint8_t> page(kMapPage, 0);
  ReadNodeData(engine, access, kMapPage, page.data(), page.size(), map);
  AppendInodeExtents(page, g.Order, engine.Volume.AggregateInodeExtents);
}

bool FindFilesetInodeMap(JfsEngine& engine, DeviceAccess& access, FileNode& map) {
  const uint64_t bs = engine.Volume.Geometry.BlockSize;
  const uint64_t in_table = kAggregateInodes.FilesetInodeMap;
  uint64_t sum = 0, position = 0;
  bool found = false;
  for (const Extent& e : engine.Volume.AggregateInodeExtents) {
    const uint64_t bytes = e.Length * bs;  // at most 2^24 blocks of at most 64 KiB
    if (sum + bytes > in_table) {
      found = !__builtin_mul_overflow(e.Address, bs, &position);
      position += in_table - sum;
      break;
    }
    sum += bytes;
  }
  engine.Volume.AggregateInodeExtents.clear();
  if (!found) return false;

  std::vector<uint8_t> slot(engine.Volume.Geometry.InodeSlotSize, 0);
  if (!ReadAggregate(engine, access, position, slot.data(), static_cast<uint32_t>(slot.size()))) return false;
  // The map is a regular file; one typed as a directory is no map.
  return ParseInode(engine, position, slot, map) && map.kind == kFileNode;
}

std::optional<FilesetInodeCounts> ReadFilesetInodeCounts(JfsEngine& engine, DeviceAccess& access) {
  FileNode map;
  if (!FindFilesetInodeMap(engine, access, map)) return std::nullopt;
  std::vector<uint8_t> control(kMapPage, 0);
  if (!ReadNodeData(engine, access, 0, control.data(), control.size(), map)) return std::nullopt;
  const ByteOrder order = engine.Volume.Geometry.Order;
  FilesetInodeCounts counts{ReadField(control, kInodeMap.ControlInodes, order),
                            ReadField(control, kInodeMap.ControlFreeInodes, order)};
  if (counts.free > counts.inodes) return std::nullopt;  // not a control page
  return counts;
}

void ReadFilesetInodeMap(JfsEngine& engine, DeviceAccess& access) {
  FileNode map;
  if (!FindFilesetInodeMap(engine, access, map)) return;

  // The inode's size says how many allocation pages follow the control
  // page; pages past what its extents cover would only read as zeros. A map
  // claiming more pages than the partition has room for (an extent 2^40
  // blocks into the file makes 2^36) is damaged, and is read no further.
  uint64_t covered;
  const FileNode flat = AsDataExtents(engine, access, map, covered);
  const uint64_t claimed = map.size > kMapPage ? (map.size - kMapPage + kMapPage - 1) / kMapPage : 0;
  const uint64_t readable = covered > kMapPage ? (covered - kMapPage + kMapPage - 1) / kMapPage : 0;
  const uint64_t groups = std::min({claimed, readable, MaxAllocationPages(engine)});
  ReadNodeDataInPieces(engine, access, flat, kMapPage, kMapPage, groups,
                       [&](Bytes page) {
                         AppendInodeExtents(page, engine.Volume.Geometry.Order, engine.Volume.FilesetInodeExtents);
                       });
}

}  // namespace tamsor
