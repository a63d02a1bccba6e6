#pragma once
// The file tree of an analysed fileset: one node per valid inode plus the
// made-up directories, in an ordered multimap keyed by inode number.
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

#include "jfs2/extent.h"

namespace tamsor {

// A node's kind in the tree (the numbers the tree and its JSON show); not
// the type an inode's mode gives, which numbers them otherwise.
enum NodeKind : uint8_t {
  kNoKind = 0,
  kDirectoryNode = 3,
  kFileNode = 4,
  kSymlinkNode = 5,
  // Nodes without data: listed as what they are, never opened through.
  kFifoNode = 6,
  kCharacterDeviceNode = 7,
  kBlockDeviceNode = 8,
  kSocketNode = 9,
};
inline bool IsSpecialNode(NodeKind kind) { return kind >= kFifoNode && kind <= kSocketNode; }
inline const char* SpecialNodeName(NodeKind kind) {
  switch (kind) {
    case kFifoNode: return "FIFO";
    case kCharacterDeviceNode: return "character device";
    case kBlockDeviceNode: return "block device";
    case kSocketNode: return "socket";
    default: return "";
  }
}

// The letter ls gives a node's type: '-' a file, 'd' a folder, 'l', 'p', 'c',
// 'b', 's' the others.
inline char NodeTypeLetter(NodeKind kind) {
  switch (kind) {
    case kDirectoryNode: return 'd';
    case kSymlinkNode: return 'l';
    case kFifoNode: return 'p';
    case kCharacterDeviceNode: return 'c';
    case kBlockDeviceNode: return 'b';
    case kSocketNode: return 's';
    default: return '-';
  }
}

// Whether a node has its place in the tree yet.
enum LinkState : uint8_t { kNotLinked = 0, kLinked = 2 };

// How a node's data is stored: in the inode itself, in data extents listed
// by the inode, or in extents that point to tree pages.
enum StorageForm : uint8_t { kNoForm = 0, kInline = 1, kDataExtents = 2, kTreePages = 3 };

struct FileNode {
  std::string name;
  NodeKind kind = kNoKind;
  LinkState linked = kNotLinked;  // linked once placed in some directory's children
  StorageForm form = kNoForm;
  // The inode's link count is 0: the volume holds it as deleted.
  bool unlinked = false;
  // A second or later name of a file that several entries name: the same
  // inode as the node at its first place, listed here under this name.
  bool otherName = false;
  // Its entry comes from a folder's freed slots: a name the folder no longer
  // lists. With nameOnly, the file itself cannot be given back (its inode is
  // not known, or now holds another file): a name and no content.
  bool deletedName = false;
  bool nameOnly = false;
  // No folder names it: its name is the last the journal gave its inode.
  bool journalName = false;
  // A freed entry whose inode the journal gave (the name it left under)
  // instead of the order the folder's entries were made in.
  bool journalInode = false;
  uint32_t filterMark = 0;
  uint32_t parentInode = 0;
  uint32_t inode = 0;
  uint64_t size = 0;
  // The inode's mode as a stat gives it (type and permission bits), its
  // owner and, for a character or block device, its number as the volume
  // keeps it (0 where it keeps none).
  uint32_t mode = 0, uid = 0, gid = 0, deviceNumber = 0;
  // The inode's times: seconds (their low 32 bits) and nanoseconds, 0 where
  // the volume keeps none.
  uint32_t changeTime = 0, modifyTime = 0, accessTime = 0, createTime = 0;
  uint32_t changeNanoseconds = 0, modifyNanoseconds = 0, accessNanoseconds = 0, createNanoseconds = 0;
  ExtentList extents;
  std::vector<FileNode*> children;
};

// One name of a file that several directory entries name (a hard link): all
// its names, the first one included. The tree lists the file at each: the
// node itself at its first place, a node marked otherName at every other.
struct LinkPlace {
  FileNode* directory = nullptr;
  const FileNode* node = nullptr;
  std::string name;
};

// Keys with fixed roles: 0 "Extra Found Files", 1 the "#Folder" groups,
// 2 "Root". An ordered multimap: equal keys keep their insertion order and
// element addresses stay put while the map grows, so children can point
// into it. Nodes live in an arena that is dropped as a whole on clear(), and
// sit in memory in the order they were read.
class NodeMap {
 public:
  using Map = std::pmr::multimap<uint64_t, FileNode>;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;

  NodeMap();
  NodeMap(const NodeMap&) = delete;
  NodeMap& operator=(const NodeMap&) = delete;

  iterator begin() { return map_.begin(); }
  iterator end() { return map_.end(); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  iterator lower_bound(uint64_t key) { return map_.lower_bound(key); }
  // After any nodes with an equal key.
  iterator emplace(uint64_t key, FileNode node) { return map_.emplace(key, std::move(node)); }
  iterator emplace_hint(const_iterator hint, uint64_t key, FileNode node) {
    return map_.emplace_hint(hint, key, std::move(node));
  }
  iterator erase(iterator it) { return map_.erase(it); }
  void clear();

 private:
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;
  Map map_;
};

// Made in one pass over a map for reading its directories: the first node
// of every inode number, for the many look-ups of directory entries (a
// direct table when the numbers are dense, as they are on real volumes,
// else a sorted one), and the directory nodes in key order.
class InodeIndex {
 public:
  explicit InodeIndex(NodeMap& map);
  FileNode* Find(uint64_t inode) const;
  const std::vector<FileNode*>& Directories() const { return directories_; }

 private:
  std::vector<FileNode*> dense_;
  std::vector<std::pair<uint64_t, FileNode*>> sparse_;
  std::vector<FileNode*> directories_;
};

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
