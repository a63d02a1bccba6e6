#include "jfs2/inode.h"

namespace tamsor {

namespace {

// Inode fields, big-endian, as offsets from the start of the slot.
constexpr size_t kInodeNumber = 0;
constexpr size_t kSize = 32;
constexpr size_t kModeTypeByte = 62;  // the type is the high nibble
constexpr size_t kChangeTimeLow = 84;
constexpr size_t kModifyTimeLow = 100;
constexpr size_t kRootArea = 224;
constexpr size_t kRootFlag = 240;
constexpr size_t kDirIndexCount = 241;
constexpr size_t kFileNextIndex = 243;  // low byte of the 16-bit next index
constexpr size_t kDirSortedIndex = 248;
constexpr size_t kInlineFileData = 256;
constexpr size_t kInlineDirLength = 288;
constexpr size_t kInlineFileLength = 256;
constexpr size_t kFirstFileEntry = 2;
constexpr size_t kEndFileEntry = 18;  // entries from 18 on would end beyond the inode

constexpr uint8_t kRootHoldsEntries = 0x83;
constexpr uint8_t kRootPointsToPages = 0x85;
constexpr uint8_t kRootInlineData = 0x40;

}  // namespace

Extent ReadExtentEntry(Bytes b, size_t at) {
  return {(uint64_t{u8(b, at + 3)} << 32) | be32(b, at + 4), (uint64_t{u8(b, at + 11)} << 32) | be32(b, at + 12),
          be24(b, at + 8)};
}

bool ParseInode(JfsEngine& engine, uint64_t position, Bytes slot, FileNode& node) {
  node.size = be64(slot, kSize);
  node.changeTime = be32(slot, kChangeTimeLow);
  node.modifyTime = be32(slot, kModifyTimeLow);
  node.inode = static_cast<uint32_t>(be64(slot, kInodeNumber));
  if (node.inode == 0) return false;

  const uint8_t type = u8(slot, kModeTypeByte) >> 4;
  const uint8_t flag = u8(slot, kRootFlag);
  node.extents.clear();
  bool known = false;
  if (type == 4) {
    node.kind = kDirectoryNode;
    if (flag == kRootHoldsEntries) {
      node.form = kInline;
      node.extents.push_back({0, position + kRootArea, kInlineDirLength});
      known = true;
    } else if (flag == kRootPointsToPages) {
      node.form = kTreePages;
      const size_t n = u8(slot, kDirIndexCount);
      for (size_t i = 0; i < n; ++i) {
        const uint8_t s = u8(slot, kDirSortedIndex + i);
        if (s < 1 || s > 8) continue;
        const ExtentDescriptor d = ReadExtentDescriptor(slot, kRootArea + 32 * s);
        if (d.Address != 0 && d.Length != 0) node.extents.push_back({0, d.Address, d.Length});
      }
      known = true;
    }
  } else if (type == 8) {
    node.kind = kFileNode;
    if (flag == kRootHoldsEntries || flag == kRootPointsToPages) {
      node.form = flag == kRootHoldsEntries ? kDataExtents : kTreePages;
      const size_t end = std::min<size_t>(u8(slot, kFileNextIndex), kEndFileEntry);
      for (size_t i = kFirstFileEntry; i < end; ++i) {
        const Extent e = ReadExtentEntry(slot, kRootArea + 16 * i);
        if (e.Address != 0 && e.Length != 0) node.extents.push_back(e);
      }
      known = true;
    } else if (flag == kRootInlineData) {
      node.form = kInline;
      node.extents.push_back({0, position + kInlineFileData, kInlineFileLength});
      known = true;
    }
  }
  if (!known) {
    AddLogLineCount(engine.Output, "error", LogKind::Error, position);
    return false;
  }
  return true;
}

}  // namespace tamsor
