#include "jfs2/directory.h"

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

std::string EntryName(Bytes b, size_t entry, size_t length) {
  std::string name;
  name.reserve(length);
  const size_t first = std::min(length, kEntryNameBytes);
  for (size_t i = 0; i < first; ++i) name.push_back(static_cast<char>(u8(b, entry + kEntryName + i)));
  // The rest follows the chain of continuation slots. Each step adds at
  // least one byte, so a chain that loops still ends with the name.
  size_t next = u8(b, entry + kEntryNext);
  while (name.size() < length) {
    const size_t slot = next * kSlot;
    if (!InBounds(b, slot, kSlot)) break;
    const size_t take = std::min(length - name.size(), kContinuationNameBytes);
    for (size_t i = 0; i < take; ++i) name.push_back(static_cast<char>(b[slot + kContinuationName + i]));
    next = b[slot];
  }
  return DecodeAnsiText(name);
}

}  // namespace

void ParseDirectoryPage(JfsEngine& engine, bool is_root, Bytes b, FileNode& directory) {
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
    std::string name = EntryName(b, entry, length);
    if (name.empty()) continue;
    FileNode* node = FirstNode(engine.Nodes, number);
    if (node == nullptr) continue;
    node->name = std::move(name);
    node->parentInode = directory.inode;
    if (node->linked != 2) {
      node->linked = 2;
      directory.children.push_back(node);
    }
  }
}

void ReadDirectories(JfsEngine& engine, DeviceAccess& access) {
  std::vector<uint8_t> buffer;
  for (auto& [key, node] : engine.Nodes) {
    if (node.kind == kDirectoryNode) {
      if (node.form == kInline && !node.extents.empty()) {
        buffer.assign(node.extents.front().Length, 0);
        ReadNodeData(engine, access, 0, buffer.data(), buffer.size(), node);
        ParseDirectoryPage(engine, true, buffer, node);
      } else if (node.form == kTreePages) {
        ForEachDirectoryLeaf(engine, access, node, [&](Bytes page) {
          ParseDirectoryPage(engine, false, page, node);
          return true;
        });
      }
    }
    if (JobCancelFlag.load() != 0) break;
  }
}

}  // namespace tamsor
