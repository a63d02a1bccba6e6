// Evidence containers made by the real tools from one JFS2 disk image read
// as that image: the same volumes, the same bytes, the right Format.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "jfs2_builder.h"
#include "platform/evidence_registry.h"
#include "open/image_files.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

struct Container {
  const char* name;
  const char* tool;
  const char* command;  // {raw} the source image, {dir} where the container goes
  const char* opened;   // the file opened, inside {dir}
  const char* format;
};
void PrintTo(const Container& c, std::ostream* os) { *os << c.name; }

constexpr const char* kOverBacking =
    "cp {raw} {dir}/b.raw && dd if=/dev/zero of={dir}/b.raw bs=64k seek=20 count=4 conv=notrunc status=none"
    " && qemu-img convert -f raw -O qcow2 {dir}/b.raw {dir}/base.qcow2"
    " && qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 {dir}/d.qcow2"
    " && dd if={raw} of={dir}/piece bs=64k skip=20 count=4 status=none"
    " && qemu-io -f qcow2 -c 'write -q -s {dir}/piece 1310720 262144' {dir}/d.qcow2";

const Container kContainers[] = {
    {"Ewf", "ewfacquirestream", "ewfacquirestream -t {dir}/e -c none -C case-7 -e Examiner -N notes -d sha1 -q < {raw}",
     "e.E01", "EWF"},
    {"EwfCompressed", "ewfacquirestream", "ewfacquirestream -t {dir}/e -c best -q < {raw}", "e.E01", "EWF"},
    {"EwfSegments", "ewfacquirestream", "ewfacquirestream -t {dir}/e -c none -S 1MiB -q < {raw}", "e.E01", "EWF"},
    {"SplitRaw", "split", "split -d -a 3 --numeric-suffixes=1 -b 1M {raw} {dir}/s.", "s.001", "split raw"},
    {"VmdkMonolithicSparse", "qemu-img", "qemu-img convert -f raw -O vmdk {raw} {dir}/d.vmdk", "d.vmdk", "VMDK sparse"},
    {"VmdkSplitSparse", "qemu-img", "qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse {raw} {dir}/d.vmdk",
     "d.vmdk", "VMDK sparse"},
    {"VmdkStreamOptimised", "qemu-img", "qemu-img convert -f raw -O vmdk -o subformat=streamOptimized {raw} {dir}/d.vmdk",
     "d.vmdk", "VMDK stream-optimised"},
    {"VhdFixed", "qemu-img", "qemu-img convert -f raw -O vpc -o subformat=fixed {raw} {dir}/d.vhd", "d.vhd", "VHD fixed"},
    {"VhdDynamic", "qemu-img", "qemu-img convert -f raw -O vpc {raw} {dir}/d.vhd", "d.vhd", "VHD dynamic"},
    {"Vhdx", "qemu-img", "qemu-img convert -f raw -O vhdx {raw} {dir}/d.vhdx", "d.vhdx", "VHDX"},
    {"Qcow2", "qemu-img", "qemu-img convert -f raw -O qcow2 {raw} {dir}/d.qcow2", "d.qcow2", "QCOW2"},
    {"Qcow2Compressed", "qemu-img", "qemu-img convert -c -f raw -O qcow2 {raw} {dir}/d.qcow2", "d.qcow2", "QCOW2"},
    // The backing image has zeros at 1.25 MiB, where only the image over it
    // holds the source's bytes: both must be read to give the source.
    {"Qcow2OverABackingFile", "qemu-io", kOverBacking, "d.qcow2", "QCOW2"},
};

std::string Expand(std::string text, const std::string& raw, const std::string& dir) {
  for (const auto& [key, value] :
       {std::pair{std::string("{over}"), std::string(kOverBacking)}, {std::string("{raw}"), raw}, {std::string("{dir}"), dir}})
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

// The JFS2 volume behind an MBR, and what opening it raw gives.
struct Source {
  test::TempDir dir;
  std::string path = dir.File("source.img");
  std::vector<uint8_t> bytes;
  DeviceList devices;
  Source() {
    const auto built = jfs2fix::preset_small().write(path, 1 << 20);
    test::WriteMbr(path, 1 << 20, built.aggregate_bytes);
    // Whole sectors, as every container holds them.
    std::filesystem::resize_file(path, (std::filesystem::file_size(path) + 511) / 512 * 512);
    bytes = test::ReadAt(path, 0, std::filesystem::file_size(path));
    EXPECT_TRUE(OpenImageFile(path, devices));
  }
};

const Source& TheSource() {
  static const Source source;
  return source;
}

class Containers : public testing::TestWithParam<Container> {
 protected:
  void SetUp() override {
    if (!test::HaveTool(GetParam().tool)) GTEST_SKIP() << GetParam().tool << " is not installed";
    ASSERT_EQ(test::Shell(Expand(GetParam().command, TheSource().path, dir.path())), 0) << GetParam().command;
    path = dir.File(GetParam().opened);
  }
  test::TempDir dir;
  std::string path;
};

TEST_P(Containers, ReadAsTheRawImage) {
  const Source& source = TheSource();
  DeviceList devices;
  std::string why;
  ASSERT_TRUE(OpenImageFile(path, devices, &why)) << why;
  const DeviceRecord& device = devices.front();
  EXPECT_EQ(device.Container.Format, GetParam().format);
  EXPECT_EQ(devices.front().Detail, "vmdk");
  // A VHD rounds the disk up to whole cylinders.
  ASSERT_GE(device.Size, source.bytes.size());
  const auto& want = source.devices.front().Partitions;
  ASSERT_EQ(device.Partitions.size(), want.size());
  ASSERT_FALSE(want.empty());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(device.Partitions[i].Name, want[i].Name);
    EXPECT_EQ(device.Partitions[i].Start, want[i].Start);
    EXPECT_EQ(device.Partitions[i].Length, want[i].Length);
    EXPECT_EQ(device.Partitions[i].FsType, want[i].FsType);
  }

  DeviceAccess access{&devices.front()};
  ASSERT_TRUE(OpenDevice(access));
  std::mt19937_64 rng(11);
  std::vector<uint8_t> buffer;
  for (int i = 0; i < 200; ++i) {
    const uint64_t at = rng() % source.bytes.size();
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(1 + rng() % 300000, source.bytes.size() - at));
    buffer.assign(n, 0xEE);
    ReadFailure failure;
    ASSERT_EQ(ReadDevice(access, buffer.data(), n, at, &failure), n) << at << "+" << n << ": " << failure.Describe();
    ASSERT_TRUE(std::equal(buffer.begin(), buffer.end(), source.bytes.begin() + static_cast<ptrdiff_t>(at)))
        << at << "+" << n;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryContainer, Containers, testing::ValuesIn(kContainers),
                         [](const testing::TestParamInfo<Container>& info) { return std::string(info.param.name); });

TEST(EwfImage, CarriesItsCaseAndHashes) {
  const Container& ewf = kContainers[0];
  if (!test::HaveTool(ewf.tool)) GTEST_SKIP() << ewf.tool << " is not installed";
  test::TempDir dir;
  ASSERT_EQ(test::Shell(Expand(ewf.command, TheSource().path, dir.path())), 0);
  DeviceList devices;
  ASSERT_TRUE(OpenImageFile(dir.File(ewf.opened), devices));
  auto value = [&](const std::string& key) {
    for (const auto& [k, v] : devices.front().Container.Properties)
      if (k == key) return v;
    return std::string("(none)");
  };
  EXPECT_EQ(value("Case number"), "case-7");
  EXPECT_EQ(value("Examiner"), "Examiner");
  EXPECT_EQ(value("Notes"), "notes");
  EXPECT_EQ(value("MD5"), test::Capture("md5sum " + TheSource().path).substr(0, 32));
  EXPECT_EQ(value("SHA-1"), test::Capture("sha1sum " + TheSource().path).substr(0, 40));
}

// A chunk whose stored checksum no longer matches its bytes is not
// evidence: the read stops before it and says where.
TEST(EwfImage, AChunkThatFailsItsChecksumIsAFailedRead) {
  if (!test::HaveTool("ewfacquirestream")) GTEST_SKIP() << "ewfacquirestream is not installed";
  test::TempDir dir;
  std::mt19937 rng(3);
  std::vector<uint8_t> bytes(4 << 20);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  test::WriteAt(dir.File("random.img"), 0, bytes);
  ASSERT_EQ(test::Shell("ewfacquirestream -q -c none -t " + dir.File("e") + " < " + dir.File("random.img")), 0);
  const std::string e01 = dir.File("e.E01");
  // Chunks are 32 KiB; the one at 1 MiB is stored as it is in an uncompressed image.
  const uint64_t chunk = 1 << 20;
  auto file = test::ReadAt(e01, 0, std::filesystem::file_size(e01));
  const auto found = std::search(file.begin(), file.end(), bytes.begin() + chunk, bytes.begin() + chunk + 64);
  ASSERT_NE(found, file.end());
  const auto at = static_cast<uint64_t>(found - file.begin()) + 100;
  test::WriteAt(e01, at, {static_cast<uint8_t>(file[at] ^ 0xFF)});

  DeviceList devices;
  std::string why;
  ASSERT_TRUE(OpenImageFile(e01, devices, &why)) << why;
  DeviceAccess access{&devices.front()};
  ASSERT_TRUE(OpenDevice(access));
  std::vector<uint8_t> buffer(65536);
  ReadFailure failure;
  EXPECT_EQ(ReadDevice(access, buffer.data(), 65536, chunk - 4096, &failure), 4096u);
  EXPECT_EQ(failure.kind, ReadFailure::Kind::Failed);
  EXPECT_EQ(failure.at, chunk);
  EXPECT_NE(failure.Describe().find("checksum"), std::string::npos) << failure.Describe();
  EXPECT_EQ(ReadDevice(access, buffer.data(), 512, chunk + 512, &failure), 0u);
  EXPECT_EQ(failure.kind, ReadFailure::Kind::Failed);
  EXPECT_EQ(ReadDevice(access, buffer.data(), 512, chunk + 32768, &failure), 512u);
}

// Any segments of one set, chosen together or alone, open the set once.
TEST(Segments, OfOneSetOpenItOnce) {
  if (!test::HaveTool("ewfacquirestream")) GTEST_SKIP() << "ewfacquirestream is not installed";
  const Source& source = TheSource();
  test::TempDir dir;
  ASSERT_EQ(test::Shell("ewfacquirestream -t " + dir.File("e") + " -c none -S 1MiB -q < " + source.path +
                        " && split -d -a 3 --numeric-suffixes=1 -b 1M " + source.path + " " + dir.File("s.") +
                        " && cp " + source.path + " " + dir.File("plain.002")),
            0);
  DeviceList devices;
  CollectingLogSink log;
  EXPECT_EQ(OpenImageFiles({dir.File("e.E03"), dir.File("e.E01"), dir.File("e.E02"), dir.File("s.002"), dir.File("s.001"),
                            dir.File("plain.002")},
                           devices, &log),
            3u);
  ASSERT_EQ(devices.size(), 3u);
  const std::vector<DeviceRecord> opened(devices.begin(), devices.end());
  EXPECT_EQ(opened[0].Path, dir.File("e.E01"));
  EXPECT_EQ(opened[0].Container.Format, "EWF");
  EXPECT_EQ(opened[1].Path, dir.File("s.001"));
  EXPECT_EQ(opened[1].Container.Format, "split raw");
  EXPECT_EQ(opened[1].Size, source.bytes.size());
  // A file named like a later segment, with no first one beside it, is itself.
  EXPECT_EQ(opened[2].Path, dir.File("plain.002"));
  EXPECT_TRUE(log.lines.empty()) << log.lines.front().message;
  // Opening a segment of a set already open is the same file opened again.
  EXPECT_EQ(OpenImageFiles({dir.File("e.E02")}, devices, &log), 0u);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].message, "This file is already opened");
}

// A differencing VHD, made from a dynamic one that qemu-img wrote (it writes
// no differencing images): its footer says so, its dynamic header names the
// parent by identifier and name, and the blocks it leaves to the parent are
// dropped from its block table.
uint32_t VhdChecksum(const std::vector<uint8_t>& b, size_t from, size_t length, size_t field) {
  uint32_t sum = 0;
  for (size_t i = from; i < from + length; ++i)
    if (i < field || i >= field + 4) sum += b[i];
  return ~sum;
}

void MakeDifferencing(const std::string& path, const std::string& parent, const std::string& parent_name,
                      const std::vector<uint32_t>& dropped_blocks) {
  const uint64_t size = std::filesystem::file_size(path);
  auto file = test::ReadAt(path, 0, size);
  const auto parent_footer = test::ReadAt(parent, std::filesystem::file_size(parent) - 512, 512);
  const size_t footer = size - 512, header = 512;
  test::PutBe32(file, footer + 60, 4);  // disk type: differencing
  test::PutBe32(file, footer + 64, VhdChecksum(file, footer, 512, footer + 64));
  std::copy(file.begin() + static_cast<ptrdiff_t>(footer), file.end(), file.begin());  // the copy at the start
  std::copy(parent_footer.begin() + 68, parent_footer.begin() + 84, file.begin() + header + 40);  // parent identifier
  for (size_t i = 0; i < parent_name.size(); ++i) test::PutBe16(file, header + 64 + 2 * i, parent_name[i]);
  test::PutBe32(file, header + 36, VhdChecksum(file, header, 1024, header + 36));
  const uint64_t table = 1536;  // qemu-img puts the block table after the dynamic header
  for (uint32_t block : dropped_blocks) test::PutBe32(file, table + 4 * block, 0xFFFFFFFF);
  test::WriteAt(path, 0, file);
}

TEST(VhdImage, ADifferencingImageReadsThroughItsParentBeside) {
  if (!test::HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
  const Source& source = TheSource();
  test::TempDir dir;
  // The parent lacks the source's bytes in the first 2 MiB block, which the
  // child holds; the child leaves every other block to the parent.
  auto damaged = source.bytes;
  std::fill(damaged.begin() + 4096, damaged.begin() + (1 << 20) + 65536, 0x5A);
  test::WriteAt(dir.File("parent.raw"), 0, damaged);
  ASSERT_EQ(test::Shell("qemu-img convert -f raw -O vpc " + dir.File("parent.raw") + " " + dir.File("parent.vhd") +
                        " && qemu-img convert -f raw -O vpc " + source.path + " " + dir.File("child.vhd") +
                        " && cp " + dir.File("child.vhd") + " " + dir.File("orphan.vhd")),
            0);
  std::vector<uint32_t> dropped;
  for (uint32_t block = 1; uint64_t{block} << 21 < source.bytes.size(); ++block) dropped.push_back(block);
  ASSERT_FALSE(dropped.empty());
  MakeDifferencing(dir.File("child.vhd"), dir.File("parent.vhd"), "C:\\images\\parent.vhd", dropped);
  MakeDifferencing(dir.File("orphan.vhd"), dir.File("parent.vhd"), "gone.vhd", dropped);

  DeviceList devices;
  std::string why;
  ASSERT_TRUE(OpenImageFile(dir.File("child.vhd"), devices, &why)) << why;
  EXPECT_EQ(devices.front().Container.Format, "VHD differencing");
  DeviceAccess access{&devices.front()};
  ASSERT_TRUE(OpenDevice(access));
  std::vector<uint8_t> all(source.bytes.size());
  ASSERT_EQ(ReadDevice(access, all.data(), static_cast<uint32_t>(all.size()), 0), all.size());
  EXPECT_TRUE(all == source.bytes);
  EXPECT_EQ(devices.front().Partitions.size(), source.devices.front().Partitions.size());

  // A parent that is not beside the image, or is not the one it was made
  // from, is named and the image refused.
  EXPECT_FALSE(OpenImageFile(dir.File("orphan.vhd"), devices, &why));
  EXPECT_NE(why.find("\"gone.vhd\", which is not beside it"), std::string::npos) << why;
  ASSERT_EQ(test::Shell("qemu-img convert -f raw -O vpc " + dir.File("parent.raw") + " " + dir.File("parent.vhd")), 0);
  EXPECT_FALSE(OpenImageFile(dir.File("child.vhd"), devices, &why));
  EXPECT_NE(why.find("is not the parent this differencing image was made from"), std::string::npos) << why;
  EXPECT_EQ(devices.size(), 1u);
}

// A damaged container is refused, with a reason that names the file.
struct Damage {
  const char* name;
  const char* tool;
  const char* command;  // makes the container and then damages it
  const char* opened;
  const char* named;  // the file the reason names
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

const Damage kDamages[] = {
    {"TruncatedEwf", "ewfacquirestream",
     "ewfacquirestream -t {dir}/e -c none -q < {raw} && truncate -s 20000 {dir}/e.E01", "e.E01", "e.E01"},
    {"EwfWithoutItsSecondSegment", "ewfacquirestream",
     "ewfacquirestream -t {dir}/e -c none -S 1MiB -q < {raw} && rm {dir}/e.E02", "e.E01", "e.E01"},
    {"TruncatedQcow2", "qemu-img", "qemu-img convert -f raw -O qcow2 {raw} {dir}/d.qcow2 && truncate -s 64 {dir}/d.qcow2",
     "d.qcow2", "d.qcow2"},
    {"VmdkWithoutItsExtent", "qemu-img",
     "qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse {raw} {dir}/d.vmdk && rm {dir}/d-s001.vmdk",
     "d.vmdk", "d-s001.vmdk"},
    {"QcowWithoutItsBackingFile", "qemu-io", "{over} && rm {dir}/base.qcow2", "d.qcow2", "base.qcow2"},
    // The library would read the clusters past the backing file's end for ever.
    {"QcowOverAShorterBackingFile", "qemu-img",
     "qemu-img create -q -f qcow2 {dir}/base.qcow2 64K && qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 "
     "{dir}/d.qcow2 1M",
     "d.qcow2", "base.qcow2"},
};

class DamagedContainers : public testing::TestWithParam<Damage> {};

TEST_P(DamagedContainers, AreRefusedNamingTheFile) {
  if (!test::HaveTool(GetParam().tool)) GTEST_SKIP() << GetParam().tool << " is not installed";
  test::TempDir dir;
  ASSERT_EQ(test::Shell(Expand(GetParam().command, TheSource().path, dir.path())), 0) << GetParam().command;
  DeviceList devices;
  std::string why;
  EXPECT_FALSE(OpenImageFile(dir.File(GetParam().opened), devices, &why));
  EXPECT_TRUE(devices.empty());
  EXPECT_NE(why.find(GetParam().named), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(EveryDamage, DamagedContainers, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// A container whose tables point past the end of its file is refused at
// open, saying so: its library would read the missing clusters as short
// buffers, past their ends, or the image would pass for one without volumes.
const Damage kCutShort[] = {
    {"Qcow2CutInHalf", "qemu-img", "qemu-img convert -f raw -O qcow2 {raw} {dir}/d.qcow2 && {half} {dir}/d.qcow2",
     "d.qcow2", "d.qcow2"},
    {"Qcow2CutInsideItsLastCluster", "qemu-img",
     "qemu-img convert -f raw -O qcow2 {raw} {dir}/d.qcow2 && truncate -s -1000 {dir}/d.qcow2", "d.qcow2", "d.qcow2"},
    {"CompressedQcow2CutInHalf", "qemu-img",
     "qemu-img convert -c -f raw -O qcow2 {raw} {dir}/d.qcow2 && {half} {dir}/d.qcow2", "d.qcow2", "d.qcow2"},
    {"BackingQcow2CutInHalf", "qemu-io", "{over} && {half} {dir}/base.qcow2", "d.qcow2", "base.qcow2"},
    {"VhdxCutInHalf", "qemu-img", "qemu-img convert -f raw -O vhdx {raw} {dir}/d.vhdx && {half} {dir}/d.vhdx", "d.vhdx",
     "d.vhdx"},
    {"VhdxCutBeforeItsBlockTable", "qemu-img",
     "qemu-img convert -f raw -O vhdx {raw} {dir}/d.vhdx && truncate -s 1M {dir}/d.vhdx", "d.vhdx", "d.vhdx"},
};

class CutShortContainers : public testing::TestWithParam<Damage> {};

TEST_P(CutShortContainers, AreRefusedAtOpenSayingSo) {
  if (!test::HaveTool(GetParam().tool)) GTEST_SKIP() << GetParam().tool << " is not installed";
  test::TempDir dir;
  std::string command = Expand(GetParam().command, TheSource().path, dir.path());
  const std::string half = "f() { truncate -s $(( $(stat -c %s \"$1\") / 2 )) \"$1\"; }; f";
  for (size_t at; (at = command.find("{half}")) != std::string::npos;) command.replace(at, 6, half);
  ASSERT_EQ(test::Shell(command), 0) << command;
  DeviceList devices;
  std::string why;
  EXPECT_FALSE(OpenImageFile(dir.File(GetParam().opened), devices, &why));
  EXPECT_TRUE(devices.empty());
  EXPECT_NE(why.find(GetParam().named), std::string::npos) << why;
  EXPECT_NE(why.find("it was cut short"), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(EveryCut, CutShortContainers, testing::ValuesIn(kCutShort),
                         [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

uint64_t Be64(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | b[at + i];
  return v;
}

// A QCOW2 table entry with reserved bits set is refused: the library takes
// those bits for part of the offset and reads a cluster that was never
// checked against the file's end.
TEST(QcowImage, ATableEntryWithReservedBitsIsRefused) {
  if (!test::HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
  for (const bool in_l1 : {true, false}) {
    test::TempDir dir;
    const std::string image = dir.File("d.qcow2");
    ASSERT_EQ(test::Shell("qemu-img convert -f raw -O qcow2 -o cluster_size=512 " + TheSource().path + " " + image), 0);
    const auto header = test::ReadAt(image, 0, 72);
    const uint64_t l1_at = Be64(header, 40);
    auto l1 = test::ReadAt(image, l1_at, 8);
    const uint64_t l2_at = Be64(l1, 0) & 0x00fffffffffffe00;
    ASSERT_NE(l2_at, 0u);
    if (in_l1) {
      test::PutBe64(l1, 0, Be64(l1, 0) | 0x100);
      test::WriteAt(image, l1_at, l1);
    } else {
      // The first entry names the cluster of the MBR; bit 8 makes its
      // offset half a cluster later to the library.
      auto l2 = test::ReadAt(image, l2_at, 8);
      ASSERT_NE(Be64(l2, 0), 0u);
      test::PutBe64(l2, 0, Be64(l2, 0) | 0x100);
      test::WriteAt(image, l2_at, l2);
    }
    DeviceList devices;
    std::string why;
    EXPECT_FALSE(OpenImageFile(image, devices, &why)) << (in_l1 ? "L1" : "L2");
    EXPECT_NE(why.find("has reserved bits set"), std::string::npos) << why;
  }
}

// The extent lines of a VMDK descriptor name files beside it, by name alone.
// Any other name is refused, the line quoted, before anything it names is
// opened: a path elsewhere, a device, a FIFO, a link, a folder part.
struct ExtentName {
  const char* name;
  const char* prepare;  // run in {dir} before the descriptor names `extent`
  const char* extent;   // {dir} the folder of the descriptor
  const char* target;   // a regular file the name leads to, which must stay unopened ("" none)
};
void PrintTo(const ExtentName& e, std::ostream* os) { *os << e.name; }

const ExtentName kExtentNames[] = {
    {"AbsolutePath", "mkdir other && cp d-s001.vmdk other/", "{dir}/other/d-s001.vmdk", "other/d-s001.vmdk"},
    {"FolderPart", "mkdir sub && cp d-s001.vmdk sub/", "sub/d-s001.vmdk", "sub/d-s001.vmdk"},
    {"ParentFolder", "mkdir -p up/in && cp d.vmdk up/in/ && cp d-s001.vmdk up/", "../d-s001.vmdk", "up/d-s001.vmdk"},
    {"Device", "true", "/dev/zero", ""},
    {"Fifo", "mkfifo fifo", "fifo", ""},
    {"Link", "mkdir other && mv d-s001.vmdk other/ && ln -s other/d-s001.vmdk d-s001.vmdk", "d-s001.vmdk",
     "other/d-s001.vmdk"},
    {"Folder", "mkdir folder", "folder", ""},
};

class VmdkExtentNames : public testing::TestWithParam<ExtentName> {};

TEST_P(VmdkExtentNames, OtherThanAPlainFileBesideAreRefusedUnopened) {
  if (!test::HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
  test::TempDir dir;
  const ExtentName& e = GetParam();
  const std::string extent = Expand(e.extent, "", dir.path());
  const std::string descriptor = std::string(e.name) == "ParentFolder" ? "up/in/d.vmdk" : "d.vmdk";
  ASSERT_EQ(test::Shell("cd " + dir.path() + " && qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse " +
                        TheSource().path + " d.vmdk && " + e.prepare + " && sed -i 's#\"d-s001.vmdk\"#\"" + extent +
                        "\"#' " + descriptor),
            0);
  DeviceList devices;
  std::string why;
  EXPECT_FALSE(OpenImageFile(dir.File(descriptor), devices, &why));
  EXPECT_TRUE(devices.empty());
  EXPECT_NE(why.find("the extent line RW "), std::string::npos) << why;
  EXPECT_NE(why.find(" SPARSE \"" + extent + "\" is refused"), std::string::npos) << why;
  if (*e.target != 0) {
    // Every file this system opens is remembered as evidence: this one never was.
    struct stat st {};
    ASSERT_EQ(::stat(dir.File(e.target).c_str(), &st), 0);
    EXPECT_EQ(EvidenceConflict(st), "") << e.target << " was opened";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryName, VmdkExtentNames, testing::ValuesIn(kExtentNames),
                         [](const testing::TestParamInfo<ExtentName>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamsor
