// tamsor-cli on images whose structures are damaged (cut, overwritten,
// looping) and on scan information that does not fit the device: the run
// still does what it can, says each damaged structure in one error line, and
// exits 3.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "aix_vg.h"
#include "jfs2_builder.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

using Json = nlohmann::json;

std::vector<std::string> ErrorLines(const Json& doc) {
  std::vector<std::string> lines;
  for (const auto& l : doc["log"])
    if (l["caption"] == "error") lines.push_back(l["message"]);
  return lines;
}

// The byte where a paged directory's first leaf page lies, read from the
// image: the inode's root is 224 bytes into its slot, its sorted index at
// byte 24 names the slot whose extent descriptor holds the page's block.
uint64_t FirstLeafPage(const std::string& image, uint64_t slot_offset) {
  const std::vector<uint8_t> root = test::ReadAt(image, slot_offset + 224, 288);
  const size_t slot = 32 * size_t{root[24]};
  uint64_t block = 0;
  for (size_t i = 3; i < 8; ++i) block = block << 8 | root[slot + i];
  return block * 4096;
}

// A paged directory "d" of 40 files, 8 to a leaf page, with the damage given.
jfs2fix::BuildResult PagedDirectory(const std::string& image, jfs2fix::DirDamage damage, uint32_t& inode) {
  jfs2fix::Volume v;
  jfs2fix::DirSpec spec;
  spec.form = jfs2fix::DirForm::Paged;
  spec.max_leaf_entries = 8;
  spec.shuffle = false;
  spec.damage = damage;
  const auto dir = v.add_dir(jfs2fix::kRoot, "d", spec);
  for (int i = 0; i < 40; ++i) v.add_text(dir, "f" + std::to_string(10 + i), "z");
  jfs2fix::BuildResult built = v.write(image);
  inode = v.inode_of(dir);
  return built;
}

TEST(DamagedStructures, EachIsSaidOnceAndTheRunExitsThree) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string& image)> make;  // builds the image, returns the arguments
    std::string says;
  };
  const std::vector<Case> cases = {
      {"an image cut 100 bytes into the superblock, listed",
       [](const std::string& image) {
         jfs2fix::preset_small().write(image);
         std::filesystem::resize_file(image, 32768 + 100);
         return "volumes --json " + image;
       },
       ": Partition0: its superblock gives it 4194304 bytes from byte 0, but the device ends at byte 32868"},
      {"a leaf page with 300 bytes overwritten",
       [](const std::string& image) {
         uint32_t inode = 0;
         const jfs2fix::BuildResult built = PagedDirectory(image, {}, inode);
         const uint64_t page = FirstLeafPage(image, built.manifest.find_inode(inode)->slot_offset);
         test::WriteAt(image, page + 32, std::vector<uint8_t>(300, 0xFF));  // dd conv=notrunc
         return "analyse --json " + image + " --partition Partition0";
       },
       ": Partition0: directory inode 3: its page at byte "},
      {"a directory page that names itself",
       [](const std::string& image) {
         jfs2fix::DirDamage damage;
         damage.page_cycle = jfs2fix::PageCycle::Self;
         uint32_t inode = 0;
         PagedDirectory(image, damage, inode);
         return "analyse --json " + image + " --partition Partition0";
       },
       "is named again inside its own tree (the tree loops): each page is read once"},
      {"an AIX volume-group map that gives no LV a PP",
       [](const std::string& image) {
         const aixfix::VgManifest m = aixfix::build_vg(aixfix::preset_vg_map(), image);
         for (const uint32_t vgda : m.vgda_sector)  // both copies: every PP entry cleared
           test::WriteAt(image, (uint64_t{vgda} + 17) * 512 + 32, std::vector<uint8_t>(32 * m.pp_count, 0));
         return "volumes --json " + image;
       },
       ": AIX volume group map: no logical volume can be assembled: "},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string args = c.make(dir.File("disk.img"));
    const std::vector<uint8_t> before = test::ReadAt(dir.File("disk.img"), 0, 1 << 20);
    const test::CliResult r = test::RunCli(args);
    EXPECT_EQ(r.status, 3) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find("done with 1 error line"), std::string::npos) << c.what << "\n" << r.err;
    const auto errors = ErrorLines(Json::parse(r.out));
    EXPECT_EQ(test::ReadAt(dir.File("disk.img"), 0, 1 << 20), before) << c.what;  // never written
    EXPECT_EQ(errors.size(), 1u) << c.what;
    for (const std::string& e : errors) EXPECT_NE(e.find(c.says), std::string::npos) << c.what << ": " << e;
  }
  // Analysed, the cut image says so as it is opened and as its superblock is read.
  test::TempDir dir;
  const std::string image = dir.File("cut.img");
  jfs2fix::preset_small().write(image);
  std::filesystem::resize_file(image, 32768 + 100);
  const test::CliResult r = test::RunCli("analyse --json " + image + " --partition Partition0");
  EXPECT_EQ(r.status, 3) << r.err;
  const auto errors = ErrorLines(Json::parse(r.out));
  ASSERT_EQ(errors.size(), 2u) << r.err;
  EXPECT_NE(errors[1].find(": Partition0: only 100 of the 512 bytes read of the superblock at byte 32768"),
            std::string::npos)
      << errors[1];
}

// Scan information whose records name other devices, reach past the end or
// hold a block size JFS2 cannot have: each refused in a line, the good one
// applied, exit 3; the refused ones cannot be analysed.
TEST(DamagedStructures, ScanInformationThatDoesNotFitTheDeviceIsRefusedRecordByRecord) {
  test::TempDir dir;
  const std::string image = dir.File("disk.img");
  jfs2fix::preset_small().write(image);
  std::filesystem::resize_file(image, 128 << 20);
  const Json listed = Json::parse(test::RunCli("volumes --json " + image).out);
  const Json& p = listed["devices"][0]["Partitions"][0];
  ASSERT_EQ(p["FsType"], "JFS");
  auto record = [&](const std::string& device, const std::string& name, uint64_t block, uint64_t length) {
    return device + ";" + name + ";;JFS;0;8;" + std::to_string(p["MetaSize"].get<uint32_t>()) + ";" +
           std::to_string(block) + ";" + std::to_string(p["MetaLength1"].get<uint32_t>()) + ";512;" +
           std::to_string(p["MetaLength2"].get<uint32_t>()) + ";" + std::to_string(p["DataOrigin"].get<uint64_t>()) +
           ";0;" + std::to_string(length) + ";" + std::to_string(p["MetaOffset1"].get<int64_t>()) + ";" +
           std::to_string(p["MetaOffset2"].get<int64_t>()) + ";";
  };
  const uint64_t length = p["Length"];
  const std::string records = record(image, "Saved", 4096, length) + record("/etc/shadow", "Shadow", 4096, length) +
                              record("/dev/zero", "Zero", 4096, length) + record(image, "Big", 4096, 1 << 30) +
                              record(image, "Tiny", 3, length);
  auto units = [](const std::string& ascii, uint8_t key) {
    std::string out;
    for (char c : ascii) out += {static_cast<char>(c ^ key), static_cast<char>(key)};
    return out;
  };
  const std::string info = dir.File("saved.tmscn");
  std::ofstream(info, std::ios::binary) << units("ENY;0;DNE", 0xA7) + units("TAP;" + records + "DNE", 0);

  const test::CliResult r = test::RunCli("volumes --json " + image + " --load-info " + info);
  EXPECT_EQ(r.status, 3) << r.err;
  const Json doc = Json::parse(r.out);
  std::vector<std::string> names;
  for (const auto& q : doc["devices"][0]["Partitions"]) names.push_back(q["Name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Partition0", "Saved"}));
  const auto errors = ErrorLines(doc);
  ASSERT_EQ(errors.size(), 4u) << r.err;
  const std::vector<std::string> refused = {"Shadow refused: it belongs to the device /etc/shadow",
                                            "Zero refused: it belongs to the device /dev/zero",
                                            "Big refused: start 0 + length 1073741824 ends past the device's",
                                            "Tiny refused: its block size is 3"};
  for (size_t i = 0; i < refused.size(); ++i)
    EXPECT_NE(errors[i].find(info + ": record " + refused[i]), std::string::npos) << errors[i];

  // The good record analyses; a refused one is no volume of the device.
  const test::CliResult saved = test::RunCli("analyse --json " + image + " --load-info " + info + " --partition Saved");
  EXPECT_EQ(saved.status, 3) << saved.err;
  EXPECT_GT(Json::parse(saved.out)["nodes"].size(), 2u);
  const test::CliResult tiny = test::RunCli("analyse " + image + " --load-info " + info + " --partition Tiny");
  EXPECT_EQ(tiny.status, 1) << tiny.err;
  EXPECT_NE(tiny.err.find("no volume named Tiny"), std::string::npos) << tiny.err;
}

}  // namespace
}  // namespace tamsor
