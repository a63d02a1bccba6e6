// tamsor-cli on a disk with bad sectors (tests/support/bad_sectors.c makes
// chosen byte ranges of one image unreadable, as a failing disk does): every
// reader logs what it could not read, exactly as it says, and goes on.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "aix_disk.h"
#include "core/log.h"
#include "jfs2_builder.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

using Json = nlohmann::json;

struct BadRange {
  uint64_t start, end;
};

using CliRun = test::CliResult;

// Runs tamsor-cli with the reads of image failing in the given ranges.
CliRun CliOnBadDisk(const std::string& image, const std::vector<BadRange>& bad, const std::string& args) {
  std::string ranges;
  for (const BadRange& r : bad)
    ranges += (ranges.empty() ? "" : ",") + std::to_string(r.start) + "-" + std::to_string(r.end);
  return test::RunCli(args, "LD_PRELOAD=" + test::BinPath("libbad_sectors.so") +
                                " TAMSOR_BAD_FILE=" + std::filesystem::canonical(image).string() +
                                " TAMSOR_BAD_RANGES=" + ranges +
                                // The sanitizer runtime of a sanitized build need not come first.
                                " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0");
}

// The log lines of a JSON answer that the readers write for failed reads.
std::vector<std::string> ErrorLines(const Json& doc) {
  std::vector<std::string> lines;
  for (const auto& l : doc["log"])
    if (l["caption"] == "error") lines.push_back(l["message"]);
  return lines;
}

std::string ReadFailedAt(const std::string& device, uint64_t offset) {
  CollectingLogSink sink;
  AddLogLineNumber(&sink, "error", device, LogKind::Error, static_cast<int64_t>(offset));
  return sink.lines.back().message;
}

// A small JFS2 volume 1 MiB into an image, behind an MBR entry.
struct JfsDisk {
  test::TempDir dir;
  std::string path = dir.File("jfs.img");
  jfs2fix::BuildResult built;
  static constexpr uint64_t kStart = 1 << 20;
  JfsDisk() {
    jfs2fix::Volume v = jfs2fix::preset_small();
    built = v.write(path, kStart);
    test::WriteMbr(path, kStart, built.aggregate_bytes);
  }
  // The byte range of the fileset inode extent that holds an aggregate offset.
  BadRange InodeExtentOf(uint64_t slot) const {
    for (const auto& [address, blocks] : built.layout.fileset_inode_extents) {
      const uint64_t from = address * 4096, to = from + uint64_t{blocks} * 4096;
      if (slot >= from && slot < to) return {kStart + from, kStart + to};
    }
    ADD_FAILURE() << "no inode extent holds " << slot;
    return {0, 0};
  }
};

// A read that fails during discovery is an error line and exit 3: a device
// it could not read must not pass for one that holds no volumes.
TEST(DamagedMedia, DiscoverySkipsWhatItCannotRead) {
  JfsDisk disk;
  const CliRun clean = CliOnBadDisk(disk.path, {}, "volumes --json " + disk.path);
  EXPECT_EQ(clean.status, 0) << clean.err;
  const Json whole = Json::parse(clean.out);
  ASSERT_EQ(whole["devices"][0]["Partitions"].size(), 1u);
  EXPECT_EQ(whole["devices"][0]["Partitions"][0]["FsType"], "JFS");
  EXPECT_TRUE(ErrorLines(whole).empty());

  // The volume's first sector: its probe fails and it is not listed.
  const CliRun probe = CliOnBadDisk(disk.path, {{JfsDisk::kStart, JfsDisk::kStart + 512}}, "volumes --json " + disk.path);
  EXPECT_EQ(probe.status, 3) << probe.err;
  const Json without = Json::parse(probe.out);
  EXPECT_TRUE(without["devices"][0]["Partitions"].empty());
  const std::string path = std::filesystem::absolute(disk.path).string();
  EXPECT_EQ(ErrorLines(without), std::vector<std::string>{ReadFailedAt(path, JfsDisk::kStart)});
  // The first sectors of the device: it is still listed, with no volumes.
  const CliRun first = CliOnBadDisk(disk.path, {{0, 512}}, "volumes --json " + disk.path);
  EXPECT_EQ(first.status, 3) << first.err;
  const Json unread = Json::parse(first.out);
  ASSERT_EQ(unread["devices"].size(), 1u);
  EXPECT_EQ(unread["devices"][0]["Size"], whole["devices"][0]["Size"]);
  EXPECT_TRUE(unread["devices"][0]["Partitions"].empty());
  ASSERT_FALSE(ErrorLines(unread).empty());
  EXPECT_EQ(ErrorLines(unread).front(), ReadFailedAt(path, 0));
}

// One bad sector in an inode extent: that extent's read fails and is logged
// at its start; every inode outside it is still found where it belongs.
TEST(DamagedMedia, AnalysisSkipsTheInodeExtentItCannotRead) {
  JfsDisk disk;
  const jfs2fix::Manifest& m = disk.built.manifest;
  // A file's slot in an extent past the volume's first 2050 sectors: a bad
  // sector among those would keep discovery from recognising the volume.
  std::optional<jfs2fix::ManifestEntry> victim;
  for (const jfs2fix::ManifestEntry& e : m.all())
    if (!victim && e.kind == jfs2fix::Kind::File && !e.path.empty() && e.path[0] != '#' &&
        disk.InodeExtentOf(e.slot_offset).start >= JfsDisk::kStart + 2050 * 512)
      victim = e;
  ASSERT_TRUE(victim);
  const BadRange extent = disk.InodeExtentOf(victim->slot_offset);
  const uint64_t bad = JfsDisk::kStart + victim->slot_offset;

  const CliRun run = CliOnBadDisk(disk.path, {{bad, bad + 512}}, "analyse --json " + disk.path + " --partition Partition0");
  // Done, but with an error line: exit 3, and the summary says so.
  ASSERT_EQ(run.status, 3) << run.err;
  EXPECT_NE(run.err.find("done with 1 error line"), std::string::npos) << run.err;
  const Json doc = Json::parse(run.out);
  EXPECT_EQ(ErrorLines(doc), std::vector<std::string>{ReadFailedAt(disk.path, extent.start)});
  // A file with two names is listed once, under either of them: below Root
  // the nodes are compared by inode number.
  std::set<std::string> listed;
  std::set<uint32_t> under_root;
  for (const auto& n : doc["nodes"]) {
    listed.insert(n["path"]);
    if (n["path"].get<std::string>().starts_with("Root/")) under_root.insert(n["inode"].get<uint32_t>());
  }

  auto readable = [&](const jfs2fix::ManifestEntry& e) {
    const uint64_t at = JfsDisk::kStart + e.slot_offset;
    return at < extent.start || at >= extent.end;
  };
  size_t checked = 0;
  for (const jfs2fix::ManifestEntry& e : m.all()) {
    if (e.path.empty() || e.path[0] == '#') continue;
    // A node is listed under Root when it and every folder above it were read.
    bool whole_chain = readable(e);
    for (auto up = m.find_inode(e.parent_inode); whole_chain && up && up->inode != m.at(0).inode;
         up = m.find_inode(up->parent_inode))
      whole_chain = readable(*up);
    if (!readable(e)) {
      EXPECT_FALSE(listed.count("Root/" + e.path)) << e.path;
    } else if (whole_chain) {
      EXPECT_TRUE(under_root.count(e.inode)) << e.path;
      ++checked;
    }
  }
  EXPECT_FALSE(listed.count("Root/" + victim->path));
  EXPECT_GT(checked, 20u);
}

// A file block that cannot be read after the analysis job ended: cat writes
// zeros there, says where in a line and ends with 3, the line counted once.
TEST(DamagedMedia, CatCountsTheBlockItCannotRead) {
  test::TempDir dir;
  const std::string image = dir.File("cat.img");
  constexpr uint64_t kStart = 1 << 20;
  // Every 4 KiB block of the file differs; the last one is made unreadable,
  // far past what discovery reads.
  std::string text;
  for (int b = 0; b < 512; ++b) text += std::string(4096, static_cast<char>(' ' + b % 90)) + std::to_string(b);
  text.resize(512 * 4096);
  jfs2fix::Volume v;
  v.add_text(jfs2fix::kRoot, "victim.txt", text);
  const jfs2fix::BuildResult built = v.write(image, kStart);
  test::WriteMbr(image, kStart, built.aggregate_bytes);
  std::ifstream in(image, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string last = text.substr(text.size() - 4096);
  const size_t block = bytes.find(last);
  ASSERT_NE(block, std::string::npos);
  ASSERT_GT(block, kStart + 2050 * 512);

  const CliRun run =
      CliOnBadDisk(image, {{block, block + 4096}}, "cat " + image + " --partition Partition0 Root/victim.txt");
  ASSERT_EQ(run.status, 3) << run.err;
  EXPECT_NE(run.err.find("done with 1 error line:"), std::string::npos) << run.err;
  std::string want = text;
  std::fill(want.end() - 4096, want.end(), '\0');
  EXPECT_EQ(run.out.size(), want.size());
  EXPECT_TRUE(run.out == want);
}

// Quick and deep scans log every 1 MiB chunk (with its 36 KiB overlap) that
// cannot be read, skip it and find the volumes in the other chunks.
TEST(DamagedMedia, ScansLogUnreadableChunksAndGoOn) {
  test::TempDir dir;
  const std::string disk = dir.File("aix.img");
  const aixfix::DiskManifest m = aixfix::build(aixfix::preset_small(3, 4), disk);
  ASSERT_EQ(m.volumes.size(), 3u);
  // The second volume's superblock is unreadable.
  const uint64_t bad = m.volumes[1].start + 32768;
  constexpr uint64_t kChunk = 1 << 20, kRead = kChunk + 36 * 1024;
  std::vector<std::string> want_errors;
  for (uint64_t at = 0; at < m.disk_bytes; at += kChunk)
    if (bad < at + kRead && bad + 512 > at) want_errors.push_back(ReadFailedAt(disk, at));
  ASSERT_FALSE(want_errors.empty());

  for (const std::string& args : {"scan --json " + disk, "scan --json " + disk + " --deep --sectors " + dir.File("s")}) {
    test::EvictFromCache(disk);  // so that the scan reads past the cache where it can
    const CliRun run = CliOnBadDisk(disk, {{bad, bad + 512}}, args);
    ASSERT_EQ(run.status, 3) << args << run.err;
    const Json doc = Json::parse(run.out);
    EXPECT_EQ(ErrorLines(doc), want_errors) << args;
    std::vector<uint64_t> found;
    for (const auto& p : doc["devices"][0]["Partitions"])
      if (p["State"] == 8) found.push_back(p["Start"]);
    EXPECT_EQ(found, (std::vector<uint64_t>{m.volumes[0].start, m.volumes[2].start})) << args;
    const std::string last = doc["log"].back()["message"];
    EXPECT_TRUE(last.ends_with(disk + " completed")) << last;
  }
}

// The device view logs the failed window and still shows every sector it can read.
TEST(DamagedMedia, HexdumpShowsEveryReadableSector) {
  test::TempDir dir;
  const std::string image = dir.File("h.img");
  std::vector<uint8_t> bytes(3 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  test::WriteAt(image, 0, bytes);
  const BadRange bad{(1 << 20) + 8192 + 512, (1 << 20) + 8192 + 1024};

  const CliRun run = CliOnBadDisk(image, {bad}, "hexdump " + image + " --sector 2048");
  ASSERT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "error: " + ReadFailedAt(image, 1 << 20) + "\ndone with 1 error line: see the lines above\n");
  // Rows back into bytes: "ADDRESS XX XX ... ASCII", blank lines between blocks.
  std::vector<uint8_t> shown;
  std::istringstream rows(run.out);
  for (std::string row; std::getline(rows, row);) {
    if (row.empty()) continue;
    ASSERT_EQ(std::stoul(row.substr(0, 8), nullptr, 16), shown.size());
    for (size_t k = 0; k < 16; ++k) shown.push_back(static_cast<uint8_t>(std::stoul(row.substr(9 + 3 * k, 2), nullptr, 16)));
  }
  std::vector<uint8_t> want(bytes.begin() + (1 << 20), bytes.begin() + (3 << 20));
  std::fill(want.begin() + 8192 + 512, want.begin() + 8192 + 1024, 0);
  EXPECT_EQ(shown, want);
}

// A sparse image is scanned by its data: its holes, made unreadable here,
// are never read, yet a volume that begins just before a block of the scan
// ends, past a hole, and one at the image's end are found as in a plain disk.
TEST(DamagedMedia, ScansSkipTheHolesOfASparseImage) {
  test::TempDir dir;
  const std::string plain = dir.File("plain.img"), sparse = dir.File("sparse.img");
  const aixfix::DiskManifest m = aixfix::build(aixfix::preset_small(2, 9), plain);
  const std::vector<uint8_t> disk = test::ReadAt(plain, 0, m.disk_bytes);
  constexpr uint64_t kBlock = uint64_t{8} << 20, kImage = uint64_t{64} << 30;
  const uint64_t first = (uint64_t{40} << 30) + 3 * kBlock - 512, second = kImage - m.disk_bytes;
  test::MakeSparseFile(sparse, kImage);
  test::WriteAt(sparse, first, disk);
  test::WriteAt(sparse, second, disk);
  // Every whole scan block of the holes fails to read, but the first
  // (discovery reads the image's start) and those next to the data.
  const std::vector<BadRange> holes = {
      {kBlock, first / kBlock * kBlock},
      {(first + m.disk_bytes) / kBlock * kBlock + 2 * kBlock, second / kBlock * kBlock}};
  for (const std::string& args :
       {"scan --json " + sparse, "scan --json " + sparse + " --deep --sectors " + dir.File("s")}) {
    const CliRun run = CliOnBadDisk(sparse, holes, args);
    ASSERT_EQ(run.status, 0) << args << run.err.substr(0, 2000);
    const Json doc = Json::parse(run.out);
    EXPECT_TRUE(ErrorLines(doc).empty()) << args;
    std::vector<uint64_t> found, want;
    for (const auto& p : doc["devices"][0]["Partitions"])
      if (p["State"] == 8) found.push_back(p["Start"]);
    for (const uint64_t shift : {first, second})
      for (const auto& v : m.volumes) want.push_back(shift + v.start);
    EXPECT_EQ(found, want) << args;
  }
}

// A device that fails every read: the log keeps the first thousand error
// lines and counts the rest, so memory and output stay bounded.
TEST(DamagedMedia, EndlessReadFailuresAreCountedNotKept) {
  test::TempDir dir;
  const std::string image = dir.File("dead.img");
  test::MakeSparseFile(image, 1200ull << 20);
  // A byte in every MiB, so that no chunk lies in a hole the scan would skip.
  for (uint64_t mib = 0; mib < 1200; ++mib) test::WriteAt(image, (mib << 20) + 512, {0x5A});
  const CliRun run = CliOnBadDisk(image, {{0, 1ull << 40}}, "scan --json " + image);
  ASSERT_EQ(run.status, 3) << run.err.substr(run.err.size() - 200);
  const Json doc = Json::parse(run.out);
  EXPECT_EQ(ErrorLines(doc).size(), 1000u);
  EXPECT_LT(doc["log"].size(), 1010u);
  EXPECT_NE(doc["log"].dump().find("more than 1000 error lines: the rest are counted, not shown"), std::string::npos);
  // The 1200 chunks of the scan, and the first sector that discovery could not read.
  EXPECT_NE(run.err.find("done with 1201 error lines"), std::string::npos) << run.err.substr(run.err.size() - 200);
}

}  // namespace
}  // namespace tamsor
