// Volume discovery over hand-built bytes: the maps, labels and file systems
// that no tool on this machine makes, and damaged or hostile tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "discovery/labels.h"
#include "open/image_files.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

using test::PutBe16;
using test::PutBe32;
using test::PutBe64;
using test::PutLe16;
using test::PutLe32;
using test::PutLe64;
using test::PutText;
using test::TempDir;

using Sector = std::vector<uint8_t>;

Sector Zero(size_t n = 512) { return Sector(n, 0); }

void MbrEntry(Sector& s, int i, uint8_t type, uint32_t first, uint32_t count) {
  const size_t at = 446 + 16 * i;
  s[at + 4] = type;
  PutLe32(s, at + 8, first);
  PutLe32(s, at + 12, count);
}

void Signed(Sector& s) { PutLe16(s, 510, 0xAA55); }

struct Disk {
  TempDir dir;
  std::string path = dir.File("disk.img");
  explicit Disk(uint64_t size) { test::MakeSparseFile(path, size); }
  void Put(uint64_t offset, const Sector& bytes) { test::WriteAt(path, offset, bytes); }
  DeviceRecord Discover() {
    DeviceList devices;
    EXPECT_TRUE(OpenImageFile(path, devices));
    return devices.empty() ? DeviceRecord{} : devices.back();
  }
};

// A JFS2 superblock the validity test accepts.
Sector Jfs2Superblock(const std::string& name = "aixvol") {
  Sector sb = Zero();
  PutText(sb, 0, "J2FS");
  PutBe32(sb, 4, 1);
  PutText(sb, 30, name);
  PutBe64(sb, 56, 2097152);  // 1 GiB in 512-byte blocks
  PutBe32(sb, 64, 4096);
  PutBe32(sb, 68, 12);
  PutBe32(sb, 72, 512);
  PutBe32(sb, 76, 9);
  PutBe32(sb, 84, 0x12345678);
  // aggregate inode table: 4 blocks at block 11; second descriptor 4 blocks at 0x0100000007
  PutBe32(sb, 96, 4 << 8);
  PutBe32(sb, 100, 11);
  PutBe32(sb, 104, (4 << 8) | 0x01);
  PutBe32(sb, 108, 7);
  return sb;
}

TEST(BootSectorRule, JumpsDecideBetweenMbrAndVolumeBootSector) {
  const struct { uint8_t b1; bool mbr; } cases[] = {{0x48, true}, {0x63, true}, {0x52, false}};
  for (const auto& c : cases) {
    Disk disk(8 << 20);
    Sector s = Zero();
    s[0] = 0xEB, s[1] = c.b1, s[2] = 0x90;
    MbrEntry(s, 0, 0x83, 2048, 4096);
    Signed(s);
    disk.Put(0, s);
    const DeviceRecord d = disk.Discover();
    ASSERT_EQ(d.Partitions.size(), 1u) << int(c.b1);
    EXPECT_EQ(d.Partitions[0].Start, c.mbr ? 2048u * 512 : 0u) << int(c.b1);
    EXPECT_EQ(d.Partitions[0].Length, c.mbr ? 4096u * 512 : 8u << 20) << int(c.b1);
  }
}

TEST(Mbr, SkipsVolumeManagerTypesAndKeepsEveryOtherType) {
  Disk disk(16 << 20);
  Sector s = Zero();
  MbrEntry(s, 0, 0x8E, 2048, 2048);   // Linux LVM: no record
  MbrEntry(s, 1, 0x83, 4096, 2048);   // kept, "Unknown"
  MbrEntry(s, 2, 0x85, 6144, 0);      // unused: no sectors
  MbrEntry(s, 3, 0x82, 8192, 2048);   // swap: no record
  Signed(s);
  disk.Put(0, s);
  disk.Put(2048 * 512 + 512, [] { Sector l = Zero(); PutText(l, 0, "LABELONE"); return l; }());
  const DeviceRecord d = disk.Discover();
  ASSERT_EQ(d.Partitions.size(), 1u);
  EXPECT_EQ(d.Partitions[0].Name, "Partition0");
  EXPECT_EQ(d.Partitions[0].FsType, "Unknown");
  EXPECT_EQ(d.Partitions[0].Start, 4096u * 512);
}

TEST(Mbr, AnExtendedChainThatLoopsEnds) {
  Disk disk(16 << 20);
  Sector mbr = Zero();
  MbrEntry(mbr, 0, 0x05, 100, 20000);
  Signed(mbr);
  disk.Put(0, mbr);
  Sector ebr = Zero();
  MbrEntry(ebr, 0, 0x83, 63, 1000);  // a logical partition at 100 + 63
  MbrEntry(ebr, 1, 0x05, 0, 20000);  // the link points back at this very record
  Signed(ebr);
  disk.Put(100 * 512, ebr);
  const DeviceRecord d = disk.Discover();
  ASSERT_EQ(d.Partitions.size(), 1u);
  EXPECT_EQ(d.Partitions[0].Start, 163u * 512);

  // Two records pointing at each other.
  Sector a = Zero(), b = Zero();
  MbrEntry(a, 0, 0x0F, 200, 100);
  Signed(a);
  MbrEntry(b, 0, 0x83, 10, 100);
  MbrEntry(b, 1, 0x0F, 0, 100);
  Signed(b);
  disk.Put(100 * 512, a);
  disk.Put(300 * 512, b);
  const DeviceRecord d2 = disk.Discover();
  ASSERT_EQ(d2.Partitions.size(), 1u);
  EXPECT_EQ(d2.Partitions[0].Start, 310u * 512);
}

// A protective MBR and a GPT header in sector 1 whose entry array of
// `count` entries of `entry_size` bytes is at sector `array`.
void GptHeader(Disk& disk, uint64_t array, uint32_t count, uint32_t entry_size) {
  Sector mbr = Zero();
  MbrEntry(mbr, 0, 0xEE, 1, 0xFFFFFFFF);
  Signed(mbr);
  disk.Put(0, mbr);
  Sector h = Zero();
  PutText(h, 0, "EFI PART");
  PutLe64(h, 72, array);
  PutLe32(h, 80, count);
  PutLe32(h, 84, entry_size);
  disk.Put(512, h);
}

void GptDisk(Disk& disk, uint32_t count, uint32_t entry_size) {
  GptHeader(disk, 2, count, entry_size);
  Sector e = Zero(128 * 2);
  PutLe64(e, 32, 2048);
  PutLe64(e, 40, 4095);
  PutLe64(e, 128 + 32, 5000);  // last below first: skipped
  PutLe64(e, 128 + 40, 4000);
  disk.Put(1024, e);
}

TEST(Gpt, EntriesAreWalkedWithinBounds) {
  const struct { uint32_t count, size; size_t volumes; } cases[] = {
      {128, 128, 1},
      {129, 128, 0},          // more entries than a table may hold
      {4, 47, 0},             // entries too small for the fields read
      {128, 0xFFFFFFFF, 0},   // absurd entry size
  };
  for (const auto& c : cases) {
    Disk disk(8 << 20);
    GptDisk(disk, c.count, c.size);
    const DeviceRecord d = disk.Discover();
    EXPECT_EQ(d.PartitionStyle, 2u);
    ASSERT_EQ(d.Partitions.size(), c.volumes) << c.count << " x " << c.size;
    if (c.volumes) {
      EXPECT_EQ(d.Partitions[0].Length, 2048u * 512);
    }
  }
}

Sector HfsPlusHeader(const char sig[2], uint16_t version, uint32_t block, uint32_t total, uint32_t free) {
  Sector h = Zero();
  PutText(h, 0, std::string(sig, 2));
  PutBe16(h, 2, version);
  PutBe32(h, 12, 77);
  PutBe32(h, 40, block);
  PutBe32(h, 44, total);
  PutBe32(h, 48, free);
  return h;
}

TEST(AppleMap, RecognisesHfsEntriesOnly) {
  for (uint32_t claimed : {3u, 5000000u}) {
    Disk disk(4 << 20);
    Sector dd = Zero();
    PutText(dd, 0, "ER");
    PutBe16(dd, 2, 512);
    PutBe32(dd, 4, 8192);
    disk.Put(0, dd);
    const char* types[] = {"Apple_partition_map", "Apple_Free", "Apple_HFS"};
    const uint32_t first[] = {1, 4, 64}, count[] = {63, 60, 2048};
    for (int i = 0; i < 3; ++i) {
      Sector e = Zero();
      PutText(e, 0, "PM");
      PutBe32(e, 4, claimed);
      PutBe32(e, 8, first[i]);
      PutBe32(e, 12, count[i]);
      PutText(e, 48, types[i]);
      disk.Put(512 * (1 + i), e);
    }
    disk.Put(64 * 512 + 1024, HfsPlusHeader("H+", 4, 4096, 256, 10));
    const DeviceRecord d = disk.Discover();
    EXPECT_EQ(d.PartitionStyle, 1u);
    EXPECT_EQ(d.Size, 8192u * 512);
    ASSERT_EQ(d.Partitions.size(), 1u) << claimed;
    EXPECT_EQ(d.Partitions[0].FsType, "HFS+");
    EXPECT_EQ(d.Partitions[0].Start, 64u * 512);
    EXPECT_EQ(d.Partitions[0].Length, 256u * 4096);
    EXPECT_EQ(d.Partitions[0].MetaLength1, 77u);
  }
}

TEST(AppleMap, ADescriptorWithABadBlockSizeGivesNoVolumes) {
  for (uint16_t block : {0, 2048, 65535}) {
    Disk disk(1 << 20);
    Sector dd = Zero();
    PutText(dd, 0, "ER");
    PutBe16(dd, 2, block);
    PutBe32(dd, 4, 100);
    disk.Put(0, dd);
    EXPECT_TRUE(disk.Discover().Partitions.empty()) << block;
  }
}

TEST(HfsFamily, SignatureVersionAndBlockSizeRules) {
  const struct { Sector header; const char* type; } cases[] = {
      {HfsPlusHeader("H+", 4, 4096, 100, 10), "HFS+"},
      {HfsPlusHeader("H+", 4, 65536, 100, 10), "Unknown"},
      {HfsPlusHeader("H+", 5, 4096, 100, 10), "Unknown"},
      {HfsPlusHeader("HX", 5, 4096, 100, 10), "HFSX"},
      {HfsPlusHeader("H+", 4, 4096, 100, 100), "Unknown"},  // free not below total
  };
  for (const auto& c : cases) {
    Disk disk(1 << 20);
    disk.Put(1024, c.header);
    const DeviceRecord d = disk.Discover();
    ASSERT_EQ(d.Partitions.size(), 1u);
    EXPECT_EQ(d.Partitions[0].FsType, c.type);
  }

  Disk hfs(1 << 20);
  Sector h = Zero();
  PutText(h, 0, "BD");
  PutBe16(h, 18, 300);  // allocation blocks
  PutBe32(h, 20, 1024);
  PutBe16(h, 28, 6);  // first allocation block, in sectors
  h[36] = 7;
  PutText(h, 37, "Old Mac");
  hfs.Put(1024, h);
  DeviceRecord d = hfs.Discover();
  ASSERT_EQ(d.Partitions.size(), 1u);
  EXPECT_EQ(d.Partitions[0].FsType, "HFS");
  EXPECT_EQ(d.Partitions[0].Label, "Old Mac");
  EXPECT_EQ(d.Partitions[0].Length, 300u * 1024);
  EXPECT_EQ(d.Partitions[0].DataOrigin, 6u * 512);

  PutText(h, 124, "H+");
  PutBe16(h, 126, 3);  // embedded volume's first allocation block
  hfs.Put(1024, h);
  d = hfs.Discover();
  EXPECT_EQ(d.Partitions[0].FsType, "HFSD");
  EXPECT_EQ(d.Partitions[0].DataOrigin, 6u * 512 + 3 * 1024);
}

Sector VxfsSuperblock() {
  Sector sb = Zero(1024);
  PutLe32(sb, 0, 0xA501FCF5);
  PutLe32(sb, 4, 1);
  PutLe32(sb, 32, 1024);
  PutLe32(sb, 36, 5000);
  PutLe32(sb, 368, 9);
  PutLe32(sb, 376, 33);
  PutLe32(sb, 388, 256);
  return sb;
}

TEST(Vtoc, SplitsSlicesAndTestsThemForVxfs) {
  Disk disk(32 << 20);
  Sector mbr = Zero();
  MbrEntry(mbr, 0, 0x63, 2048, 40000);
  Signed(mbr);
  disk.Put(0, mbr);
  Sector v = Zero(1024);
  PutLe32(v, 4, 0xCA5E600D);
  PutLe32(v, 36, 512);
  PutLe32(v, 40, 2048);
  PutLe32(v, 156, 0x600DDEEE);
  const struct { uint16_t tag; uint32_t first, count; } slices[] = {{2, 100, 20000}, {0, 0, 0}, {3, 20100, 4000}, {16, 24100, 100}};
  for (size_t i = 0; i < 4; ++i) {
    PutLe16(v, 216 + 12 * i, slices[i].tag);
    PutLe32(v, 216 + 12 * i + 4, slices[i].first);
    PutLe32(v, 216 + 12 * i + 8, slices[i].count);
  }
  disk.Put((2048 + 29) * 512, v);
  disk.Put((2048 + 100) * 512 + 1024, VxfsSuperblock());

  const DeviceRecord d = disk.Discover();
  ASSERT_EQ(d.Partitions.size(), 3u);
  const PartitionRecord& root = d.Partitions[0];
  EXPECT_EQ(root.Name, "Partition0");
  EXPECT_EQ(root.Label, "root");
  EXPECT_EQ(root.FsType, "VXFS");
  EXPECT_EQ(root.Start, 2148u * 512);
  EXPECT_EQ(root.BlockSize, 1024u);
  EXPECT_EQ(root.Length, 5000u * 1024);
  EXPECT_EQ(root.MetaLength1, 33u * 1024);
  EXPECT_EQ(root.MetaSize, 256u);
  EXPECT_EQ(root.MetaOffset2, root.Start + 9 * 1024);
  EXPECT_EQ(d.Partitions[1].Label, "swap");
  EXPECT_EQ(d.Partitions[1].FsType, "unix");
  EXPECT_EQ(d.Partitions[1].Length, 4000u * 512);
  EXPECT_EQ(d.Partitions[2].Label, "");
  EXPECT_EQ(d.Partitions[2].Name, "Partition2");

  disk.Put((2048 + 29) * 512, Zero(1024));  // sanity words gone: one record for the whole partition
  const DeviceRecord whole = disk.Discover();
  ASSERT_EQ(whole.Partitions.size(), 1u);
  EXPECT_EQ(whole.Partitions[0].FsType, "unix");
  EXPECT_EQ(whole.Partitions[0].Start, 2048u * 512);
  EXPECT_EQ(whole.Partitions[0].Length, 40000u * 512);
}

TEST(Labels, Lvm2AndSunLabelsLeaveTheDeviceWithoutVolumes) {
  Disk lvm(4 << 20);
  Sector l = Zero();
  PutText(l, 0, "LABELONE");
  lvm.Put(512, l);
  EXPECT_TRUE(lvm.Discover().Partitions.empty());

  Disk sun(4 << 20);
  Sector s = Zero();
  s[508] = 0xDA, s[509] = 0xBE, s[188] = 0x60, s[189] = 0x0D, s[190] = 0xDE, s[191] = 0xEE;
  sun.Put(0, s);
  EXPECT_TRUE(sun.Discover().Partitions.empty());

  // An MBR with the LVM2 text behind it is walked as an MBR.
  Disk both(4 << 20);
  Sector m = Zero();
  MbrEntry(m, 0, 0x83, 2048, 2048);
  Signed(m);
  both.Put(0, m);
  both.Put(512, l);
  EXPECT_EQ(both.Discover().Partitions.size(), 1u);
}

// A VMFS superblock (1 MiB into the volume) of 3 MiB, blocks 3 to 10.
Sector VmfsSuperblock() {
  Sector v = Zero(1024);
  PutLe32(v, 0, 0xC001D00D);
  PutLe32(v, 4, 3);
  PutLe64(v, 512, 3 << 20);
  PutText(v, 532, "datastore1");
  PutLe32(v, 628, 8);
  PutLe32(v, 632, 3);
  PutLe32(v, 640, 10);
  PutLe32(v, 656, 1 << 20);
  return v;
}

TEST(Recognize, VmfsVxfsAndJfs2OnWholeDevices) {
  Disk vmfs(4 << 20);
  vmfs.Put(1 << 20, VmfsSuperblock());
  DeviceRecord d = vmfs.Discover();
  ASSERT_EQ(d.Partitions.size(), 1u);
  EXPECT_EQ(d.Partitions[0].FsType, "VMFS");
  EXPECT_EQ(d.Partitions[0].Label, "datastore1");
  EXPECT_EQ(d.Partitions[0].Length, 3u << 20);
  EXPECT_EQ(d.Partitions[0].MetaOffset1, 0u);

  Disk vxfs(4 << 20);
  vxfs.Put(1024, VxfsSuperblock());
  d = vxfs.Discover();
  EXPECT_EQ(d.Partitions[0].FsType, "VXFS");

  Disk jfs(4 << 20);
  jfs.Put(32768, Jfs2Superblock("aixvol"));
  d = jfs.Discover();
  ASSERT_EQ(d.Partitions.size(), 1u);
  const PartitionRecord& p = d.Partitions[0];
  EXPECT_EQ(p.FsType, "JFS");
  EXPECT_EQ(p.Label, "aixvol");
  EXPECT_EQ(p.BlockSize, 4096u);
  EXPECT_EQ(p.SectorSize, 512u);
  EXPECT_EQ(p.Length, 2097152ull * 512);
  EXPECT_EQ(p.DataOrigin, 0x12345678u);
  EXPECT_EQ(p.MetaLength1, 4u);
  EXPECT_EQ(p.MetaOffset1, 11u);
  EXPECT_EQ(p.MetaLength2, 4u);
  EXPECT_EQ(p.MetaOffset2, 0x0100000007ull);

  // The order decides: an NTFS boot sector wins over a JFS2 superblock behind it.
  Sector ntfs = Zero();
  ntfs[0] = 0xEB, ntfs[1] = 0x52, ntfs[2] = 0x90;
  PutText(ntfs, 3, "NTFS    ");
  PutLe16(ntfs, 11, 512);
  ntfs[13] = 8;
  PutLe32(ntfs, 28, 63);
  PutLe64(ntfs, 40, 8000);
  Signed(ntfs);
  jfs.Put(0, ntfs);
  d = jfs.Discover();
  ASSERT_EQ(d.Partitions.size(), 1u);
  EXPECT_EQ(d.Partitions[0].FsType, "NTFS");
  PutLe32(ntfs, 28, 0);  // no hidden sectors: not NTFS, and the superblock at 32 KiB decides
  jfs.Put(0, ntfs);
  d = jfs.Discover();
  ASSERT_EQ(d.Partitions.size(), 1u);
  EXPECT_EQ(d.Partitions[0].FsType, "JFS");
}

// An ext superblock (1024 bytes into the volume) of 4096 blocks of 4 KiB.
Sector ExtSuperblock(uint32_t compat, uint32_t incompat, uint32_t creator) {
  Sector sb = Zero(1024);
  PutLe32(sb, 0, 1024);   // inodes
  PutLe32(sb, 4, 4096);   // blocks
  PutLe32(sb, 12, 100);   // free blocks
  PutLe32(sb, 16, 10);    // free inodes
  PutLe32(sb, 24, 2);     // 4096-byte blocks
  PutLe32(sb, 32, 2048);  // blocks per group
  PutLe32(sb, 40, 512);   // inodes per group
  PutLe16(sb, 56, 0xEF53);
  PutLe32(sb, 72, creator);
  PutLe16(sb, 88, 256);
  PutLe32(sb, 92, compat);
  PutLe32(sb, 96, incompat);
  PutText(sb, 120, "sixteen-byte-lbl");  // fills the field: no terminator
  PutText(sb, 136, "/mnt/last");
  return sb;
}

TEST(Recognize, ExtFeatureBitsAndCreatorDecide) {
  const struct { uint32_t compat, incompat, creator; const char* type; } cases[] = {
      {0, 0, 0, "Ext2"}, {4, 0, 0, "Ext3"}, {4, 0x40, 0, "Ext4"}, {0, 0x40, 0, "Ext2"}, {4, 0x40, 3, "Unknown"}};
  for (const auto& c : cases) {
    Disk disk(16 << 20);
    disk.Put(1024, ExtSuperblock(c.compat, c.incompat, c.creator));
    const DeviceRecord d = disk.Discover();
    ASSERT_EQ(d.Partitions.size(), 1u);
    EXPECT_EQ(d.Partitions[0].FsType, c.type);
    if (std::string(c.type) != "Unknown") {
      EXPECT_EQ(d.Partitions[0].Label, "sixteen-byte-lbl");
      EXPECT_EQ(d.Partitions[0].Length, 4096u * 4096);
    }
  }
}

// A FAT32 boot sector of 4 KiB clusters, 32 reserved sectors and two FATs.
Sector Fat32BootSector(uint32_t sectors, uint32_t fat_sectors) {
  Sector b = Zero();
  b[0] = 0xEB, b[1] = 0x58, b[2] = 0x90;
  PutLe16(b, 11, 512);
  b[13] = 8;
  PutLe16(b, 14, 32);
  b[16] = 2;
  PutLe32(b, 32, sectors);
  PutLe32(b, 36, fat_sectors);
  PutLe32(b, 44, 2);  // the root directory's cluster
  PutText(b, 82, "FAT32   ");
  Signed(b);
  return b;
}

// A ReiserFS 3.6 superblock (64 KiB into the volume) of 1024 blocks of 4 KiB.
Sector ReiserSuperblock() {
  Sector sb = Zero();
  PutLe32(sb, 0, 1024);
  PutLe16(sb, 44, 4096);
  PutText(sb, 52, "ReIsEr2Fs");
  return sb;
}

// An XFS superblock and the first allocation group's two headers behind it:
// 512-byte sectors, 256-byte inodes, 4 KiB blocks.
Sector XfsSuperblock() {
  Sector b = Zero(1028);
  PutText(b, 0, "XFSB");
  PutBe32(b, 4, 4096);
  PutBe64(b, 8, 1000);
  PutBe16(b, 102, 512);
  PutBe16(b, 104, 256);
  PutBe16(b, 106, 16);
  b[121] = 9, b[122] = 8, b[123] = 4;
  PutText(b, 512, "XAGF");
  PutText(b, 1024, "XAGI");
  return b;
}

// Structures of two file systems that lie in different places of one
// volume: the test that comes first in recognition's order names it. Each
// structure that loses here wins a row of its own, so no row passes for a
// structure the tests would not take anyway.
TEST(Recognize, TheFirstTestInOrderNamesAVolumeHoldingSeveral) {
  struct Placed {
    uint64_t at;
    Sector bytes;
  };
  const Placed fat32{0, Fat32BootSector(8192, 16)}, vmfs{1 << 20, VmfsSuperblock()},
      hfs_plus{1024, HfsPlusHeader("H+", 4, 4096, 100, 10)}, reiser{65536, ReiserSuperblock()},
      ext{1024, ExtSuperblock(0, 0, 0)}, xfs{0, XfsSuperblock()}, vxfs{1024, VxfsSuperblock()},
      jfs2{32768, Jfs2Superblock()};
  const struct {
    std::vector<Placed> structures;  // put in this order
    const char* type;
  } cases[] = {
      {{vmfs, fat32}, "FAT32"},
      {{hfs_plus, vmfs}, "VMFS"},
      {{reiser, hfs_plus}, "HFS+"},
      {{ext, reiser}, "ReiserFs"},
      {{ext, xfs}, "Ext2"},  // XFS's inode header lies over ext's inode count
      {{jfs2, xfs}, "Xfs"},
      {{jfs2, vxfs}, "VXFS"},
      {{jfs2}, "JFS"},
  };
  for (const auto& c : cases) {
    Disk disk(4 << 20);
    for (const Placed& p : c.structures) disk.Put(p.at, p.bytes);
    const DeviceRecord d = disk.Discover();
    ASSERT_EQ(d.Partitions.size(), 1u) << c.type;
    EXPECT_EQ(d.Partitions[0].FsType, c.type);
  }
}

TEST(Lvcb, MarksAJfs2LogicalVolumeOnlyWithAValidSuperblockBehindIt) {
  auto candidate = [](const char* type, bool superblock) {
    Sector b = Zero(32768 + 512);
    PutText(b, 0, "AIX LVCB");
    PutText(b, 10, type);
    if (superblock) {
      const Sector sb = Jfs2Superblock();
      std::copy(sb.begin(), sb.end(), b.begin() + 32768);
    }
    return b;
  };
  EXPECT_TRUE(IsJfs2LogicalVolume(candidate("jfs2", true)));
  EXPECT_FALSE(IsJfs2LogicalVolume(candidate("jfs", true)));
  EXPECT_FALSE(IsJfs2LogicalVolume(candidate("jfs2", false)));
  Sector short_buffer = candidate("jfs2", true);
  short_buffer.resize(32768 + 100);
  EXPECT_FALSE(IsJfs2LogicalVolume(short_buffer));
  EXPECT_TRUE(HasLvm2Label([] { Sector s = Zero(2048); PutText(s, 512, "LABELONE"); return s; }()));
}

// ---- numbers whose sums and products do not fit 64 bits ---------------

constexpr uint64_t kLastOffset = std::numeric_limits<uint64_t>::max();

// A protective MBR, a GPT header in sector 1 whose entry array is at
// `array`, and 128-byte entries (first and last sector) in sectors 2 on.
void GptTable(Disk& disk, uint64_t array, const std::vector<std::pair<uint64_t, uint64_t>>& entries) {
  GptHeader(disk, array, static_cast<uint32_t>(entries.size()), 128);
  Sector e = Zero(128 * entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    PutLe64(e, 128 * i + 32, entries[i].first);
    PutLe64(e, 128 * i + 40, entries[i].second);
  }
  disk.Put(1024, e);
}

// An NTFS boot sector of 512-byte sectors and 4096-byte clusters, the MFT's
// copy at cluster 2; the $Volume record lies 3 KiB after the MFT.
Sector NtfsBootSector(uint64_t sectors, uint64_t mft_cluster) {
  Sector b = Zero();
  b[0] = 0xEB, b[1] = 0x52, b[2] = 0x90;
  PutText(b, 3, "NTFS    ");
  PutLe16(b, 11, 512);
  b[13] = 8;
  PutLe32(b, 28, 2048);
  PutLe64(b, 40, sectors);
  PutLe64(b, 48, mft_cluster);
  PutLe64(b, 56, 2);
  b[64] = 0xF6;  // 1024-byte records
  Signed(b);
  return b;
}

// A $Volume record whose volume-name attribute holds `name` (ASCII), with
// its update sequence in place.
Sector VolumeRecord(const std::string& name) {
  Sector r = Zero(1024);
  PutText(r, 0, "FILE");
  PutLe16(r, 4, 0x30);  // the update sequence
  PutLe16(r, 20, 0x38);  // the first attribute
  PutLe16(r, 0x30, 7);  // its number, at the end of both strides
  PutLe16(r, 510, 7);
  PutLe16(r, 1022, 7);
  PutLe32(r, 0x38, 0x60);  // $VOLUME_NAME
  PutLe32(r, 0x38 + 4, 0x28 + 2 * static_cast<uint32_t>(name.size()));
  PutLe32(r, 0x38 + 16, 2 * static_cast<uint32_t>(name.size()));
  PutLe16(r, 0x38 + 20, 0x18);
  for (size_t i = 0; i < name.size(); ++i) r[0x38 + 0x18 + 2 * i] = static_cast<uint8_t>(name[i]);
  PutLe32(r, 0x38 + 0x28 + 2 * name.size(), 0xFFFFFFFF);
  return r;
}

// An exFAT boot sector of 512-byte sectors and clusters, the cluster heap
// from sector `heap`, and a root directory in sector 2 that holds the
// label "Boot".
void ExfatVolume(Disk& disk, uint64_t sectors, uint32_t heap, uint32_t root) {
  Sector b = Zero();
  b[0] = 0xEB, b[1] = 0x76, b[2] = 0x90;
  PutText(b, 3, "EXFAT   ");
  PutLe64(b, 72, sectors);
  PutLe32(b, 80, 1);
  PutLe32(b, 84, 1);
  PutLe32(b, 88, heap);
  PutLe32(b, 96, root);
  b[108] = 9, b[109] = 0, b[110] = 1;
  Signed(b);
  disk.Put(0, b);
  Sector dir = Zero();
  dir[0] = 0x83, dir[1] = 4;
  for (size_t i = 0; i < 4; ++i) dir[2 + 2 * i] = static_cast<uint8_t>("Boot"[i]);
  disk.Put(1024, dir);
}

struct WantVolume {
  const char* fs_type;
  uint64_t start, length;
  std::string label = "";
  std::optional<uint64_t> meta_offset1 = {}, meta_offset2 = {}, data_origin = {};
  std::optional<uint32_t> meta_size = {};
};

// Maps and boot sectors whose numbers do not fit 64 bits once multiplied
// or added (a hostile or damaged image): a volume or slice that would begin
// past the last byte offset is not taken, a length runs at most to it, a
// place that cannot be is none, a size too large for its field is 0, and no
// read lands where the numbers wrapped round to. The two sound rows show
// that the wrapped places hold what the reader would take.
TEST(Overflow, HostileNumbersGiveTheSoundOutcome) {
  const uint64_t wrap = uint64_t{1} << 55;  // wrap * 512 is 2^64
  const uint64_t far_slice = uint64_t{0xFFFFFFFF} * 0xFFFFFFFF;
  const struct {
    const char* what;
    void (*build)(Disk&);
    std::vector<WantVolume> volumes;
  } cases[] = {
      {"a GPT entry whose first byte wraps round to 1 MiB",
       [](Disk& d) { GptTable(d, 2, {{wrap + 2048, wrap + 4095}, {4096, 6143}}); },
       {{"Unknown", 4096 * 512, 2048 * 512}}},
      {"a GPT entry to the last sector 64 bits count",
       [](Disk& d) { GptTable(d, 2, {{34, kLastOffset}}); },
       {{"Unknown", 34 * 512, kLastOffset - 34 * 512}}},
      {"a GPT entry of one sector more than 64 bits count",
       [](Disk& d) { GptTable(d, 2, {{0, kLastOffset}}); },
       {{"Unknown", 0, kLastOffset}}},
      {"a GPT entry array whose place wraps round onto the entries",
       [](Disk& d) { GptTable(d, wrap + 2, {{2048, 4095}}); },
       {}},
      {"VTOC slices of 2^32 - 1 bytes a sector, one beginning and one ending past the last offset",
       [](Disk& d) {
         Sector mbr = Zero();
         MbrEntry(mbr, 0, 0x63, 2048, 40000);
         Signed(mbr);
         d.Put(0, mbr);
         Sector v = Zero(1024);
         PutLe32(v, 4, 0xCA5E600D);
         PutLe32(v, 36, 0xFFFFFFFF);  // bytes per sector
         PutLe32(v, 40, 0xFFFFFFFF);  // where the slices' sectors count from
         PutLe32(v, 156, 0x600DDEEE);
         PutLe16(v, 216, 2);  // (2^32 + 2) sectors in: past the last offset
         PutLe32(v, 216 + 4, 3);
         PutLe32(v, 216 + 8, 1);
         PutLe16(v, 228, 3);  // 2^32 - 1 sectors in, 3 sectors long: ends past it
         PutLe32(v, 228 + 4, 0);
         PutLe32(v, 228 + 8, 3);
         d.Put((2048 + 29) * 512, v);
       },
       {{"unix", far_slice, kLastOffset - far_slice, "swap"}}},
      {"a sound NTFS boot sector, its MFT at cluster 0",
       [](Disk& d) {
         d.Put(0, NtfsBootSector(8000, 0));
         d.Put(3072, VolumeRecord("Wrapped"));
       },
       {{"NTFS", 0, 8000 * 512, "Wrapped", 0, 2 * 4096}}},
      {"NTFS of 2^62 sectors, its MFT at a cluster whose byte wraps round to cluster 0",
       [](Disk& d) {
         d.Put(0, NtfsBootSector(uint64_t{1} << 62, uint64_t{1} << 61));
         d.Put(3072, VolumeRecord("Wrapped"));
       },
       {{"NTFS", 0, kLastOffset, "", kNoMetaOffset, 2 * 4096}}},
      {"FAT32 whose FATs are 4 GiB each",
       [](Disk& d) { d.Put(0, Fat32BootSector(1u << 25, 1u << 23)); },
       {{"FAT32", 0, (uint64_t{1} << 25) * 512, "", 32 * 512, 32 * 512 + (uint64_t{1} << 32),
         32 * 512 + 2 * (uint64_t{1} << 32) - 2 * 4096, 0}}},
      {"a sound exFAT boot sector, its root at cluster 2",
       [](Disk& d) { ExfatVolume(d, 8192, 2, 2); },
       {{"EXFAT", 0, 8192 * 512, "Boot"}}},
      {"exFAT of 2^62 sectors whose root cluster 0 wraps round to the root",
       [](Disk& d) { ExfatVolume(d, uint64_t{1} << 62, 4, 0); },
       {{"EXFAT", 0, kLastOffset, ""}}},
      {"VMFS whose blocks agree only round 2^32",
       [](Disk& d) {
         Sector v = Zero(1024);
         PutLe32(v, 0, 0xC001D00D);
         PutLe32(v, 4, 3);
         PutLe32(v, 628, 0xFFFFFFFD);
         PutLe32(v, 632, 5);
         PutLe32(v, 640, 1);
         d.Put(1 << 20, v);
       },
       {{"Unknown", 0, 4 << 20}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Disk disk(4 << 20);
    c.build(disk);
    const DeviceRecord d = disk.Discover();
    EXPECT_EQ(d.Partitions.size(), c.volumes.size());
    for (size_t i = 0; i < std::min(c.volumes.size(), d.Partitions.size()); ++i) {
      const PartitionRecord& p = d.Partitions[i];
      const WantVolume& w = c.volumes[i];
      EXPECT_EQ(p.Name, "Partition" + std::to_string(i));
      EXPECT_EQ(p.FsType, w.fs_type);
      EXPECT_EQ(p.Start, w.start);
      EXPECT_EQ(p.Length, w.length);
      EXPECT_EQ(p.Label, w.label);
      if (w.meta_offset1) {
        EXPECT_EQ(p.MetaOffset1, *w.meta_offset1);
      }
      if (w.meta_offset2) {
        EXPECT_EQ(p.MetaOffset2, *w.meta_offset2);
      }
      if (w.data_origin) {
        EXPECT_EQ(p.DataOrigin, *w.data_origin);
      }
      if (w.meta_size) {
        EXPECT_EQ(p.MetaSize, *w.meta_size);
      }
    }
  }
}

TEST(DamagedImages, ShortAndEmptyImagesGiveClearResults) {
  TempDir dir;
  // Empty and tiny files: listed, no volumes.
  test::MakeSparseFile(dir.File("empty.img"), 0);
  test::WriteAt(dir.File("tiny.img"), 0, Sector(100, 0x41));
  // An MBR whose partition lies past the end of a truncated image: the probe fails, no record.
  Sector mbr = Zero();
  MbrEntry(mbr, 0, 0x83, 2048, 100000);
  MbrEntry(mbr, 1, 0x83, 1, 100);  // inside the image: kept
  Signed(mbr);
  test::WriteAt(dir.File("cut.img"), 0, mbr);
  test::WriteAt(dir.File("cut.img"), 200 * 512 - 1, {0});

  DeviceList devices;
  CollectingLogSink log;
  EXPECT_EQ(OpenImageFiles({dir.File("empty.img"), dir.File("tiny.img"), dir.File("cut.img")}, devices, &log), 3u);
  auto it = devices.begin();
  EXPECT_TRUE(it->Partitions.empty());
  EXPECT_TRUE((++it)->Partitions.empty());
  ASSERT_EQ((++it)->Partitions.size(), 1u);
  EXPECT_EQ(it->Partitions[0].Name, "Partition0");
  EXPECT_EQ(it->Partitions[0].Start, 512u);
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace tamsor
