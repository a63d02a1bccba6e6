/*
 * Walks the node tree and resolves paths in it by following the children pointers from the nodes
 * TreeTops finds. A top missing from the map is left out, so both functions cope with an empty
 * map.
 */
#include "jfs2/tree_walk.h"

#include <unordered_set>

namespace tamsor {

std::vector<FileNode*> TreeTops(NodeMap& map) {
  std::vector<FileNode*> tops;
  if (FileNode* extra = FirstNode(map, kExtraFoundFilesKey)) tops.push_back(extra);
  if (FileNode* root = FirstNode(map, kRootKey)) tops.push_back(root);
  return tops;
}

void ForEachNodeDepthFirst(NodeMap& map, const std::function<void(FileNode&, const std::string& path)>& visit) {
  std::unordered_set<const FileNode*> seen;
  seen.reserve(map.size());  // every node is seen once: no rehash on the way
  std::vector<std::pair<FileNode*, std::string>> stack;
  const auto tops = TreeTops(map);
  // The stack hands back the last push first, so tops and children are pushed in reverse to be
  // visited in order.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) stack.emplace_back(*it, (*it)->name);
  while (!stack.empty()) {
    auto [node, path] = std::move(stack.back());
    stack.pop_back();
    // A node can be stacked under several parents before its first visit, so the test at the pop
    // decides; it also ends cycles.
    if (!seen.insert(node).second) continue;
    visit(*node, path);
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
      if (!seen.count(*it)) stack.emplace_back(*it, path + "/" + (*it)->name);
  }
}

FileNode* ResolveTreePath(NodeMap& map, const std::string& path) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin <= path.size()) {
    // Without a further slash find gives npos, which min turns into the path's size, and the loop
    // ends after that part. "Root//etc/" yields "Root" and "etc".
    const size_t end = std::min(path.find('/', begin), path.size());
    if (end > begin) parts.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  if (parts.empty()) return nullptr;
  FileNode* node = nullptr;
  for (FileNode* top : TreeTops(map))
    if (top->name == parts[0]) node = top;
  for (size_t i = 1; node != nullptr && i < parts.size(); ++i) {
    FileNode* next = nullptr;
    for (FileNode* child : node->children)
      if (child->name == parts[i]) {
        next = child;
        break;
      }
    node = next;
  }
  return node;
}

}  // namespace tamsor
