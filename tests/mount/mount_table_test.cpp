// What a mount shows, built from small trees: names made safe without two
// entries of one name in a folder, the names of one file sharing its number,
// removed entries apart from live ones, and raw files cut at the device's end.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "mount/mount_table.h"

namespace tamsor {
namespace {

FileNode* Add(NodeMap& map, uint64_t key, const std::string& name, NodeKind kind, uint32_t inode,
              FileNode* parent = nullptr) {
  FileNode n;
  n.name = name;
  n.kind = kind;
  n.inode = inode;
  n.linked = kLinked;
  FileNode* placed = &map.emplace(key, std::move(n))->second;
  if (parent != nullptr) parent->children.push_back(placed);
  return placed;
}

const MountEntry& At(const MountTable& t, const std::string& path) {
  const MountEntry* e = FindEntry(t, path);
  if (e == nullptr) throw std::runtime_error(path + " is not shown");
  return *e;
}

TEST(MountTable, NamesTheMountCannotHoldGetStandInsAndNoFolderShowsANameTwice) {
  NodeMap map;
  FileNode* root = Add(map, kRootKey, "Root", kDirectoryNode, 2);
  Add(map, kExtraFoundFilesKey, "Extra Found Files", kDirectoryNode, 0);
  Add(map, 10, "a/b", kFileNode, 10, root);
  Add(map, 11, ".", kFileNode, 11, root);
  Add(map, 12, "..", kFileNode, 12, root);
  Add(map, 13, "", kFileNode, 13, root);
  Add(map, 14, "dup", kFileNode, 14, root);
  FileNode* removed = Add(map, 15, "dup", kFileNode, 15, root);
  removed->deletedName = true;
  Add(map, 16, "a_b", kFileNode, 16, root);
  const MountTable t = BuildTreeTable(map);
  EXPECT_EQ(At(t, "/Root/a_b").node->inode, 10u);
  EXPECT_EQ(At(t, "/Root/a_b~2").node->inode, 16u);
  EXPECT_EQ(At(t, "/Root/dot~11").node->inode, 11u);
  EXPECT_EQ(At(t, "/Root/dotdot~12").node->inode, 12u);
  EXPECT_EQ(At(t, "/Root/~13").node->inode, 13u);
  EXPECT_EQ(At(t, "/Root/dup").node->inode, 14u);
  EXPECT_EQ(At(t, "/Root/dup~2").node, removed);
  EXPECT_TRUE(At(t, "/Extra Found Files").folder);
  // Listed in children order, each once.
  std::vector<std::string> listed;
  for (uint32_t child : At(t, "/Root").children) listed.push_back(t.entries[child].name);
  EXPECT_EQ(listed, (std::vector<std::string>{"a_b", "dot~11", "dotdot~12", "~13", "dup", "dup~2", "a_b~2"}));
}

TEST(MountTable, TheNamesOfOneFileShareItsNumberAndCountThemselves) {
  NodeMap map;
  FileNode* root = Add(map, kRootKey, "Root", kDirectoryNode, 2);
  FileNode* sub = Add(map, 30, "sub", kDirectoryNode, 30, root);
  Add(map, 20, "x", kFileNode, 20, root);
  Add(map, 20, "y", kFileNode, 20, sub)->otherName = true;
  Add(map, 20, "z", kFileNode, 20, sub)->otherName = true;
  // A removed name of the same inode: not one of the file's names.
  FileNode* gone = Add(map, 20, "old", kFileNode, 20, sub);
  gone->deletedName = true;
  gone->nameOnly = true;
  Add(map, 21, "single", kFileNode, 21, root);
  // A folder that names its own parent: shown once, where it is met first.
  sub->children.push_back(root);
  const MountTable t = BuildTreeTable(map);
  for (const char* path : {"/Root/x", "/Root/sub/y", "/Root/sub/z"}) {
    EXPECT_EQ(At(t, path).ino, 20u) << path;
    EXPECT_EQ(At(t, path).links, 3u) << path;
  }
  EXPECT_GE(At(t, "/Root/sub/old").ino, kMadeUpInodeBase);
  EXPECT_EQ(At(t, "/Root/sub/old").links, 1u);
  EXPECT_EQ(At(t, "/Root/single").links, 1u);
  EXPECT_EQ(At(t, "/Root").links, 3u);  // itself, "..", and sub
  EXPECT_EQ(At(t, "/Root/sub").children.size(), 3u);
  EXPECT_EQ(FindEntry(t, "/Root/sub/Root"), nullptr);
  // No two different things share a number.
  std::map<uint64_t, const FileNode*> numbers;
  for (const MountEntry& e : t.entries)
    if (e.node != nullptr && !numbers.emplace(e.ino, e.node).second) {
      EXPECT_EQ(numbers[e.ino]->inode, e.node->inode) << e.name;
    }
}

TEST(MountTable, RawFilesAreTheDeviceAndItsVolumesCutAtItsEnd) {
  DeviceRecord device;
  device.DisplayName = "/images/disk.img";
  device.Size = 10000;
  PartitionRecord p;
  p.Name = "Partition0";
  p.Start = 1000;
  p.Length = 2000;
  device.Partitions.push_back(p);
  p.Start = 9000;  // a second one of that name, claiming past the end
  device.Partitions.push_back(p);
  p.Name = "Beyond";
  p.Start = 10000;
  device.Partitions.push_back(p);
  const MountTable t = BuildRawTable(device);
  EXPECT_EQ(At(t, "/disk.img.raw").rawLength, 10000u);
  EXPECT_EQ(At(t, "/Partition0.raw").rawStart, 1000u);
  EXPECT_EQ(At(t, "/Partition0.raw").rawLength, 2000u);
  EXPECT_EQ(At(t, "/Partition0.raw~2").rawStart, 9000u);
  EXPECT_EQ(At(t, "/Partition0.raw~2").rawLength, 1000u);
  EXPECT_EQ(FindEntry(t, "/Beyond.raw"), nullptr);
  EXPECT_EQ(t.entries[0].children.size(), 3u);
}

}  // namespace
}  // namespace tamsor
