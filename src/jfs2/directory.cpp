#include "jfs2/directory.h"

#include <cstring>

#include "core/job_flags.h"
#include "core/text.h"
#include "jfs2/extent_tree.h"

namespace tamsor {

namespace {

constexpr size_t kSlot = 32;
constexpr size_t kCountByte = 17;
constexpr size_t kRootIndex = 24;
constexpr size_t kPageIndexSlotByte = 21;
constexpr size_t kMaxRootEntries = 8;

// Entry slot: inode number (8 bytes), next continuation slot, name length,
// the first 22 name bytes. Continuation slot: next slot, a count, 30 bytes.
constexpr size_t kEntryNext = 8;
constexpr size_t kEntryNameLength = 9;
constexpr size_t kEntryName = 10;
constexpr size_t kEntryNameBytes = 22;
constexpr size_t kContinuationName = 2;
constexpr size_t kContinuationNameBytes = 30;

// The name bytes of an entry: the first 22 in the entry itself, the rest from
// the chain of continuation slots. Each step adds at least one byte, so a
// chain that loops still ends with the name; a slot past the buffer cuts it.
std::string_view EntryName(Bytes b, size_t entry, size_t length, char (&out)[256]) {
  size_t have = std::min(length, kEntryNameBytes);
  std::memcpy(out, b.data() + entry + kEntryName, have);
  size_t next = b[entry + kEntryNext];
  while (have < length) {
    const size_t slot = next * kSlot;
    if (!InBounds(b, slot, kSlot)) break;
    const size_t take = std::min(length - have, kContinuationNameBytes);
    std::memcpy(out + have, b.data() + slot + kContinuationName, take);
    have += take;
    next = b[slot];
  }
  return {out, have};
}

}  // namespace

void ParseDirectoryPage(const InodeIndex& inodes, bool is_root, Bytes b, FileNode& directory) {
  const size_t n = u8(b, kCountByte);
  const size_t index = is_root ? kRootIndex : kSlot * u8(b, kPageIndexSlotByte);
  if (n > (is_root ? kMaxRootEntries : b.size() / kSlot)) return;
  for (size_t i = 0; i < n; ++i) {
    if (!InBounds(b, index + i, 1)) continue;
    const size_t entry = kSlot * size_t{b[index + i]};
    if (!InBounds(b, entry, kSlot)) continue;
    const uint64_t number = be64(b, entry);
    const size_t length = b[entry + kEntryNameLength];
    if (length == 0 || b[entry + kEntryNext] == 0 || number == 0 || number == 1 || length >= b.size()) continue;
    char raw[256];
    const std::string_view name = EntryName(b, entry, length, raw);
    if (name.empty()) continue;
    FileNode* node = inodes.Find(number);
    if (node == nullptr) continue;
    node->name = DecodeAnsiText(name);
    node->parentInode = directory.inode;
    if (node->linked != 2) {
      node->linked = 2;
      directory.children.push_back(node);
    }
  }
}

bool ReadDirectories(JfsEngine& engine, DeviceAccess& access) {
  if (engine.Nodes.empty()) return true;
  const InodeIndex inodes(engine.Nodes);
  // Only directories have entries. The cancel flag is looked at after each
  // node, and between the pages of a paged directory; when it is already
  // set, only the map's first node is read.
  if (JobCancelFlag.load() != 0 && engine.Nodes.begin()->second.kind != kDirectoryNode) return false;
  std::vector<uint8_t> buffer;
  // Every directory page is a block of its own, so all directories together
  // have no more pages than the device holds blocks of the partition.
  // Directories that name the same pages again and again (a crafted volume:
  // thousands of them, each over all its blocks) would be read in time that
  // grows with their square; they are read only that far.
  const uint64_t block = engine.Partition->BlockSize;
  uint64_t pages_left = block == 0 ? UINT64_MAX : ReadableBytes(engine) / block;
  for (FileNode* dir : inodes.Directories()) {
    FileNode& node = *dir;
    if (node.form == kInline && !node.extents.empty()) {
      buffer.assign(node.extents.front().Length, 0);
      ReadNodeData(engine, access, 0, buffer.data(), buffer.size(), node);
      ParseDirectoryPage(inodes, true, buffer, node);
    } else if (node.form == kTreePages) {
      ForEachDirectoryLeaf(
          engine, access, node,
          [&](Bytes page) {
            ParseDirectoryPage(inodes, false, page, node);
            return JobCancelFlag.load() == 0;
          },
          &pages_left);
    }
    if (JobCancelFlag.load() != 0) return false;
  }
  return true;
}

}  // namespace tamsor
