// tamsor-cli as a careful examiner and a hostile input would use it: no
// output may land on the evidence, exit codes tell the truth, odd inputs are
// refused at once, and names from a disk cannot steer the terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <fmt/format.h>
#include <thread>

#include "aix_disk.h"
#include "jfs2_builder.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// An AIX-style disk with one JFS2 logical volume that the quick scan finds.
struct Evidence {
  test::TempDir dir;
  std::string path = dir.File("e.img");
  std::string before;
  Evidence() {
    aixfix::build(aixfix::preset_small(1, 3), path);
    before = Content(path);
  }
  bool Unchanged() const { return Content(path) == before; }
};

TEST(EvidenceSafety, NoOutputLandsOnWhatIsRead) {
  Evidence e;
  const std::string link = e.dir.File("link.tmscn"), hard = e.dir.File("hard.img");
  ASSERT_EQ(::symlink(e.path.c_str(), link.c_str()), 0);
  ASSERT_EQ(::link(e.path.c_str(), hard.c_str()), 0);
  const std::string sectors = " --deep --sectors ";
  struct Case {
    std::string args;
    std::string why;  // what the refusal says
  };
  const std::vector<Case> cases = {
      {"--save-info " + e.path, "being read as evidence"},
      {"--save-info " + e.path + " --overwrite", "being read as evidence"},
      {sectors + e.path + " --overwrite", "being read as evidence"},
      {"--save-info " + hard + " --overwrite", "being read as evidence"},  // the same inode by another name
      {"--save-info " + link + " --overwrite", "symbolic link"},
      {"--save-info /dev/null --overwrite", "is a device"},
      {sectors + "/dev/zero --overwrite", "is a device"},
      {"--save-info " + e.dir.File("no/such/x.tmscn"), "No such file or directory"},
  };
  for (const Case& c : cases) {
    const test::CliResult r = test::RunCli("scan " + e.path + " " + c.args);
    EXPECT_EQ(r.status, 1) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find("refused: "), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.args;  // refused before any scanning
    ASSERT_TRUE(e.Unchanged()) << c.args;
  }

  // A new file is written; an existing one only with --overwrite.
  const std::string info = e.dir.File("e.tmscn");
  EXPECT_EQ(test::RunCli("scan " + e.path + " --save-info " + info).status, 0);
  EXPECT_GT(Content(info).size(), 100u);
  EXPECT_EQ(test::RunCli("scan " + e.path + " --save-info " + info).status, 1);
  EXPECT_EQ(test::RunCli("scan " + e.path + " --save-info " + info + " --overwrite").status, 0);
  EXPECT_EQ(test::RunCli("raid-layout --level 2 --members 3 --out " + info).status, 1);
  EXPECT_TRUE(e.Unchanged());
}

TEST(EvidenceSafety, MembersAndPiecesAreEvidenceToo) {
  Evidence e;
  const std::string tmd = e.dir.File("a.tmd");
  ASSERT_EQ(test::RunCli("raid-layout --level 0 --members 2 --block-size-index 7 --out " + tmd).status, 0);
  const std::string other = e.dir.File("m1.img");
  test::MakeSparseFile(other, 4 << 20);
  const std::string raid = Quote("raid:" + tmd + ":" + e.path + "," + other);
  const std::string lv = Quote("lv:" + e.path + "@0+1048576," + other + "@0+1048576");
  for (const std::string& device : {raid, lv}) {
    const test::CliResult r = test::RunCli("scan " + device + " --save-info " + other + " --overwrite");
    EXPECT_EQ(r.status, 1) << device << r.err;
    EXPECT_NE(r.err.find("being read as evidence"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Content(other), std::string(4 << 20, '\0'));
}

// Every file of an evidence container is evidence, not only the one named.
TEST(EvidenceSafety, EverySegmentOfAContainerIsEvidence) {
  struct Case {
    const char* tool;
    const char* make;  // run in the folder, from disk.img
    const char* opened;
    const char* segment;
  };
  const Case cases[] = {
      {"ewfacquirestream", "ewfacquirestream -q -c none -S 1MiB -t e < disk.img", "e.E01", "e.E02"},
      {"split", "split -d -a 3 --numeric-suffixes=1 -b 1M disk.img s.", "s.001", "s.003"},
      {"qemu-img", "qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse disk.img d.vmdk", "d.vmdk",
       "d-s001.vmdk"},
  };
  for (const Case& c : cases) {
    if (!test::HaveTool(c.tool)) continue;
    test::TempDir dir;
    std::vector<uint8_t> bytes(4 << 20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    test::WriteAt(dir.File("disk.img"), 0, bytes);
    ASSERT_EQ(test::Shell("cd " + dir.path() + " && " + c.make), 0) << c.make;
    const std::string segment = dir.File(c.segment), before = Content(segment);
    const test::CliResult r = test::RunCli("scan " + dir.File(c.opened) + " --save-info " + segment + " --overwrite");
    EXPECT_EQ(r.status, 1) << c.opened << r.err;
    EXPECT_NE(r.err.find("being read as evidence"), std::string::npos) << r.err;
    EXPECT_EQ(Content(segment), before) << c.segment;
  }
}

TEST(EvidenceSafety, BlockDevicesAndTheFilesBehindLoopDevices) {
  Evidence e;
  test::ReadOnlyLoop loop(e.path);
  if (loop.device().empty()) GTEST_SKIP() << "no loop device here";
  for (const std::string& target : {loop.device(), e.path}) {
    const test::CliResult r = test::RunCli("scan " + loop.device() + " --save-info " + target + " --overwrite");
    EXPECT_EQ(r.status, 1) << target << r.err;
    EXPECT_NE(r.err.find("refused: "), std::string::npos) << r.err;
  }
  EXPECT_TRUE(e.Unchanged());
}

// A file system that lives on the evidence, mounted read-write through a
// loop device of its own: whatever name the evidence was opened by, nothing
// may be written there.
class MountedLoop {
 public:
  // `losetup_args` chooses the bytes of the image (-o, --sizelimit, -r, -P);
  // `partition` is the partition device's suffix ("p2") or "".
  MountedLoop(const std::string& image, const std::string& losetup_args, const std::string& partition,
              const std::string& mount_args) {
    device_ = test::Capture("losetup -f --show " + losetup_args + " " + image + " 2>/dev/null");
    while (!device_.empty() && std::isspace(static_cast<unsigned char>(device_.back()))) device_.pop_back();
    if (device_.empty()) return;
    // The kernel makes the partition devices a moment after the loop device.
    if (!partition.empty()) test::Shell("udevadm settle 2>/dev/null; for i in $(seq 50); do [ -b " + device_ +
                                        partition + " ] && break; sleep 0.1; done");
    if (test::Shell("mount " + mount_args + " " + device_ + partition + " " + dir_.path() + " 2>/dev/null") == 0)
      mounted_ = true;
  }
  ~MountedLoop() {
    if (mounted_) test::Shell("umount " + dir_.path());
    if (!device_.empty()) test::Shell("losetup -d " + device_);
  }
  MountedLoop(const MountedLoop&) = delete;
  MountedLoop& operator=(const MountedLoop&) = delete;
  bool mounted() const { return mounted_; }
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  test::TempDir dir_;
  std::string device_;
  bool mounted_ = false;
};

TEST(EvidenceSafety, NothingLandsInAMountedFileSystemOfTheEvidence) {
  if (::geteuid() != 0 || !test::HaveTool("mkfs.ext4") || !test::HaveTool("sfdisk"))
    GTEST_SKIP() << "needs root, mkfs.ext4 and sfdisk to mount the evidence";
  // A disk of two partitions: a JFS2 volume, then an ext4 file system.
  test::TempDir dir;
  const std::string image = dir.File("disk.img");
  constexpr uint64_t kJfsStart = 1 << 20, kExtStart = 32 << 20, kExtBytes = 32 << 20;
  const auto built = jfs2fix::preset_small().write(image, kJfsStart);
  ASSERT_LT(kJfsStart + built.aggregate_bytes, kExtStart);
  ASSERT_EQ(::truncate(image.c_str(), kExtStart + kExtBytes), 0);
  ASSERT_EQ(test::Shell(fmt::format("printf 'start=2048, size={}, type=83\nstart={}, type=83\n' | sfdisk -q {} "
                                    ">/dev/null && mkfs.ext4 -q -F -E offset={} {} {}k",
                                    built.aggregate_bytes / 512, kExtStart / 512, image, kExtStart, image,
                                    kExtBytes / 1024)),
            0);
  // Mounting changes the ext4 file system itself; the rest of the disk must
  // stay as it was, and no output may appear in the mounted one.
  auto outside_ext4 = [&] { return Content(image).substr(0, kExtStart); };
  const std::string before = outside_ext4();
  struct Case {
    const char* how;
    std::string losetup, partition, mount;
  };
  const Case cases[] = {
      {"the partition at its offset", fmt::format("-o {} --sizelimit {}", kExtStart, kExtBytes), "", ""},
      {"the disk with its partitions", "-P", "p2", ""},
      {"a read-only loop device", fmt::format("-r -o {}", kExtStart), "", "-o ro"},
  };
  bool any = false;
  for (const Case& c : cases) {
    MountedLoop mounted(image, c.losetup, c.partition, c.mount);
    if (!mounted.mounted()) continue;
    any = true;
    const std::vector<std::string> commands = {
        "scan " + image + " --save-info " + mounted.File("info.tmscn"),
        "scan " + image + " --deep --sectors " + mounted.File("sectors.bin"),
        "export " + image + " --to " + mounted.File("out"),
        "export " + image + " --to " + mounted.File("a/b/c"),
        "export " + image + " --to " + dir.File("elsewhere") + " --manifest " + mounted.File("m.csv"),
        "freespace " + image + " --out " + mounted.File("free.bin"),
        "timeline " + image,  // into a file there, by the shell
        "analyse --json " + image,
    };
    for (const std::string& command : commands) {
      const bool timeline = command.starts_with("timeline") || command.starts_with("analyse");
      if (timeline && c.mount == "-o ro") continue;  // the shell cannot open the file there at all
      const std::string redirect = timeline ? " > " + mounted.File("timeline.txt") : "";
      const test::CliResult r = test::RunCli(command + redirect);
      EXPECT_EQ(r.status, 1) << c.how << ": " << command << "\n" << r.err;
      EXPECT_NE(r.err.find("which is being read as evidence"), std::string::npos) << c.how << ": " << command
                                                                                    << "\n" << r.err;
      EXPECT_NE(r.err.find(image), std::string::npos) << "the line names the evidence: " << r.err;
    }
    for (const char* output : {"info.tmscn", "sectors.bin", "out", "a", "m.csv", "free.bin"})
      EXPECT_FALSE(fs::exists(mounted.File(output))) << c.how << ": " << output;
    if (fs::exists(mounted.File("timeline.txt"))) {
      EXPECT_EQ(fs::file_size(mounted.File("timeline.txt")), 0u) << c.how;
    }
    ASSERT_TRUE(outside_ext4() == before) << c.how;
  }
  if (!any) GTEST_SKIP() << "no loop device could be mounted here";
}

TEST(ExitStatus, RefusalsOfOddInputsAndRanges) {
  Evidence e;
  const std::string fifo = e.dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string bad_info = e.dir.File("bad.tmscn");
  std::ofstream(bad_info) << "not scan information";
  struct Case {
    std::string args;
    int status;
    std::string says;
  };
  const std::string size = std::to_string(std::filesystem::file_size(e.path));
  const std::vector<Case> cases = {
      // Opened at once and refused, never waiting on a writer.
      {"volumes " + fifo, 1, "not a regular file or a block device"},
      {"volumes /dev/zero", 1, "character device"},
      {"volumes " + e.dir.path(), 1, "it is a folder"},
      {"volumes " + e.dir.File("missing"), 1, "No such file or directory"},
      {"volumes --load-info " + bad_info + " " + e.path, 1, "not a readable scan-information file"},
      {"volumes " + Quote("lv:" + e.path + "@abc+10"), 1, "is not a number"},
      {"volumes " + Quote("lv:" + e.path + "@0+0"), 1, "the size is 0"},
      {"volumes " + Quote("lv:" + e.path + "@0+" + size + "1"), 1, "past the end"},
      {"volumes " + Quote("lv:" + e.path + "@18446744073709551615+2"), 1, "beyond any device"},
      {"scan " + e.path + " --deep --sectors " + e.dir.File("s") + " --start " + size, 2, "not a range"},
      {"scan " + e.path + " --deep --sectors " + e.dir.File("s") + " --length 18446744073709551615", 2,
       "not a range"},
      {"analyse " + e.path + " --partition Partition0", 1, "not a JFS volume"},
  };
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const test::CliResult r = test::RunCli(c.args, "timeout 20");
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << c.args;
  }
}

// A JFS2 volume at byte 0 of an image whose names carry control characters.
struct HostileNames {
  test::TempDir dir;
  std::string path = dir.File("names.img");
  HostileNames() {
    jfs2fix::Volume v;
    v.add_text(0, "two\nlines", "x");
    v.add_text(0, "esc\x1b[31mred", "y");
    v.add_text(0, "caf\xe9", "z");  // not UTF-8: read as Windows-1252
    v.write(path);
  }
};

TEST(TextOutput, NamesFromTheDiskCannotSplitLinesOrSteerTheTerminal) {
  HostileNames n;
  const test::CliResult text = test::RunCli("ls " + n.path + " --partition Partition0 Root");
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  EXPECT_NE(text.out.find("Root/two\\x0alines"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Root/esc\\x1b[31mred"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Root/caf\xc3\xa9"), std::string::npos) << text.out;
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 4);  // three nodes and the counts

  const test::CliResult json = test::RunCli("ls --json " + n.path + " --partition Partition0 Root");
  ASSERT_EQ(json.status, 0);
  std::set<std::string> paths;
  const Json doc = Json::parse(json.out);
  for (const auto& node : doc["nodes"]) paths.insert(node["path"].get<std::string>());
  EXPECT_TRUE(paths.count("Root/two\nlines"));
  EXPECT_TRUE(paths.count("Root/esc\x1b[31mred"));
}

TEST(JsonOutput, BytesThatAreNotUtf8NeverAbortIt) {
  test::TempDir dir;
  const std::string odd = dir.File("disk\xff\xfe.img");
  test::MakeSparseFile(odd, 1 << 20);
  const test::CliResult r = test::RunCli("volumes --json " + Quote(odd));
  ASSERT_EQ(r.status, 0) << r.err;
  const Json doc = Json::parse(r.out);
  EXPECT_EQ(doc["devices"][0]["Path"], dir.File("disk\xef\xbf\xbd\xef\xbf\xbd.img"));
}

// Ctrl-C: the scan stops, says that what was printed is partial, and its
// scan information, which would pass for the whole device's, is not written.
TEST(Cancel, InterruptedScanSaysItIsPartialAndSavesNothing) {
  test::TempDir dir;
  const std::string disk = dir.File("big.img");
  test::MakeSparseFile(disk, 64ull << 30);
  // A byte in every 8 MiB: the scan skips no hole and reads all 64 GiB.
  for (uint64_t block = 0; block < (64ull << 30) >> 23; ++block) test::WriteAt(disk, (block << 23) + 4096, {0x5A});
  const std::string info = dir.File("big.tmscn");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string err = dir.File("err");
    ::freopen(err.c_str(), "w", stderr);
    ::freopen("/dev/null", "w", stdout);
    const std::string cli = test::BinPath("tamsor-cli");
    ::execl(cli.c_str(), cli.c_str(), "scan", disk.c_str(), "--quiet", "--save-info", info.c_str(), nullptr);
    ::_exit(127);
  }
  // Ctrl-C once the scan has said it started: the handler is in place by
  // then, and a scan of 64 GiB is far from done. The poll ends when the line
  // comes, when the program ends without it, or after a minute of polls.
  bool started = false;
  for (int poll = 0; !started && poll < 12000; ++poll) {
    started = Content(dir.File("err")).find("Quick scan: " + disk + ",please wait...") != std::string::npos;
    int gone = 0;
    if (!started && ::waitpid(child, &gone, WNOHANG) == child) FAIL() << "tamsor-cli ended before the scan started";
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!started) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ASSERT_TRUE(started) << Content(dir.File("err"));
  ::kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  const std::string err = Content(dir.File("err"));
  EXPECT_NE(err.find("is canceled"), std::string::npos) << err;
  EXPECT_NE(err.find("not written: the scan was cancelled"), std::string::npos) << err;
  EXPECT_NE(err.find("cancelled: what was printed is partial"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(info));
}

}  // namespace
}  // namespace tamsor
