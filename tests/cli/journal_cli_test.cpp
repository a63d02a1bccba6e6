// tamsor-cli journal as a user runs it on the kernel-written volumes: both
// forms' JSON in full shape, a log device given with --log, the journal's
// names in the analysed tree, the text tables, and the exit status of what
// cannot be read.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "support/fixtures.h"

namespace tamsor {
namespace {

const std::string kData = TAMSOR_KERNEL_JFS_DIR;

// A kernel volume unpacked into a temporary folder.
struct Unpacked {
  test::TempDir dir;
  std::string image;
  explicit Unpacked(const std::string& scenario) : image(dir.File(scenario + ".img")) {
    EXPECT_EQ(test::Shell("xz -dc " + kData + "/" + scenario + ".img.xz > " + image), 0);
  }
};

void ExpectNumbers(const nlohmann::json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    ASSERT_TRUE(object.contains(key)) << key << " in " << object.dump();
    EXPECT_TRUE(object[key].is_number_unsigned()) << key << " in " << object.dump();
  }
}

void ExpectJournalObject(const nlohmann::json& doc) {
  ASSERT_TRUE(doc.contains("journal"));
  ExpectNumbers(doc["journal"], {"magic", "version", "serial", "size", "bsize", "state", "end"});
  EXPECT_EQ(doc["journal"]["magic"], 0x87654321u);
  ASSERT_TRUE(doc.contains("endUsed"));
  ExpectNumbers(doc["endUsed"], {"address", "superblockEnd"});
  ASSERT_TRUE(doc.contains("log"));
  EXPECT_TRUE(doc["log"].is_array());
}

TEST(JournalCommand, RecordsOfADirtyLogFromWhereItsPagesEnd) {
  Unpacked v("journal-dirty");
  const test::CliResult r = test::RunCli("journal --records --json " + v.image);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  ExpectJournalObject(doc);
  EXPECT_EQ(doc["journal"]["state"], 0u);
  EXPECT_EQ(doc["endUsed"]["from"], "pages");
  const auto& records = doc["records"];
  ASSERT_EQ(records.size(), 178u);
  for (const auto& record : records)
    ExpectNumbers(record, {"address", "type", "tid", "backchain", "aggregate", "fileset", "inode", "dataType",
                           "pxdOffset", "pxdLength", "length"});
  EXPECT_EQ(records.front()["address"], doc["endUsed"]["address"]);
  EXPECT_EQ(records.back()["address"], doc["journal"]["end"]);
  // Newest first: each record's predecessor is the next one listed.
  for (size_t i = 0; i + 1 < records.size(); ++i) EXPECT_EQ(records[i]["previous"], records[i + 1]["address"]);
}

TEST(JournalCommand, EventsWithTheirPathsInTheAnalysedTree) {
  Unpacked v("journal");
  const test::CliResult r = test::RunCli("journal --json " + v.image + " --partition Partition0");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  ExpectJournalObject(doc);
  EXPECT_EQ(doc["endUsed"]["from"], "superblock");
  const auto& events = doc["events"];
  ASSERT_EQ(events.size(), 51u);
  bool created = false, renamed = false, deleted = false;
  for (const auto& e : events) {
    ExpectNumbers(e, {"tid", "inode", "folderInode", "time"});
    ASSERT_TRUE(e["name"].is_string());
    ASSERT_TRUE(e["path"].is_string() || e["path"].is_null());
    const std::string kind = e["event"];
    if (kind == "created" && e["path"] == "Root/inbox/report-10.txt") created = e["inode"] == 37u;
    if (kind == "renamed" && e["name"] == "report-04.txt")
      renamed = e["oldName"] == "report-04.txt" && e["path"] == "Root/archive/report-04.txt" &&
                e["oldPath"] == "Root/inbox/report-04.txt";
    if (kind == "deleted" && e["name"] == "report-13.txt") deleted = e["path"] == "Root/inbox/report-13.txt";
  }
  EXPECT_TRUE(created);
  EXPECT_TRUE(renamed);
  EXPECT_TRUE(deleted);
}

// timeline --journal: after the nodes' lines, one body line per event the
// journal command lists, its time as the change time, in the same order.
TEST(JournalCommand, TheTimelineGainsTheEvents) {
  Unpacked v("journal");
  const auto doc = nlohmann::json::parse(test::RunCli("journal --json " + v.image).out);
  const test::CliResult plain = test::RunCli("timeline " + v.image);
  const test::CliResult r = test::RunCli("timeline --journal " + v.image);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(r.out.starts_with(plain.out)) << "the nodes' lines come first, as without --journal";
  std::vector<std::string> lines;
  std::istringstream in(r.out.substr(plain.out.size()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<std::string> want;
  for (const auto& e : doc["events"]) {
    const std::string path = e["path"].is_string() ? e["path"].get<std::string>() : e["name"].get<std::string>();
    std::string what = e["event"];
    if (what == "renamed")
      what += " from " + (e["oldPath"].is_string() ? e["oldPath"].get<std::string>() : e["oldName"].get<std::string>());
    want.push_back("0|" + path + " (journal: " + what + ")|" + std::to_string(e["inode"].get<uint32_t>()) +
                   "|0|0|0|0|0|0|" + std::to_string(e["time"].get<uint32_t>()) + "|0");
  }
  EXPECT_EQ(lines, want);
}

// The in-line log copied out whole is what a log device holds: read with
// --log it gives the same records as in its place.
TEST(JournalCommand, ALogDeviceOfItsOwn) {
  Unpacked v("journal");
  const std::string device = v.dir.File("jfs2log.img");
  // The superblock's extent descriptor of the log, at byte 72: a 24-bit
  // length and a 40-bit block address, little-endian.
  std::ifstream image(v.image, std::ios::binary);
  uint8_t d[8] = {};
  image.seekg(32768 + 72);
  image.read(reinterpret_cast<char*>(d), sizeof d);
  const uint32_t blocks = d[0] | d[1] << 8 | d[2] << 16;
  const uint64_t block = uint64_t{d[3]} << 32 | uint32_t(d[4] | d[5] << 8 | d[6] << 16) | uint32_t{d[7]} << 24;
  ASSERT_GT(blocks, 0u);
  ASSERT_EQ(
      test::Shell(fmt::format("dd if={} of={} bs=4096 skip={} count={} status=none", v.image, device, block, blocks)),
      0);
  const test::CliResult inline_log = test::RunCli("journal --records --json " + v.image);
  const test::CliResult own = test::RunCli("journal --records --json --log " + device + " " + v.image);
  ASSERT_EQ(inline_log.status, 0) << inline_log.err;
  ASSERT_EQ(own.status, 0) << own.err;
  const auto a = nlohmann::json::parse(inline_log.out), b = nlohmann::json::parse(own.out);
  EXPECT_EQ(a["journal"], b["journal"]);
  EXPECT_EQ(a["records"], b["records"]);
  EXPECT_EQ(b["records"].size(), 360u);
}

TEST(JournalCommand, AnalyseNamesWhatNoFolderNamesFromTheJournal) {
  Unpacked v("journal");
  const test::CliResult r = test::RunCli("analyse --json --journal-names " + v.image);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  std::set<std::string> named;
  std::map<std::string, uint64_t> given_inodes;
  for (const auto& node : doc["nodes"]) {
    if (node.value("fromJournal", false)) named.insert(node["path"].get<std::string>());
    if (node.value("inodeFromJournal", false)) given_inodes[node["path"]] = node["inode"];
  }
  const std::set<std::string> expected = {
      "Extra Found Files/#Folder1/report-06.txt", "Extra Found Files/#Folder1/report-10.txt",
      "Extra Found Files/#Folder1/report-12.txt", "Extra Found Files/#Folder1/report-13.txt"};
  EXPECT_EQ(named, expected);
  // The removed folder, the removed file its order once gave its name to,
  // and a name a rename took away.
  EXPECT_EQ(given_inodes["Root/archive/sub-moved"], 96u);
  EXPECT_EQ(given_inodes["Root/inbox/report-11.txt"], 43u);
  EXPECT_EQ(given_inodes["Root/inbox/report-07.txt"], 39u);
  const test::CliResult plain = test::RunCli("analyse --json " + v.image);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("fromJournal"), std::string::npos);
  EXPECT_EQ(plain.out.find("inodeFromJournal"), std::string::npos);

  // A copy out takes the same names: the removed file under the name it left
  // with, the nameless one under the journal's.
  const test::TempDir to;
  const test::CliResult copied = test::RunCli("export --quiet --journal-names " + v.image + " --to " + to.path());
  ASSERT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(std::filesystem::file_size(to.File("Root/inbox/report-11.txt")), 300u);
  EXPECT_EQ(std::filesystem::file_size(to.File("Extra Found Files/#Folder1/report-06.txt")), 300u);
}

TEST(JournalCommand, TextTablesAndTheStatusOfWhatCannotBeRead) {
  Unpacked v("journal");
  const test::CliResult records = test::RunCli("journal --records " + v.image);
  ASSERT_EQ(records.status, 0) << records.err;
  EXPECT_NE(records.out.find("360 records"), std::string::npos);
  EXPECT_NE(records.out.find("REDOPAGE"), std::string::npos);
  const test::CliResult events = test::RunCli("journal " + v.image);
  ASSERT_EQ(events.status, 0) << events.err;
  EXPECT_NE(events.out.find("renamed"), std::string::npos);
  EXPECT_NE(events.out.find("Root/scratch/note.txt -> Root/scratch/note-renamed.txt"), std::string::npos);

  struct Case {
    const char* what;
    std::string args;
    int status;
  };
  const std::string not_a_log = v.dir.File("zeros.img");
  test::Shell("truncate -s 1M " + not_a_log);
  const Case cases[] = {
      {"no such device", "journal " + v.dir.File("absent.img"), 1},
      {"a log device without a log superblock", "journal --records --log " + not_a_log + " " + v.image, 1},
      {"no volume of that name", "journal --records " + v.image + " --partition Partition9", 1},
      {"no device at all", "journal --records", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(test::RunCli(c.args).status, c.status) << c.what;
}

}  // namespace
}  // namespace tamsor
