// The JFS2 reader over volumes written by the fixture builder: every node at
// its path with its size and times, every byte of every file, and the rules
// for nameless, unreachable, duplicate and damaged inodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "core/job_flags.h"
#include "jfs2/analysis.h"
#include "jfs2/extent_tree.h"
#include "jfs2/tree_walk.h"
#include "jfs2_builder.h"
#include "open/image_files.h"
#include "support/analysed_volume.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

using jfs2fix::kNoParent;
using jfs2fix::kRoot;
using test::Analysed;

std::vector<std::string> ChildNames(const FileNode& n) {
  std::vector<std::string> out;
  for (const FileNode* c : n.children) out.push_back(c->name);
  return out;
}

TEST(Analysis, EveryNamedNodeIsAtItsPathWithItsFieldsAndBytes) {
  jfs2fix::Volume v = jfs2fix::preset_small();
  Analysed a(v);
  EXPECT_TRUE(a.Errors().empty()) << a.Errors().front();
  const auto& manifest = a.built.manifest;
  size_t checked = 0;
  for (const auto& e : manifest.all()) {
    if (e.path.empty() || e.path[0] == '#') continue;
    // A file named twice in one folder keeps the name of the entry read
    // first, in name order.
    std::string path = "Root/" + e.path;
    for (const auto& link : manifest.links())
      if (link.target_inode == e.inode && link.dir_inode == e.parent_inode)
        path = path.substr(0, path.rfind('/') + 1) + std::min(link.name, e.name);
    ASSERT_TRUE(a.by_path.count(path)) << path;
    const FileNode& n = *a.by_path[path];
    EXPECT_EQ(n.inode, e.inode) << path;
    EXPECT_EQ(n.kind, static_cast<uint8_t>(e.kind)) << path;
    EXPECT_EQ(n.size, e.size) << path;
    EXPECT_EQ(n.changeTime, e.ctime) << path;
    EXPECT_EQ(n.modifyTime, e.mtime) << path;
    EXPECT_EQ(n.parentInode, e.parent_inode) << path;
    if (e.kind == jfs2fix::Kind::File) {
      const auto head = ReadFileHead(a.engine, n, 2097152);
      ASSERT_TRUE(head.has_value());
      EXPECT_EQ(*head, manifest.content(e, 2097152)) << path;
    }
    ++checked;
  }
  EXPECT_GT(checked, 70u);
  EXPECT_EQ(a.by_path["Root"]->inode, 2u);
}

TEST(Analysis, UnreachableInodesAreNamedAndGroupedByThousands) {
  jfs2fix::Volume v;
  v.add_text(v.add_dir(kRoot, "kept"), "a.txt", "reachable\n");
  const auto lost_dir = v.add_dir(kNoParent, "");
  v.add_text(lost_dir, "inside.txt", "named by a lost folder\n");
  for (int i = 0; i < 2500; ++i) v.add_file(kNoParent, "", 10 + i % 7);
  Analysed a(v);

  const FileNode& extra = *a.by_path["Extra Found Files"];
  ASSERT_EQ(ChildNames(extra), (std::vector<std::string>{"#Folder1", "#Folder2", "#Folder3"}));
  EXPECT_EQ(extra.children[0]->children.size(), 1000u);
  EXPECT_EQ(extra.children[1]->children.size(), 1000u);
  EXPECT_EQ(extra.children[2]->children.size(), 501u);  // 2500 files and the lost folder
  // Nameless nodes are numbered in inode order, folders and files alike.
  const FileNode& first = *extra.children[0]->children[0];
  EXPECT_EQ(first.inode, v.inode_of(lost_dir));
  EXPECT_EQ(first.name, "ChildDir0");
  EXPECT_EQ(extra.children[0]->children[1]->name, "file1.tm");
  EXPECT_EQ(ChildNames(first), std::vector<std::string>{"inside.txt"});
  EXPECT_TRUE(a.by_path.count("Extra Found Files/#Folder3/file2500.tm"));
  for (const FileNode* g : extra.children) EXPECT_EQ(g->inode, 1u);

  const auto counts = CountSubtree({&extra}, 0);
  EXPECT_EQ(counts.folders, 5u);  // the top, three groups, the lost folder
  EXPECT_EQ(counts.files, 2501u);
}

TEST(Analysis, EveryLeafOfADeepPagedDirectoryIsRead) {
  jfs2fix::Volume v;
  jfs2fix::DirSpec spec;
  spec.form = jfs2fix::DirForm::Paged;
  spec.max_leaf_entries = 5;
  spec.max_fanout = 3;
  spec.min_internal_levels = 3;
  const auto big = v.add_dir(kRoot, "big", spec);
  for (int i = 0; i < 700; ++i) v.add_text(big, "entry-" + std::to_string(i), "x");
  Analysed a(v);
  const FileNode& dir = *a.by_path["Root/big"];
  ASSERT_EQ(dir.children.size(), 700u);
  EXPECT_TRUE(a.by_path["Extra Found Files"]->children.empty());
  // Children come in the order of the sorted indexes: name order.
  auto names = ChildNames(dir);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// Everything the analysis gives, in map order, and its log.
std::vector<std::string> Outcome(const JfsEngine& engine, const CollectingLogSink& log) {
  std::vector<std::string> out;
  for (const auto& [key, n] : engine.Nodes) {
    std::string line = std::to_string(key) + " " + std::to_string(n.kind) + " " + n.name + " " +
                       std::to_string(n.parentInode) + " " + std::to_string(n.size) + ":";
    for (const FileNode* c : n.children) line += " " + std::to_string(c->inode);
    out.push_back(line);
  }
  for (const auto& l : log.lines) out.push_back(l.caption + ": " + l.message);
  return out;
}

// Read from the device (the image out of the OS's cache) or from the cache,
// in several batches of inode extents and several windows of directory
// pages, the analysis gives the same nodes, names, order and lines.
TEST(Analysis, AColdCacheGivesWhatAWarmOneGives) {
  jfs2fix::Volume v = jfs2fix::preset_bench(40000, 2000);
  Analysed warm(v);
  if (!test::EvictFromCache(warm.devices.back().Path)) GTEST_SKIP() << "the OS keeps the image's pages cached";
  JfsEngine cold;
  CollectingLogSink log;
  ReadTally tally;
  cold.Run.Output = &log;
  cold.Volume.Device = warm.engine.Volume.Device;
  cold.Volume.Partition = warm.engine.Volume.Partition;
  cold.Run.Tally = &tally;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  cold.Run.ReadRanges = &ranges;
  AnalyseAndMount(cold);
  EXPECT_GT(cold.Nodes.size(), 40000u);
  EXPECT_EQ(Outcome(cold, log), Outcome(warm.engine, warm.log));
  // Inode extents and directory pages that lie together went as one
  // request: far fewer requests than ranges (inode extents alone are a
  // third of them, so unmerged pages would break this).
  EXPECT_LT(tally.Counts().requests, ranges.size() / 2);
}

TEST(Analysis, HardLinksAndDuplicateInodeNumbers) {
  jfs2fix::Volume v;
  const auto a_dir = v.add_dir(kRoot, "a");
  const auto b_dir = v.add_dir(kRoot, "b");
  const auto target = v.add_text(a_dir, "original", "shared bytes\n");
  v.add_link(b_dir, "second-name", target);
  v.add_duplicate(target, {});
  Analysed an(v);
  // The node stands where the first directory names it, with that entry's
  // name and parent: never a name from one folder under another. The second
  // folder lists the same inode under its own name.
  const FileNode& a = *an.by_path["Root/a"];
  const FileNode& b = *an.by_path["Root/b"];
  ASSERT_EQ(a.children.size(), 1u);
  ASSERT_EQ(b.children.size(), 1u);
  EXPECT_EQ(a.children[0]->name, "original");
  EXPECT_EQ(a.children[0]->parentInode, v.inode_of(a_dir));
  EXPECT_FALSE(a.children[0]->otherName);
  EXPECT_EQ(b.children[0]->name, "second-name");
  EXPECT_EQ(b.children[0]->parentInode, v.inode_of(b_dir));
  EXPECT_EQ(b.children[0]->inode, v.inode_of(target));
  EXPECT_TRUE(b.children[0]->otherName);
  EXPECT_EQ(CountSubtree({&a, &b}, 0).files, 1u) << "one inode, counted once";
  // Every place it is named keeps its own name.
  std::set<std::pair<uint32_t, std::string>> places;
  for (const LinkPlace& place : an.engine.Links) places.insert({place.directory->inode, place.name});
  EXPECT_EQ(places, (std::set<std::pair<uint32_t, std::string>>{{v.inode_of(a_dir), "original"},
                                                                 {v.inode_of(b_dir), "second-name"}}));
  // The second slot with the same number is an orphan.
  const FileNode& group = *an.by_path["Extra Found Files/#Folder1"];
  ASSERT_EQ(group.children.size(), 1u);
  EXPECT_EQ(group.children[0]->inode, v.inode_of(target));
}

TEST(Analysis, DamagedStructuresAreLoggedAndSkipped) {
  jfs2fix::Volume v;
  jfs2fix::FileSpec link;
  link.bytes = {'x'};
  link.damage.inode.type_nibble = 0xA;  // a symbolic link
  v.add_file(kRoot, "symlink", link);
  jfs2fix::FileSpec odd_flag;
  odd_flag.bytes = {'y'};
  odd_flag.damage.inode.root_flag = 0x21;
  v.add_file(kRoot, "odd-flag", odd_flag);
  jfs2fix::FileSpec tree = {};
  tree.size = 16 * 4096;
  tree.form = jfs2fix::FileForm::Tree1;
  tree.max_extent_blocks = 1;
  tree.max_leaf_entries = 4;
  tree.damage.page_flag = jfs2fix::PageByte{1, 3};  // the second of four leaf pages
  const auto broken = v.add_file(kRoot, "broken-tree", tree);
  jfs2fix::FileSpec ring = tree;
  ring.form = jfs2fix::FileForm::Tree2;
  ring.damage = {};
  ring.damage.page_cycle = true;
  v.add_file(kRoot, "ring-tree", ring);
  jfs2fix::DirSpec cyclic;
  cyclic.form = jfs2fix::DirForm::Paged;
  cyclic.max_leaf_entries = 4;
  cyclic.damage.page_cycle = jfs2fix::PageCycle::Parent;
  const auto loop_dir = v.add_dir(kRoot, "looping", cyclic);
  for (int i = 0; i < 40; ++i) v.add_text(loop_dir, "f" + std::to_string(i), "z");
  jfs2fix::DirSpec chain;
  chain.damage.loop_continuation = std::string(70, 'c');
  const auto chain_dir = v.add_dir(kRoot, "chain", chain);
  v.add_text(chain_dir, std::string(70, 'c'), "long");
  const auto up = v.add_dir(kRoot, "up");
  v.add_link(up, "back-to-root", kRoot);
  Analysed a(v);

  auto errors = a.Errors();
  // One line per unusable inode, naming its position.
  EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                          [](const std::string& m) { return m.rfind(LogLeadIn(10083), 0) == 0; }),
            2);
  EXPECT_FALSE(a.by_path.count("Root/symlink"));
  EXPECT_FALSE(a.by_path.count("Root/odd-flag"));

  // A bad page is logged once and ends its level: the first leaf's data is
  // intact, the leaves from the bad one on read as zeros.
  const auto entry = *a.built.manifest.find_inode(v.inode_of(broken));
  const auto head = *ReadFileHead(a.engine, *a.by_path["Root/broken-tree"], 2097152);
  const auto want = a.built.manifest.content(entry);
  ASSERT_EQ(head.size(), want.size());
  EXPECT_EQ(std::vector<uint8_t>(head.begin(), head.begin() + 4 * 4096),
            std::vector<uint8_t>(want.begin(), want.begin() + 4 * 4096));
  EXPECT_EQ(std::vector<uint8_t>(head.begin() + 4 * 4096, head.end()), std::vector<uint8_t>(12 * 4096, 0));
  errors = a.Errors();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "impossible: three pointer"), 1);
  // A tree page naming itself is read once: the file still reads right.
  const auto ring_entry = *a.built.manifest.find_path("ring-tree");
  EXPECT_EQ(*ReadFileHead(a.engine, *a.by_path["Root/ring-tree"], 2097152), a.built.manifest.content(ring_entry));
  // Directory pages pointing back up are read once; every entry is linked once.
  EXPECT_EQ(a.by_path["Root/looping"]->children.size(), 40u);
  // A looping continuation chain still ends the name at its length.
  ASSERT_EQ(a.by_path["Root/chain"]->children.size(), 1u);
  EXPECT_EQ(a.by_path["Root/chain"]->children[0]->name.size(), 70u);
  // An entry naming the root from below makes the tree cyclic; walks still end.
  const auto tops = TreeTops(a.engine.Nodes);
  const auto counts = CountSubtree({tops.begin(), tops.end()}, 0);
  EXPECT_EQ(counts.files, a.by_path.size() - counts.folders);
}

// The byte where a paged directory's first leaf page lies: the test's own
// reading of the inode's root (224 bytes into the slot; its sorted index at
// byte 24 names the slot whose extent descriptor holds the page's block).
uint64_t FirstLeafPage(const std::vector<uint8_t>& image, uint64_t slot_offset, uint32_t block_size) {
  const uint64_t root = slot_offset + 224;
  const uint64_t slot = root + 32 * uint64_t{image[root + 24]};
  const uint64_t address = uint64_t{image[slot + 3]} << 32 | uint64_t{image[slot + 4]} << 24 |
                           uint64_t{image[slot + 5]} << 16 | uint64_t{image[slot + 6]} << 8 | image[slot + 7];
  return address * block_size;
}

// A damaged directory structure is said in one error line naming the
// directory, however much of it is damaged, and its sound parts are still
// read: pages whose header, index or entries are damaged (by the builder,
// or by 300 bytes changed in a leaf), pages that name themselves or their
// parent, a name's continuation slots that loop.
TEST(Analysis, DamagedDirectoryPagesAreSaidOnceEach) {
  enum class Patch { None, Ones, Zeros, Random };
  struct Case {
    const char* what;
    jfs2fix::DirForm form;
    jfs2fix::DirDamage damage;
    Patch patch;
    const char* says;
    size_t entries_kept;  // of 40
    uint32_t levels = 0;  // internal levels below the root
  };
  auto with = [](auto set) {
    jfs2fix::DirDamage d;
    set(d);
    return d;
  };
  const std::vector<Case> cases = {
      {"a page counting 250 entries", jfs2fix::DirForm::Paged,
       with([](auto& d) { d.page_count = jfs2fix::PageByte{0, 250}; }), Patch::None,
       "is damaged: its header counts 250 entries", 32},
      {"a page naming itself", jfs2fix::DirForm::Paged,
       with([](auto& d) { d.page_cycle = jfs2fix::PageCycle::Self; }), Patch::None,
       "is named again inside its own tree (the tree loops): each page is read once", 40},
      {"a page naming its parent", jfs2fix::DirForm::Paged,
       with([](auto& d) { d.page_cycle = jfs2fix::PageCycle::Parent; }), Patch::None,
       "is named again inside its own tree (the tree loops): each page is read once", 40},
      {"300 bytes of ones over a leaf's entries", jfs2fix::DirForm::Paged, {}, Patch::Ones, "is damaged: ", 32},
      {"300 bytes of zeros over a leaf's entries", jfs2fix::DirForm::Paged, {}, Patch::Zeros, "is damaged: ", 32},
      {"300 random bytes over a leaf's entries", jfs2fix::DirForm::Paged, {}, Patch::Random, "is damaged: ", 32},
      {"a tree deeper than any real one", jfs2fix::DirForm::Paged, {}, Patch::None,
       "its tree of pages is more than 32 levels deep: the pages below are not read", 0, 40},
  };
  for (const Case& c : cases) {
    jfs2fix::Volume v;
    jfs2fix::DirSpec spec;
    spec.form = c.form;
    spec.max_leaf_entries = 8;
    spec.shuffle = false;
    spec.damage = c.damage;
    spec.min_internal_levels = c.levels;
    const auto dir = v.add_dir(kRoot, "d", spec);
    for (int i = 0; i < 40; ++i) v.add_text(dir, "f" + std::to_string(10 + i), "z");
    jfs2fix::MemoryImage built = v.build_in_memory();
    if (c.patch != Patch::None) {
      const uint64_t page = FirstLeafPage(built.bytes, built.result.manifest.find_inode(v.inode_of(dir))->slot_offset,
                                          v.params().block_size);
      std::vector<uint8_t> bytes = c.patch == Patch::Random ? test::RandomBytes(300, 7)
                                                             : std::vector<uint8_t>(300, c.patch == Patch::Ones ? 0xFF : 0);
      std::copy(bytes.begin(), bytes.end(), built.bytes.begin() + static_cast<ptrdiff_t>(page + 32));
    }
    Analysed a(built.bytes);
    const auto errors = a.Errors();
    ASSERT_EQ(errors.size(), 1u) << c.what << (errors.empty() ? "" : "\n" + errors[0]);
    const std::string lead = a.engine.Volume.Device->DisplayName + ": Partition0: directory inode " +
                             std::to_string(v.inode_of(dir)) + ": ";
    EXPECT_EQ(errors[0].rfind(lead, 0), 0u) << c.what << ": " << errors[0];
    EXPECT_NE(errors[0].find(c.says), std::string::npos) << c.what << ": " << errors[0];
    ASSERT_TRUE(a.by_path.count("Root/d")) << c.what;
    EXPECT_EQ(a.by_path["Root/d"]->children.size(), c.entries_kept) << c.what;
  }
}

// A directory kept in its inode whose header counts more entries than its
// eight slots, or one of whose names runs on outside the inode.
TEST(Analysis, DamagedDirectoryRootsAreSaidOnceEach) {
  const struct {
    const char* what;
    bool count;
    const char* says;
    size_t kept;
  } cases[] = {
      {"a root counting 250 entries", true, "the entries in its inode are damaged: its header counts 250 entries", 0},
      {"a name running on outside the root", false,
       "the entries in its inode are damaged: a name of 70 bytes runs on at slot 200, outside the page", 2},
  };
  for (const auto& c : cases) {
    jfs2fix::Volume v;
    jfs2fix::DirSpec spec;
    spec.form = jfs2fix::DirForm::Inline;
    if (c.count) spec.damage.root_count = 250;
    const auto dir = v.add_dir(kRoot, "d", spec);
    v.add_text(dir, std::string(70, 'c'), "long");
    v.add_text(dir, "short", "s");
    jfs2fix::MemoryImage built = v.build_in_memory();
    if (!c.count) {  // the long name's first slot points past the root's nine slots
      const uint64_t root = built.result.manifest.find_inode(v.inode_of(dir))->slot_offset + 224;
      built.bytes[root + 32 * uint64_t{built.bytes[root + 24]} + 8] = 200;
    }
    Analysed a(built.bytes);
    const auto errors = a.Errors();
    ASSERT_EQ(errors.size(), 1u) << c.what;
    EXPECT_EQ(errors[0].rfind(a.engine.Volume.Device->DisplayName + ": Partition0: directory inode " +
                                  std::to_string(v.inode_of(dir)) + ": ",
                              0),
              0u)
        << errors[0];
    EXPECT_NE(errors[0].find(c.says), std::string::npos) << c.what << ": " << errors[0];
    EXPECT_EQ(a.by_path["Root/d"]->children.size(), c.kept) << c.what;
  }
}

// An image cut 100 bytes into the superblock: the analysis says so once.
TEST(Analysis, AnImageCutInsideTheSuperblockIsSaid) {
  jfs2fix::Volume v = jfs2fix::preset_small();
  jfs2fix::MemoryImage built = v.build_in_memory();
  built.bytes.resize(32768 + 100);
  Analysed a(built.bytes);
  const auto errors = a.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], a.engine.Volume.Device->DisplayName +
                           ": Partition0: only 100 of the 512 bytes read of the superblock at byte 32768 lie on the "
                           "device and inside the volume: the volume is cut short");
}

TEST(Analysis, FreedInodeExtentsDoNotHideLaterOnes) {
  jfs2fix::VolumeParams params;
  params.allocation_groups = 1;
  jfs2fix::Volume v(params);
  const auto d = v.add_dir(kRoot, "d");
  for (int i = 0; i < 5; ++i) v.add_text(d, "before" + std::to_string(i), "b");
  v.free_inode_extent();
  for (int i = 0; i < 80; ++i) v.add_text(d, "after" + std::to_string(i), "a");
  Analysed a(v);
  EXPECT_EQ(a.by_path["Root/d"]->children.size(), 85u);
}

class RecordingProgress : public ProgressSink {
 public:
  void SetRange(uint32_t r) override { range = r; }
  void SetPosition(uint32_t p) override {
    positions.push_back(p);
    if (cancel_at == p) stop.store(1);
  }
  uint32_t range = 0;
  uint32_t cancel_at = 0;
  std::atomic<int> stop{0};
  std::vector<uint32_t> positions;
};

TEST(Analysis, ReportsProgressPerExtentAndACancelKeepsWhatWasRead) {
  jfs2fix::Volume v;
  const auto d = v.add_dir(kRoot, "d");
  for (int i = 0; i < 120; ++i) v.add_text(d, "f" + std::to_string(i), "x");
  test::TempDir dir;
  v.write(dir.File("v.img"));
  DeviceList devices;
  ASSERT_TRUE(OpenImageFile(dir.File("v.img"), devices));

  for (uint32_t cancel_at : {0u, 1u}) {
    RecordingProgress progress;
    progress.cancel_at = cancel_at;
    JfsEngine engine;
    engine.Run.Progress = &progress;
    engine.Volume.Device = &devices.back();
    engine.Volume.Partition = &devices.back().Partitions[0];
    // The analysis' own flag: the job table's stays clear.
    engine.Run.Cancel.flag = &progress.stop;
    AnalyseAndMount(engine);
    EXPECT_EQ(JobCancelFlag.load(), 0);
    ASSERT_GE(progress.range, 4u);
    if (cancel_at == 0) {
      std::vector<uint32_t> all(progress.range);
      for (uint32_t i = 0; i < all.size(); ++i) all[i] = i + 1;
      EXPECT_EQ(progress.positions, all);
      EXPECT_EQ(FirstNode(engine.Nodes, 2)->children.size(), 1u);
    } else {
      // Only the first extent's 32 slots were read.
      EXPECT_EQ(progress.positions, std::vector<uint32_t>{1});
      EXPECT_LE(engine.Nodes.size(), 32u + 3);
      EXPECT_NE(FirstNode(engine.Nodes, 0), nullptr);
      EXPECT_NE(FirstNode(engine.Nodes, 2), nullptr);
    }
  }
}

TEST(Analysis, AnAggregateInsideAnMbrPartition) {
  jfs2fix::Volume v = jfs2fix::preset_small();
  Analysed a(v, 1 << 20);
  ASSERT_NE(a.engine.Volume.Partition, nullptr);
  EXPECT_EQ(a.engine.Volume.Partition->Name, "Partition0");
  EXPECT_EQ(a.engine.Volume.Partition->Start, 1u << 20);
  const auto e = *a.built.manifest.find_path("data/tree2.bin");
  EXPECT_EQ(*ReadFileHead(a.engine, *a.by_path["Root/data/tree2.bin"], 2097152), a.built.manifest.content(e));
}

// Inode maps that claim far more than the device holds: the analysis reads
// no further than the device, logs a line per extent it cannot read rather
// than one per piece, and still finds what the volume really holds.
TEST(Analysis, CraftedInodeMapsAreReadNoFurtherThanTheDevice) {
  jfs2fix::VolumeParams params;
  params.block_size = 512;
  params.allocation_groups = 1;
  params.split_aggregate_table = false;
  jfs2fix::Volume v(params);
  const auto etc = v.add_dir(kRoot, "etc");
  v.add_text(etc, "hosts", "127.0.0.1 loopback\n");
  for (int i = 0; i < 27; ++i) v.add_text(etc, "f" + std::to_string(i), "x");  // the first inode extent full
  const jfs2fix::MemoryImage built = v.build_in_memory();
  const auto& layout = built.result.layout;
  const uint64_t past_end = built.bytes.size() / 512 + 1000;
  // The first allocation page follows the control page in the fileset map's data.
  const size_t extent_table = layout.fileset_map_data.front().first * 512 + 4096 + 3072;
  const size_t map_inode = layout.aggregate_table.front().first * 512 + 8192;

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> patch;
    bool tree_found;
  };
  auto descriptor = [](std::vector<uint8_t>& b, size_t at, uint32_t blocks, uint64_t address) {
    test::PutBe32(b, at, blocks << 8 | static_cast<uint8_t>(address >> 32));
    test::PutBe32(b, at + 4, static_cast<uint32_t>(address));
  };
  const Case cases[] = {
      {"128 extents of 2^24 blocks past the end of a device far shorter than its aggregate",
       [&](std::vector<uint8_t>& b) {
         test::PutBe64(b, 32768 + 56, uint64_t{1} << 40);
         for (size_t i = 0; i < 128; ++i) descriptor(b, extent_table + 8 * i, 0xFFFFFF, past_end);
       },
       false},
      {"the first inode extent named 128 times",
       [&](std::vector<uint8_t>& b) {
         for (size_t i = 1; i < 128; ++i) std::copy_n(b.begin() + extent_table, 8, b.begin() + extent_table + 8 * i);
       },
       true},
      {"a map inode of 2^40 bytes whose last extent reaches 2^24 blocks past the end",
       [&](std::vector<uint8_t>& b) {
         test::PutBe64(b, map_inode + 32, uint64_t{1} << 40);
         const size_t entry = map_inode + 224 + 16 * b[map_inode + 243]++;
         b[entry + 3] = 0;
         test::PutBe32(b, entry + 4, layout.fileset_map_data.front().second);  // the file offset, in blocks
         b[entry + 8] = b[entry + 9] = b[entry + 10] = 0xFF;
         b[entry + 11] = 0;
         test::PutBe32(b, entry + 12, static_cast<uint32_t>(past_end));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = built.bytes;
    c.patch(bytes);
    Analysed a(bytes);
    EXPECT_LE(a.log.lines.size(), 128u);
    // No slot of the device decoded twice; names of a file named again and
    // again are no more than the inodes found.
    size_t inodes = 0;
    for (const auto& [key, node] : a.engine.Nodes) inodes += !node.otherName;
    EXPECT_LE(inodes, bytes.size() / 512 + 3);
    EXPECT_LE(a.engine.Nodes.size(), 2 * inodes);
    EXPECT_EQ(a.by_path.count("Root/etc/hosts"), c.tree_found ? 1u : 0u);
  }
}

// Forty directories whose roots all name the 72 pages of one large
// directory, whose last page is broken: each walk that gets that far logs it
// once. Together the walks read no more pages than the device holds blocks.
TEST(Analysis, DirectoriesNamingTheSamePagesReadNoMoreBlocksThanTheDevice) {
  jfs2fix::VolumeParams params;
  params.block_size = 512;
  params.allocation_groups = 1;
  jfs2fix::Volume v(params);
  jfs2fix::DirSpec spec;
  spec.form = jfs2fix::DirForm::Paged;
  spec.max_leaf_entries = 4;
  spec.max_fanout = 8;  // 64 leaves under 8 internal pages
  spec.shuffle = false;
  spec.damage.page_flag = jfs2fix::PageByte{71, 3};
  const auto big = v.add_dir(kRoot, "big", spec);
  for (int i = 0; i < 256; ++i) v.add_text(big, "e" + std::to_string(1000 + i), "x");
  std::vector<jfs2fix::NodeId> copies;
  for (int i = 0; i < 40; ++i) copies.push_back(v.add_dir(kRoot, "copy" + std::to_string(i)));
  jfs2fix::MemoryImage built = v.build_in_memory();
  const auto& manifest = built.result.manifest;
  ASSERT_EQ(manifest.find_inode(v.inode_of(big))->blocks, 72u);
  auto root_area = [&](jfs2fix::NodeId node) {
    return built.bytes.begin() + static_cast<ptrdiff_t>(manifest.find_inode(v.inode_of(node))->slot_offset + 224);
  };
  for (auto c : copies) std::copy_n(root_area(big), 288, root_area(c));

  Analysed a(built.bytes);
  const auto errors = a.Errors();
  const auto walks = std::count(errors.begin(), errors.end(), "impossible: three pointer");
  EXPECT_GE(walks, 1);
  EXPECT_LE(static_cast<uint64_t>(walks), built.bytes.size() / 512 / 72);
  EXPECT_TRUE(a.by_path.count("Root/big/e1000"));
}

// An image opened as one partition of 512-byte blocks, for reads of hand-made nodes.
struct RawVolume {
  test::TempDir dir;
  DeviceRecord device;
  PartitionRecord partition;
  JfsEngine engine;
  DeviceAccess access{&device};
  explicit RawVolume(const std::vector<uint8_t>& image) {
    test::WriteAt(dir.File("d.img"), 0, image);
    device.Path = device.DisplayName = dir.File("d.img");
    device.Size = image.size();
    partition.BlockSize = partition.SectorSize = 512;
    partition.Length = image.size();
    engine.Volume.Device = &device;
    engine.Volume.Partition = &partition;
    engine.Volume.Geometry = DecodeJfs2Geometry(partition);
    EXPECT_TRUE(OpenDevice(access));
  }
  ~RawVolume() { CloseDevice(access); }
};

// Pieces read in one pass over the extent list are the bytes of a read per
// piece, whatever the list: in order with a hole, out of order, overlapping,
// empty and overflowing extents; pieces smaller and larger than a block.
TEST(ReadNodeData, PiecesGiveTheBytesOfAReadPerPiece) {
  std::vector<uint8_t> image(64 * 512);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 512);
  RawVolume v(image);
  JfsEngine& engine = v.engine;
  DeviceAccess& access = v.access;
  const std::vector<std::vector<Extent>> lists = {
      {{0, 10, 4}, {4, 20, 3}, {9, 30, 6}},
      {{9, 30, 6}, {0, 10, 4}, {4, 20, 3}},
      {{0, 10, 8}, {2, 40, 8}, {1, 50, 0}, {~uint64_t{0}, 1, 5}, {12, 3, 2}},
  };
  FileNode node;
  node.kind = kFileNode;
  node.form = kDataExtents;
  for (const auto& list : lists)
    for (uint64_t piece : {512u, 1000u, 4096u}) {
      node.extents = list;
      std::vector<uint8_t> pieces, one(piece);
      ReadNodeDataInPieces(engine, access, node, 700, piece, 12,
                           [&](Bytes p) { pieces.insert(pieces.end(), p.begin(), p.end()); });
      ASSERT_EQ(pieces.size(), 12 * piece);
      for (uint64_t k = 0; k < 12; ++k) {
        ReadNodeData(engine, access, 700 + k * piece, one.data(), piece, node);
        EXPECT_TRUE(std::equal(one.begin(), one.end(), pieces.begin() + static_cast<ptrdiff_t>(k * piece)))
            << "list " << (&list - lists.data()) << ", pieces of " << piece << ", piece " << k;
      }
    }
}

// Bytes whose read fails are zeros and are counted, for every storage form
// that reads extents: here an extent runs past the device's end.
TEST(ReadNodeData, SaysHowManyBytesCouldNotBeRead) {
  std::vector<uint8_t> image(64 * 512, 0xAB);
  RawVolume v(image);
  FileNode node;
  node.kind = kFileNode;
  for (StorageForm form : {kDataExtents, kInline}) {
    node.form = form;
    node.extents = form == kInline ? std::vector<Extent>{{0, 64 * 512, 2048}}   // inline: bytes, at the end
                                   : std::vector<Extent>{{0, 60, 2}, {2, 70, 2}};  // the second past the end
    std::vector<uint8_t> out(2048, 0xEE);
    uint64_t lost = 99;
    EXPECT_TRUE(ReadNodeData(v.engine, v.access, 0, out.data(), out.size(), node, &lost));
    if (form == kInline) {
      EXPECT_EQ(lost, 2048u);
      EXPECT_EQ(out, std::vector<uint8_t>(2048, 0));
    } else {
      EXPECT_EQ(lost, 1024u);
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 1024), std::vector<uint8_t>(1024, 0xAB));
      EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1024, out.end()), std::vector<uint8_t>(1024, 0));
    }
  }
}

// A tree naming more extents than its file can have is collected up to the
// extent that reaches the limit.
TEST(ReadNodeData, TreeExtentsAreCollectedUpToTheLimit) {
  constexpr uint64_t kPages = 64, kFirstPage = 10, kPerPage = 30;
  std::vector<uint8_t> image((kFirstPage + kPages) * 512);
  for (uint64_t p = 0; p < kPages; ++p) {
    const size_t page = (kFirstPage + p) * 512;
    image[page + 16] = 2;  // a leaf
    test::PutBe16(image, page + 18, 2 + kPerPage);
    for (uint64_t k = 0; k < kPerPage; ++k) {
      const size_t entry = page + 32 + 16 * k;
      test::PutBe32(image, entry + 4, static_cast<uint32_t>(p * kPerPage + k));  // file offset
      image[entry + 10] = 3;                                                    // three blocks
      test::PutBe32(image, entry + 12, 1000 + static_cast<uint32_t>(k));        // address
    }
  }
  RawVolume v(image);
  FileNode tree;
  tree.kind = kFileNode;
  tree.form = kTreePages;
  tree.extents = std::vector<Extent>{{0, kFirstPage, kPages}};
  EXPECT_EQ(CollectTreeExtents(v.engine, v.access, tree, UINT64_MAX).size(), kPages * kPerPage);
  const std::vector<Extent> capped = CollectTreeExtents(v.engine, v.access, tree, 100);
  ASSERT_EQ(capped.size(), 34u);  // 33 x 3 blocks, and the one that passes 100
  EXPECT_EQ(capped.back().FileOffset, 33u);
  EXPECT_EQ(capped.back().Address, 1003u);
}

// An empty read (as of an empty file, into no buffer) writes nothing,
// whatever the node's storage form; it succeeds where a one-byte read does.
TEST(ReadNodeData, AnEmptyReadWritesNothing) {
  jfs2fix::Volume v = jfs2fix::preset_small();
  Analysed a(v);
  DeviceAccess access{a.engine.Volume.Device};
  ASSERT_TRUE(OpenDevice(access));
  std::set<uint8_t> forms;
  for (const auto& [inode, node] : a.engine.Nodes) {
    uint8_t one = 0;
    EXPECT_EQ(ReadNodeData(a.engine, access, 0, nullptr, 0, node), ReadNodeData(a.engine, access, 0, &one, 1, node))
        << inode;
    forms.insert(node.form);
  }
  CloseDevice(access);
  EXPECT_TRUE(forms.count(kTreePages));
}

TEST(Analysis, ADeviceThatCannotBeOpenedLeavesAnEmptyMap) {
  jfs2fix::Volume v = jfs2fix::preset_small();
  Analysed a(v);
  DeviceRecord gone = *a.engine.Volume.Device;
  gone.Path = a.dir.File("gone.img");
  a.engine.Volume.Device = &gone;
  a.log.lines.clear();
  AnalyseAndMount(a.engine);
  EXPECT_TRUE(a.engine.Nodes.empty());
  ASSERT_EQ(a.log.lines.size(), 1u);
  EXPECT_EQ(a.log.lines[0].message, LogLeadIn(10074) + ":" + gone.DisplayName);
  EXPECT_FALSE(ReadFileHead(a.engine, FileNode{}, 10).has_value());
}

}  // namespace
}  // namespace tamsor
