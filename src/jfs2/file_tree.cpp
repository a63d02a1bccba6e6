/*
 * Turns the loose nodes of an engine's map into a tree that can be shown, and offers lookups and
 * totals over it. BuildFileTree makes sure there is a root, names the nameless and gathers
 * unlinked nodes into numbered groups. InodeIndex and the children lists hold plain pointers into
 * the map, so they last only until its nodes are erased or cleared. CountSubtree walks those
 * children lists.
 */
#include "jfs2/file_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "core/numbers.h"
#include "platform/huge_pages.h"

namespace tamsor {

namespace {
constexpr uint64_t kGroupSize = 1000;
}

NodeMap::NodeMap()
    : arena_(std::make_unique<std::pmr::monotonic_buffer_resource>(size_t{4} << 20, HugePageMemory())),
      map_(arena_.get()) {}

void NodeMap::clear() {
  // The nodes live in the arena's memory, so they must be destroyed before it is released.
  map_.clear();
  arena_->release();
}

InodeIndex::InodeIndex(NodeMap& map) {
  if (map.empty()) return;
  const uint64_t highest = std::prev(map.end())->first;
  // A flat table is used while at most about four slots per node are needed: 1000 nodes allow a
  // highest key of 5024.
  const bool dense = highest <= 4 * map.size() + 1024;
  if (dense) dense_.assign(highest + 1, nullptr);
  for (auto& [key, node] : map) {
    if (dense) {
      // Of several nodes under one key the first is kept, the one FirstNode would return.
      if (dense_[key] == nullptr) dense_[key] = &node;
    } else if (sparse_.empty() || sparse_.back().first != key) {
      sparse_.emplace_back(key, &node);  // the map walks keys in order
    }
    if (node.kind == kDirectoryNode) directories_.push_back(&node);
  }
}

FileNode* InodeIndex::Find(uint64_t inode) const {
  // With an empty map both tables are empty, and the size test gives null.
  if (!dense_.empty() || sparse_.empty()) return inode < dense_.size() ? dense_[inode] : nullptr;
  auto it = std::lower_bound(sparse_.begin(), sparse_.end(), inode,
                             [](const auto& entry, uint64_t key) { return entry.first < key; });
  return it != sparse_.end() && it->first == inode ? it->second : nullptr;
}

FileNode* FirstNode(NodeMap& map, uint64_t key) {
  auto it = map.lower_bound(key);
  return it != map.end() && it->first == key ? &it->second : nullptr;
}

uint64_t BuildFileTree(JfsEngine& engine, bool directory_walk_complete) {
  NodeMap& map = engine.Nodes;
  if (FileNode* root = FirstNode(map, kRootKey)) {
    root->name = "Root";
  } else {
    FileNode r;
    r.name = "Root";
    r.kind = kDirectoryNode;
    r.parentInode = kRootKey;  // the root is its own parent
    map.emplace(kRootKey, std::move(r));
  }

  FileNode extra;
  extra.name = "Extra Found Files";
  extra.kind = kDirectoryNode;

  uint64_t nameless = 0, group_number = 1, placed = 0, unreached = 0;
  FileNode* group = nullptr;
  // Groups are inserted under key 1 while the walk goes on; the multimap
  // keeps the iterator valid and visits a group only if it lands ahead.
  for (auto it = map.begin(); it != map.end(); ++it) {
    const uint64_t key = it->first;
    FileNode& node = it->second;
    if (node.name.empty())
      node.name = node.kind == kDirectoryNode ? fmt::format("ChildDir{}", nameless++)
                                              : fmt::format("file{}.tm", nameless++);
    // Nodes left out below have been given a name by now too.
    if (node.linked == kLinked || key == kRootKey) continue;
    if (!directory_walk_complete) {
      ++unreached;
      continue;
    }
    node.linked = kLinked;
    // Nodes 0 to 999 go to #Folder1; the next one opens #Folder2.
    if (placed % kGroupSize == 0) {
      FileNode g;
      g.name = fmt::format("#Folder{}", group_number++);
      g.kind = kDirectoryNode;
      // Marked as linked, so the walk passes over a group it meets instead of placing it in
      // another.
      g.linked = kLinked;
      g.inode = 1;
      group = &map.emplace(kGroupKey, std::move(g))->second;
      extra.children.push_back(group);
    }
    ++placed;
    group->children.push_back(&node);
  }
  // Added only after the walk, which would otherwise take it for an unlinked node.
  map.emplace(kExtraFoundFilesKey, std::move(extra));
  return unreached;
}

SubtreeCounts CountSubtree(const std::vector<const FileNode*>& selected, uint32_t filter_number) {
  SubtreeCounts counts;
  std::unordered_set<const FileNode*> seen;
  std::vector<const FileNode*> files, other_names;
  // Reversed, so that the stack yields the nodes in their given order.
  std::vector<const FileNode*> stack(selected.rbegin(), selected.rend());
  while (!stack.empty()) {
    const FileNode* node = stack.back();
    stack.pop_back();
    // A node reached twice, by overlapping selections or a loop, counts once.
    if (node->filterMark != filter_number || !seen.insert(node).second) continue;
    if (node->kind == kDirectoryNode) {
      ++counts.folders;
      stack.insert(stack.end(), node->children.rbegin(), node->children.rend());
    } else if ((node->kind == kFileNode || node->kind == kSymlinkNode) && !node->nameOnly) {
      (node->otherName ? other_names : files).push_back(node);
    }
  }
  // A file with several names counts once: by its own node, or by one of its
  // other names when only those were selected.
  std::unordered_set<uint32_t> counted;
  auto count = [&](const FileNode* node) {
    ++counts.files;
    counts.bytes = SaturatingAdd(counts.bytes, node->size);
  };
  for (const FileNode* node : files) {
    counted.insert(node->inode);
    count(node);
  }
  for (const FileNode* node : other_names)
    if (counted.insert(node->inode).second) count(node);
  return counts;
}

}  // namespace tamsor
