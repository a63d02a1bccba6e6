// Drive enumeration over a sysfs and /dev of the test's own making, and over
// the machine's real loop devices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "open/drives.h"
#include "storage/drives.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

namespace fs = std::filesystem;

// Checks how drive identity text is decoded and how block devices become device records. The
// decoding test is a plain table of inputs and results. The enumeration tests first lay out
// attribute files, disk images and a mount table under a temporary directory, then hand those
// three paths to EnumerateDrives and compare the records and collected error messages with what
// was laid out. The last test uses default roots instead, so it runs against the real machine and
// skips itself where root, loop devices or the formatting tools are not to be had.
TEST(DecodeDescriptorText, HexPlainAndSwapped) {
  // Swapping exchanges the two bytes of each pair: 44 57 57 2d 41 4d 31 59 is "DWW-AM1Y" as it
  // stands and "WD-WMAY1" swapped. Text that is not hex is swapped the same way.
  const struct { const char* text; bool swap; const char* want; } cases[] = {
      {"4457572d414d3159", false, "DWW-AM1Y"},
      {"4457572d414d3159", true, "WD-WMAY1"},
      {"WD-WMAY1", false, "WD-WMAY1"},
      {"WD-WMAY1", true, "DWW-AM1Y"},
      {"4 41", false, "@A"},               // a blank reads as the digit 0: 40 41
      {"20205744", false, "WD"},           // "  WD", trimmed
      {"0102", false, "0102"},             // bytes that are not printable: the text itself
      {"Samsung SSD\x01", false, ""},       // a character that is not printable: nothing
      {"  ST1000DM003  ", false, "ST1000DM003"},
      {"", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeDescriptorText(c.text, c.swap), c.want) << c.text;
}

// A fake machine: <root>/sys/block/<name>/..., <root>/dev/<name> image files.
struct FakeMachine {
  // Must stay ahead of roots, whose initializer calls dir.File: members are initialized in the
  // order they are declared.
  test::TempDir dir;
  BlockDeviceRoots roots{dir.File("sys"), dir.File("dev"), dir.File("mountinfo")};
  std::vector<std::string> errors;

  FakeMachine() {
    fs::create_directories(roots.sys + "/block");
    fs::create_directories(roots.dev);
    std::ofstream(roots.mountinfo) << "";
  }
  // The path is relative to sys/block. Missing parent directories are made, so a single attribute
  // is enough to bring a device into being; writing one again replaces its text.
  void Attr(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(roots.sys + "/block/" + path).parent_path());
    std::ofstream(roots.sys + "/block/" + path) << text << "\n";
  }
  // A disk with an MBR partition at 1 MiB, as an image behind its /dev node.
  void Disk(const std::string& name, const std::string& model, bool node = true) {
    Attr(name + "/device/vendor", "ATA     ");
    Attr(name + "/device/model", model);
    Attr(name + "/device/rev", "01.0");
    Attr(name + "/device/serial", "SN-" + name);
    // Counted in 512-byte sectors: 8 << 11 = 16384 sectors, the 8 MiB of the image made below.
    Attr(name + "/size", std::to_string(8 << 11));
    Attr(name + "/" + name + "1/start", "2048");
    if (!node) return;
    const std::string img = roots.dev + "/" + name;
    test::MakeSparseFile(img, 8 << 20);
    std::vector<uint8_t> mbr(512, 0);
    // The first partition entry begins at byte 446: its type is at +4, its first sector at +8 and
    // its sector count at +12. Here sectors 2048 to 6143 lie well inside the disk's 16384.
    mbr[446 + 4] = 0x83;
    test::PutLe32(mbr, 446 + 8, 2048);
    test::PutLe32(mbr, 446 + 12, 4096);
    test::PutLe16(mbr, 510, 0xAA55);
    test::WriteAt(img, 0, mbr);
  }
  DeviceList Enumerate() {
    DeviceList devices;
    EnumerateDrives(devices, roots, [&](const std::string& m) { errors.push_back(m); });
    return devices;
  }
};

TEST(EnumerateDrives, NumbersDrivesByPositionAndSkipsThoseThatDoNotOpen) {
  FakeMachine m;
  m.Disk("sda", "WDC WD10EZEX");
  m.Disk("sdb", "ST1000DM003");
  m.Disk("sdc", "absent", false);  // no node: skipped, its number stays taken
  m.Disk("sdd", "Hitachi");
  m.Attr("loop0/size", "0");       // a loop device without a backing file
  m.Attr("ram0/size", "0");
  const DeviceList devices = m.Enumerate();
  ASSERT_EQ(devices.size(), 3u);
  auto it = devices.begin();
  // Vendor, product, serial, revision and the drive's number run together without separators; the
  // last "0" is the number, not part of the revision "01.0".
  EXPECT_EQ(it->DisplayName, "ATAWDC WD10EZEXSN-sda01.00");
  EXPECT_EQ(it->Kind, DeviceKind::Disk);
  EXPECT_EQ(it->Path, m.roots.dev + "/sda");
  EXPECT_EQ(it->Vendor, "ATA");
  EXPECT_EQ(it->Product, "WDC WD10EZEX");
  EXPECT_EQ(it->Revision, "01.0");
  EXPECT_EQ(it->Detail, "SN-sda");
  EXPECT_EQ(it->Size, 8u << 20);
  ASSERT_EQ(it->Partitions.size(), 1u);
  // These steps move the iterator on: sdb ends in 1, and sdd in 3 because sdc used up 2.
  EXPECT_EQ((++it)->DisplayName.back(), '1');
  EXPECT_EQ((++it)->DisplayName.back(), '3');
  EXPECT_TRUE(m.errors.empty());
}

TEST(EnumerateDrives, FailedIdentityAndSizeAreReported) {
  FakeMachine m;
  m.Disk("sda", "good");
  m.Disk("sdb", "bad");
  fs::remove(m.roots.sys + "/block/sdb/device/model");
  // A directory in the attribute's place fails to read even for root, which a file with its
  // permissions removed would not.
  fs::create_directories(m.roots.sys + "/block/sdb/device/model");  // cannot be read as a file
  m.Disk("sdc", "no size");
  fs::remove(m.roots.sys + "/block/sdc/size");
  const DeviceList devices = m.Enumerate();
  // sdb is dropped for its unreadable model, while sdc stays in the list with size 0.
  ASSERT_EQ(devices.size(), 2u);
  ASSERT_EQ(m.errors.size(), 2u);
  EXPECT_NE(m.errors[0].find(m.roots.dev + "/sdb"), std::string::npos);
  EXPECT_NE(m.errors[0].find("directory"), std::string::npos);  // the system's error text
  const DeviceRecord& no_size = devices.back();
  EXPECT_EQ(no_size.Size, 0u);
  // No whole-device volume, but the partition table is still read.
  ASSERT_EQ(no_size.Partitions.size(), 1u);
  EXPECT_EQ(no_size.Partitions[0].Start, 1u << 20);
}

TEST(EnumerateDrives, AMountedPartitionIsNamedOnItsOwnDiskOnly) {
  FakeMachine m;
  m.Disk("sda", "first");
  m.Disk("sdb", "second");
  // Device 8:17 is sdb1, and \040 is mountinfo's octal escape for a blank. Both disks have a
  // partition at the same offset, so matching by offset alone would name sda's too.
  std::ofstream(m.roots.mountinfo) << "22 1 8:17 / /srv/my\\040data rw,relatime - ext4 /dev/sdb1 rw\n"
                                   << "23 1 0:5 / /proc rw - proc proc rw\n";
  const DeviceList devices = m.Enumerate();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices.front().Partitions[0].Name, "Partition0");
  EXPECT_EQ(devices.back().Partitions[0].Name, "/srv/my data");
}

TEST(EnumerateDrives, RealLoopDevicesAreListedWithTheirVolumes) {
  if (::geteuid() != 0 || !test::HaveTool("losetup") || ::access("/dev/loop-control", F_OK) != 0)
    GTEST_SKIP() << "needs root and loop devices";
  test::TempDir dir;
  const std::string img = dir.File("drive.img");
  test::MakeSparseFile(img, 64 << 20);
  // Both tools describe the same 40 MiB: the volume starts at sector 2048, which is 1 MiB, and
  // 40960 blocks of 1 KiB fill the partition.
  if (test::Shell("printf 'label: dos\\n1MiB,40MiB,6\\n' | sfdisk -q " + img) != 0 ||
      test::Shell("mkfs.vfat -F 16 -r 512 --offset 2048 -n LOOPDRIVE " + img + " 40960") != 0)
    GTEST_SKIP() << "needs sfdisk and mkfs.vfat";
  const test::ReadOnlyLoop attached(img);
  const std::string& loop = attached.device();
  if (loop.empty()) GTEST_SKIP() << "no loop device could be attached";

  DeviceList devices;
  std::vector<std::string> errors;
  EnumerateDrives(devices, BlockDeviceRoots{}, [&](const std::string& e) { errors.push_back(e); });
  const DeviceRecord* found = nullptr;
  // The machine may have other drives, so the record is looked up by path, not by position.
  for (const auto& d : devices)
    if (d.Path == loop) found = &d;
  ASSERT_NE(found, nullptr) << loop;
  EXPECT_EQ(found->Size, 64u << 20);
  ASSERT_EQ(found->Partitions.size(), 1u);
  EXPECT_EQ(found->Partitions[0].FsType, "FAT16");
  // A FAT label fills 11 bytes, so the nine letters keep two blanks of padding.
  EXPECT_EQ(found->Partitions[0].Label, "LOOPDRIVE  ");
  EXPECT_LE(devices.size(), 16u);
}

}  // namespace
}  // namespace tamsor
