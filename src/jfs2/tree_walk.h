#pragma once
// Walking the analysed tree the way the folder tree shows it.
#include <functional>
#include <string>
#include <vector>

#include "jfs2/node_map.h"

namespace tamsor {

// The two tops in the order the folder tree fills them: "Extra Found Files", "Root".
std::vector<FileNode*> TreeTops(NodeMap& map);

// Visits every node reachable from the tops, depth first, children in
// children order, each node once at the first place the walk meets it.
// path is "Root/etc/hosts"; depth 0 for the tops.
void ForEachNodeDepthFirst(NodeMap& map, const std::function<void(FileNode&, const std::string& path)>& visit);

// The node at a tree path whose first element is one of the two tops; each
// later element names a child (the first child of that name). Null if absent.
FileNode* ResolveTreePath(NodeMap& map, const std::string& path);

}  // namespace tamsor
