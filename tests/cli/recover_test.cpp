// tamsor-cli export and timeline: files and folders come back whole, hashed,
// with their times, under names the destination can hold, never over what
// exists unless asked, and with an honest status when the disk is damaged;
// the timeline is one line per node that timeline tools read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "core/job_flags.h"
#include "jfs2/analysis.h"
#include "jfs2_builder.h"
#include "recover/export.h"
#include "open/image_files.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

namespace fs = std::filesystem;

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The manifest's rows by path: the fields after the path.
std::map<std::string, std::vector<std::string>> ManifestRows(const std::string& path) {
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream in(Content(path));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "path,original_name,inode,kind,size,mtime,ctime,sha256,status,unreadable,note,deleted");
  while (std::getline(in, line)) {
    if (line.starts_with("#")) continue;
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (char c : line) {
      if (c == '"') quoted = !quoted;
      else if (c == ',' && !quoted) fields.push_back(std::exchange(field, ""));
      else field += c;
    }
    fields.push_back(field);
    rows[fields[0]] = std::vector<std::string>(fields.begin() + 1, fields.end());
  }
  return rows;
}
enum Column { kOriginal = 0, kInode, kKind, kSize, kMtime, kCtime, kSha, kStatus, kUnreadable, kNote, kDeleted };

struct SmallVolume {
  test::TempDir dir;
  std::string image = dir.File("v.img");
  std::string out = dir.File("out");
  jfs2fix::BuildResult built;
  static constexpr uint64_t kStart = 1 << 20;
  SmallVolume() {
    built = jfs2fix::preset_small().write(image, kStart);
    test::WriteMbr(image, kStart, built.aggregate_bytes);
    fs::create_directory(out);
  }
  test::CliResult Export(const std::string& extra, const std::string& environment = "") const {
    return test::RunCli("export " + image + " --partition Partition0 --to " + out + " " + extra, environment);
  }
};

TEST(Export, EveryFileComesBackWholeHashedAndTimed) {
  SmallVolume v;
  const test::CliResult r = v.Export("");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = ManifestRows(v.out + "/tamsor-manifest.csv");
  size_t files = 0;
  // A file with several names is in the tree once, under one of them.
  std::set<uint32_t> linked;
  for (const auto& l : v.built.manifest.links()) linked.insert(l.target_inode);
  for (const auto& e : v.built.manifest.all()) {
    // Below an orphaned folder the builder's path starts with "#": those are under made-up names.
    if (e.kind != jfs2fix::Kind::File || e.path.empty() || e.path[0] == '#' || linked.count(e.inode)) continue;
    ++files;
    const std::string written = v.out + "/Root/" + e.path;
    const auto want = v.built.manifest.content(e);
    ASSERT_TRUE(Content(written) == std::string(want.begin(), want.end())) << e.path;
    struct stat st {};
    ASSERT_EQ(::stat(written.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint32_t>(st.st_mtime), e.mtime) << e.path;
    const auto& row = rows.at("Root/" + e.path);
    EXPECT_EQ(row[kStatus], "complete") << e.path;
    EXPECT_EQ(row[kInode], std::to_string(e.inode));
    EXPECT_EQ(row[kCtime], std::to_string(e.ctime));
    // An independent hash: sha256sum over the file written.
    EXPECT_EQ(row[kSha], test::Capture("sha256sum '" + written + "'").substr(0, 64)) << e.path;
  }
  EXPECT_GT(files, 50u);
  // Holes stay holes: the file takes fewer blocks than its size.
  struct stat holey {};
  ASSERT_EQ(::stat((v.out + "/Root/data/holey.bin").c_str(), &holey), 0);
  EXPECT_LT(static_cast<uint64_t>(holey.st_blocks) * 512, static_cast<uint64_t>(holey.st_size));
  // Orphans come back under the made-up names the tree shows.
  EXPECT_EQ(Content(v.out + "/Extra Found Files/#Folder1/file1.tm").size(), 5000u);
  EXPECT_NE(Content(v.out + "/tamsor-manifest.csv").find("# summary, complete "), std::string::npos);

  // One folder alone lands as DIR/<its name>.
  const std::string one = v.dir.File("one");
  fs::create_directory(one);
  ASSERT_EQ(test::RunCli("export " + v.image + " --partition Partition0 --to " + one + " Root/deep/a").status, 0);
  EXPECT_EQ(Content(one + "/a/b/leaf.txt"), "at the bottom\n");
}

// Large files are gathered from their extents into pieces and hashed on
// hashing threads, several at once: small extents with gaps between them,
// holes, and a size that does not end on a block; more large files than
// threads, small ones between them, and the manifest's lines still in the
// order the files were written.
TEST(Export, LargeFragmentedFilesComeBackWholeWithTheirHashes) {
  test::TempDir dir;
  jfs2fix::Volume vol;
  jfs2fix::FileSpec spec;
  spec.size = (20 << 20) + 1234;
  spec.max_extent_blocks = 3;
  spec.extent_gap_blocks = 1;
  spec.holes = {{1 << 20, 64 << 10}, {9 << 20, 5 << 20}};
  vol.add_file(jfs2fix::kRoot, "fragments.bin", spec);
  jfs2fix::FileSpec whole;
  whole.size = 12 << 20;
  vol.add_file(jfs2fix::kRoot, "whole.bin", whole);
  std::vector<std::string> names = {"fragments.bin", "whole.bin"};
  const auto many = vol.add_dir(jfs2fix::kRoot, "many");
  for (int i = 0; i < 7; ++i) {
    vol.add_file(many, "big-" + std::to_string(i) + ".bin", (9 << 20) + 4096 * i);
    vol.add_text(many, "small-" + std::to_string(i) + ".txt", std::string(100 + i, 'a' + i));
    names.push_back("many/big-" + std::to_string(i) + ".bin");
    names.push_back("many/small-" + std::to_string(i) + ".txt");
  }
  const std::string image = dir.File("large.img"), out = dir.File("out");
  const auto built = vol.write(image, 1 << 20);
  test::WriteMbr(image, 1 << 20, built.aggregate_bytes);
  fs::create_directory(out);
  const test::CliResult r = test::RunCli("export " + image + " --partition Partition0 --to " + out + " Root");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = ManifestRows(out + "/tamsor-manifest.csv");
  for (const std::string& name : names) {
    const auto want = built.manifest.content(*built.manifest.find_path(name));
    const std::string written = out + "/Root/" + name;
    ASSERT_TRUE(Content(written) == std::string(want.begin(), want.end())) << name;
    EXPECT_EQ(rows.at("Root/" + name)[kSha], test::Capture("sha256sum '" + written + "'").substr(0, 64)) << name;
  }
  // The files of "many" in the manifest as the folder lists them in the tree.
  const auto tree = nlohmann::json::parse(test::RunCli("ls --json " + image + " --partition Partition0 Root/many").out);
  std::vector<std::string> listed, manifest;
  for (const auto& n : tree["nodes"]) listed.push_back(n["path"].get<std::string>());
  std::ifstream lines(out + "/tamsor-manifest.csv");
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("Root/many/")) manifest.push_back(line.substr(0, line.find(',')));
  EXPECT_EQ(manifest, listed);
}

// A file that several folders name is listed and comes back in each of
// them, under the name it has there; it counts once.
TEST(Export, HardLinksAreWrittenOncePerPlace) {
  test::TempDir dir;
  jfs2fix::Volume vol;
  const auto one = vol.add_dir(jfs2fix::kRoot, "one"), two = vol.add_dir(jfs2fix::kRoot, "two");
  const auto file = vol.add_text(one, "first.txt", "one inode, three names\n");
  vol.add_link(two, "second.txt", file);
  vol.add_link(one, "third.txt", file);
  vol.add_text(two, "plain.txt", "one name\n");
  const std::string image = dir.File("links.img"), out = dir.File("out");
  const auto built = vol.write(image, 1 << 20);
  test::WriteMbr(image, 1 << 20, built.aggregate_bytes);
  fs::create_directory(out);
  const auto tree = nlohmann::json::parse(test::RunCli("analyse --json " + image + " --partition Partition0").out);
  std::set<std::string> shown;
  for (const auto& n : tree["nodes"])
    if (n["inode"] == vol.inode_of(file)) shown.insert(n["path"].get<std::string>());
  EXPECT_EQ(shown, (std::set<std::string>{"Root/one/first.txt", "Root/two/second.txt", "Root/one/third.txt"}));
  EXPECT_EQ(tree["counts"]["files"], 2u) << "one inode with three names, and plain.txt";
  // stat gives every name of it, whichever name it is asked by.
  const auto stat =
      nlohmann::json::parse(test::RunCli("stat --json " + image + " Root/two/second.txt Root/two/plain.txt").out);
  std::set<std::string> names;
  for (const auto& n : stat["nodes"][0]["names"]) names.insert(n.get<std::string>());
  EXPECT_EQ(names, shown);
  EXPECT_FALSE(stat["nodes"][1].contains("names")) << "a file of one name";

  const test::CliResult r = test::RunCli("export " + image + " --partition Partition0 --to " + out + " Root");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = ManifestRows(out + "/tamsor-manifest.csv");
  for (const char* place : {"Root/one/first.txt", "Root/two/second.txt", "Root/one/third.txt"}) {
    EXPECT_EQ(Content(out + "/" + place), "one inode, three names\n") << place;
    ASSERT_TRUE(rows.count(place)) << place;
    EXPECT_EQ(rows.at(place)[kInode], std::to_string(vol.inode_of(file)));
    EXPECT_EQ(rows.at(place)[kStatus], "complete");
  }
  EXPECT_EQ(Content(out + "/Root/two/plain.txt"), "one name\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(out + "/Root/one"), fs::directory_iterator()), 2);
}

// Cancels the job once the export has come `after_mib` MiB far.
class CancelAfter : public ProgressSink {
 public:
  explicit CancelAfter(uint32_t after_mib) : after_(after_mib) {}
  void SetRange(uint32_t) override {}
  void SetPosition(uint32_t position) override {
    if (position >= after_) stop = 1;
  }
  std::atomic<int> stop{0};

 private:
  uint32_t after_;
};

// A cancel in the middle of a file: that file is kept as far as it came and
// marked partial, nothing after it is written, and the manifest ends with a
// summary that says the export was cancelled.
TEST(Export, ACancelStopsInTheMiddleAndTheManifestSaysSo) {
  test::TempDir dir;
  jfs2fix::Volume vol;
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) vol.add_file(jfs2fix::kRoot, name, 16 << 20);
  const std::string image = dir.File("three.img"), out = dir.File("out");
  const auto built = vol.write(image, 1 << 20);
  test::WriteMbr(image, 1 << 20, built.aggregate_bytes);
  fs::create_directory(out);
  DeviceList devices;
  ASSERT_TRUE(OpenImageFile(image, devices));
  JfsEngine engine;
  engine.Volume.Device = &devices.back();
  ASSERT_FALSE(engine.Volume.Device->Partitions.empty());
  engine.Volume.Partition = &engine.Volume.Device->Partitions.front();
  ASSERT_TRUE(AnalyseAndMount(engine).complete);
  const FileNode* root = nullptr;
  for (const auto& [key, node] : engine.Nodes)
    if (node.name == "Root") root = &node;
  ASSERT_NE(root, nullptr);

  CancelAfter cancel(20);  // in b.bin, the second file written
  engine.Run.Progress = &cancel;
  engine.Run.Cancel.flag = &cancel.stop;
  const ExportOutcome outcome = ExportNodes(engine, {{root}, out, "", ExistingFile::Keep});
  EXPECT_TRUE(outcome.cancelled);
  const auto rows = ManifestRows(out + "/tamsor-manifest.csv");
  const auto a = built.manifest.content(*built.manifest.find_path("a.bin"));
  EXPECT_EQ(rows.at("Root/a.bin")[kStatus], "complete");
  EXPECT_TRUE(Content(out + "/Root/a.bin") == std::string(a.begin(), a.end()));
  EXPECT_EQ(rows.at("Root/b.bin")[kStatus], "partial");
  EXPECT_EQ(rows.at("Root/b.bin")[kNote], "cancelled");
  EXPECT_EQ(rows.at("Root/b.bin")[kSha], "");
  EXPECT_FALSE(fs::exists(out + "/Root/c.bin"));
  const std::string manifest = Content(out + "/tamsor-manifest.csv");
  EXPECT_NE(manifest.find("cancelled: partial"), std::string::npos) << manifest;
}

TEST(Export, ExistingFilesAreKeptUnlessAsked) {
  SmallVolume v;
  ASSERT_EQ(v.Export("Root/data").status, 0);
  const std::string kept = v.out + "/data/tree1.bin", changed = v.out + "/data/list.bin";
  const std::string original = Content(kept);
  std::ofstream(changed, std::ios::trunc) << "changed";
  // A link put where a file goes is never followed.
  const std::string victim = v.dir.File("victim");
  std::ofstream(victim) << "not to be touched";
  fs::remove(v.out + "/data/inline.bin");
  fs::create_symlink(victim, v.out + "/data/inline.bin");

  const test::CliResult again = v.Export("Root/data");  // the manifest exists: refused
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;

  const test::CliResult keep = v.Export("Root/data --manifest " + v.dir.File("keep.csv"));
  EXPECT_EQ(keep.status, 0) << keep.err;
  EXPECT_EQ(ManifestRows(v.dir.File("keep.csv")).at("data/tree1.bin")[kStatus], "skipped");
  EXPECT_EQ(Content(changed), "changed");

  const test::CliResult resume = v.Export("Root/data --resume");
  auto rows = ManifestRows(v.out + "/tamsor-manifest.csv");
  EXPECT_EQ(rows.at("data/tree1.bin")[kStatus], "skipped");  // whole already
  EXPECT_EQ(rows.at("data/list.bin")[kStatus], "complete");   // written again
  EXPECT_EQ(rows.at("data/inline.bin")[kStatus], "failed");
  EXPECT_EQ(resume.status, 3);
  EXPECT_NE(Content(changed), "changed");
  EXPECT_TRUE(Content(kept) == original);
  EXPECT_EQ(Content(victim), "not to be touched");

  std::ofstream(kept, std::ios::trunc) << "x";
  EXPECT_EQ(test::RunCli("export " + v.image + " --partition Partition0 --to " + v.out + "/data Root/data/tree1.bin --overwrite").status, 0);
  EXPECT_TRUE(Content(kept) == original);
  EXPECT_EQ(v.Export("Root/data --overwrite --resume").status, 2);
}

TEST(Export, NamesTheDestinationCannotHoldAreReplacedAndPaired) {
  test::TempDir dir;
  jfs2fix::Volume vol;
  const auto d = vol.add_dir(jfs2fix::kRoot, "d");
  vol.add_text(d, "a\x01" "b", "slash");  // made "a/b" below: the builder writes no "/"
  vol.add_text(d, "a_b", "underscore");
  vol.add_text(d, "..", "dots");
  const std::string image = dir.File("n.img");
  vol.write(image);
  std::string bytes = Content(image);
  const size_t at = bytes.find("a\x01" "b");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 1] = '/';
  std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
  const std::string out = dir.File("out");
  fs::create_directory(out);
  ASSERT_EQ(test::RunCli("export " + image + " --partition Partition0 --to " + out + " Root/d").status, 0);
  const auto rows = ManifestRows(out + "/tamsor-manifest.csv");
  std::map<std::string, std::string> by_original;
  for (const auto& [path, row] : rows)
    if (path.starts_with("d/")) by_original[row[kOriginal].empty() ? path.substr(2) : row[kOriginal]] = path;
  ASSERT_EQ(by_original.size(), 3u);
  EXPECT_EQ(Content(out + "/" + by_original.at("a/b")), "slash");
  EXPECT_EQ(Content(out + "/" + by_original.at("a_b")), "underscore");
  EXPECT_EQ(Content(out + "/" + by_original.at("..")), "dots");
  EXPECT_NE(by_original.at("a/b"), by_original.at("a_b"));
  EXPECT_EQ(by_original.at("..").rfind("d/dotdot~", 0), 0u);
}

TEST(Export, UnreadableSectorsLeaveAPartialFileWithItsRanges) {
  test::TempDir dir;
  jfs2fix::Volume vol;
  vol.add_file(jfs2fix::kRoot, "big.bin", 3 << 20);
  const std::string image = dir.File("big.img"), out = dir.File("out");
  const auto built = vol.write(image, 1 << 20);
  test::WriteMbr(image, 1 << 20, built.aggregate_bytes);
  fs::create_directory(out);
  // A sector of the file's third MiB (past the volume's first MiB, which discovery must read).
  const auto want = built.manifest.content(*built.manifest.find_path("big.bin"));
  constexpr size_t kBad = (2 << 20) + 4096;
  const std::string whole = Content(image);
  const size_t at = whole.find(std::string(want.begin() + kBad, want.begin() + kBad + 64));
  ASSERT_NE(at, std::string::npos);
  const std::string env = "LD_PRELOAD=" + test::BinPath("libbad_sectors.so") + " TAMSOR_BAD_FILE=" +
                          fs::canonical(image).string() + " TAMSOR_BAD_RANGES=" + std::to_string(at) + "-" +
                          std::to_string(at + 512) +
                          " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0";
  const test::CliResult r =
      test::RunCli("export " + image + " --partition Partition0 --to " + out + " Root/big.bin", env);
  EXPECT_EQ(r.status, 3) << r.err;
  const auto row = ManifestRows(out + "/tamsor-manifest.csv").at("big.bin");
  EXPECT_EQ(row[kStatus], "partial");
  EXPECT_EQ(row[kUnreadable], std::to_string(kBad) + "+512");
  EXPECT_EQ(row[kSha], "");
  std::string expected(want.begin(), want.end());
  std::fill_n(expected.begin() + kBad, 512, '\0');
  EXPECT_TRUE(Content(out + "/big.bin") == expected);
}

TEST(Export, ADestinationThatFillsUpStopsWithAClearError) {
  SmallVolume v;
  // A file-size limit stands for a full disk: writes past it fail with EFBIG.
  const test::CliResult r = v.Export("Root/data", "ulimit -f 64;");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("export stopped: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(v.out + "/tamsor-manifest.csv"));

  EXPECT_EQ(test::RunCli("export " + v.image + " --partition Partition0 --to " + v.out + " Root/nothing").status, 1);
}

// A volume of its own for one test, behind an MBR as the others.
struct BuiltVolume {
  test::TempDir dir;
  std::string image = dir.File("v.img");
  jfs2fix::BuildResult built;
  explicit BuiltVolume(jfs2fix::Volume& vol) {
    built = vol.write(image, 1 << 20);
    test::WriteMbr(image, 1 << 20, built.aggregate_bytes);
  }
};

// Starts tamsor-cli, waits until `ready` holds, sends `signal` and returns
// its exit status (-1 when it was killed or did not end in 60 s).
int SignalCliWhen(const std::vector<std::string>& args, const std::function<bool()>& ready, int signal) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    const std::string program = test::BinPath("tamsor-cli");
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  for (int i = 0; i < 600 && !ready(); ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return -1;  // ended before it was ready
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, signal);
  for (int i = 0; i < 600; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// Sizes that the extents do not back: a claim beyond what the format can
// hold is damage and ends at the last extent; a real sparse file keeps its
// size, its holes stay holes and are hashed without reading; totals of
// such sizes never wrap.
TEST(Export, ClaimedSizesAreBoundedAndHolesAreHashedWithoutReading) {
  jfs2fix::Volume vol;
  auto sparse_file = [](uint64_t size) {
    jfs2fix::FileSpec spec;
    spec.size = size;
    spec.holes = {{8192, size - 8192}};
    return spec;
  };
  vol.add_file(jfs2fix::kRoot, "claims-2-63.bin", sparse_file(uint64_t{1} << 63));
  vol.add_file(jfs2fix::kRoot, "claims-2-63-too.bin", sparse_file(uint64_t{1} << 63));
  vol.add_file(jfs2fix::kRoot, "sparse-256-mib.bin", sparse_file(uint64_t{1} << 28));
  BuiltVolume v(vol);
  const std::string out = v.dir.File("out");
  const test::CliResult r = test::RunCli("export " + v.image + " --to " + out);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("is more than the volume can hold"), std::string::npos) << r.err;
  const auto rows = ManifestRows(out + "/tamsor-manifest.csv");
  for (const char* name : {"claims-2-63.bin", "claims-2-63-too.bin"}) {
    const auto& row = rows.at(std::string("Root/") + name);
    EXPECT_EQ(row[kStatus], "partial") << name;
    EXPECT_EQ(row[kSize], std::to_string(uint64_t{1} << 63)) << "the manifest keeps the size claimed";
    EXPECT_EQ(fs::file_size(out + "/Root/" + name), 8192u) << name;
  }
  const std::string sparse = out + "/Root/sparse-256-mib.bin";
  struct stat st {};
  ASSERT_EQ(::stat(sparse.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), uint64_t{1} << 28);
  EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the hole is not written";
  const auto& row = rows.at("Root/sparse-256-mib.bin");
  EXPECT_EQ(row[kStatus], "complete");
  EXPECT_EQ(row[kSha], test::Capture("sha256sum '" + sparse + "'").substr(0, 64));

  const test::CliResult stat = test::RunCli("stat " + v.image + " Root");
  EXPECT_EQ(stat.status, 0) << stat.err;
  EXPECT_NE(stat.out.find(" 18446744073709551615 bytes (16777216.0 TB)"), std::string::npos) << stat.out;
  const auto counts = nlohmann::json::parse(test::RunCli("stat --json " + v.image + " Root").out)["counts"];
  EXPECT_EQ(counts["bytes"].get<uint64_t>(), UINT64_MAX) << "more than 64 bits hold: the most they hold";
}

// One Ctrl-C stops the export in a hole of a terabyte and the manifest says
// which file is partial; after a kill the manifest still holds a whole
// line for every file finished before it.
TEST(Export, OneInterruptStopsAtOnceAndAKillLeavesTheManifestReadable) {
  jfs2fix::Volume vol;
  vol.add_text(jfs2fix::kRoot, "a-first.txt", "written before the big one\n");
  jfs2fix::FileSpec vast;
  vast.size = uint64_t{1} << 40;
  vast.holes = {{8192, (uint64_t{1} << 40) - 8192}};
  vol.add_file(jfs2fix::kRoot, "b-vast.bin", vast);
  BuiltVolume v(vol);
  for (const int signal : {SIGINT, SIGKILL}) {
    const std::string out = v.dir.File(signal == SIGINT ? "interrupted" : "killed");
    const std::string manifest = out + "/tamsor-manifest.csv";
    const int status = SignalCliWhen({"export", v.image, "--to", out, "--quiet"},
                                     [&] { return Content(manifest).find("a-first.txt") != std::string::npos; },
                                     signal);
    const std::string text = Content(manifest);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "no line is cut";
    const auto rows = ManifestRows(manifest);
    EXPECT_EQ(rows.at("Root/a-first.txt")[kStatus], "complete");
    if (signal == SIGINT) {
      EXPECT_EQ(status, 130);
      EXPECT_EQ(rows.at("Root/b-vast.bin")[kStatus], "partial");
      EXPECT_EQ(rows.at("Root/b-vast.bin")[kNote], "cancelled");
      EXPECT_NE(text.find(", cancelled: partial\n"), std::string::npos);
    } else {
      EXPECT_EQ(text.find("# summary"), std::string::npos) << "a killed export has no summary";
    }
  }
}

// Planted hard links in the destination: a file given way to is never
// written into, so the other name of its inode keeps its bytes, whether the
// export overwrites, resumes or replaces its manifest.
TEST(Export, APlantedHardLinkNeverCarriesBytesOutOfTheDestination) {
  SmallVolume v;
  ASSERT_EQ(v.Export("Root/etc").status, 0);
  const std::string hosts = v.out + "/etc/hosts", manifest = v.out + "/tamsor-manifest.csv";
  const std::string want = Content(hosts);
  ASSERT_FALSE(want.empty());
  for (const std::string mode : {"--overwrite", "--resume"}) {
    const std::string outside = v.dir.File("outside" + mode), outside_manifest = v.dir.File("manifest" + mode);
    {
      std::ofstream(outside) << "not to be touched\n";
      std::ofstream(outside_manifest) << "not to be touched either\n";
    }
    ASSERT_EQ(::unlink(hosts.c_str()), 0);
    ASSERT_EQ(::link(outside.c_str(), hosts.c_str()), 0);
    ASSERT_EQ(::unlink(manifest.c_str()), 0);
    ASSERT_EQ(::link(outside_manifest.c_str(), manifest.c_str()), 0);
    const test::CliResult r = v.Export("Root/etc " + mode);
    EXPECT_EQ(r.status, 0) << mode << r.err;
    EXPECT_EQ(Content(outside), "not to be touched\n") << mode;
    EXPECT_EQ(Content(outside_manifest), "not to be touched either\n") << mode;
    EXPECT_EQ(Content(hosts), want) << mode;
    EXPECT_NE(Content(manifest).find("etc/hosts"), std::string::npos) << mode;
  }
  // Any output replaced on request: scan information too.
  const std::string outside = v.dir.File("outside-info"), info = v.dir.File("info.tmscn");
  std::ofstream(outside) << "kept\n";
  ASSERT_EQ(::link(outside.c_str(), info.c_str()), 0);
  EXPECT_EQ(test::RunCli("scan " + v.image + " --save-info " + info + " --overwrite").status, 0);
  EXPECT_EQ(Content(outside), "kept\n");
  EXPECT_NE(Content(info), "kept\n");
  EXPECT_FALSE(Content(info).empty());
  // No temporary file is left behind.
  for (const auto& e : fs::recursive_directory_iterator(v.dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tamsor-new-"), std::string::npos) << e.path();
}

// A tree of any depth is written whole with few descriptors; what cannot be
// written (a file or a link where a folder goes) is counted as failed, all
// below it too; a destination that does not exist yet is made.
TEST(Export, TreesOfAnyDepthAndEveryNodeNotWrittenIsAFailure) {
  jfs2fix::Volume vol;
  constexpr int kDepth = 5000;
  jfs2fix::NodeId at = jfs2fix::kRoot;
  for (int i = 0; i < kDepth; ++i) at = vol.add_dir(at, "d");
  vol.add_text(at, "leaf.txt", "at the very bottom\n");
  vol.add_text(jfs2fix::kRoot, "top.txt", "near the top\n");
  BuiltVolume v(vol);

  const std::string deep = v.dir.File("made/for/it");
  const test::CliResult r = test::RunCli("export " + v.image + " --to " + deep + " Root", "ulimit -n 128;");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::Capture("find '" + deep + "/Root' -type d | wc -l"), std::to_string(kDepth + 1) + "\n");
  EXPECT_EQ(test::Capture("find '" + deep + "' -name leaf.txt -type f -execdir cat {} +"), "at the very bottom\n");
  EXPECT_NE(Content(deep + "/tamsor-manifest.csv").find(", complete\n"), std::string::npos);

  struct Case {
    const char* what;
    std::function<void(const std::string& root)> plant;
  };
  const Case cases[] = {
      {"a file", [](const std::string& root) { std::ofstream(root) << "in the way\n"; }},
      {"a symbolic link", [&](const std::string& root) { ASSERT_EQ(::symlink(v.dir.path().c_str(), root.c_str()), 0); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = v.dir.File("blocked" + std::to_string(n++));
    fs::create_directory(out);
    c.plant(out + "/Root");
    const test::CliResult blocked = test::RunCli("export " + v.image + " --to " + out + " Root");
    EXPECT_EQ(blocked.status, 3) << c.what << blocked.err;
    EXPECT_NE(blocked.err.find("2 failed"), std::string::npos) << c.what << blocked.err;
    EXPECT_NE(blocked.err.find(std::to_string(kDepth + 1) + " folders could not be written"), std::string::npos)
        << c.what << blocked.err;
    const auto rows = ManifestRows(out + "/tamsor-manifest.csv");
    EXPECT_EQ(rows.at("Root/top.txt")[kStatus], "failed") << c.what;
    EXPECT_FALSE(fs::exists(v.dir.File("top.txt"))) << c.what << ": nothing through the link";
  }
}

TEST(Timeline, EveryNodeOnceInTheBodyFormTimelineToolsRead) {
  SmallVolume v;
  const test::CliResult body = test::RunCli("timeline " + v.image + " --partition Partition0");
  ASSERT_EQ(body.status, 0) << body.err;
  const auto tree = nlohmann::json::parse(test::RunCli("analyse --json " + v.image + " --partition Partition0").out);
  std::istringstream lines(body.out);
  size_t count = 0;
  bool found_passwd = false;
  const auto passwd = *v.built.manifest.find_path("etc/passwd");
  for (std::string line; std::getline(lines, line); ++count) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '|');) f.push_back(field);
    ASSERT_EQ(f.size(), 11u) << line;
    if (f[1] == "Root/etc/passwd") {
      found_passwd = true;
      EXPECT_EQ(f[2], std::to_string(passwd.inode));
      EXPECT_EQ(f[6], std::to_string(passwd.size));
      EXPECT_EQ(f[8], std::to_string(passwd.mtime));
      EXPECT_EQ(f[9], std::to_string(passwd.ctime));
    }
  }
  EXPECT_TRUE(found_passwd);
  EXPECT_EQ(count, tree["nodes"].size());
  // The Sleuth Kit's mactime reads it.
  if (test::HaveTool("mactime")) {
    std::ofstream(v.dir.File("body")) << body.out;
    EXPECT_NE(test::Capture("mactime -b " + v.dir.File("body") + " -d -z UTC").find("Root/etc/passwd"), std::string::npos);
  }

  const test::CliResult csv = test::RunCli("timeline " + v.image + " --partition Partition0 --format csv");
  ASSERT_EQ(csv.status, 0);
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), "path,inode,kind,size,mtime,ctime");
  EXPECT_NE(csv.out.find("Root/etc/passwd," + std::to_string(passwd.inode) + ",file,"), std::string::npos);
}

// Free space: no byte of any file or structure, every byte of what no
// structure uses (where deleted data lie), in place or packed with a map.
TEST(FreeSpace, HoldsWhatNoStructureUsesInPlaceOrPacked) {
  SmallVolume v;
  const uint64_t bs = 4096, volume = v.built.aggregate_bytes;
  const uint64_t last = volume - bs;  // the aggregate's last block: no builder structure lies there
  const std::string marker = "deleted data that only free space still holds";
  test::WriteAt(v.image, SmallVolume::kStart + last, std::vector<uint8_t>(marker.begin(), marker.end()));

  const std::string in_place = v.dir.File("free.bin"), packed = v.dir.File("free.packed");
  const test::CliResult r = test::RunCli("freespace " + v.image + " --partition Partition0 --out " + in_place);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string free = Content(in_place);
  ASSERT_EQ(free.size(), volume);
  EXPECT_EQ(free.substr(last, marker.size()), marker);
  // Nothing the volume uses: no file's bytes, no structure's (the inode extents, the maps).
  const std::string image = Content(v.image);
  for (const auto& e : v.built.manifest.all()) {
    const auto bytes = v.built.manifest.content(e);
    for (size_t at = 0; at + 64 <= bytes.size(); at += 4096) {
      const std::string window(bytes.begin() + at, bytes.begin() + at + 64);
      if (window == std::string(64, '\0')) continue;  // holes read as zeros, as unused blocks do
      ASSERT_EQ(free.find(window), std::string::npos) << e.path << " at " << at;
    }
  }
  for (const auto& [address, blocks] : v.built.layout.fileset_inode_extents)
    EXPECT_EQ(free.substr(address * bs, uint64_t{blocks} * bs), std::string(uint64_t{blocks} * bs, '\0'));

  ASSERT_EQ(test::RunCli("freespace " + v.image + " --partition Partition0 --packed --out " + packed).status, 0);
  std::istringstream map(Content(packed + ".map"));
  std::string line;
  std::getline(map, line);
  EXPECT_EQ(line, "output offset,volume offset,length");
  const std::string packed_bytes = Content(packed);
  uint64_t total = 0;
  while (std::getline(map, line)) {
    uint64_t out_at, vol_at, length;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lu,%lu,%lu", &out_at, &vol_at, &length), 3) << line;
    EXPECT_EQ(out_at, total);
    EXPECT_TRUE(packed_bytes.compare(out_at, length, free, vol_at, length) == 0) << line;
    total += length;
  }
  EXPECT_EQ(total, packed_bytes.size());
  EXPECT_NE(packed_bytes.find(marker), std::string::npos);
  EXPECT_EQ(test::RunCli("freespace " + v.image + " --partition Partition0 --packed --out " + packed).status, 1);
}

}  // namespace
}  // namespace tamsor
