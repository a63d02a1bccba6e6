/*
 * Lays out a mount as one flat vector of entries and resolves paths in it. One builder walks the
 * analysed tree, the other lists byte ranges of a device and its assembled volumes; both put the
 * mount's own folder at index 0 first. Entries name their children by index, because growing the
 * vector may move them. Nodes and assembled devices are borrowed pointers, so they must outlive
 * the table.
 */
#include "mount/mount_table.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "jfs2/tree_walk.h"
#include "recover/export_names.h"

namespace tamsor {

namespace {

uint32_t AddEntry(MountTable& table, MountEntry entry) {
  const auto index = static_cast<uint32_t>(table.entries.size());
  table.entries.push_back(std::move(entry));
  return index;
}

MountEntry MountFolder() {
  MountEntry root;
  root.folder = true;
  root.ino = 1;
  return root;
}

// A node that is the live name of its inode, which every other live name of
// that inode shares.
bool LiveName(const FileNode& n) {
  return n.kind != kDirectoryNode && n.inode != 0 && !n.unlinked && !n.deletedName && !n.nameOnly;
}

}  // namespace

MountTable BuildTreeTable(NodeMap& nodes) {
  MountTable table;
  AddEntry(table, MountFolder());
  struct Pending {
    FileNode* node;
    uint32_t parent;
    std::string name;
  };
  // An explicit stack: a crafted volume may nest folders deeper than the
  // call stack could follow. Pushed in reverse so children come in order.
  std::vector<Pending> stack;
  SiblingNames top_names;
  const std::vector<FileNode*> tops = TreeTops(nodes);
  for (FileNode* top : tops) stack.push_back({top, 0, top_names.Claim(DestinationName(top->name, top->inode))});
  std::reverse(stack.begin(), stack.end());
  std::unordered_set<const FileNode*> seen;
  std::unordered_map<uint64_t, uint32_t> name_counts;
  while (!stack.empty()) {
    Pending p = std::move(stack.back());
    stack.pop_back();
    // A node can be queued under several parents before its first visit, so this check on popping
    // is what keeps it single and ends cycles.
    if (!seen.insert(p.node).second) continue;
    MountEntry entry;
    entry.name = p.name;
    entry.node = p.node;
    entry.folder = p.node->kind == kDirectoryNode;
    // Must equal the index AddEntry is about to assign, since the parent's child list and the
    // made-up inode number both use it: a removed file at index 5 gets 4294967296 + 5.
    const auto index = static_cast<uint32_t>(table.entries.size());
    entry.ino = LiveName(*p.node) ? p.node->inode : kMadeUpInodeBase + index;
    if (LiveName(*p.node)) ++name_counts[entry.ino];
    table.entries[p.parent].children.push_back(index);
    AddEntry(table, std::move(entry));
    if (p.node->kind != kDirectoryNode) continue;
    // Names are claimed in children order, as export claims them.
    SiblingNames names;
    std::vector<Pending> below;
    for (FileNode* child : p.node->children)
      if (!seen.count(child)) below.push_back({child, index, names.Claim(DestinationName(child->name, child->inode))});
    for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(std::move(*it));
  }
  // Link counts need a second pass, as child lists and name counts are complete only after the
  // walk. A folder counts 2 plus its direct subfolders, so three give 5; a removed file keeps the
  // default 1.
  for (MountEntry& e : table.entries) {
    if (e.folder) {
      e.links = 2;
      for (uint32_t child : e.children) e.links += table.entries[child].folder ? 1 : 0;
    } else if (e.ino < kMadeUpInodeBase) {
      e.links = name_counts[e.ino];
    }
  }
  return table;
}

MountTable BuildRawTable(const DeviceRecord& device, const std::vector<const DeviceRecord*>& assembled) {
  MountTable table;
  AddEntry(table, MountFolder());
  SiblingNames names;
  auto add = [&](const std::string& name, uint64_t start, uint64_t length, const DeviceRecord* of = nullptr) {
    MountEntry e;
    e.name = names.Claim(DestinationName(name + ".raw", 0));
    e.raw = true;
    e.rawStart = start;
    e.rawLength = length;
    e.rawDevice = of;
    e.ino = kMadeUpInodeBase + table.entries.size();
    table.entries[0].children.push_back(static_cast<uint32_t>(table.entries.size()));
    AddEntry(table, std::move(e));
  };
  // The device's own name, without the folders of its path.
  std::string name = device.DisplayName;
  // "/dev/sdb" becomes "sdb"; a name ending in a slash stays whole, so the result is not empty.
  if (const size_t slash = name.find_last_of('/'); slash != std::string::npos && slash + 1 < name.size())
    name = name.substr(slash + 1);
  add(name, 0, device.Size);
  // This skip also keeps the subtraction below from wrapping. With a device of 1000 bytes, a
  // volume at 900 claiming 300 is cut to 100.
  for (const PartitionRecord& p : device.Partitions) {
    // A volume that claims bytes past the device's end shows what is there.
    if (p.Start >= device.Size) continue;
    add(p.Name, p.Start, std::min(p.Length, device.Size - p.Start));
  }
  for (const DeviceRecord* lv : assembled) add(lv->DisplayName, 0, lv->Size, lv);
  return table;
}

const MountEntry* FindEntry(const MountTable& table, const std::string& path) {
  if (path.empty() || path[0] != '/' || table.entries.empty()) return nullptr;
  const MountEntry* at = &table.entries[0];
  // For "/Root/etc" the names span offsets 1 to 4, then 6 to 8. "/" never enters the loop and
  // yields entry 0, and one trailing slash is ignored.
  for (size_t from = 1; from < path.size();) {
    const size_t slash = std::min(path.find('/', from), path.size());
    const std::string_view name(path.data() + from, slash - from);
    const auto child = std::find_if(at->children.begin(), at->children.end(),
                                    [&](uint32_t c) { return table.entries[c].name == name; });
    if (child == at->children.end()) return nullptr;
    at = &table.entries[*child];
    from = slash + 1;
  }
  return at;
}

}  // namespace tamsor
