// The reader over Linux JFS volumes that the Linux kernel's own driver wrote
// (tests/data/kernel-jfs, made by tools/kernel-jfs): bytes this project did
// not write. Every node the guest listed must be at its path with its inode,
// kind, size, times and content; every deleted file whose inode extent is
// still allocated must be among the found files, its content whole where no
// live file took its blocks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "jfs2/analysis.h"
#include "jfs2/extent_tree.h"
#include "jfs2/tree_walk.h"
#include "recover/sha256.h"
#include "open/image_files.h"
#include "support/fixtures.h"
#include "support/kernel_manifest.h"

namespace tamsor {
namespace {

const std::string kData = TAMSOR_KERNEL_JFS_DIR;

using Row = test::KernelManifestRow;
const auto ReadManifest = test::ReadKernelManifest;

// A kernel volume unpacked, opened as an image and analysed.
struct KernelVolume {
  test::TempDir dir;
  DeviceList devices;
  CollectingLogSink log;
  JfsEngine engine;
  PartitionRecord* partition = nullptr;

  explicit KernelVolume(const std::string& scenario, bool scan_inodes = false) {
    const std::string image = dir.File(scenario + ".img");
    if (test::Shell("xz -dc " + kData + "/" + scenario + ".img.xz > " + image) != 0) return;
    if (!OpenImageFile(image, devices) || devices.front().Partitions.size() != 1) return;
    partition = &devices.front().Partitions.front();
    engine.Run.Output = &log;
    engine.Volume.Device = &devices.front();
    engine.Volume.Partition = partition;
    engine.ScanFreedInodeExtents = scan_inodes;
    AnalyseAndMount(engine);
  }

  std::string ContentSha256(const FileNode& node) {
    DeviceAccess access{engine.Volume.Device};
    if (!OpenDevice(access)) return "unreadable";
    Sha256 hash;
    std::vector<uint8_t> piece(1 << 20);
    for (uint64_t at = 0; at < node.size; at += piece.size()) {
      const uint64_t n = std::min<uint64_t>(piece.size(), node.size - at);
      if (!ReadNodeData(engine, access, at, piece.data(), n, node)) return "unreadable";
      hash.Update(piece.data(), n);
    }
    return hash.HexDigest();
  }

  std::string Content(const FileNode& node) {
    std::string bytes(node.size, '\0');
    DeviceAccess access{engine.Volume.Device};
    if (!OpenDevice(access)) return {};
    ReadNodeData(engine, access, 0, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), node);
    return bytes;
  }

  // The blocks a file's data lie in.
  std::set<uint64_t> Blocks(const FileNode& node) {
    std::vector<Extent> extents(node.extents.begin(), node.extents.end());
    if (node.form == kTreePages) {
      DeviceAccess access{engine.Volume.Device};
      if (OpenDevice(access)) extents = CollectTreeExtents(engine, access, node, UINT64_MAX);
    }
    std::set<uint64_t> blocks;
    if (node.form == kInline) return blocks;
    for (const Extent& e : extents)
      for (uint64_t b = 0; b < e.Length; ++b) blocks.insert(e.Address + b);
    return blocks;
  }

  // The node a manifest path names in the tree: every name of a file with
  // several is a node of its own there.
  const FileNode* Find(const Row& row) {
    const std::string path = row.path == "/" ? "Root" : "Root" + row.path;
    FileNode* node = ResolveTreePath(engine.Nodes, path);
    return node != nullptr && node->inode == row.inode ? node : nullptr;
  }
};

// The node kind for a kind the guest's stat names.
NodeKind KindOf(const std::string& kind) {
  static const std::map<std::string, NodeKind> kinds = {
      {"dir", kDirectoryNode},        {"file", kFileNode},
      {"symlink", kSymlinkNode},      {"fifo", kFifoNode},
      {"character special file", kCharacterDeviceNode},
      {"block special file", kBlockDeviceNode}, {"socket", kSocketNode}};
  const auto it = kinds.find(kind);
  return it == kinds.end() ? kNoKind : it->second;
}

class KernelVolumes : public testing::TestWithParam<const char*> {};

TEST_P(KernelVolumes, EveryListedNodeIsThereAsTheKernelWroteIt) {
  if (!test::HaveTool("xz")) GTEST_SKIP() << "needs xz";
  const std::string scenario = GetParam();
  KernelVolume v(scenario);
  ASSERT_NE(v.partition, nullptr);
  EXPECT_EQ(v.partition->FsType, "JFS");
  EXPECT_EQ(v.partition->JfsFamily, "Linux");
  EXPECT_EQ(v.partition->Label, scenario);
  for (const auto& line : v.log.lines) EXPECT_NE(line.kind, LogKind::Error) << line.message;

  const std::vector<Row> rows = ReadManifest(kData + "/" + scenario + ".manifest.tsv");
  ASSERT_FALSE(rows.empty());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const FileNode* node = v.Find(row);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->kind, KindOf(row.kind));
    EXPECT_FALSE(node->unlinked);
    EXPECT_EQ(node->size, row.size);
    EXPECT_EQ(node->mode, row.mode);
    EXPECT_EQ(node->uid, row.uid);
    EXPECT_EQ(node->gid, row.gid);
    // The node keeps the low 32 bits of the seconds, and the nanoseconds.
    EXPECT_EQ(node->modifyTime, static_cast<uint32_t>(row.mtime));
    EXPECT_EQ(node->changeTime, static_cast<uint32_t>(row.ctime));
    auto text = [](uint32_t seconds, uint32_t nanoseconds) { return fmt::format("{}.{:09}", seconds, nanoseconds); };
    EXPECT_EQ(text(node->modifyTime, node->modifyNanoseconds), row.mtimeText);
    EXPECT_EQ(text(node->changeTime, node->changeNanoseconds), row.ctimeText);
    EXPECT_EQ(text(node->accessTime, node->accessNanoseconds), row.atimeText);
    if (row.kind == "file") {
      EXPECT_EQ(v.ContentSha256(*node), row.sha256);
    } else if (row.kind == "symlink") {
      EXPECT_EQ(v.Content(*node), row.target);
      DeviceAccess access{v.engine.Volume.Device};
      ASSERT_TRUE(OpenDevice(access));
      EXPECT_EQ(ReadSymlinkTarget(v.engine, access, *node), row.target);
      CloseDevice(access);
    }
  }
  // Nothing more under Root than the guest listed (each name once), but for
  // the names folders still hold of what was removed from them.
  size_t under_root = 0;
  ForEachNodeDepthFirst(v.engine.Nodes, [&](FileNode& node, const std::string& path) {
    under_root += path.starts_with("Root/") && !node.deletedName;
  });
  EXPECT_EQ(under_root + 1, rows.size());
}

class KernelVolumesWithDeletions : public testing::TestWithParam<const char*> {};

TEST_P(KernelVolumesWithDeletions, DeletedFilesAreFoundWithTheirContent) {
  if (!test::HaveTool("xz")) GTEST_SKIP() << "needs xz";
  const std::string scenario = GetParam();
  const std::string list = kData + "/" + scenario + ".deleted.tsv";
  KernelVolume v(scenario);
  ASSERT_NE(v.partition, nullptr);

  // An inode extent holds 32 inodes and stays allocated while one of them
  // lives; the inodes of an extent freed whole are no longer in the map.
  std::set<uint32_t> live_groups;
  std::set<uint64_t> live_blocks;
  for (const Row& row : ReadManifest(kData + "/" + scenario + ".manifest.tsv")) {
    live_groups.insert(row.inode / 32);
    if (const FileNode* node = v.Find(row); node != nullptr && row.kind == "file") {
      const auto blocks = v.Blocks(*node);
      live_blocks.insert(blocks.begin(), blocks.end());
    }
  }
  // Found in Extra Found Files, or at its old place under a name its folder
  // still holds.
  std::map<uint32_t, FileNode*> found;
  ForEachNodeDepthFirst(v.engine.Nodes, [&](FileNode& node, const std::string& path) {
    if (!node.nameOnly && (path.starts_with("Extra Found Files/") || node.deletedName)) found[node.inode] = &node;
  });

  size_t expected = 0, whole = 0;
  for (const Row& row : ReadManifest(list)) {
    SCOPED_TRACE(row.path);
    if (row.reusedBy != "-" || !live_groups.count(row.inode / 32)) continue;
    ++expected;
    ASSERT_TRUE(found.count(row.inode));
    const FileNode& node = *found[row.inode];
    EXPECT_EQ(node.kind, KindOf(row.kind));
    EXPECT_TRUE(node.unlinked) << "its link count is 0";
    if (row.kind != "file") continue;
    EXPECT_EQ(node.size, row.size);
    const auto blocks = v.Blocks(node);
    const bool untouched = std::none_of(blocks.begin(), blocks.end(), [&](uint64_t b) { return live_blocks.count(b); });
    if (!untouched) continue;
    EXPECT_EQ(v.ContentSha256(node), row.sha256);
    ++whole;
  }
  EXPECT_GT(expected, 0u);
  EXPECT_GT(whole, 0u);
}

// With the whole volume read for inode extents that the map let go, every
// removed inode that was not given out again is found, marked unlinked, and
// where its blocks were not written since, its bytes are as they were; the
// scan finds nothing on a volume whose extents are all listed.
TEST_P(KernelVolumesWithDeletions, ScanningFindsEveryRemovedInodeWithItsContent) {
  if (!test::HaveTool("xz")) GTEST_SKIP() << "needs xz";
  const std::string scenario = GetParam();
  KernelVolume v(scenario, true);
  ASSERT_NE(v.partition, nullptr);
  std::set<uint64_t> live_blocks;
  for (const Row& row : ReadManifest(kData + "/" + scenario + ".manifest.tsv"))
    if (const FileNode* node = v.Find(row); node != nullptr && row.kind == "file") {
      const auto blocks = v.Blocks(*node);
      live_blocks.insert(blocks.begin(), blocks.end());
    }
  std::map<uint32_t, const FileNode*> removed_nodes;
  for (const auto& [key, node] : v.engine.Nodes)
    if (node.unlinked && !node.otherName) removed_nodes.emplace(node.inode, &node);
  size_t expected = 0, found = 0, content = 0;
  for (const Row& row : ReadManifest(kData + "/" + scenario + ".deleted.tsv")) {
    if (row.reusedBy != "-") continue;
    SCOPED_TRACE(row.path);
    ++expected;
    const auto it = removed_nodes.find(row.inode);
    ASSERT_NE(it, removed_nodes.end());
    ++found;
    const FileNode& node = *it->second;
    EXPECT_EQ(node.kind, KindOf(row.kind));
    if (row.kind != "file") continue;
    EXPECT_EQ(node.size, row.size);
    const auto blocks = v.Blocks(node);
    if (std::any_of(blocks.begin(), blocks.end(), [&](uint64_t b) { return live_blocks.count(b); })) continue;
    EXPECT_EQ(v.ContentSha256(node), row.sha256);
    ++content;
  }
  EXPECT_EQ(found, expected);
  RecordProperty("content", static_cast<int>(content));
  // The pages of removed folders that no folder lists name their inodes
  // whole: in the removed folder whose root still names the page, at their
  // paths, else under a made-up folder per page; each name is that inode's own.
  std::map<uint32_t, std::string> removed_paths;
  for (const Row& row : ReadManifest(kData + "/" + scenario + ".deleted.tsv")) removed_paths[row.inode] = row.path;
  size_t at_paths = 0, under_pages = 0;
  std::set<std::string> removed_at;
  ForEachNodeDepthFirst(v.engine.Nodes, [&](FileNode& node, const std::string& path) {
    // One removed name a path: a name alone goes once a page gives its file.
    if (node.deletedName) {
      EXPECT_TRUE(removed_at.insert(path).second) << path;
    }
    if (!node.deletedName || node.nameOnly || node.kind == kDirectoryNode) return;
    const std::string& was = removed_paths[node.inode];
    if (path.find("/#Page") != std::string::npos) {
      EXPECT_EQ(node.name, was.substr(was.rfind('/') + 1)) << path;
      ++under_pages;
    } else if (path.starts_with("Root/")) {
      EXPECT_EQ(path.substr(4), was) << path;
      ++at_paths;
    }
  });
  // As read from the bytes (NOTES.md): /doomed's two pages hold 178 of its
  // 200 names, both named by its root; the 2,000-file folder's pages that
  // were not used again hold 1,284 names, named by its root's routers, by its
  // internal pages' live routers and by the freed routers of leaves that went.
  struct Want {
    size_t at_paths, under_pages;
  };
  const std::map<std::string, Want> wants = {
      {"deleted", {0, 0}}, {"deleted-in-pages", {133 + 178, 0}}, {"links-removed", {1284, 0}}};
  EXPECT_GE(at_paths, wants.at(scenario).at_paths);
  EXPECT_GE(under_pages, wants.at(scenario).under_pages);
  if (scenario == "deleted-in-pages") {
    EXPECT_EQ(content, 333u) << "all 333 files (and the folder) were never written over";
  }
  // Nothing is found where the map lists every extent.
  KernelVolume basic("basic", true);
  for (const auto& line : basic.log.lines) EXPECT_EQ(line.caption.find("Inode scan"), std::string::npos) << line.message;
}

// Names that folders still hold in their freed slots come back at their
// paths, marked deleted: none invented, none given a file not its own, and
// where the file's inode and blocks survive, its bytes as they were.
TEST_P(KernelVolumesWithDeletions, DeletedNamesComeBackAtTheirPaths) {
  if (!test::HaveTool("xz")) GTEST_SKIP() << "needs xz";
  const std::string scenario = GetParam();
  KernelVolume v(scenario);
  ASSERT_NE(v.partition, nullptr);
  std::map<std::string, Row> removed;
  for (const Row& row : ReadManifest(kData + "/" + scenario + ".deleted.tsv")) removed[row.path] = row;
  std::set<uint64_t> live_blocks;
  for (const Row& row : ReadManifest(kData + "/" + scenario + ".manifest.tsv"))
    if (const FileNode* node = v.Find(row); node != nullptr && row.kind == "file") {
      const auto blocks = v.Blocks(*node);
      live_blocks.insert(blocks.begin(), blocks.end());
    }
  size_t names = 0, with_file = 0, content = 0;
  ForEachNodeDepthFirst(v.engine.Nodes, [&](FileNode& node, const std::string& path) {
    if (!node.deletedName || !path.starts_with("Root/")) return;
    SCOPED_TRACE(path);
    const auto row = removed.find(path.substr(4));
    ASSERT_NE(row, removed.end()) << "a name the folder never held";
    ++names;
    if (node.nameOnly) return;
    EXPECT_EQ(node.inode, row->second.inode) << "the file of another name";
    ++with_file;
    const auto blocks = v.Blocks(node);
    if (row->second.kind == "file" &&
        std::none_of(blocks.begin(), blocks.end(), [&](uint64_t b) { return live_blocks.count(b); })) {
      EXPECT_EQ(v.ContentSha256(node), row->second.sha256);
      ++content;
    }
  });
  // What the fixtures hold, read from their bytes (NOTES.md): the root of
  // "deleted" keeps two removed names whose inodes cannot be told apart; the
  // pages of "deleted-in-pages" keep all 133 names removed from /many, each
  // between two live entries; "links-removed" keeps the removed tree's
  // four folders, each under the one its parent field names, and two file
  // names (its 2,000-entry folder's pages were let go whole, and the new
  // files took the slots of the three removed from /keep).
  struct Want {
    size_t names, with_file, content;
  };
  const std::map<std::string, Want> wants = {
      {"deleted", {2, 0, 0}}, {"deleted-in-pages", {133, 133, 133}}, {"links-removed", {6, 4, 0}}};
  const Want& want = wants.at(scenario);
  EXPECT_GE(names, want.names);
  EXPECT_GE(with_file, want.with_file);
  EXPECT_GE(content, want.content);
  RecordProperty("names", static_cast<int>(names));
  RecordProperty("with_file", static_cast<int>(with_file));
}

// The body file gives each node's times to the nanosecond as the kernel
// wrote them, and marks removed names.
TEST(KernelVolumeTimeline, TimesToTheNanosecondAndRemovedNamesMarked) {
  if (!test::HaveTool("xz")) GTEST_SKIP() << "needs xz";
  for (const std::string scenario : {"basic", "deleted-in-pages", "attributes"}) {
    test::TempDir dir;
    const std::string image = dir.File(scenario + ".img");
    ASSERT_EQ(test::Shell("xz -dc " + kData + "/" + scenario + ".img.xz > " + image), 0);
    const test::CliResult r = test::RunCli("timeline " + image);
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::vector<std::string>> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::stringstream split(line);
      for (std::string f; std::getline(split, f, '|');) fields.push_back(f);
      ASSERT_EQ(fields.size(), 11u) << line;
      lines[fields[1]] = fields;
    }
    for (const Row& row : ReadManifest(kData + "/" + scenario + ".manifest.tsv")) {
      const auto it = lines.find(row.path == "/" ? "Root" : "Root" + row.path);
      ASSERT_NE(it, lines.end()) << row.path;
      EXPECT_EQ(it->second[4], std::to_string(row.uid)) << row.path;
      EXPECT_EQ(it->second[5], std::to_string(row.gid)) << row.path;
      EXPECT_EQ(it->second[7], row.atimeText) << row.path;
      EXPECT_EQ(it->second[8], row.mtimeText) << row.path;
      EXPECT_EQ(it->second[9], row.ctimeText) << row.path;
    }
    if (scenario == "attributes") {
      // The mode as ls writes it, set-ID and sticky bits in the execute places.
      const std::map<std::string, std::string> modes = {{"Root/modes/file-0000", "r/----------"},
                                                        {"Root/modes/file-4755", "r/-rwsr-xr-x"},
                                                        {"Root/modes/file-2750", "r/-rwxr-s---"},
                                                        {"Root/modes/file-1777", "r/-rwxrwxrwt"},
                                                        {"Root/modes/sticky-folder", "d/drwxrwxrwt"},
                                                        {"Root", "d/drwxr-xr-x"}};
      for (const auto& [path, mode] : modes) EXPECT_EQ(lines.at(path)[3], mode) << path;
    }
    if (scenario == "deleted-in-pages") {
      const auto removed = lines.find("Root/many/file-1003-3 (deleted)");
      ASSERT_NE(removed, lines.end());
      EXPECT_EQ(removed->second[2], "35");
    }
  }
}

// tamsor-cli exports the whole tree of a kernel volume as the guest listed
// it: every file at its path, every name of a hard-linked file, each with its
// bytes and modification time.
TEST(KernelVolumeExport, GivesBackEveryFileAsTheKernelWroteIt) {
  if (!test::HaveTool("xz")) GTEST_SKIP() << "needs xz";
  test::TempDir dir;
  const std::string image = dir.File("basic.img"), out = dir.File("out");
  ASSERT_EQ(test::Shell("xz -dc " + kData + "/basic.img.xz > " + image + " && mkdir " + out), 0);
  const test::CliResult r = test::RunCli("export " + image + " --partition Partition0 --to " + out + " Root");
  ASSERT_EQ(r.status, 0) << r.err;
  size_t files = 0;
  for (const Row& row : ReadManifest(kData + "/basic.manifest.tsv")) {
    if (row.kind == "dir") continue;
    SCOPED_TRACE(row.path);
    const std::string path = out + "/Root" + row.path;
    if (row.kind == "symlink") {
      // A link comes back as a link to the same target, never followed.
      std::error_code error;
      EXPECT_TRUE(std::filesystem::is_symlink(path, error));
      EXPECT_EQ(std::filesystem::read_symlink(path, error).string(), row.target);
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good());
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (row.kind == "file") {
      Sha256 hash;
      hash.Update(bytes.data(), bytes.size());
      EXPECT_EQ(hash.HexDigest(), row.sha256);
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, row.mtime);
      ++files;
    }
  }
  EXPECT_GT(files, 20u);
}

// Symbolic links come back as links; asked to overwrite, a file standing in
// a link's place gives way, a folder does not (the export says it failed).
TEST(KernelVolumeExport, LinksAreWrittenAsLinksAndReplaceOnlyWhatTheyMay) {
  if (!test::HaveTool("xz")) GTEST_SKIP() << "needs xz";
  test::TempDir dir;
  const std::string image = dir.File("v.img"), out = dir.File("out");
  ASSERT_EQ(test::Shell("xz -dc " + kData + "/links-removed.img.xz > " + image), 0);
  ASSERT_EQ(test::RunCli("export " + image + " --to " + out + " Root/links").status, 0);
  const std::string link = out + "/links/dangling", other = out + "/links/long-link";
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), "/nowhere/at/all");
  ASSERT_TRUE(std::filesystem::remove(link) && std::filesystem::remove(other));
  std::ofstream(link) << "a file where the link was\n";
  std::filesystem::create_directory(other);
  const test::CliResult again = test::RunCli("export " + image + " --to " + out + " Root/links --overwrite");
  EXPECT_EQ(again.status, 3) << again.err;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), "/nowhere/at/all");
  EXPECT_TRUE(std::filesystem::is_directory(other)) << "a folder is never removed for a link";
}

// Removed files given back by name are exported at their paths with their
// bytes; the manifest says they were removed, and `cat --deleted` reads them.
TEST(KernelVolumeExport, RemovedFilesComeBackAtTheirPathsMarkedInTheManifest) {
  if (!test::HaveTool("xz")) GTEST_SKIP() << "needs xz";
  test::TempDir dir;
  const std::string image = dir.File("v.img"), out = dir.File("out");
  ASSERT_EQ(test::Shell("xz -dc " + kData + "/deleted-in-pages.img.xz > " + image), 0);
  const test::CliResult r = test::RunCli("export " + image + " --to " + out + " Root/many");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string manifest = test::Capture("cat '" + out + "/tamsor-manifest.csv'");
  size_t removed = 0;
  for (const Row& row : ReadManifest(kData + "/deleted-in-pages.deleted.tsv")) {
    if (!row.path.starts_with("/many/")) continue;
    SCOPED_TRACE(row.path);
    ++removed;
    const std::string written = out + row.path;
    EXPECT_EQ(test::Capture("sha256sum '" + written + "'").substr(0, 64), row.sha256);
    EXPECT_NE(manifest.find(row.path.substr(1) + ",," + std::to_string(row.inode) + ","), std::string::npos);
    if (removed == 1) {
      const test::CliResult cat = test::RunCli("cat " + image + " --deleted Root" + row.path);
      EXPECT_EQ(cat.status, 0) << cat.err;
      Sha256 hash;
      hash.Update(cat.out.data(), cat.out.size());
      EXPECT_EQ(hash.HexDigest(), row.sha256);
    }
  }
  EXPECT_EQ(removed, 133u);
  size_t marked = 0;
  std::istringstream lines(manifest);
  std::string header;
  std::getline(lines, header);
  for (std::string line; std::getline(lines, line);) marked += line.ends_with(",deleted");
  EXPECT_EQ(marked, removed);
}

// DFXML as its consumers read it: well formed, every name of the guest's
// manifest once with its inode, SHA-256 and modification time to the
// nanosecond, and byte runs that give the file's bytes from the image.
TEST(KernelVolumeDfxml, EveryNameWithItsHashTimesAndByteRuns) {
  if (!test::HaveTool("xz") || !test::HaveTool("xmllint")) GTEST_SKIP() << "needs xz and xmllint";
  test::TempDir dir;
  const std::string image = dir.File("basic.img"), xml = dir.File("tree.xml");
  ASSERT_EQ(test::Shell("xz -dc " + kData + "/basic.img.xz > " + image), 0);
  ASSERT_EQ(test::Shell(test::BinPath("tamsor-cli") + " analyse " + image + " --format dfxml --hash sha256 > " + xml +
                        " 2>/dev/null"),
            0);
  EXPECT_EQ(test::Shell("xmllint --noout " + xml), 0);
  // Our own layout: one element a line inside each fileobject.
  struct Object {
    std::map<std::string, std::string> fields;
    std::vector<std::map<std::string, uint64_t>> runs;
  };
  std::map<std::string, Object> objects;
  std::ifstream in(xml);
  Object current;
  auto element = [](const std::string& line, const std::string& name) -> std::optional<std::string> {
    const std::string open = "<" + name + ">", open_attr = "<" + name + " ";
    size_t at = line.find(open);
    if (at == std::string::npos && (at = line.find(open_attr)) == std::string::npos) return std::nullopt;
    const size_t from = line.find('>', at) + 1, to = line.find("</" + name + ">");
    return to == std::string::npos ? std::string() : line.substr(from, to - from);
  };
  for (std::string line; std::getline(in, line);) {
    if (line.find("<fileobject>") != std::string::npos) current = {};
    for (const char* f : {"filename", "inode", "name_type", "mtime", "hashdigest", "nlink", "filesize", "mode", "uid"})
      if (const auto v = element(line, f)) current.fields[f] = *v;
    if (line.find("<byte_run ") != std::string::npos) {
      std::map<std::string, uint64_t> run;
      for (const char* a : {"file_offset", "img_offset", "len"}) {
        const size_t at = line.find(std::string(a) + "='") + std::strlen(a) + 2;
        run[a] = std::stoull(line.substr(at, line.find('\'', at) - at));
      }
      current.runs.push_back(run);
    }
    if (line.find("</fileobject>") != std::string::npos) {
      EXPECT_TRUE(objects.emplace(current.fields["filename"], current).second) << current.fields["filename"];
    }
  }
  const std::vector<uint8_t> disk = test::ReadAt(image, 0, 32 << 20);
  size_t files = 0;
  for (const Row& row : ReadManifest(kData + "/basic.manifest.tsv")) {
    const std::string path = row.path == "/" ? "Root" : "Root" + row.path;
    SCOPED_TRACE(path);
    const auto it = objects.find(path);
    ASSERT_NE(it, objects.end());
    const auto& f = it->second.fields;
    EXPECT_EQ(f.at("inode"), std::to_string(row.inode));
    EXPECT_EQ(f.at("name_type"), row.kind == "dir" ? "d" : row.kind == "symlink" ? "l" : "r");
    EXPECT_EQ(f.at("nlink"), std::to_string(row.kind == "file" ? row.links : 1));
    EXPECT_EQ(f.at("mode"), std::to_string(row.mode & 07777));
    EXPECT_EQ(f.at("uid"), std::to_string(row.uid));
    const auto t = fmt::gmtime(static_cast<std::time_t>(row.mtime));
    EXPECT_EQ(f.at("mtime"), fmt::format("{:%Y-%m-%dT%H:%M:%S}.{}Z", t, row.mtimeText.substr(row.mtimeText.find('.') + 1)));
    if (row.kind != "file") continue;
    ++files;
    EXPECT_EQ(f.at("hashdigest"), row.sha256);
    // The runs, laid at their file offsets (holes zero), hash as the file.
    std::string bytes(row.size, '\0');
    for (const auto& run : it->second.runs) {
      ASSERT_LE(run.at("img_offset") + run.at("len"), disk.size());
      ASSERT_LE(run.at("file_offset") + run.at("len"), bytes.size());
      std::copy_n(disk.begin() + static_cast<std::ptrdiff_t>(run.at("img_offset")), run.at("len"),
                  bytes.begin() + static_cast<std::ptrdiff_t>(run.at("file_offset")));
    }
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    EXPECT_EQ(hash.HexDigest(), row.sha256);
  }
  EXPECT_GT(files, 20u);
}

std::string ScenarioName(const testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  std::erase(name, '-');
  return name;
}

INSTANTIATE_TEST_SUITE_P(WrittenByTheKernel, KernelVolumes,
                         testing::Values("basic", "big-dir", "deleted", "deleted-in-pages", "attributes",
                                         "links-removed"),
                         ScenarioName);
INSTANTIATE_TEST_SUITE_P(WrittenByTheKernel, KernelVolumesWithDeletions,
                         testing::Values("deleted", "deleted-in-pages", "links-removed"), ScenarioName);

}  // namespace
}  // namespace tamsor
