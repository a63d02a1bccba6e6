#include "jfs2/inode.h"

#include <algorithm>

namespace tamsor {

namespace {

// The entries of the extent tree root in an inode. Only the low byte of the
// next index counts: the root has 18 places.
void ReadRootEntries(Bytes root, ByteOrder order, FileNode& node) {
  const size_t end = std::min<size_t>(ReadNextIndex(root, order) & 0xFF, kExtentTree.RootEntries);
  for (size_t i = kExtentTree.FirstEntry; i < end; ++i) {
    const Extent e = ReadTreeEntry(root, i, order);
    if (e.Address != 0 && e.Length != 0) node.extents.push_back(e);
  }
}

}  // namespace

DeviceNumbers DecodeDeviceNumber(uint32_t number) {
  return {(number & 0xFFF00) >> 8, (number & 0xFF) | ((number >> 12) & 0xFFF00)};
}

uint32_t SlotInodeNumber(Bytes slot, ByteOrder order) { return static_cast<uint32_t>(ReadInodeNumber(slot, order)); }

bool ParseInode(JfsEngine& engine, uint64_t position, Bytes slot, FileNode& node) {
  const ByteOrder order = engine.Volume.Geometry.Order;
  node.size = ReadInodeSize(slot, order);
  node.changeTime = ReadInodeChangeTime(slot, order);
  node.modifyTime = ReadInodeModifyTime(slot, order);
  node.accessTime = ReadInodeTime(slot, &InodeLayout::AccessTime, order);
  node.createTime = ReadInodeTime(slot, &InodeLayout::CreateTime, order);
  node.accessNanoseconds = ReadInodeTime(slot, &InodeLayout::AccessNanoseconds, order);
  node.changeNanoseconds = ReadInodeTime(slot, &InodeLayout::ChangeNanoseconds, order);
  node.modifyNanoseconds = ReadInodeTime(slot, &InodeLayout::ModifyNanoseconds, order);
  node.createNanoseconds = ReadInodeTime(slot, &InodeLayout::CreateNanoseconds, order);
  node.unlinked = ReadInodeLinkCount(slot, order) == 0;
  // The volume keeps flags of its own above the 16 bits of type and permissions.
  node.mode = ReadInodeMode(slot, order) & 0xFFFF;
  node.uid = ReadInodeUid(slot, order);
  node.gid = ReadInodeGid(slot, order);
  node.inode = SlotInodeNumber(slot, order);
  if (node.inode == 0) return false;
  const InodeType type = ReadInodeType(slot, order);
  // Linux numbers every slot of an inode extent when it hands the extent out:
  // a slot never used has its number and type 0; a deleted inode keeps its
  // type and is one to recover. The fileset's own inodes are no user's files.
  if (order == kLinuxByteOrder &&
      (type == InodeType::Free ||
       (ReadInodeFileset(slot, order) == kFilesetNumber && IsLinuxInternalInode(node.inode))))
    return false;

  const Bytes root = InodeRoot(slot);
  const RootFlag flag = ReadRootFlag(slot, order);
  node.extents.clear();
  bool known = false;
  switch (type) {
    case InodeType::Directory:
      node.kind = kDirectoryNode;
      node.parentInode = ReadDirectoryParent(root, order);
      if (flag == RootFlag::HoldsEntries) {
        node.form = kInline;
        node.extents.push_back({0, position + kInode.Root, kInode.RootBytes});
        known = true;
      } else if (flag == RootFlag::PointsToPages) {
        // The sorted index names root slots 1 to 8, each the extent of a page.
        node.form = kTreePages;
        const size_t n = ReadDirectoryCount(root, order);
        for (size_t i = 0; i < n; ++i) {
          const uint8_t s = u8(root, kDirectory.RootIndex + i);
          if (s < 1 || s > kDirectory.RootSlots) continue;
          const ExtentDescriptor d = ReadExtentDescriptor(root, kDirectory.Slot * s, order);
          if (d.Address != 0 && d.Length != 0) node.extents.push_back({0, d.Address, d.Length});
        }
        known = true;
      }
      break;
    case InodeType::Regular:
      node.kind = kFileNode;
      if (flag == RootFlag::HoldsEntries || flag == RootFlag::PointsToPages) {
        node.form = flag == RootFlag::HoldsEntries ? kDataExtents : kTreePages;
        ReadRootEntries(root, order, node);
        known = true;
      } else if (flag == RootFlag::InlineData) {
        node.form = kInline;
        node.extents.push_back({0, position + kInode.InlineData, kInode.InlineDataBytes});
        known = true;
      }
      break;
    case InodeType::SymbolicLink:
      if (order != kLinuxByteOrder) break;
      // The link's target is its data: in the inode when shorter than its
      // 256 bytes there, else in data extents.
      node.kind = kSymlinkNode;
      if (node.size < kLinuxInode.InlineDataBytes) {
        node.form = kInline;
        node.extents.push_back({0, position + kLinuxInode.InlineData, kLinuxInode.InlineDataBytes});
        known = true;
      } else if (flag == RootFlag::HoldsEntries) {
        node.form = kDataExtents;
        ReadRootEntries(root, order, node);
        known = true;
      }
      break;
    case InodeType::Fifo:
    case InodeType::CharacterDevice:
    case InodeType::BlockDevice:
    case InodeType::Socket:
      // No data: what they are is all there is to list.
      node.kind = type == InodeType::Fifo              ? kFifoNode
                  : type == InodeType::CharacterDevice ? kCharacterDeviceNode
                  : type == InodeType::BlockDevice     ? kBlockDeviceNode
                                                       : kSocketNode;
      node.form = kNoForm;
      if (type == InodeType::CharacterDevice || type == InodeType::BlockDevice)
        node.deviceNumber = ReadInodeDeviceNumber(slot, order);
      known = true;
      break;
    case InodeType::Free:
      break;
  }
  if (!known) {
    AddLogLineCount(engine.Run.Output, "error", LogKind::Error, position);
    return false;
  }
  return true;
}

}  // namespace tamsor
