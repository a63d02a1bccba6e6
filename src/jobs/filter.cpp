/*
 * Decides which files pass the filter and records the answer in the tree itself, in each node's
 * filterMark. ApplyFilter starts a walk at each top folder, MarkSubtree tests the files and links
 * below it through MatchesFilter, and marks climb from child to parent. ListMatches later follows
 * marked folders downward, so it needs the number that the marking used. Both walks keep an
 * explicit stack and a set of visited nodes, so looping entries cannot hold them.
 */
#include "jobs/filter.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "jfs2/tree_walk.h"

namespace tamsor {

namespace {

std::string Lower(std::string s) {
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF,
  // and bytes above 127 can be negative as plain char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

bool MatchesName(const FilterSettings& settings, const std::string& name) {
  switch (settings.nameMode) {
    case 0:
      return true;
    case 1: {
      // "a.tar.gz" has the extension "gz" and ".profile" has "profile"; a pattern written with its
      // dot never matches.
      const size_t dot = name.rfind('.');
      return dot != std::string::npos && Lower(name.substr(dot + 1)) == Lower(settings.pattern);
    }
    case 2:
      return Lower(name) == Lower(settings.pattern);
    case 3:
      return Lower(name).find(Lower(settings.pattern)) != std::string::npos;
    default:
      return false;
  }
}

bool MatchesFilter(const FilterSettings& settings, const FileNode& node) {
  if (node.kind == kFileNode && (node.size < settings.sizeMinimum || node.size > settings.sizeMaximum)) return false;
  // Keeping the low 32 bits turns -1 into 4294967295 and 4294967296 into 0. Both limits are
  // inclusive.
  const auto low = static_cast<uint32_t>(settings.timeMinimum), high = static_cast<uint32_t>(settings.timeMaximum);
  if (node.modifyTime < low || node.modifyTime > high) return false;
  return MatchesName(settings, node.name);
}

uint64_t MarkSubtree(const FilterSettings& settings, uint32_t mark, FileNode& top) {
  uint64_t marked = 0;
  const bool enabled = (settings.flags & kFilterEnabled) != 0;
  // Post-order without recursion: a folder is settled after all its folder
  // children. A folder met again (a loop in the entries) is not entered twice.
  struct Frame {
    FileNode* folder;
    // Index of the child to handle next. It stays put while that child's subtree is walked, so the
    // child is met again afterwards and its mark can climb.
    size_t next;
  };
  std::unordered_set<const FileNode*> entered{&top};
  std::vector<Frame> stack{{&top, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.folder->children.size()) {
      stack.pop_back();
      continue;
    }
    FileNode& child = *f.folder->children[f.next];
    FileNode& folder = *f.folder;
    if (child.kind == kDirectoryNode && entered.insert(&child).second) {
      // push_back may move the frames and leave f dangling, hence the immediate continue.
      stack.push_back({&child, 0});  // settle the child first; come back to it after
      continue;
    }
    ++f.next;
    // A folder is marked by what it holds, never by its own name or time.
    if (child.kind == kDirectoryNode) {
      if (child.filterMark == mark) folder.filterMark = mark;
    } else if ((child.kind == kFileNode || child.kind == kSymlinkNode) && enabled && MatchesFilter(settings, child)) {
      marked += child.filterMark != mark;  // a file under several names counts once
      child.filterMark = mark;
      folder.filterMark = mark;
    }
  }
  return marked;
}

uint64_t ApplyFilter(NodeMap& nodes, const FilterSettings& settings, uint32_t mark) {
  uint64_t matched = 0;
  for (uint64_t key : {kExtraFoundFilesKey, kRootKey})
    for (auto it = nodes.lower_bound(key); it != nodes.end() && it->first == key; ++it)
      if (it->second.kind == kDirectoryNode) matched += MarkSubtree(settings, mark, it->second);
  return matched;
}

std::vector<FilterMatch> ListMatches(NodeMap& nodes, uint32_t mark) {
  std::vector<FilterMatch> matches;
  std::unordered_set<const FileNode*> seen;
  std::vector<std::pair<const FileNode*, std::string>> stack;
  const std::vector<FileNode*> tops = TreeTops(nodes);
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) stack.emplace_back(*it, (*it)->name);
  while (!stack.empty()) {
    auto [node, path] = std::move(stack.back());
    stack.pop_back();
    // A node with several parents can be stacked more than once; the entry popped first decides
    // its path.
    if (!seen.insert(node).second) continue;
    if (node->kind != kDirectoryNode) {
      matches.push_back({node, std::move(path)});
      continue;
    }
    // Pushed last to first, so that the first child is popped first.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
      const FileNode* child = *it;
      const bool shown = child->filterMark == mark &&
                         (child->kind == kDirectoryNode || child->kind == kFileNode || child->kind == kSymlinkNode);
      if (shown && !seen.count(child)) stack.emplace_back(child, path + "/" + child->name);
    }
  }
  return matches;
}

}  // namespace tamsor
