// Inode slots, directory pages and tree building from hand-made bytes: the
// rules that the builder's well-formed volumes never exercise.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "jfs2/directory.h"
#include "jfs2/file_tree.h"
#include "jfs2/freed_slots.h"
#include "jfs2/inode.h"
#include "jfs2/layout.h"
#include "jfs2/superblock.h"
#include "scan/deep_scan.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

using test::PutBe32;
using test::PutBe64;

std::vector<uint8_t> Slot(uint64_t number, uint8_t type, uint8_t flag) {
  std::vector<uint8_t> s(512, 0);
  PutBe64(s, 0, number);
  PutBe64(s, 32, 1234);
  s[62] = static_cast<uint8_t>(type << 4);
  PutBe32(s, 84, 1111);
  PutBe32(s, 100, 2222);
  s[240] = flag;
  return s;
}

void ExtentEntry(std::vector<uint8_t>& s, size_t at, uint64_t offset, uint32_t length, uint64_t address) {
  s[at + 3] = static_cast<uint8_t>(offset >> 32);
  PutBe32(s, at + 4, static_cast<uint32_t>(offset));
  s[at + 8] = static_cast<uint8_t>(length >> 16);
  s[at + 9] = static_cast<uint8_t>(length >> 8);
  s[at + 10] = static_cast<uint8_t>(length);
  s[at + 11] = static_cast<uint8_t>(address >> 32);
  PutBe32(s, at + 12, static_cast<uint32_t>(address));
}

TEST(ParseInode, FormsFlagsAndErrors) {
  CollectingLogSink log;
  JfsEngine engine;
  engine.Run.Output = &log;
  FileNode n;

  EXPECT_FALSE(ParseInode(engine, 0, Slot(0, 8, 0x40), n));  // empty slot: no line
  EXPECT_TRUE(log.lines.empty());

  ASSERT_TRUE(ParseInode(engine, 100000, Slot(7, 4, 0x83), n));
  EXPECT_EQ(n.kind, kDirectoryNode);
  EXPECT_EQ(n.form, kInline);
  ASSERT_EQ(n.extents.size(), 1u);
  EXPECT_EQ(n.extents[0].Address, 100000u + 224);
  EXPECT_EQ(n.extents[0].Length, 288u);
  EXPECT_EQ(n.size, 1234u);
  EXPECT_EQ(n.changeTime, 1111u);
  EXPECT_EQ(n.modifyTime, 2222u);

  ASSERT_TRUE(ParseInode(engine, 5120, Slot((uint64_t{9} << 32) | 8, 8, 0x40), n));
  EXPECT_EQ(n.inode, 8u);  // the low 32 bits
  EXPECT_EQ(n.form, kInline);
  EXPECT_EQ(n.extents[0].Address, 5120u + 256);
  EXPECT_EQ(n.extents[0].Length, 256u);

  auto file = Slot(9, 8, 0x83);
  file[243] = 6;  // entries 2..5
  ExtentEntry(file, 224 + 32, 0, 4, 0x1200000005ull);
  ExtentEntry(file, 224 + 48, 4, 0, 77);  // zero length: ignored
  ExtentEntry(file, 224 + 64, 9, 2, 0);   // zero address: ignored
  ExtentEntry(file, 224 + 80, 11, 1, 90);
  ASSERT_TRUE(ParseInode(engine, 0, file, n));
  EXPECT_EQ(n.form, kDataExtents);
  ASSERT_EQ(n.extents.size(), 2u);
  EXPECT_EQ(n.extents[0].Address, 0x1200000005ull);
  EXPECT_EQ(n.extents[1].FileOffset, 11u);
  file[243] = 200;  // a next index past the inode reads entries 2..17 only
  file[240] = 0x85;
  ASSERT_TRUE(ParseInode(engine, 0, file, n));
  EXPECT_EQ(n.form, kTreePages);
  EXPECT_EQ(n.extents.size(), 2u);

  auto dir = Slot(10, 4, 0x85);
  dir[241] = 4;
  dir[248] = 3, dir[249] = 0, dir[250] = 9, dir[251] = 1;  // slots 0 and 9 are not slots
  for (int s : {1, 3}) {
    dir[224 + 32 * s + 2] = 1;  // length 1
    PutBe32(dir, 224 + 32 * s + 4, 40 + s);
  }
  ASSERT_TRUE(ParseInode(engine, 0, dir, n));
  ASSERT_EQ(n.extents.size(), 2u);
  EXPECT_EQ(n.extents[0].Address, 43u);  // in sorted-index order
  EXPECT_EQ(n.extents[1].Address, 41u);

  // Nodes without data are what their type says.
  const std::pair<uint8_t, NodeKind> special[] = {
      {1, kFifoNode}, {2, kCharacterDeviceNode}, {6, kBlockDeviceNode}, {12, kSocketNode}};
  for (const auto& [type, kind] : special) {
    ASSERT_TRUE(ParseInode(engine, 0, Slot(20 + type, type, 0), n)) << int{type};
    EXPECT_EQ(n.kind, kind);
    EXPECT_EQ(n.form, kNoForm);
    EXPECT_TRUE(n.extents.empty());
  }
  EXPECT_TRUE(log.lines.empty());

  EXPECT_FALSE(ParseInode(engine, 4096, Slot(11, 0xA, 0x40), n));  // a symbolic link
  EXPECT_FALSE(ParseInode(engine, 4608, Slot(12, 8, 0x21), n));    // unknown root flag
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].message, LogLeadIn(10083) + " 4096");
  EXPECT_EQ(log.lines[1].message, LogLeadIn(10083) + " 4608");
  EXPECT_EQ(log.lines[1].caption, "error");
}

// A directory root of 288 bytes with entries written into chosen slots.
struct Root {
  std::vector<uint8_t> b = std::vector<uint8_t>(288, 0);
  int used = 0;
  void Entry(int slot, uint64_t inode, const std::string& name, uint8_t next = 0xFF) {
    PutBe64(b, 32 * slot, inode);
    b[32 * slot + 8] = next;
    b[32 * slot + 9] = static_cast<uint8_t>(name.size());
    for (size_t i = 0; i < std::min<size_t>(22, name.size()); ++i) b[32 * slot + 10 + i] = name[i];
    b[24 + used++] = static_cast<uint8_t>(slot);
    b[17] = static_cast<uint8_t>(used);
  }
  void Continuation(int slot, const std::string& part, uint8_t next = 0xFF) {
    b[32 * slot] = next;
    for (size_t i = 0; i < part.size(); ++i) b[32 * slot + 2 + i] = part[i];
  }
};

TEST(ParseDirectoryPage, NamesLinksAndSkipRules) {
  JfsEngine engine;
  for (uint32_t i : {2u, 20u, 21u, 22u, 23u, 24u, 25u, 30u, 31u}) {
    FileNode n;
    n.inode = i;
    n.kind = kFileNode;
    engine.Nodes.emplace(i, n);
  }
  FileNode& dir = *FirstNode(engine.Nodes, 2);
  const InodeIndex inodes(engine.Nodes);
  const std::string n22(22, 'a'), n23 = std::string(22, 'b') + "c", n52 = std::string(22, 'd') + std::string(30, 'e');
  Root r;
  r.Entry(1, 20, n22);
  r.Entry(2, 21, n23, 6);
  r.Continuation(6, "c");
  r.Entry(3, 22, n52, 7);
  r.Continuation(7, std::string(30, 'e'));
  r.Entry(4, 1, "one");        // inode 1: skipped
  r.Entry(5, 23, "nonext", 0);  // next byte 0: skipped
  r.Entry(8, 99, "absent");    // no such inode: dropped
  EXPECT_EQ(ParseDirectoryPage(inodes, true, r.b, kAixByteOrder, dir), "");  // skipped entries are no damage
  ASSERT_EQ(dir.children.size(), 3u);
  EXPECT_EQ(dir.children[0]->name, n22);
  EXPECT_EQ(dir.children[1]->name, n23);
  EXPECT_EQ(dir.children[2]->name, n52);
  EXPECT_EQ(dir.children[2]->parentInode, 2u);
  EXPECT_TRUE(FirstNode(engine.Nodes, 23)->name.empty());

  // The same entries again change nothing in the children; more than eight is nothing at all.
  ParseDirectoryPage(inodes, true, r.b, kAixByteOrder, dir);
  EXPECT_EQ(dir.children.size(), 3u);
  Root many = r;
  many.b[17] = 9;
  FileNode other;
  EXPECT_EQ(ParseDirectoryPage(inodes, true, many.b, kAixByteOrder, other), "its header counts 9 entries in 8 slots");
  EXPECT_TRUE(other.children.empty());

  // Continuation slots that point at each other end at the name's length.
  Root ring;
  ring.Entry(1, 24, std::string(22, 'x') + std::string(100, 'y'), 2);
  ring.Continuation(2, std::string(30, 'y'), 3);
  ring.Continuation(3, std::string(30, 'y'), 2);
  FileNode d2;
  EXPECT_EQ(ParseDirectoryPage(inodes, true, ring.b, kAixByteOrder, d2),
            "the continuation slots of a name loop at slot 2");
  ASSERT_EQ(d2.children.size(), 1u);
  EXPECT_EQ(d2.children[0]->name, std::string(22, 'x') + std::string(100, 'y'));

  // An index byte naming a slot past the buffer is skipped.
  Root out;
  out.Entry(1, 25, "ok");
  out.b[24 + 1] = 200;
  out.b[17] = 2;
  FileNode d3;
  EXPECT_EQ(ParseDirectoryPage(inodes, true, out.b, kAixByteOrder, d3),
            "its sorted index names slot 200, outside the page");
  EXPECT_EQ(d3.children.size(), 1u);

  // A page says its first fault and how many it has; the sound entry is linked.
  Root faults;
  faults.Entry(1, 30, "ok");
  faults.Entry(2, 31, std::string(40, 'n'), 9);  // its second slot would be past the root
  faults.b[24 + 2] = 0;                          // the header named as an entry
  faults.b[17] = 3;
  FileNode d4;
  EXPECT_EQ(ParseDirectoryPage(inodes, true, faults.b, kAixByteOrder, d4),
            "a name of 40 bytes runs on at slot 9, outside the page (2 faults in all)");
  ASSERT_EQ(d4.children.size(), 2u);
  EXPECT_EQ(d4.children[1]->name, std::string(22, 'n'));  // what the root holds of it
}

// Writes a field of a layout in the given order (the test's own account of
// byte order: the lowest byte last for big-endian, first for little-endian).
void Put(std::vector<uint8_t>& b, size_t at, FieldPlace f, uint64_t value, ByteOrder order) {
  for (size_t i = 0; i < f.Width; ++i)
    b[at + f.Offset + i] = static_cast<uint8_t>(value >> 8 * (order == ByteOrder::Big ? f.Width - 1 - i : i));
}

void PutEntry(std::vector<uint8_t>& b, size_t at, Extent e, ByteOrder order) {
  Put(b, at, kExtentEntry.OffsetHigh, e.FileOffset >> 32, order);
  Put(b, at, kExtentEntry.OffsetLow, e.FileOffset & 0xFFFFFFFF, order);
  at += kExtentEntry.Descriptor;
  Put(b, at, kExtentDescriptor.Length, e.Length, order);
  Put(b, at, kExtentDescriptor.AddressHigh, e.Address >> 32, order);
  Put(b, at, kExtentDescriptor.AddressLow, e.Address & 0xFFFFFFFF, order);
}

// The same structures written in either byte order read as the same values
// when read in their order; the big-endian ones are where the fixtures put
// them. Read in the other order they are not what was written.
// A Linux directory root (288 bytes) whose free list holds what removing
// entries leaves: each slot's first byte the next free slot, its second 1,
// the rest as the entry was.
struct FreedRoot {
  std::vector<uint8_t> b = std::vector<uint8_t>(288, 0);
  // Writes a live-looking entry of `name` (ASCII) in slots, head first.
  void Entry(const std::vector<uint8_t>& slots, uint32_t inode, const std::string& name, uint32_t index) {
    const size_t head = 32 * slots[0];
    test::PutLe32(b, head, inode);
    b[head + 4] = slots.size() > 1 ? slots[1] : 0xFF;
    b[head + 5] = static_cast<uint8_t>(name.size());
    test::PutLe32(b, head + 28, index);
    size_t unit = 0;
    for (size_t k = 0; k < slots.size(); ++k) {
      const size_t at = 32 * slots[k], first = k == 0 ? 6 : 2, room = k == 0 ? 11 : 15;
      if (k > 0) b[at] = k + 1 < slots.size() ? slots[k + 1] : 0xFF;
      for (size_t u = 0; u < room && unit < name.size(); ++u, ++unit) b[at + first + 2 * u] = uint8_t(name[unit]);
    }
  }
  // Removes it as the volume does: onto the front of the free list.
  void Remove(const std::vector<uint8_t>& slots) {
    for (size_t k = 0; k < slots.size(); ++k) {
      b[32 * slots[k]] = k + 1 < slots.size() ? slots[k + 1] : b[19];
      b[32 * slots[k] + 1] = 1;
    }
    b[19] = slots[0];
  }
};

TEST(FreedSlots, RemovedEntriesReadBackAndDamageIsPassedOver) {
  struct Case {
    const char* what;
    std::function<void(FreedRoot&)> damage;
    std::vector<std::string> names;
    size_t skipped;
  };
  const std::string long_name = "a-name-of-thirty-units-or-so.txt";  // 32 units: three slots
  const Case cases[] = {
      {"as removed", [](FreedRoot&) {}, {"short.txt", long_name}, 0},
      {"a list that loops back", [](FreedRoot& r) { r.b[32 * 1] = 4; }, {"short.txt", long_name}, 0},
      {"a name longer than its slots", [](FreedRoot& r) { r.b[32 * 4 + 5] = 200; }, {"short.txt"}, 1},
      {"a head whose own next disagrees", [](FreedRoot& r) { r.b[32 * 4 + 4] = 7; }, {"short.txt"}, 1},
      {"a list that leaves the root", [](FreedRoot& r) { r.b[19] = 9; }, {}, 0},
      {"a zero in the name", [](FreedRoot& r) { r.b[32 * 1 + 6] = 0; }, {long_name}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreedRoot r;
    r.b[19] = 0xFF;  // an empty list
    r.Entry({1}, 0x00030007, "short.txt", 5);
    r.Entry({4, 5, 6}, 0x00020009, long_name, 6);
    r.Remove({1});
    r.Remove({4, 5, 6});
    c.damage(r);
    size_t skipped = 0;
    const auto entries = ReadFreedEntries(r.b, true, kLinuxByteOrder, skipped);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return a > b; });
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(skipped, c.skipped);
    for (const auto& e : entries) {
      // The low 16 bits of the number went with the removal; the rest stays.
      EXPECT_EQ(e.numberMask, 0xFFFF0000u);
      EXPECT_EQ(e.numberBits, e.name == long_name ? 0x00020000u : 0x00030000u);
      EXPECT_EQ(e.index, e.name == long_name ? 6u : 5u);
    }
  }
}

// A root whose last entry went has its list laid anew, 1 to 8 in order, with
// only each slot's first byte written: its names are still read, with bits 8
// to 31 of their numbers.
TEST(FreedSlots, ARootLaidAnewStillGivesItsNames) {
  FreedRoot r;
  r.Entry({1}, 0x00000208, "one", 2);
  r.Entry({3, 4}, 0x00010305, "a-name-of-twenty-units", 3);
  for (uint8_t slot = 1; slot <= 8; ++slot) r.b[32 * slot] = slot < 8 ? slot + 1 : 0xFF;
  r.b[19] = 1;
  r.b[17] = 0;
  size_t skipped = 0;
  const auto entries = ReadFreedEntries(r.b, true, kLinuxByteOrder, skipped);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(entries[0].name, "one");
  EXPECT_EQ(entries[0].numberMask, 0xFFFFFF00u);
  EXPECT_EQ(entries[0].numberBits, 0x00000200u);
  EXPECT_EQ(entries[1].name, "a-name-of-twenty-units");
  EXPECT_EQ(entries[1].numberBits, 0x00010300u);
  // A live entry left in it: the list is an ordinary one again.
  r.b[17] = 1;
  EXPECT_TRUE(ReadFreedEntries(r.b, true, kLinuxByteOrder, skipped).empty());
}

// Placing removed names: one whose kept bits fit no node is still listed,
// a name alone; one between two live entries made one after the other takes
// the one removed inode made between them.
TEST(FreedSlots, EveryRemovedNameIsListedAndTakesOnlyAFileThatFits) {
  JfsEngine engine;
  auto add = [&](uint32_t inode, uint32_t made, bool unlinked) {
    FileNode n;
    n.inode = inode;
    n.kind = kFileNode;
    n.createTime = made;
    n.unlinked = unlinked;
    return &engine.Nodes.emplace(inode, std::move(n))->second;
  };
  FileNode* folder = add(2, 100, false);
  folder->kind = kDirectoryNode;
  FileNode* before = add(10, 200, false);
  FileNode* removed = add(11, 201, true);
  FileNode* after = add(12, 202, false);
  add(40, 300, true);  // removed later, from elsewhere: not between the two
  for (FileNode* n : {before, after}) {
    n->linked = kLinked;
    folder->children.push_back(n);
  }
  const InodeIndex inodes(engine.Nodes);
  std::vector<FolderFreedEntries> folders(1);
  folders[0].folder = folder;
  folders[0].live = {{2, 10}, {4, 12}};
  folders[0].freed = {{"between.txt", 3, 0, 0xFFFF0000}, {"far.txt", 5, 0x00050000, 0xFFFF0000}};
  PlaceFreedEntries(engine, inodes, folders);
  ASSERT_EQ(folder->children.size(), 4u);
  EXPECT_EQ(folder->children[2], removed);
  EXPECT_EQ(removed->name, "between.txt");
  EXPECT_TRUE(removed->deletedName);
  EXPECT_FALSE(removed->nameOnly);
  const FileNode& far = *folder->children[3];
  EXPECT_EQ(far.name, "far.txt");
  EXPECT_TRUE(far.nameOnly);
  EXPECT_EQ(far.inode, 0u);
}

TEST(Layout, EitherByteOrderReadsTheSameFields) {
  const Extent extents[] = {{0, 0x1200000005, 4}, {0x300000004, 77, 0xABCDEF}};
  for (ByteOrder order : {ByteOrder::Big, ByteOrder::Little}) {
    const ByteOrder other = order == ByteOrder::Big ? ByteOrder::Little : ByteOrder::Big;
    // Each family's inode and entry places: AIX big-endian, Linux little-endian.
    const InodeLayout& in = InodeLayoutFor(order);
    const DirectoryEntryLayout& de = DirectoryEntryLayoutFor(order);
    std::vector<uint8_t> file(512, 0);
    Put(file, 0, in.Number, (uint64_t{9} << 32) | 7, order);
    Put(file, 0, in.Fileset, kFilesetNumber, order);
    Put(file, 0, in.Size, 123456, order);
    Put(file, 0, in.Blocks, 31, order);
    Put(file, 0, in.Mode, 0100644, order);
    Put(file, 0, in.ChangeTime, 0x123456789, order);
    Put(file, 0, in.ModifyTime, 0x76543210, order);
    Put(file, kInode.Root, kPageHeader.Flag, static_cast<uint8_t>(RootFlag::HoldsEntries), order);
    Put(file, kInode.Root, kExtentTree.NextIndex, kExtentTree.FirstEntry + 2, order);
    for (size_t i = 0; i < 2; ++i)
      PutEntry(file, kInode.Root + kExtentEntry.Bytes * (kExtentTree.FirstEntry + i), extents[i], order);
    if (order == ByteOrder::Big) {
      EXPECT_EQ(be32(file, 84), 0x23456789u);
      EXPECT_EQ(file[62] >> 4, 8);
      EXPECT_EQ(file[243], 4);
    }

    JfsEngine engine;
    engine.Volume.Geometry.Order = order;
    FileNode n;
    ASSERT_TRUE(ParseInode(engine, 0, file, n));
    EXPECT_EQ(n.inode, 7u);
    EXPECT_EQ(n.kind, kFileNode);
    EXPECT_EQ(n.form, kDataExtents);
    EXPECT_EQ(n.size, 123456u);
    EXPECT_EQ(n.changeTime, 0x23456789u);
    EXPECT_EQ(n.modifyTime, 0x76543210u);
    ASSERT_EQ(n.extents.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(n.extents[i].FileOffset, extents[i].FileOffset);
      EXPECT_EQ(n.extents[i].Address, extents[i].Address);
      EXPECT_EQ(n.extents[i].Length, extents[i].Length);
    }
    EXPECT_TRUE(LooksLikeFilesetInode(file, order));
    EXPECT_FALSE(LooksLikeFilesetInode(file, other));

    // A directory root naming one entry by its sorted index.
    std::vector<uint8_t> root(kInode.RootBytes, 0);
    Put(root, 0, kDirectory.Count, 1, order);
    root[kDirectory.RootIndex] = 1;
    Put(root, kDirectory.Slot, de.Inode, 20, order);
    Put(root, kDirectory.Slot, de.Next, 0xFF, order);
    Put(root, kDirectory.Slot, de.NameLength, 5, order);
    // AIX names are bytes; Linux names UTF-16LE code units.
    const size_t unit = NameUnitBytes(order);
    for (size_t k = 0; k < 5; ++k) root[kDirectory.Slot + de.Name + unit * k] = static_cast<uint8_t>("hosts"[k]);
    JfsEngine tree;
    FileNode entry;
    entry.inode = 20;
    tree.Nodes.emplace(20, entry);
    FileNode dir;
    ParseDirectoryPage(InodeIndex(tree.Nodes), true, root, order, dir);
    ASSERT_EQ(dir.children.size(), 1u);
    EXPECT_EQ(dir.children[0]->name, "hosts");

    std::vector<uint8_t> sb(512, 0);
    Put(sb, 0, kSuperblock.BlockSize, 4096, order);
    Put(sb, 0, kSuperblock.AggregateSize, 0x123456789A, order);
    Put(sb, kSuperblock.InodeTable, kExtentDescriptor.Length, 0x102030, order);
    Put(sb, kSuperblock.InodeTable, kExtentDescriptor.AddressHigh, 0x40, order);
    Put(sb, kSuperblock.InodeTable, kExtentDescriptor.AddressLow, 0x50607080, order);
    const Jfs2Superblock s = ReadJfs2Superblock(sb, order);
    EXPECT_EQ(s.BlockSize, 4096u);
    EXPECT_EQ(s.AggregateSize, 0x123456789Au);
    EXPECT_EQ(s.InodeTable.Length, 0x102030u);
    EXPECT_EQ(s.InodeTable.Address, 0x4050607080u);
    EXPECT_NE(ReadJfs2Superblock(sb, other).BlockSize, 4096u);
  }
}

TEST(BuildFileTree, RootNamesAndGroups) {
  JfsEngine engine;
  BuildFileTree(engine);  // no inode 2 was read: an empty Root still stands
  ASSERT_NE(FirstNode(engine.Nodes, 2), nullptr);
  EXPECT_EQ(FirstNode(engine.Nodes, 2)->name, "Root");
  EXPECT_EQ(FirstNode(engine.Nodes, 2)->kind, kDirectoryNode);
  EXPECT_TRUE(FirstNode(engine.Nodes, 0)->children.empty());  // no group without orphans

  for (uint32_t count : {1000u, 1001u}) {
    JfsEngine e;
    for (uint32_t i = 0; i < count; ++i) {
      FileNode n;
      n.inode = 10 + i;
      n.kind = i == 0 ? kDirectoryNode : kFileNode;
      e.Nodes.emplace(n.inode, n);
    }
    BuildFileTree(e);
    const FileNode& extra = *FirstNode(e.Nodes, 0);
    EXPECT_EQ(extra.name, "Extra Found Files");
    ASSERT_EQ(extra.children.size(), count == 1000 ? 1u : 2u);
    EXPECT_EQ(extra.children[0]->name, "#Folder1");
    EXPECT_EQ(extra.children[0]->children.size(), 1000u);
    EXPECT_EQ(extra.children[0]->children[0]->name, "ChildDir0");
    EXPECT_EQ(extra.children[0]->children[1]->name, "file1.tm");
    EXPECT_EQ(extra.children.back()->name, count == 1000 ? "#Folder1" : "#Folder2");
  }
}

}  // namespace
}  // namespace tamsor
