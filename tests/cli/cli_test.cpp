// tamsor-cli as a user runs it: real images, exit codes, JSON shape, text layout.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "support/fixtures.h"

namespace tamsor {
namespace {

struct Result {
  int status;
  std::string out;
};

Result Cli(const std::string& args) {
  const std::string cmd = test::BinPath("tamsor-cli") + " " + args + " 2>/dev/null";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  return {WEXITSTATUS(rc), out};
}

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
                  {"PartitionStyle", vt::number_unsigned}, {"Partitions", vt::array}});
  EXPECT_EQ(d["Kind"], 2);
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
  ASSERT_EQ(doc["log"].size(), 1u);
  EXPECT_EQ(doc["log"][0]["kind"], 3);
  EXPECT_EQ(doc["log"][0]["caption"], "error");
  EXPECT_EQ(doc["log"][0]["message"], "Open: " + dir.File("missing.img") + " failed");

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

  // Past the end of the image the window still shows (zeros), and the read failure is logged.
  const Result past = Cli("hexdump " + dir.File("h.img") + " --sector 100 --bytes 16");
  EXPECT_EQ(past.status, 0);
  EXPECT_EQ(past.out, "00000000 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................\n");
  EXPECT_EQ(Cli("hexdump " + dir.File("h.img") + " --partition Partition9").status, 1);
  EXPECT_EQ(Cli("hexdump " + dir.File("nope.img")).status, 1);
}

}  // namespace
}  // namespace tamsor
