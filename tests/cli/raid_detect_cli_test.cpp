// raid-detect as a user runs it: members in a shuffled order, the layout it
// names saved and opened with the raid: device it prints, giving the
// source's volumes; members without structure are not answered confidently.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "jfs2_builder.h"
#include "raid_members.h"
#include "storage/virtual_raid.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

// A partitioned disk whose JFS2 volume, from 1 MiB, has inodes all over it.
void MakeSource(const std::string& source) {
  jfs2fix::VolumeParams params;
  params.size_bytes = 32 << 20;
  params.allocation_groups = 8;
  jfs2fix::Volume v(params);
  for (int d = 0; d < 12; ++d) {
    const auto folder = v.add_dir(jfs2fix::kRoot, "dept" + std::to_string(d));
    for (int f = 0; f < 50; ++f) v.add_file(folder, "f" + std::to_string(f) + ".dat", 20480 + 256 * f);
  }
  const auto built = v.write(source, 1 << 20);
  test::WriteMbr(source, 1 << 20, built.aggregate_bytes);
}

TEST(RaidDetectCommand, NamesTheLayoutSavesItAndTheArrayOpensWithIt) {
  test::TempDir dir;
  const std::string source = dir.File("source.img");
  MakeSource(source);

  RaidForm form;
  form.members.resize(4);
  form.level = 2;  // rotating parity, left-symmetric
  RegenerateRaidLayout(form);
  const std::vector<std::string> members = {dir.File("a"), dir.File("b"), dir.File("c"), dir.File("d")};
  raidfix::CutMembers(source, {form.grid.rows, 65536, 0}, members);

  const std::string shuffled = members[2] + " " + members[0] + " " + members[3] + " " + members[1];
  const test::CliResult r = test::RunCli("raid-detect --json --save " + dir.File("found.tmd") + " " + shuffled);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_TRUE(doc["confident"].get<bool>());
  EXPECT_EQ(doc["candidates"][0]["level"], 2);
  EXPECT_EQ(doc["candidates"][0]["blockSize"], 65536);
  EXPECT_EQ(doc["candidates"][0]["members"],
            (nlohmann::json{members[0], members[1], members[2], members[3]}));
  const std::string device = doc["device"];
  EXPECT_EQ(device.rfind("raid:" + dir.File("found.tmd") + ":", 0), 0u) << device;

  const test::CliResult opened = test::RunCli("volumes --json '" + device + "'");
  ASSERT_EQ(opened.status, 0) << opened.err;
  const auto volumes = nlohmann::json::parse(opened.out)["devices"][0]["Partitions"];
  ASSERT_EQ(volumes.size(), 1u) << opened.out;
  EXPECT_EQ(volumes[0]["FsType"], "JFS");
  EXPECT_EQ(volumes[0]["Start"], 1 << 20);

  // The saved definition is not written over without --overwrite.
  EXPECT_EQ(test::RunCli("raid-detect --save " + dir.File("found.tmd") + " " + shuffled).status, 1);

  // Saved as a whole array (.json), the array opens by the file alone, with
  // the same volumes.
  const std::string array = dir.File("found.json");
  const auto whole = nlohmann::json::parse(test::RunCli("raid-detect --json --save " + array + " " + shuffled).out);
  EXPECT_EQ(whole["device"], "raid:" + array);
  const test::CliResult reopened = test::RunCli("volumes --json 'raid:" + array + "'");
  ASSERT_EQ(reopened.status, 0) << reopened.err;
  EXPECT_EQ(nlohmann::json::parse(reopened.out)["devices"][0]["Partitions"], volumes);

  // Members of random bytes: candidates, if any, are weak, and the command says why.
  std::vector<std::string> noise;
  for (int i = 0; i < 3; ++i) {
    noise.push_back(dir.File("noise" + std::to_string(i)));
    test::WriteAt(noise.back(), 0, test::RandomBytes(4 << 20, 10 + i));
  }
  const test::CliResult weak = test::RunCli("raid-detect " + noise[0] + " " + noise[1] + " " + noise[2]);
  EXPECT_NE(weak.status, 0);
  EXPECT_NE(weak.err.find("not confident: "), std::string::npos) << weak.err;
}

// Rotating parity with a delay: the delay is named, saved in the definition
// with the rest, and the array opens with it.
TEST(RaidDetectCommand, ADelayedParityLayoutIsSavedWithItsDelay) {
  test::TempDir dir;
  const std::string source = dir.File("source.img");
  MakeSource(source);
  RaidForm form;
  form.members.resize(4);
  form.level = 4;
  form.rotation = 1;  // left-asymmetric
  form.delayText = "16";
  RegenerateRaidLayout(form);
  const std::vector<std::string> members = {dir.File("a"), dir.File("b"), dir.File("c"), dir.File("d")};
  raidfix::CutMembers(source, {form.grid.rows, 65536, 0}, members);

  const std::string tmd = dir.File("found.tmd");
  const test::CliResult r = test::RunCli("raid-detect --json --save " + tmd + " " + members[3] + " " + members[1] +
                                         " " + members[0] + " " + members[2]);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["candidates"][0]["level"], 4);
  EXPECT_EQ(doc["candidates"][0]["rotation"], 1);
  EXPECT_EQ(doc["candidates"][0]["delay"], 16);
  EXPECT_EQ(raidfix::ReadDefinition(tmd).cells, form.grid.rows);
  const test::CliResult opened = test::RunCli("volumes --json '" + doc["device"].get<std::string>() + "'");
  ASSERT_EQ(opened.status, 0) << opened.err;
  const auto volumes = nlohmann::json::parse(opened.out)["devices"][0]["Partitions"];
  ASSERT_EQ(volumes.size(), 1u) << opened.out;
  EXPECT_EQ(volumes[0]["FsType"], "JFS");

  // The text output names the delay beside the level.
  const test::CliResult text =
      test::RunCli("raid-detect --quiet " + members[2] + " " + members[0] + " " + members[1] + " " + members[3]);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("4 left-asymmetric delay 16"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace tamsor
