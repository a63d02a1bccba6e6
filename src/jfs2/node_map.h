#pragma once
// The file tree of an analysed fileset: one node per valid inode plus the
// made-up directories, in an ordered multimap keyed by inode number.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "jfs2/extent.h"

namespace tamsor {

enum NodeKind : uint8_t { kDirectoryNode = 3, kFileNode = 4 };

// How a node's data is stored: in the inode itself, in data extents listed
// by the inode, or in extents that point to tree pages.
enum StorageForm : uint8_t { kNoForm = 0, kInline = 1, kDataExtents = 2, kTreePages = 3 };

struct FileNode {
  std::string name;
  uint8_t kind = 0;
  uint8_t linked = 0;  // 2 once placed in some directory's children
  uint32_t filterMark = 0;
  uint32_t parentInode = 0;
  uint32_t inode = 0;
  uint64_t size = 0;
  uint32_t changeTime = 0;
  uint32_t modifyTime = 0;
  uint8_t form = kNoForm;
  std::vector<Extent> extents;
  std::vector<FileNode*> children;
};

// Keys with fixed roles: 0 "Extra Found Files", 1 the "#Folder" groups,
// 2 "Root". Equal keys keep their insertion order and element addresses
// stay put while the map grows, so children can point into it.
using NodeMap = std::multimap<uint64_t, FileNode>;

constexpr uint64_t kExtraFoundFilesKey = 0;
constexpr uint64_t kGroupKey = 1;
constexpr uint64_t kRootKey = 2;

// The first node with this key, or null.
FileNode* FirstNode(NodeMap& map, uint64_t key);

struct SubtreeCounts {
  uint64_t folders = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// Counts the selected nodes and everything below them whose filter mark
// equals filter_number. Every node counts once, even where directory entries
// make the tree cyclic or name a node twice.
SubtreeCounts CountSubtree(const std::vector<const FileNode*>& selected, uint32_t filter_number);

}  // namespace tamsor
