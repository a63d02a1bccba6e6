// Volume discovery against bytes that we did not write: file systems made by
// the real mkfs tools, partition tables made by sfdisk and sgdisk, and where
// blkid knows the answer too, the two must agree.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "open/image_files.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

using test::Shell;
using test::TempDir;

// One row per real mkfs run. `name` becomes both the image's file name and the gtest case name, so
// it must be unique and hold nothing but letters, digits and underscores. `size` is the image's
// size in bytes; `fs_type` and `label` are what discovery must report.
struct FsCase {
  const char* name;
  const char* tool;
  const char* command;  // %s is the image path
  uint64_t size;
  const char* fs_type;
  const char* label;
};

// Makes the file system with the tool; false when the tool is missing.
bool MakeFs(const FsCase& c, const std::string& path, std::string* why) {
  if (!test::HaveTool(c.tool)) {
    *why = std::string(c.tool) + " is not installed";
    return false;
  }
  test::MakeSparseFile(path, c.size);
  std::string cmd = c.command;
  // Just the first "%s" is replaced, so a command names the image once. A command without it would
  // make replace() throw, as find() would return npos.
  cmd.replace(cmd.find("%s"), 2, path);
  // A tool that exits with an error also gives false, so the caller skips the case and shows the
  // command instead of failing.
  if (Shell(cmd) != 0) {
    *why = "failed: " + cmd;
    return false;
  }
  return true;
}

// Labels are expected as stored, so the FAT ones keep the spaces that pad them to 11 characters.
// The "Unknown" rows pin down what discovery declines: FAT16 with 224 root entries instead of 512,
// and NTFS made without -p, which leaves its hidden sector count at zero.
const FsCase kFileSystems[] = {
    {"fat16", "mkfs.vfat", "mkfs.vfat -F 16 -r 512 -n FATSIXTEEN %s", 64 << 20, "FAT16", "FATSIXTEEN "},
    {"fat16_224_root_entries", "mkfs.vfat", "mkfs.vfat -F 16 -r 224 -n SMALLROOT %s", 64 << 20, "Unknown", ""},
    {"fat32", "mkfs.vfat", "mkfs.vfat -F 32 -n FAT32VOL %s", 64 << 20, "FAT32", "FAT32VOL   "},
    {"ntfs_hidden_sectors", "mkntfs", "mkntfs -F -Q -q -p 2048 -L NtfsVolume %s", 64 << 20, "NTFS", "NtfsVolume"},
    {"ntfs_no_hidden_sectors", "mkntfs", "mkntfs -F -Q -q -L NoHidden %s", 64 << 20, "Unknown", ""},
    {"exfat", "mkfs.exfat", "mkfs.exfat -L ExLabel %s", 64 << 20, "EXFAT", "ExLabel"},
    {"ext2", "mkfs.ext2", "mkfs.ext2 -q -F -L e2label %s", 32 << 20, "Ext2", "e2label"},
    {"ext3", "mkfs.ext3", "mkfs.ext3 -q -F -L e3label %s", 32 << 20, "Ext3", "e3label"},
    {"ext4", "mkfs.ext4", "mkfs.ext4 -q -F -L e4label %s", 32 << 20, "Ext4", "e4label"},
    {"xfs", "mkfs.xfs", "mkfs.xfs -q -f -L xfslabel %s", 320 << 20, "Xfs", "xfslabel"},
    {"reiserfs", "mkfs.reiserfs", "mkfs.reiserfs -q -f -l reiserlbl %s", 64 << 20, "ReiserFs", "reiserlbl"},
    // The Linux JFS's magic is "JFS1": not a JFS2 aggregate.
    {"linux_jfs", "mkfs.jfs", "mkfs.jfs -q -L jfslabel %s", 32 << 20, "JFS", "jfslabel"},
};

// What blkid calls the file system, in our names; empty when it has no counterpart.
std::string BlkidType(const std::string& path, uint64_t offset, uint64_t size, std::string* label) {
  // -p probes the bytes directly instead of using blkid's cache, and -O and -S confine the probe
  // to one volume, so the same call serves a bare image and a partition inside a disk. When blkid
  // is missing or finds nothing, there is no output and the type comes back empty.
  std::ostringstream cmd;
  cmd << "blkid -p -o export -O " << offset << " -S " << size << " " << path << " 2>/dev/null";
  std::map<std::string, std::string> kv;
  std::istringstream out(test::Capture(cmd.str()));
  for (std::string line; std::getline(out, line);)
    if (auto eq = line.find('='); eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  *label = kv["LABEL"];
  const std::string t = kv["TYPE"];
  // blkid reports all FAT widths as "vfat" and tells them apart by VERSION; whatever is not FAT32
  // counts as FAT16 here.
  if (t == "vfat") return kv["VERSION"] == "FAT32" ? "FAT32" : "FAT16";
  const std::map<std::string, std::string> names = {{"ntfs", "NTFS"},  {"exfat", "EXFAT"}, {"ext2", "Ext2"},
                                                    {"ext3", "Ext3"},  {"ext4", "Ext4"},   {"xfs", "Xfs"},
                                                    {"reiserfs", "ReiserFs"}, {"jfs", "JFS"}};
  auto it = names.find(t);
  return it == names.end() ? "" : it->second;
}

// blkid drops the padding of FAT labels while discovery keeps it: "FIRST" followed by six spaces
// must become "FIRST" before the two can be compared.
std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class BareFileSystem : public ::testing::TestWithParam<FsCase> {};

TEST_P(BareFileSystem, IsOneVolumeNamedAsTheToolMadeIt) {
  const FsCase& c = GetParam();
  TempDir dir;
  const std::string img = dir.File(std::string(c.name) + ".img");
  std::string why;
  if (!MakeFs(c, img, &why)) GTEST_SKIP() << why;

  DeviceList devices;
  ASSERT_TRUE(OpenImageFile(img, devices));
  const DeviceRecord& d = devices.back();
  // The file system begins at byte 0 with no partition map before it, hence style 0; the GPT disk
  // below gives 2.
  EXPECT_EQ(d.PartitionStyle, 0u);
  ASSERT_EQ(d.Partitions.size(), 1u);
  const PartitionRecord& p = d.Partitions[0];
  EXPECT_EQ(p.Name, "Partition0");
  EXPECT_EQ(p.DevicePath, img);
  EXPECT_EQ(p.Start, 0u);
  EXPECT_EQ(p.FsType, c.fs_type);
  EXPECT_EQ(p.Label, c.label);
  if (std::string(c.fs_type) != "Unknown") {
    EXPECT_GT(p.BlockSize, 0u);
    EXPECT_GT(p.Length, 0u);
    // For a recognised type the length may be less than the image, because a file system need not
    // fill it, but it must not run past the end.
    EXPECT_LE(p.Length, c.size);
  } else {
    // An unrecognised volume has no length of its own to go by, so it covers the whole image.
    EXPECT_EQ(p.Length, c.size);
  }

  std::string blkid_label;
  const std::string blkid_type = BlkidType(img, 0, c.size, &blkid_label);
  // Rows expected as "Unknown" are left out because blkid may well name a file system that
  // discovery declines.
  if (!blkid_type.empty() && std::string(c.fs_type) != "Unknown") {
    EXPECT_EQ(p.FsType, blkid_type);
    EXPECT_EQ(Trimmed(p.Label), blkid_label);
  }
}

INSTANTIATE_TEST_SUITE_P(RealTools, BareFileSystem, ::testing::ValuesIn(kFileSystems),
                         [](const auto& info) { return std::string(info.param.name); });

// notrunc keeps the rest of the disk image, and seek_bytes makes the offset count bytes; without
// it, seek would count 1 MiB blocks. sparse skips runs of zeros, which relies on the target range
// still being zero. A failed ASSERT leaves this helper but not the test that called it.
void Place(const std::string& disk, const std::string& fs_image, uint64_t offset) {
  ASSERT_EQ(Shell("dd if=" + fs_image + " of=" + disk + " bs=1M conv=notrunc,sparse oflag=seek_bytes seek=" +
                std::to_string(offset)),
            0);
}

// The extended entry yields no volume itself. Its logical partitions take its place in the order,
// so five table entries give four volumes: 1, 5, 6, then 3.
TEST(PartitionTables, MbrWithLogicalPartitionsNumbersVolumesInTableOrder) {
  for (const char* tool : {"sfdisk", "mkfs.vfat", "mkfs.ext2", "mkntfs"})
    if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  TempDir dir;
  const std::string disk = dir.File("disk.img");
  test::MakeSparseFile(disk, 300 << 20);
  // a primary, an extended partition holding two logical ones, and a primary after it in the table
  const std::string script = "label: dos\\n"
                             "disk.img1 : start=2048, size=81920, type=6\\n"
                             "disk.img2 : start=83968, size=307200, type=5\\n"
                             "disk.img3 : start=391168, size=81920, type=7\\n"
                             "disk.img5 : start=86016, size=102400, type=83\\n"
                             "disk.img6 : start=190464, size=122880, type=b\\n";
  // The script holds a backslash and an n rather than real line breaks; the shell's printf turns
  // them into newlines.
  ASSERT_EQ(Shell("cd " + dir.path() + " && printf '" + script + "' | sfdisk -q disk.img"), 0);
  const std::string table = test::Capture("sfdisk -d " + disk);
  // Reads the start back from sfdisk's dump, so the test follows what the tool really wrote. The
  // dump names partitions by the full disk path plus number, and stoull skips the blanks before
  // the figure and stops at the comma. Sector 2048 gives byte 1048576.
  auto start_of = [&](int n) {
    const std::string key = disk + std::to_string(n) + " : start=";
    const size_t at = table.find(key);
    EXPECT_NE(at, std::string::npos) << table;
    return std::stoull(table.substr(at + key.size())) * 512;
  };
  const uint64_t p1 = start_of(1), l5 = start_of(5), l6 = start_of(6), p3 = start_of(3);

  TempDir parts;
  // Each file system image is exactly as large as its partition, so placing it cannot spill into
  // the next: 81920 sectors of 512 bytes are 40 MiB, 102400 are 50 MiB and 122880 are 60 MiB.
  test::MakeSparseFile(parts.File("fat16"), 40 << 20);
  ASSERT_EQ(Shell("mkfs.vfat -F 16 -r 512 -n FIRST " + parts.File("fat16")), 0);
  test::MakeSparseFile(parts.File("ext2"), 50 << 20);
  ASSERT_EQ(Shell("mkfs.ext2 -q -F -L logical1 " + parts.File("ext2")), 0);
  test::MakeSparseFile(parts.File("fat32"), 60 << 20);
  ASSERT_EQ(Shell("mkfs.vfat -F 32 -n LOGICAL2 " + parts.File("fat32")), 0);
  test::MakeSparseFile(parts.File("ntfs"), 40 << 20);
  // -p records the partition's start sector as the hidden sector count. With a count of zero
  // discovery would report "Unknown" instead of NTFS.
  ASSERT_EQ(Shell("mkntfs -F -Q -q -p " + std::to_string(p3 / 512) + " -L LastPrimary " + parts.File("ntfs")), 0);
  Place(disk, parts.File("fat16"), p1);
  Place(disk, parts.File("ext2"), l5);
  Place(disk, parts.File("fat32"), l6);
  Place(disk, parts.File("ntfs"), p3);

  DeviceList devices;
  ASSERT_TRUE(OpenImageFile(disk, devices));
  const auto& v = devices.back().Partitions;
  ASSERT_EQ(v.size(), 4u);
  const struct { const char* name; uint64_t start; const char* type; const char* label; } want[] = {
      {"Partition0", p1, "FAT16", "FIRST      "},
      {"Partition1", l5, "Ext2", "logical1"},
      {"Partition2", l6, "FAT32", "LOGICAL2   "},
      {"Partition3", p3, "NTFS", "LastPrimary"},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].Name, want[i].name);
    EXPECT_EQ(v[i].Start, want[i].start) << i;
    EXPECT_EQ(v[i].FsType, want[i].type) << i;
    EXPECT_EQ(v[i].Label, want[i].label) << i;
    std::string label;
    // blkid is given the start and length that discovery reported, so a wrong range shows up as a
    // mismatch. There is no guard for an empty answer here: blkid has to be installed for this
    // test to pass.
    EXPECT_EQ(BlkidType(disk, v[i].Start, v[i].Length, &label), v[i].FsType) << i;
    EXPECT_EQ(label, Trimmed(v[i].Label)) << i;
  }
}

TEST(PartitionTables, GptBehindTheProtectiveEntry) {
  for (const char* tool : {"sgdisk", "mkfs.ext4", "mkfs.exfat"})
    if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  TempDir dir;
  const std::string disk = dir.File("gpt.img");
  test::MakeSparseFile(disk, 100 << 20);
  // Partition 1 gets no file system. A start of 0 lets sgdisk choose the place, the beginning of
  // the largest free block, which lies right behind partition 2.
  ASSERT_EQ(Shell("sgdisk -n 1:2048:4095 -n 2:4096:+40M -n 3:0:+30M " + disk), 0);
  test::MakeSparseFile(dir.File("ext4"), 40 << 20);
  ASSERT_EQ(Shell("mkfs.ext4 -q -F -L gptext4 " + dir.File("ext4")), 0);
  Place(disk, dir.File("ext4"), 4096 * 512);
  test::MakeSparseFile(dir.File("exfat"), 30 << 20);
  ASSERT_EQ(Shell("mkfs.exfat -L GptExfat " + dir.File("exfat")), 0);
  // Shifting by 11 turns MiB into 512-byte sectors, 2048 to the MiB. Partition 2 takes 81920
  // sectors from 4096 on, so the third begins at sector 86016, byte 44040192.
  const uint64_t third = (4096 + (40 << 11)) * 512ull;
  Place(disk, dir.File("exfat"), third);

  DeviceList devices;
  ASSERT_TRUE(OpenImageFile(disk, devices));
  const DeviceRecord& d = devices.back();
  EXPECT_EQ(d.PartitionStyle, 2u);
  ASSERT_EQ(d.Partitions.size(), 3u);
  EXPECT_EQ(d.Partitions[0].Start, 2048u * 512);
  EXPECT_EQ(d.Partitions[0].Length, 2048u * 512);  // sectors 2048..4095
  // A partition without a known file system still gets its record, so it keeps its place in the
  // numbering.
  EXPECT_EQ(d.Partitions[0].FsType, "Unknown");
  EXPECT_EQ(d.Partitions[1].FsType, "Ext4");
  EXPECT_EQ(d.Partitions[1].Label, "gptext4");
  EXPECT_EQ(d.Partitions[2].Start, third);
  EXPECT_EQ(d.Partitions[2].FsType, "EXFAT");
  EXPECT_EQ(d.Partitions[2].Label, "GptExfat");
}

}  // namespace
}  // namespace tamsor
