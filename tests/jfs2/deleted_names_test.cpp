// Removed names on AIX-layout volumes. Our account of a removal comes from the
// Linux kernel's directory code and what it was seen to write: the entry's
// slots go onto the front of the free list with only their first two bytes
// written, and the inode stays with link count 0. On the AIX layout those two
// bytes are the top of an 8-byte big-endian inode number, so the whole number
// survives and each removed name should get its own file back. That is a
// hypothesis until an AIX volume confirms it; here the builder writes removals
// that way and the reader must list every removed name at its path with its
// file, a name whose inode was taken again as a name alone, and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "jfs2/analysis.h"
#include "jfs2/extent_tree.h"
#include "jfs2/tree_walk.h"
#include "jfs2_builder.h"
#include "storage/device.h"
#include "open/image_files.h"
#include "support/analysed_volume.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

using jfs2fix::kRoot;

// "007-" and a filler to `slots` directory slots (22 name bytes in the first,
// 30 in each further one), so that name order is number order.
std::string SlotName(int number, int slots) {
  char head[8];
  std::snprintf(head, sizeof head, "%03d-", number);
  const size_t length = slots == 1 ? 12 : slots == 2 ? 40 : 70;
  std::string name(head);
  while (name.size() < length) name.push_back(static_cast<char>('a' + name.size() % 26));
  return name;
}

// A volume with removals in an in-inode root and in a paged folder, names of
// one to three slots, a removed folder with removed children below it, and a
// removed file whose inode slot a new file took.
jfs2fix::Volume VolumeWithRemovals(jfs2fix::VolumeParams params) {
  jfs2fix::Volume v(params);
  jfs2fix::DirSpec inline_root;
  inline_root.form = jfs2fix::DirForm::Inline;
  const auto inl = v.add_dir(kRoot, "inl", inline_root);
  v.add_text(inl, "keep", "still here\n");
  std::vector<jfs2fix::NodeId> removed{
      v.add_text(inl, SlotName(1, 1), "one slot\n"),
      v.add_file(inl, SlotName(2, 2), 5000),    // data extents
      v.add_file(inl, SlotName(3, 3), 200),     // data in the inode
  };
  // A number whose low two bytes the Linux layout would have lost; it fills
  // the root's last slot, so the list was empty before the removals.
  jfs2fix::FileSpec far;
  far.size = 3000;
  far.inode_number = 0x00A1B2C3;
  removed.push_back(v.add_file(inl, "far-number", far));

  jfs2fix::DirSpec paged;
  paged.form = jfs2fix::DirForm::Paged;
  const auto pages = v.add_dir(kRoot, "paged", paged);
  for (int i = 0; i < 60; ++i) {
    const auto file = v.add_file(pages, SlotName(i, 1 + i % 3), i == 25 ? 300000 : 100 + 37 * i);
    if (i % 5 == 0) removed.push_back(file);  // never a page's every entry, even of 512 bytes
  }
  // Among the files in name order: a page of its own would go when it went.
  const auto tree = v.add_dir(pages, "031-tree", inline_root);
  v.add_text(tree, "leaf.txt", "below a removed folder\n");
  v.add_file(tree, SlotName(7, 2), 9000);
  v.add_text(v.add_dir(tree, "deeper", inline_root), "deepest.txt", "two levels down\n");
  removed.push_back(tree);

  const auto reuse = v.add_dir(kRoot, "reuse", inline_root);
  const auto old = v.add_text(reuse, "old-name.txt", "the first file in this slot\n");
  for (const auto n : removed) v.remove(n);
  v.remove(old);
  jfs2fix::FileSpec later;
  later.bytes.assign(4000, 0x5A);
  v.add_file_in_slot_of(old, kRoot, "later.bin", later);
  return v;
}

using test::Analysed;

TEST(DeletedNamesOnAixLayout, EachRemovedNameIsAtItsPathWithItsFile) {
  struct Case {
    const char* name;
    uint32_t block_size;
    uint64_t seed;
  };
  const std::vector<Case> cases = {
      {"4096-byte blocks", 4096, 1},
      {"512-byte blocks: many small pages", 512, 7},
      {"1024-byte blocks, other slot order", 1024, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jfs2fix::VolumeParams params;
    params.block_size = c.block_size;
    params.seed = c.seed;
    jfs2fix::Volume v = VolumeWithRemovals(params);
    Analysed a(v);
    const jfs2fix::Manifest& manifest = a.built.manifest;
    const std::vector<jfs2fix::ManifestEntry> removed = manifest.removed();
    ASSERT_EQ(removed.size(), 4u + 12u + 5u + 1u);

    std::set<std::string> removed_paths;
    size_t with_file = 0, alone = 0;
    for (const jfs2fix::ManifestEntry& e : removed) {
      const std::string path = "Root/" + e.path;
      removed_paths.insert(path);
      SCOPED_TRACE(path);
      ASSERT_EQ(a.by_path.count(path), 1u) << "a removed name not listed";
      const FileNode& n = *a.by_path[path];
      EXPECT_TRUE(n.deletedName);
      // Every bit of the number survives: the entry names its inode even
      // where that inode now holds another file.
      EXPECT_EQ(n.inode, e.inode);
      if (e.inode_reused) {
        EXPECT_TRUE(n.nameOnly) << "the file now in the slot is not this name's";
        ++alone;
        continue;
      }
      EXPECT_FALSE(n.nameOnly);
      EXPECT_TRUE(n.unlinked);
      EXPECT_EQ(n.kind, static_cast<uint8_t>(e.kind));
      EXPECT_EQ(n.size, e.size);
      EXPECT_EQ(n.modifyTime, e.mtime);
      if (e.kind == jfs2fix::Kind::File) {
        EXPECT_EQ(a.Content(n), manifest.content(e));
      }
      ++with_file;
    }
    EXPECT_EQ(with_file, removed.size() - 1);
    EXPECT_EQ(alone, 1u);

    // Live nodes stay as they were; no removed name the builder did not write.
    for (const jfs2fix::ManifestEntry& e : manifest.all()) {
      if (e.removed || e.path.empty()) continue;
      const std::string path = "Root/" + e.path;
      ASSERT_EQ(a.by_path.count(path), 1u) << path;
      EXPECT_FALSE(a.by_path[path]->deletedName) << path;
      EXPECT_EQ(a.by_path[path]->inode, e.inode) << path;
    }
    const FileNode& later = *a.by_path["Root/later.bin"];
    EXPECT_EQ(a.Content(later), std::vector<uint8_t>(4000, 0x5A));
    for (const auto& [path, node] : a.by_path)
      if (node->deletedName) {
        EXPECT_EQ(removed_paths.count(path), 1u) << "a name never removed: " << path;
      }
    for (const auto& line : a.log.lines)
      EXPECT_NE(line.kind, LogKind::Error) << line.message;
  }
}

}  // namespace
}  // namespace tamsor
