// tamsor-cli as a user runs it: real images, exit codes, JSON shape, text layout.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "aix_disk.h"
#include "core/log.h"
#include "jfs2_builder.h"
#include "raid_members.h"

#include "support/fixtures.h"

namespace tamsor {
namespace {

using Result = test::CliResult;

Result Cli(const std::string& args) { return test::RunCli(args); }

void ExpectShape(const nlohmann::json& obj, const std::vector<std::pair<const char*, nlohmann::json::value_t>>& fields) {
  for (const auto& [name, type] : fields) {
    ASSERT_TRUE(obj.contains(name)) << name;
    const auto t = obj[name].type();
    if (type == nlohmann::json::value_t::number_unsigned)
      EXPECT_TRUE(t == nlohmann::json::value_t::number_unsigned || t == nlohmann::json::value_t::number_integer) << name;
    else
      EXPECT_EQ(t, type) << name;
  }
}

TEST(CliVolumes, JsonNamesTheContainerAndWhatItSays) {
  if (!test::HaveTool("ewfacquirestream")) GTEST_SKIP() << "needs ewfacquirestream";
  test::TempDir dir;
  test::MakeSparseFile(dir.File("disk.img"), 4 << 20);
  ASSERT_EQ(test::Shell("ewfacquirestream -q -c none -C case-9 -t " + dir.File("e") + " < " + dir.File("disk.img")), 0);
  const Result r = Cli("volumes --json " + dir.File("e.E01"));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto d = nlohmann::json::parse(r.out)["devices"][0];
  EXPECT_EQ(d["Format"], "EWF");
  EXPECT_EQ(d["Size"], 4u << 20);
  EXPECT_EQ(d["Properties"]["Case number"], "case-9");
  EXPECT_EQ(d["Properties"]["MD5"], test::Capture("md5sum " + dir.File("disk.img")).substr(0, 32));
}

// A container cut short is refused at open with its reason and exit 1; it is
// never listed as a device without volumes.
TEST(CliVolumes, AContainerCutShortIsRefusedWithItsReason) {
  if (!test::HaveTool("qemu-img")) GTEST_SKIP() << "needs qemu-img";
  test::TempDir dir;
  const std::string raw = dir.File("disk.img");
  jfs2fix::preset_small().write(raw, 1 << 20);
  test::WriteMbr(raw, 1 << 20, std::filesystem::file_size(raw) - (1 << 20));
  for (const char* format : {"qcow2", "vhdx"}) {
    const std::string image = dir.File(std::string("cut.") + format);
    ASSERT_EQ(test::Shell(std::string("qemu-img convert -f raw -O ") + format + " " + raw + " " + image), 0);
    std::filesystem::resize_file(image, std::filesystem::file_size(image) / 2);
    const Result r = Cli("volumes " + image);
    EXPECT_EQ(r.status, 1) << format << ": " << r.out << r.err;
    EXPECT_EQ(r.out.find("(no volumes)"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("error: " + image + ": the " + (format == std::string("qcow2") ? "QCOW" : "VHDX") +
                         " image ends at byte " + std::to_string(std::filesystem::file_size(image))),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("it was cut short"), std::string::npos) << r.err;
  }
}

TEST(CliVerify, RecomputesTheStoredMediaHash) {
  if (!test::HaveTool("ewfacquirestream")) GTEST_SKIP() << "needs ewfacquirestream";
  test::TempDir dir;
  std::vector<uint8_t> bytes(2 << 20);
  std::mt19937 rng(5);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  test::WriteAt(dir.File("disk.img"), 0, bytes);
  ASSERT_EQ(test::Shell("ewfacquirestream -q -c none -d sha1 -t " + dir.File("e") + " < " + dir.File("disk.img")), 0);
  const Result good = Cli("verify " + dir.File("e.E01"));
  EXPECT_EQ(good.status, 0) << good.err;
  // Both stored hashes are recomputed and shown beside what was stored.
  for (const char* tool : {"md5sum", "sha1sum"}) {
    const std::string sum = test::Capture(std::string(tool) + " " + dir.File("disk.img"));
    const std::string digest = sum.substr(0, sum.find(' '));
    EXPECT_NE(good.out.find(":   " + digest + "\n"), std::string::npos) << good.out;
    EXPECT_NE(good.out.find(": " + digest + "\n"), std::string::npos) << good.out;
  }
  EXPECT_NE(good.out.find("computed SHA-1: "), std::string::npos) << good.out;
  EXPECT_NE(good.out.find("verified"), std::string::npos) << good.out;

  // One byte of a stored chunk changed: the media cannot be read as acquired.
  const std::string e01 = dir.File("e.E01");
  auto file = test::ReadAt(e01, 0, std::filesystem::file_size(e01));
  const auto chunk = std::search(file.begin(), file.end(), bytes.begin() + (1 << 20), bytes.begin() + (1 << 20) + 64);
  ASSERT_NE(chunk, file.end());
  const auto at = static_cast<uint64_t>(chunk - file.begin());
  test::WriteAt(e01, at, {static_cast<uint8_t>(file[at] ^ 1)});
  const Result bad = Cli("verify " + e01);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("e.E01: the media cannot be read whole"), std::string::npos) << bad.err;

  EXPECT_EQ(Cli("verify").status, 2);
  test::WriteAt(dir.File("plain.img"), 0, bytes);
  EXPECT_EQ(Cli("verify " + dir.File("plain.img")).status, 1);
}

TEST(CliVolumes, JsonHasTheRecordFieldsAndValues) {
  if (!test::HaveTool("sfdisk") || !test::HaveTool("mkfs.vfat")) GTEST_SKIP() << "needs sfdisk and mkfs.vfat";
  test::TempDir dir;
  const std::string disk = dir.File("disk.img");
  test::MakeSparseFile(disk, 80 << 20);
  ASSERT_EQ(test::Shell("printf 'label: dos\\n1MiB,64MiB,e\\n' | sfdisk -q " + disk), 0);
  ASSERT_EQ(test::Shell("mkfs.vfat -F 16 -r 512 --offset 2048 -n CLIVOL " + disk + " 65536"), 0);

  const Result r = Cli("volumes --json " + disk);
  ASSERT_EQ(r.status, 0);
  const auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["devices"].size(), 1u);
  const auto& d = doc["devices"][0];
  using vt = nlohmann::json::value_t;
  ExpectShape(d, {{"DisplayName", vt::string}, {"Path", vt::string}, {"Detail", vt::string}, {"Kind", vt::number_unsigned},
                  {"Size", vt::number_unsigned}, {"SectorSize", vt::number_unsigned},
                  {"PartitionStyle", vt::number_unsigned}, {"Partitions", vt::array}, {"Format", vt::string},
                  {"Properties", vt::object}});
  EXPECT_EQ(d["Kind"], 2);
  EXPECT_EQ(d["Format"], "raw");
  EXPECT_EQ(d["Size"], 80u << 20);
  ASSERT_EQ(d["Partitions"].size(), 1u);
  const auto& p = d["Partitions"][0];
  ExpectShape(p, {{"DevicePath", vt::string}, {"Name", vt::string}, {"Label", vt::string}, {"FsType", vt::string},
                  {"Flag", vt::number_unsigned}, {"State", vt::number_unsigned}, {"MetaSize", vt::number_unsigned},
                  {"BlockSize", vt::number_unsigned}, {"MetaLength1", vt::number_unsigned},
                  {"SectorSize", vt::number_unsigned}, {"MetaLength2", vt::number_unsigned},
                  {"DataOrigin", vt::number_unsigned}, {"Start", vt::number_unsigned}, {"Length", vt::number_unsigned},
                  {"MetaOffset1", vt::number_unsigned}, {"MetaOffset2", vt::number_unsigned}});
  EXPECT_EQ(p["Name"], "Partition0");
  EXPECT_EQ(p["FsType"], "FAT16");
  EXPECT_EQ(p["Label"], "CLIVOL     ");
  EXPECT_EQ(p["Start"], 1u << 20);
  EXPECT_TRUE(doc["log"].is_array());

  // A whole-device volume keeps both meta offsets at all ones.
  test::MakeSparseFile(dir.File("blank.img"), 1 << 20);
  const auto blank = nlohmann::json::parse(Cli("volumes --json " + dir.File("blank.img")).out);
  EXPECT_EQ(blank["devices"][0]["Partitions"][0]["MetaOffset1"].get<uint64_t>(), 18446744073709551615ull);
}

TEST(CliVolumes, ExitStatusSaysWhatWentWrong) {
  test::TempDir dir;
  test::MakeSparseFile(dir.File("a.img"), 1 << 20);
  EXPECT_EQ(Cli("volumes " + dir.File("a.img")).status, 0);
  EXPECT_EQ(Cli("volumes " + dir.File("missing.img")).status, 1);
  EXPECT_EQ(Cli("volumes " + dir.path()).status, 1);
  EXPECT_EQ(Cli("volumes").status, 2);
  EXPECT_EQ(Cli("frobnicate").status, 2);
  EXPECT_EQ(Cli("volumes --bogus " + dir.File("a.img")).status, 2);

  const Result missing = Cli("volumes --json " + dir.File("a.img") + " " + dir.File("missing.img"));
  EXPECT_EQ(missing.status, 1);
  const auto doc = nlohmann::json::parse(missing.out);
  EXPECT_EQ(doc["devices"].size(), 1u);
  ASSERT_EQ(doc["log"].size(), 2u);
  EXPECT_EQ(doc["log"][0]["kind"], 3);
  EXPECT_EQ(doc["log"][0]["caption"], "error");
  EXPECT_EQ(doc["log"][0]["message"], "Open: " + dir.File("missing.img") + " failed");
  EXPECT_EQ(doc["log"][1]["message"], dir.File("missing.img") + ": No such file or directory");

  const auto twice = nlohmann::json::parse(Cli("volumes --json " + dir.File("a.img") + " " + dir.File("a.img")).out);
  EXPECT_EQ(twice["devices"].size(), 1u);
  EXPECT_EQ(twice["log"][0]["message"], "This file is already opened");
}

TEST(CliHexdump, LaysRowsOutAsTheHexViewer) {
  test::TempDir dir;
  std::vector<uint8_t> bytes(4096);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  test::WriteAt(dir.File("h.img"), 0, bytes);

  const Result r = Cli("hexdump " + dir.File("h.img") + " --sector 1 --bytes 528");
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 34u);  // 32 rows, the blank after 512 bytes, one more row
  // Sector 1 starts at byte 512: 0x00..0x0F again, and the address counts from the loaded offset.
  EXPECT_EQ(lines[0], "00000000 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ................");
  EXPECT_EQ(lines[2], "00000020 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F  !\"#$%&'()*+,-./");
  EXPECT_EQ(lines[7], "00000070 70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F pqrstuvwxyz{|}~.");
  EXPECT_EQ(lines[32], "");
  EXPECT_EQ(lines[33], "00000200 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ................");

  // A sector past the end of the image, or one whose offset overflows, is refused with its number.
  for (const char* sector : {"8", "100", "36028797018963968"}) {
    const Result past = Cli("hexdump " + dir.File("h.img") + " --sector " + sector + " --bytes 16");
    EXPECT_EQ(past.status, 2) << sector;
    EXPECT_EQ(past.out, "");
    EXPECT_NE(past.err.find(std::string("--sector ") + sector + ": past the end of"), std::string::npos) << past.err;
  }
  EXPECT_EQ(Cli("hexdump " + dir.File("h.img") + " --partition Partition9").status, 1);
  EXPECT_EQ(Cli("hexdump " + dir.File("nope.img")).status, 1);
}

}  // namespace
}  // namespace tamsor

namespace tamsor {
namespace {

// A JFS2 volume from the builder, 1 MiB into an image with an MBR.
struct JfsImage {
  test::TempDir dir;
  std::string path = dir.File("jfs.img");
  jfs2fix::BuildResult built;
  JfsImage() {
    jfs2fix::Volume v = jfs2fix::preset_small();
    built = v.write(path, 1 << 20);
    test::WriteMbr(path, 1 << 20, built.aggregate_bytes);
  }
  std::string Args(const std::string& command) const { return command + " " + path + " --partition Partition0"; }
};

TEST(CliTree, AnalyseListsEveryNodeOnceTopsFirst) {
  JfsImage img;
  const Result r = Cli(img.Args("analyse") + " --json");
  ASSERT_EQ(r.status, 0);
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["partition"]["FsType"], "JFS");
  EXPECT_EQ(doc["partition"]["Start"], 1u << 20);
  const auto& nodes = doc["nodes"];
  ASSERT_GT(nodes.size(), 80u);
  EXPECT_EQ(nodes[0]["path"], "Extra Found Files");
  EXPECT_EQ(nodes[0]["kind"], 3);
  std::set<std::string> paths;
  size_t root_at = 0, folders = 0, files = 0;
  uint64_t bytes = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const auto& n = nodes[i];
    for (const char* f : {"path", "inode", "kind", "size", "ctime", "mtime"}) ASSERT_TRUE(n.contains(f)) << f;
    EXPECT_TRUE(paths.insert(n["path"].get<std::string>()).second) << n["path"];
    if (n["path"] == "Root") root_at = i;
    (n["kind"] == 3 ? folders : files) += 1;
    if (n["kind"] == 4) bytes += n["size"].get<uint64_t>();
  }
  // Every further name of a file is listed, and counts nothing more.
  for (const auto& link : img.built.manifest.links()) {
    const auto folder = img.built.manifest.find_inode(link.dir_inode);
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(paths.count("Root/" + folder->path + (folder->path.empty() ? "" : "/") + link.name)) << link.name;
    --files;
    bytes -= img.built.manifest.find_inode(link.target_inode)->size;
  }
  // Depth first: everything under "Extra Found Files" comes before "Root".
  for (size_t i = 1; i < root_at; ++i) EXPECT_EQ(nodes[i]["path"].get<std::string>().rfind("Extra Found Files/", 0), 0u);
  for (size_t i = root_at + 1; i < nodes.size(); ++i) EXPECT_EQ(nodes[i]["path"].get<std::string>().rfind("Root/", 0), 0u);
  EXPECT_EQ(doc["counts"]["folders"], folders);
  EXPECT_EQ(doc["counts"]["files"], files);
  EXPECT_EQ(doc["counts"]["bytes"], bytes);
  const auto passwd = *img.built.manifest.find_path("etc/passwd");
  EXPECT_TRUE(paths.count("Root/etc/passwd"));
  for (const auto& n : nodes)
    if (n["path"] == "Root/etc/passwd") {
      EXPECT_EQ(n["inode"], passwd.inode);
      EXPECT_EQ(n["size"], passwd.size);
      EXPECT_EQ(n["mtime"], passwd.mtime);
      EXPECT_EQ(n["ctime"], passwd.ctime);
    }
}

TEST(CliTree, CatLsAndStat) {
  JfsImage img;
  for (const char* p : {"data/tree2.bin", "data/holey.bin", "data/head-hole.bin", "etc/passwd", "data/inline.bin"}) {
    const Result cat = Cli(img.Args("cat") + " Root/" + p);
    ASSERT_EQ(cat.status, 0) << p;
    const auto want = img.built.manifest.content(*img.built.manifest.find_path(p));
    EXPECT_EQ(cat.out, std::string(want.begin(), want.end())) << p;
  }
  const auto ls = nlohmann::json::parse(Cli(img.Args("ls") + " Root/deep/a --json").out);
  ASSERT_EQ(ls["nodes"].size(), 1u);
  EXPECT_EQ(ls["nodes"][0]["path"], "Root/deep/a/b");
  EXPECT_EQ(ls["counts"]["folders"], 2u);
  EXPECT_EQ(ls["counts"]["files"], 1u);

  const auto stat = nlohmann::json::parse(Cli(img.Args("stat") + " Root/etc Root/data/list.bin --json").out);
  ASSERT_EQ(stat["nodes"].size(), 2u);
  EXPECT_EQ(stat["nodes"][1]["size"], img.built.manifest.find_path("data/list.bin")->size);
  EXPECT_EQ(stat["counts"]["files"], 3u);  // two in etc, and list.bin

  EXPECT_EQ(Cli(img.Args("cat") + " Root/etc/nothing").status, 1);
  EXPECT_EQ(Cli(img.Args("cat") + " Root/etc").status, 1);
  EXPECT_EQ(Cli("ls " + img.path + " --partition Partition7 Root").status, 1);
  // Without --partition the device's only JFS volume is taken.
  EXPECT_EQ(Cli("ls " + img.path + " Root --json").out, Cli(img.Args("ls") + " Root --json").out);
  EXPECT_EQ(Cli(img.Args("cat")).status, 2);             // so is PATH
}

}  // namespace
}  // namespace tamsor

namespace tamsor {
namespace {

TEST(CliScan, QuickScanSaveAndLoadAndRegions) {
  test::TempDir dir;
  const std::string disk = dir.File("aix.img");
  const aixfix::DiskManifest m = aixfix::build(aixfix::preset_small(3, 4), disk);
  const std::string info = dir.File("saved.tmscn");

  const auto scanned = nlohmann::json::parse(Cli("scan --json " + disk + " --save-info " + info).out);
  const auto& parts = scanned["devices"][0]["Partitions"];
  std::vector<uint64_t> starts;
  for (const auto& p : parts)
    if (p["State"] == 8) starts.push_back(p["Start"].get<uint64_t>());
  std::vector<uint64_t> want;
  for (const auto& v : m.volumes) want.push_back(v.start);
  EXPECT_EQ(starts, want);
  std::vector<std::string> messages;
  for (const auto& l : scanned["log"]) messages.push_back(l["message"]);
  EXPECT_EQ(messages.front(), "Quick scan: " + disk + ",please wait...");
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Save scan information: " + disk + " completed"),
            messages.end());

  // A new run loads the saved volumes instead of scanning, and analyses one of them.
  const auto loaded = nlohmann::json::parse(Cli("volumes --json " + disk + " --load-info " + info).out);
  EXPECT_EQ(loaded["devices"][0]["Partitions"], parts);
  const Result tree = Cli("ls --json " + disk + " --load-info " + info + " --partition Partition1 Root");
  ASSERT_EQ(tree.status, 0);
  EXPECT_FALSE(nlohmann::json::parse(tree.out)["nodes"].empty());

  // A region at a control block takes the aggregate's size; the dialog's test refuses a range past the end.
  const auto region = nlohmann::json::parse(
      Cli("region --json " + disk + " --start " + std::to_string(m.volumes[0].start) + " --size 512").out);
  const auto& r = region["devices"][0]["Partitions"].back();
  EXPECT_EQ(r["Name"], "Region2 On " + disk);
  EXPECT_EQ(r["FsType"], "JFS");
  EXPECT_EQ(r["Length"], m.volumes[0].length);
  EXPECT_EQ(Cli("region " + disk + " --start 0 --size " + std::to_string(m.disk_bytes)).status, 2);
  EXPECT_EQ(Cli("region " + disk + " --start 18446744073709551000 --size 1000").status, 2);
}

TEST(CliScan, DeepScanWritesTheSectorFile) {
  test::TempDir dir;
  const std::string disk = dir.File("aix.img");
  const aixfix::DiskManifest m = aixfix::build(aixfix::preset_small(2, 8), disk);
  const std::string sectors = dir.File("found.sec");
  const auto doc = nlohmann::json::parse(Cli("scan --json " + disk + " --deep --sectors " + sectors).out);
  size_t found = 0;
  for (const auto& p : doc["devices"][0]["Partitions"]) found += p["State"] == 8;
  EXPECT_EQ(found, m.volumes.size());
  std::ifstream in(sectors, std::ios::binary | std::ios::ate);
  EXPECT_GT(static_cast<size_t>(in.tellg()), m.strays.size() * 512);
  EXPECT_EQ(static_cast<size_t>(in.tellg()) % 512, 0u);
  EXPECT_EQ(doc["log"].back()["message"], "Mount: " + disk + " completed");
  EXPECT_EQ(Cli("scan " + disk + " --deep").status, 2);  // no sector file
}

TEST(CliTree, AFilterListsOnlyWhatPassesAndTheFoldersAboveIt) {
  JfsImage img;
  const auto doc = nlohmann::json::parse(
      Cli(img.Args("analyse") + " --json --filter-name-mode 1 --filter-name BIN --filter-size 100:30000").out);
  std::set<std::string> paths;
  for (const auto& n : doc["nodes"]) paths.insert(n["path"]);
  EXPECT_TRUE(paths.count("Root/data/list.bin"));
  EXPECT_TRUE(paths.count("Root/data/inline.bin"));
  EXPECT_TRUE(paths.count("Root/data"));           // the folder above a passing file
  EXPECT_FALSE(paths.count("Root/data/tree1.bin"));  // 81920 bytes: too large
  EXPECT_FALSE(paths.count("Root/etc/passwd"));
  EXPECT_FALSE(paths.count("Root/etc"));
  EXPECT_TRUE(paths.count("Extra Found Files"));    // the tops are always shown
  EXPECT_EQ(Cli(img.Args("analyse") + " --filter-size 5").status, 2);
}

// Every number on the command line is plain decimal, as in lv: pieces and
// definition files: a leading zero is no octal, and what is not a decimal
// (or lies past its limit) is a usage error rather than some other number.
TEST(CliNumbers, OptionsTakePlainDecimalsOnly) {
  test::TempDir dir;
  const std::string img = dir.File("zero.img");
  test::WriteAt(img, 0, std::vector<uint8_t>(1 << 20, 0));
  const auto region = nlohmann::json::parse(Cli("region --json " + img + " --start 010 --size 512").out);
  EXPECT_EQ(region["devices"][0]["Partitions"].back()["Start"], 10);

  const std::string tmd = " --out " + dir.File("l.tmd");
  for (const std::string& args : {"region " + img + " --start 0x10 --size 512",
                                  "region " + img + " --start -1 --size 512",
                                  "hexdump " + img + " --sector ' 1'",
                                  std::string("volumes drive:99999999999999999999"),
                                  "analyse " + img + " --partition x --filter-size 100k:",
                                  "analyse " + img + " --partition x --filter-mtime 4294967296:",
                                  "raid-layout --level 1 --members 3 --start abc" + tmd,
                                  "raid-layout --level 1 --members 3 --start 72057594037927936" + tmd})
    EXPECT_EQ(Cli(args).status, 2) << args;
  EXPECT_FALSE(std::filesystem::exists(dir.File("l.tmd")));
}

}  // namespace
}  // namespace tamsor

namespace tamsor {
namespace {

// The JFS image wrapped in each kind of container the engine opens: made from
// it by the real tools, cut into the members of an array, or pieced together
// as a logic volume. analyse lists the same tree through every one of them as
// on the raw image, so a reader fault that shows only through one container
// fails that row.
struct Wrapping {
  const char* name;
  const char* tool;     // what the command needs installed; "" for our own programs only
  const char* command;  // {raw} the image, {dir} where the container goes, {bin} our programs; "" for none
  const char* device;   // the DEVICE argument; {half} is half the volume, {middle} the byte where that half ends
  const char* format;   // the device's Format; "" for an array and a logic volume, which have none
  bool volume_only;     // the device is the volume itself, which starts at its byte 0
};
void PrintTo(const Wrapping& w, std::ostream* os) { *os << w.name; }

const Wrapping kWrappings[] = {
    // Rotating parity, the second member lost: parity gives back its blocks.
    {"RaidWithAMemberLost", "",
     "{bin}/tamsor-cli raid-layout --level 2 --rotation 1 --members 4 --block-size-index 4 --start 4096 --out "
     "{dir}/r.tmd && {bin}/make-raid-members {raw} {dir}/r.tmd {dir}/m0 {dir}/m1 {dir}/m2 {dir}/m3",
     "raid:{dir}/r.tmd:{dir}/m0,!{dir}/m1,{dir}/m2,{dir}/m3", "", false},
    {"LogicVolumeOfTwoPieces", "", "", "lv:{raw}@1048576+{half},{raw}@{middle}+{half}", "", true},
    {"Ewf", "ewfacquirestream", "ewfacquirestream -t {dir}/e -c none -q < {raw}", "{dir}/e.E01", "EWF", false},
    {"EwfCompressed", "ewfacquirestream", "ewfacquirestream -t {dir}/e -c best -q < {raw}", "{dir}/e.E01", "EWF",
     false},
    {"EwfSegments", "ewfacquirestream", "ewfacquirestream -t {dir}/e -c none -S 1MiB -q < {raw}", "{dir}/e.E01", "EWF",
     false},
    {"SplitRaw", "split", "split -d -a 3 --numeric-suffixes=1 -b 1M {raw} {dir}/s.", "{dir}/s.001", "split raw", false},
    {"VmdkMonolithicSparse", "qemu-img", "qemu-img convert -f raw -O vmdk {raw} {dir}/d.vmdk", "{dir}/d.vmdk",
     "VMDK sparse", false},
    {"VmdkSplitSparse", "qemu-img",
     "qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse {raw} {dir}/d.vmdk", "{dir}/d.vmdk",
     "VMDK sparse", false},
    {"VmdkStreamOptimised", "qemu-img",
     "qemu-img convert -f raw -O vmdk -o subformat=streamOptimized {raw} {dir}/d.vmdk", "{dir}/d.vmdk",
     "VMDK stream-optimised", false},
    {"VmdkMonolithicFlat", "qemu-img", "qemu-img convert -f raw -O vmdk -o subformat=monolithicFlat {raw} {dir}/d.vmdk",
     "{dir}/d.vmdk", "VMDK flat", false},
    {"VhdFixed", "qemu-img", "qemu-img convert -f raw -O vpc -o subformat=fixed {raw} {dir}/d.vhd", "{dir}/d.vhd",
     "VHD fixed", false},
    {"VhdDynamic", "qemu-img", "qemu-img convert -f raw -O vpc {raw} {dir}/d.vhd", "{dir}/d.vhd", "VHD dynamic", false},
    {"VhdxDynamic", "qemu-img", "qemu-img convert -f raw -O vhdx {raw} {dir}/d.vhdx", "{dir}/d.vhdx", "VHDX", false},
    {"VhdxFixed", "qemu-img", "qemu-img convert -f raw -O vhdx -o subformat=fixed {raw} {dir}/d.vhdx", "{dir}/d.vhdx",
     "VHDX", false},
    {"Qcow", "qemu-img", "qemu-img convert -f raw -O qcow {raw} {dir}/d.qcow", "{dir}/d.qcow", "QCOW", false},
    {"Qcow2", "qemu-img", "qemu-img convert -f raw -O qcow2 {raw} {dir}/d.qcow2", "{dir}/d.qcow2", "QCOW2", false},
    {"Qcow2Compressed", "qemu-img", "qemu-img convert -c -f raw -O qcow2 {raw} {dir}/d.qcow2", "{dir}/d.qcow2", "QCOW2",
     false},
    // The backing image has zeros from 1.5 MiB to 2 MiB, where the volume
    // keeps what its tree needs; only the image over it holds those bytes.
    {"Qcow2OverABackingFile", "qemu-io",
     "cp {raw} {dir}/b.raw && dd if=/dev/zero of={dir}/b.raw bs=64k seek=24 count=8 conv=notrunc status=none"
     " && qemu-img convert -f raw -O qcow2 {dir}/b.raw {dir}/base.qcow2"
     " && qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 {dir}/d.qcow2"
     " && dd if={raw} of={dir}/piece bs=64k skip=24 count=8 status=none"
     " && qemu-io -f qcow2 -c 'write -q -s {dir}/piece 1572864 524288' {dir}/d.qcow2",
     "{dir}/d.qcow2", "QCOW2", false},
};

// The raw image and what analyse reports on it, made once for every row.
struct RawTree {
  JfsImage img;
  nlohmann::json doc = nlohmann::json::parse(Cli("analyse --json " + img.path + " --partition Partition0").out);
};
const RawTree& TheRawTree() {
  static const RawTree raw;
  return raw;
}

std::string Expand(std::string text, const RawTree& raw, const std::string& dir) {
  const uint64_t half = raw.img.built.aggregate_bytes / 2;
  const std::pair<std::string, std::string> values[] = {
      {"{raw}", raw.img.path},          {"{dir}", dir}, {"{bin}", test::BinPath("")},
      {"{half}", std::to_string(half)}, {"{middle}", std::to_string((1 << 20) + half)}};
  for (const auto& [key, value] : values)
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

class CliThroughContainers : public testing::TestWithParam<Wrapping> {};

TEST_P(CliThroughContainers, AnalyseListsTheTreeOfTheRawImage) {
  const Wrapping& w = GetParam();
  if (*w.tool && !test::HaveTool(w.tool)) GTEST_SKIP() << "needs " << w.tool;
  const RawTree& raw = TheRawTree();
  ASSERT_GT(raw.doc["nodes"].size(), 80u);
  test::TempDir dir;
  if (*w.command) {
    const std::string command = Expand(w.command, raw, dir.path());
    ASSERT_EQ(test::Shell(command), 0) << command;
  }
  const std::string device = "'" + Expand(w.device, raw, dir.path()) + "'";

  // The device is read through the container, not as a file of raw bytes.
  const Result volumes = Cli("volumes --json " + device);
  ASSERT_EQ(volumes.status, 0) << volumes.err;
  EXPECT_EQ(nlohmann::json::parse(volumes.out)["devices"][0]["Format"], w.format);

  const Result r = Cli("analyse --json " + device + " --partition Partition0");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["nodes"], raw.doc["nodes"]);
  EXPECT_EQ(doc["counts"], raw.doc["counts"]);
  auto partition = doc["partition"], want = raw.doc["partition"];
  EXPECT_EQ(partition["Start"], w.volume_only ? 0u : want["Start"].get<uint64_t>());
  for (auto* p : {&partition, &want}) p->erase("DevicePath"), p->erase("Start");
  EXPECT_EQ(partition, want);
}

INSTANTIATE_TEST_SUITE_P(EveryContainer, CliThroughContainers, testing::ValuesIn(kWrappings),
                         [](const testing::TestParamInfo<Wrapping>& info) { return std::string(info.param.name); });

// Through the array, the raw sectors and a file's bytes are those of the raw
// image; an array that lost more members than its parity restores, and a
// logic volume piece without a size, are refused.
TEST(CliContainers, AnArrayReadsTheRawImagesBytesAndRefusesWhatParityCannotRestore) {
  JfsImage img;
  const std::string tmd = img.dir.File("r.tmd");
  ASSERT_EQ(Cli("raid-layout --level 2 --rotation 1 --members 4 --block-size-index 4 --start 4096 --out " + tmd).status,
            0);
  std::vector<std::string> members;
  for (int i = 0; i < 4; ++i) members.push_back(img.dir.File("m" + std::to_string(i)));
  raidfix::CutMembers(img.path, raidfix::ReadDefinition(tmd), members);
  const std::string raid = "raid:" + tmd + ":" + members[0] + ",!" + members[1] + "," + members[2] + "," + members[3];

  EXPECT_EQ(Cli("hexdump '" + raid + "' --sector 2048 --bytes 4096").out,
            Cli("hexdump " + img.path + " --sector 2048 --bytes 4096").out);
  EXPECT_EQ(Cli("cat '" + raid + "' --partition Partition0 Root/data/tree2.bin").out,
            Cli("cat " + img.path + " --partition Partition0 Root/data/tree2.bin").out);

  // Two members gone from a single-parity array: the build fails and says so.
  const Result broken = Cli("volumes --json 'raid:" + tmd + ":!" + members[0] + ",!" + members[1] + ",!" + members[2] +
                            "," + members[3] + "'");
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(nlohmann::json::parse(broken.out)["log"].back()["message"], LogLeadIn(10080));
  EXPECT_EQ(Cli("volumes 'lv:" + img.path + "@0'").status, 2);  // no size
}

// An array of the JFS image cut into four members with rotating parity.
struct JfsArray {
  JfsImage img;
  std::string tmd = img.dir.File("r.tmd");
  std::vector<std::string> members;
  JfsArray() {
    EXPECT_EQ(Cli("raid-layout --level 2 --rotation 1 --members 4 --block-size-index 4 --start 4096 --out " + tmd).status,
              0);
    for (int i = 0; i < 4; ++i) members.push_back(img.dir.File("m" + std::to_string(i)));
    raidfix::CutMembers(img.path, raidfix::ReadDefinition(tmd), members);
  }
  std::string Device() const {
    return "'raid:" + tmd + ":" + members[0] + "," + members[1] + "," + members[2] + "," + members[3] + "'";
  }
  static std::vector<std::string> Messages(const nlohmann::json& doc) {
    std::vector<std::string> out;
    for (const auto& l : doc["log"]) out.push_back(l["message"]);
    return out;
  }
};

// Environment variables for the programs a test runs, put back as they were
// when it ends.
class ScopedEnv {
 public:
  void Set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      it->second ? ::setenv(it->first.c_str(), it->second->c_str(), 1) : ::unsetenv(it->first.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A member shorter than the others (a copy cut short) or one with bad
// sectors: parity restores what it lacks, and the user sees the same tree
// and the same file bytes as on the raw image.
TEST(CliContainers, AnArrayWithAShortOrFailingMemberReadsAsTheRawImage) {
  JfsArray a;
  const auto raw = nlohmann::json::parse(Cli("analyse --json " + a.img.path + " --partition Partition0").out);
  const std::string tree2 = Cli("cat " + a.img.path + " --partition Partition0 Root/data/tree2.bin").out;
  ASSERT_GT(raw["nodes"].size(), 80u);

  const uint64_t size = std::filesystem::file_size(a.members[2]);
  {
    JfsArray cut;
    std::filesystem::resize_file(cut.members[2], size / 2);
    const Result r = Cli("analyse --json " + cut.Device() + " --partition Partition0");
    ASSERT_EQ(r.status, 0);
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["nodes"], raw["nodes"]);
    EXPECT_EQ(doc["counts"], raw["counts"]);
    const auto lines = JfsArray::Messages(doc);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& m) {
      return m.find(cut.members[2] + " (" + std::to_string(size / 2) + " bytes)") != std::string::npos;
    })) << doc["log"];
  }

  // Every read of member 1's data area fails with EIO (tests/support/bad_sectors.c).
  ScopedEnv bad;
  bad.Set("LD_PRELOAD", test::BinPath("libbad_sectors.so"));
  bad.Set("TAMSOR_BAD_FILE", std::filesystem::canonical(a.members[1]).string());
  bad.Set("TAMSOR_BAD_RANGES", "4096-" + std::to_string(std::filesystem::file_size(a.members[1])));
  // The sanitizer runtime of a sanitized build need not come first.
  const char* asan = std::getenv("ASAN_OPTIONS");
  bad.Set("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0");
  const Result failing = Cli("analyse --json " + a.Device() + " --partition Partition0");
  ASSERT_EQ(failing.status, 0);
  const auto doc = nlohmann::json::parse(failing.out);
  EXPECT_EQ(doc["nodes"], raw["nodes"]);
  EXPECT_EQ(doc["counts"], raw["counts"]);
  const Result cat = Cli("cat " + a.Device() + " --partition Partition0 Root/data/tree2.bin");
  EXPECT_EQ(cat.status, 0);
  EXPECT_EQ(cat.out, tree2);
}

// A definition that is cut short or holds a value out of range is refused,
// and the log says which value; so is a member list longer or shorter than its columns.
TEST(CliContainers, ABrokenDefinitionIsRefusedWithItsReason) {
  JfsArray a;
  auto put = [&](const std::string& ascii) {
    std::string bytes;
    for (char c : ascii) bytes += std::string{c, '\0'};
    std::ofstream(a.tmd, std::ios::binary | std::ios::trunc) << bytes;
  };
  const struct {
    std::string file;
    std::string why;
  } cases[] = {
      {"4\t-1\t1\t4\t4096\t16\t;0\t1\t2\tP\t;", "its level \"-1\" is not 0 to 4"},
      {"4\t2\t1\t4\t4096\t16\t;0\t1\t2\tP\t;3\t4\tP", "it is cut short: its last record has no \";\""},
      {"4\t2\t1\t4\t4096\t16\t;0\t99999999999\t2\tP\t;", "holds \"99999999999\""},
  };
  for (const auto& t : cases) {
    put(t.file);
    const Result r = Cli("volumes --json " + a.Device());
    EXPECT_EQ(r.status, 1) << t.file;
    const auto lines = JfsArray::Messages(nlohmann::json::parse(r.out));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(a.tmd + ": ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find(t.why), std::string::npos) << lines.back();
  }
  put("3\t2\t0\t4\t4096\t16\t;0\t1\tP\t;3\tP\t2\t;P\t4\t5\t;");
  const Result four = Cli("volumes --json " + a.Device());
  EXPECT_EQ(four.status, 1);
  EXPECT_EQ(JfsArray::Messages(nlohmann::json::parse(four.out)).back(),
            a.tmd + ": 4 members given, its layout has 3 columns");
}

}  // namespace
}  // namespace tamsor
