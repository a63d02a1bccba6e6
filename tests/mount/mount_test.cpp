// tamsor-cli mount over kernel-written volumes: the mounted tree against the
// manifest the guest wrote, writes refused, raw bytes, and unmounting.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "recover/sha256.h"
#include "support/fixtures.h"
#include "support/kernel_manifest.h"

namespace tamsor {
namespace {

using test::BinPath;
using test::Capture;
using test::HaveTool;
using test::RunCli;
using test::Shell;
using test::TempDir;

const std::string kData = TAMSOR_KERNEL_JFS_DIR;

using Row = test::KernelManifestRow;
const auto ReadManifest = test::ReadKernelManifest;

std::string FileSha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "unreadable";
  Sha256 hash;
  std::vector<char> buffer(1 << 16);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
    hash.Update(buffer.data(), static_cast<size_t>(in.gcount()));
  return in.bad() ? "unreadable" : hash.HexDigest();
}

bool IsMountPoint(const std::string& path) {
  struct stat here {}, parent {};
  return ::stat(path.c_str(), &here) == 0 && ::stat((path + "/..").c_str(), &parent) == 0 &&
         here.st_dev != parent.st_dev;
}

// Polls for at most ten seconds.
template <typename Condition>
bool WaitFor(Condition done) {
  for (int k = 0; k < 200; ++k) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

bool FuseUsable() { return ::access("/dev/fuse", R_OK | W_OK) == 0 && HaveTool("fusermount3"); }

#define SKIP_WITHOUT_FUSE()                                                                         \
  if (!FuseUsable()) GTEST_SKIP() << "no /dev/fuse or fusermount3 here: the mount cannot be tried"

// A kernel volume unpacked into a temporary folder, with an empty mount point
// beside it; whatever a test leaves mounted there is unmounted at the end.
class MountFixture {
 public:
  explicit MountFixture(const std::string& scenario) : image(dir.File(scenario + ".img")), point(dir.File("mnt")) {
    Shell("xz -dc '" + kData + "/" + scenario + ".img.xz' > '" + image + "'");
    ::mkdir(point.c_str(), 0755);
  }
  ~MountFixture() { Unmount(); }
  MountFixture(const MountFixture&) = delete;
  MountFixture& operator=(const MountFixture&) = delete;

  // Runs the detaching mount command; true once the mount answers.
  bool Mount(const std::string& options = "--partition Partition0", const std::string& environment = "") {
    const test::CliResult r =
        RunCli("mount --quiet " + options + " '" + image + "' '" + point + "'", environment);
    if (r.status != 0) {
      ADD_FAILURE() << "mount exit " << r.status << ": " << r.err;
      return false;
    }
    return WaitFor([&] { return IsMountPoint(point); });
  }
  void Unmount() {
    if (!IsMountPoint(point)) return;
    Shell("fusermount3 -u '" + point + "'");
    if (!WaitFor([&] { return !IsMountPoint(point); })) Shell("fusermount3 -uz '" + point + "'");
  }

  TempDir dir;
  const std::string image, point;
};

void CompareWithManifest(const std::string& scenario) {
  SKIP_WITHOUT_FUSE();
  MountFixture m(scenario);
  ASSERT_TRUE(m.Mount());
  const std::vector<Row> rows = ReadManifest(kData + "/" + scenario + ".manifest.tsv");
  ASSERT_FALSE(rows.empty());
  std::map<uint32_t, std::set<ino_t>> numbers;  // the manifest's inode -> the numbers its names show
  std::map<std::string, std::set<std::string>> children;  // folder -> the names the manifest puts in it
  for (const Row& row : rows)
    if (row.path != "/") {
      const size_t cut = row.path.rfind('/');
      children[cut == 0 ? "/" : row.path.substr(0, cut)].insert(row.path.substr(cut + 1));
    }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const std::string path = m.point + "/Root" + (row.path == "/" ? "" : row.path);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << std::strerror(errno);
    const std::map<std::string, mode_t> types = {{"dir", S_IFDIR},  {"file", S_IFREG},
                                                 {"symlink", S_IFLNK}, {"fifo", S_IFIFO},
                                                 {"character special file", S_IFCHR},
                                                 {"block special file", S_IFBLK}};
    ASSERT_TRUE(types.count(row.kind)) << row.kind;
    EXPECT_EQ(st.st_mode & S_IFMT, types.at(row.kind));
    if (row.kind != "symlink") {
      EXPECT_EQ(st.st_mode, row.mode);
    }
    EXPECT_EQ(st.st_uid, row.uid);
    EXPECT_EQ(st.st_gid, row.gid);
    char mtime[40];
    std::snprintf(mtime, sizeof mtime, "%lld.%09ld", static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    EXPECT_EQ(mtime, row.mtimeText);
    if (row.kind == "file") {
      EXPECT_EQ(static_cast<uint64_t>(st.st_size), row.size);
      EXPECT_EQ(st.st_nlink, row.links);
      EXPECT_EQ(FileSha256(path), row.sha256);
      numbers[row.inode].insert(st.st_ino);
    } else if (row.kind == "symlink") {
      char target[4097] = {};
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
      ASSERT_GE(n, 0) << std::strerror(errno);
      EXPECT_EQ(std::string(target, static_cast<size_t>(n)), row.target);
    } else if (row.kind == "dir") {
      // Listed in as many requests as the kernel's buffer needs: every name
      // once, none lost between two of them (the tree may add removed names).
      DIR* folder = ::opendir(path.c_str());
      ASSERT_NE(folder, nullptr) << std::strerror(errno);
      std::multiset<std::string> listed;
      while (const dirent* d = ::readdir(folder))
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) listed.insert(d->d_name);
      ::closedir(folder);
      for (const std::string& name : children[row.path]) EXPECT_EQ(listed.count(name), 1u) << name;
    } else {
      // A FIFO or device node is shown, never opened through to anything.
      const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
      if (row.kind != "fifo") {
        EXPECT_LT(fd, 0);
      }
      if (fd >= 0) ::close(fd);
      // The numbers the scenario made the devices with.
      const std::map<std::string, dev_t> made = {{"/special/char", makedev(1, 3)}, {"/special/block", makedev(7, 0)}};
      if (made.count(row.path)) {
        EXPECT_EQ(st.st_rdev, made.at(row.path));
      }
    }
  }
  for (const auto& [inode, shown] : numbers) EXPECT_EQ(shown.size(), 1u) << "inode " << inode << "'s names differ";
}

TEST(MountTree, BasicVolumeMatchesTheManifest) { CompareWithManifest("basic"); }
TEST(MountTree, HardLinksAndSpecialFilesMatchTheManifest) { CompareWithManifest("links-removed"); }
TEST(MountTree, OwnersAndSpecialPermissionBitsMatchTheManifest) { CompareWithManifest("attributes"); }
TEST(MountTree, AFolderOfThousandsIsListedWhole) { CompareWithManifest("big-dir"); }

// The guest wrote /files/sparse.bin (6 MiB) with data only in [1 MiB,
// 1 MiB + 64 KiB) and [3 MiB, 3 MiB + 8 KiB): SEEK_DATA and SEEK_HOLE find
// exactly those, so a sparse-aware copy keeps its holes.
TEST(MountTree, ASparseFileShowsItsHoles) {
  SKIP_WITHOUT_FUSE();
  MountFixture m("basic");
  ASSERT_TRUE(m.Mount());
  const std::string path = m.point + "/Root/files/sparse.bin";
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  constexpr off_t kMiB = 1 << 20, kEnd = 6 * kMiB, kNone = -1;
  struct Case {
    int whence;
    off_t from, expected;  // kNone: ENXIO, past the last data
  } cases[] = {
      {SEEK_DATA, 0, kMiB},
      {SEEK_DATA, kMiB + 100, kMiB + 100},
      {SEEK_DATA, kMiB + 65536, 3 * kMiB},
      {SEEK_DATA, 3 * kMiB + 8192, kNone},
      {SEEK_HOLE, 0, 0},
      {SEEK_HOLE, kMiB, kMiB + 65536},
      {SEEK_HOLE, 3 * kMiB + 5, 3 * kMiB + 8192},
      {SEEK_HOLE, kEnd - 1, kEnd - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.whence == SEEK_DATA ? "SEEK_DATA" : "SEEK_HOLE") << " from " << c.from);
    errno = 0;
    const off_t got = ::lseek(fd, c.from, c.whence);
    if (c.expected == kNone) {
      EXPECT_EQ(got, -1);
      EXPECT_EQ(errno, ENXIO);
    } else {
      EXPECT_EQ(got, c.expected) << std::strerror(errno);
    }
  }
  ::close(fd);
  // Read through the holes it still gives its whole bytes.
  EXPECT_EQ(FileSha256(path), "b68376107d4c9d05efaee6b8004482697ec25404dbe16250ab8b306ad5e7a140");
}

TEST(MountTree, BothTopsAndRemovedEntriesAreShown) {
  SKIP_WITHOUT_FUSE();
  MountFixture m("links-removed");
  ASSERT_TRUE(m.Mount());
  struct stat st {};
  EXPECT_EQ(::stat((m.point + "/Extra Found Files").c_str(), &st), 0);
  // Every removed file the tree lists appears at the path analyse gives it.
  const test::CliResult a = RunCli("analyse --json --quiet '" + m.image + "'");
  ASSERT_EQ(a.status, 0) << a.err;
  const auto tree = nlohmann::json::parse(a.out);
  int removed = 0;
  for (const auto& node : tree["nodes"]) {
    if (!node.value("deleted", false)) continue;
    const std::string path = node["path"];
    if (path.find('/') == std::string::npos) continue;
    SCOPED_TRACE(path);
    ++removed;
    ASSERT_EQ(::lstat((m.point + "/" + path).c_str(), &st), 0) << std::strerror(errno);
    if (node.value("nameOnly", false)) {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_size, 0);
    } else if (node["kind"] == 4) {
      EXPECT_EQ(static_cast<uint64_t>(st.st_size), node["size"].get<uint64_t>());
    }
  }
  EXPECT_GT(removed, 0);
}

TEST(MountWrites, EveryWriteFailsReadOnlyAndTheImageStaysAsItWas) {
  SKIP_WITHOUT_FUSE();
  MountFixture m("links-removed");
  const std::string before = FileSha256(m.image);
  ASSERT_TRUE(m.Mount());
  const std::string root = m.point + "/Root";
  const std::string file = root + "/links/a/three.txt";
  auto refused = [](int rc) { return rc < 0 && errno == EROFS; };
  EXPECT_TRUE(refused(::open((root + "/new.txt").c_str(), O_WRONLY | O_CREAT, 0644))) << "create";
  EXPECT_TRUE(refused(::open(file.c_str(), O_WRONLY))) << "open for writing";
  EXPECT_TRUE(refused(::open(file.c_str(), O_RDONLY | O_TRUNC))) << "open truncating";
  EXPECT_TRUE(refused(::unlink(file.c_str()))) << "unlink";
  EXPECT_TRUE(refused(::mkdir((root + "/new").c_str(), 0755))) << "mkdir";
  EXPECT_TRUE(refused(::rmdir((root + "/keep").c_str()))) << "rmdir";
  EXPECT_TRUE(refused(::rename(file.c_str(), (root + "/moved.txt").c_str()))) << "rename";
  EXPECT_TRUE(refused(::chmod(file.c_str(), 0777))) << "chmod";
  EXPECT_TRUE(refused(::truncate(file.c_str(), 0))) << "truncate";
  EXPECT_TRUE(refused(::symlink("x", (root + "/link").c_str()))) << "symlink";
  EXPECT_TRUE(refused(::link(file.c_str(), (root + "/hard").c_str()))) << "link";
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 100);
  m.Unmount();
  EXPECT_FALSE(IsMountPoint(m.point));
  EXPECT_EQ(FileSha256(m.image), before);
}

TEST(MountRaw, VolumeAndDeviceFilesHoldTheirBytes) {
  SKIP_WITHOUT_FUSE();
  MountFixture m("basic");
  const test::CliResult v = RunCli("volumes --json '" + m.image + "'");
  ASSERT_EQ(v.status, 0) << v.err;
  const auto volumes = nlohmann::json::parse(v.out)["devices"][0]["Partitions"];
  ASSERT_FALSE(volumes.empty());
  // Without --partition: the device and its volumes, as with --raw.
  ASSERT_TRUE(m.Mount(""));
  EXPECT_EQ(FileSha256(m.point + "/basic.img.raw"), FileSha256(m.image));
  for (const auto& volume : volumes) {
    const std::string name = volume["Name"], raw = m.point + "/" + name + ".raw";
    const uint64_t start = volume["Start"], length = volume["Length"];
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat(raw.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), length);
    // The superblock's sector and the volume's last one, as dd reads them.
    for (const uint64_t at : {uint64_t{32768}, length - 512}) {
      EXPECT_EQ(test::ReadAt(raw, at, 512), test::ReadAt(m.image, start + at, 512)) << "at " << at;
      const std::string dd = Capture("dd if='" + m.image + "' bs=512 skip=" + std::to_string((start + at) / 512) +
                                     " count=1 status=none | sha256sum | cut -c1-64");
      const std::string mounted = Capture("dd if='" + raw + "' bs=512 skip=" + std::to_string(at / 512) +
                                          " count=1 status=none | sha256sum | cut -c1-64");
      EXPECT_EQ(mounted, dd);
    }
  }
  EXPECT_LT(::open((m.point + "/basic.img.raw").c_str(), O_RDWR), 0);
  EXPECT_EQ(errno, EROFS);
}

// A read that runs into sectors the disk cannot read fails with EIO, and
// only that read: bytes far enough before and after it (past the kernel's
// read-ahead, which asks for whole pages) still come.
TEST(MountReads, UnreadableBytesFailThatReadOnly) {
  SKIP_WITHOUT_FUSE();
  MountFixture m("basic");
  const std::string file = "Root/files/size-5242880";
  const test::CliResult whole = RunCli("cat --quiet '" + m.image + "' '" + file + "'");
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_EQ(whole.out.size(), 5242880u);
  // Where the file's 4 KiB at 4 MiB lie in the image, past what the
  // analysis reads.
  constexpr size_t kBad = 4 << 20;
  std::ifstream in(m.image, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = image.find(whole.out.substr(kBad, 4096));
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(image.find(whole.out.substr(kBad, 4096), at + 1), std::string::npos) << "the block is not unique";
  ASSERT_EQ(at % 4096, 0u);
  const std::string bad_disk = "LD_PRELOAD=" + BinPath("libbad_sectors.so") + " TAMSOR_BAD_FILE=" + m.image +
                               " TAMSOR_BAD_RANGES=" + std::to_string(at) + "-" + std::to_string(at + 512) +
                               // The sanitizer runtime of a sanitized build need not come first.
                               " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0";
  ASSERT_TRUE(m.Mount("--partition Partition0", bad_disk));
  const int fd = ::open((m.point + "/" + file).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  std::string bytes(4096, '\0');
  EXPECT_EQ(::pread(fd, bytes.data(), 4096, 0), 4096);
  EXPECT_EQ(bytes, whole.out.substr(0, 4096));
  errno = 0;
  EXPECT_LT(::pread(fd, bytes.data(), 4096, kBad), 0);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(::pread(fd, bytes.data(), 4096, kBad + 4096), 4096);
  EXPECT_EQ(bytes, whole.out.substr(kBad + 4096, 4096));
  ::close(fd);
  // And the same sector through the device's raw file.
  m.Unmount();
  ASSERT_TRUE(m.Mount("--raw", bad_disk));
  const int raw = ::open((m.point + "/basic.img.raw").c_str(), O_RDONLY);
  ASSERT_GE(raw, 0) << std::strerror(errno);
  errno = 0;
  EXPECT_LT(::pread(raw, bytes.data(), 512, static_cast<off_t>(at)), 0);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(::pread(raw, bytes.data(), 4096, static_cast<off_t>(at + 4096)), 4096);
  EXPECT_EQ(bytes, image.substr(at + 4096, 4096));
  ::close(raw);
}

// What only this workbench assembles, read by other tools through the raw
// files: an array with a member lost (its blocks rebuilt from parity) holds
// the disk it was cut from, and an AIX LV, mounted alone or among the raw
// files of its disk, gives the bytes hexdump shows of it.
TEST(MountRaw, AnArrayWithALostMemberAndAnAixLvReadAsWhatTheyHold) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  const std::string source = dir.File("aix.img"), layout = dir.File("array.tmd"), point = dir.File("mnt");
  ::mkdir(point.c_str(), 0755);
  ASSERT_EQ(Shell(BinPath("make-aix-disk") + " '" + source + "' --preset small >/dev/null"), 0);
  ASSERT_EQ(RunCli("raid-layout --level 2 --rotation 0 --members 3 --out '" + layout + "'").status, 0);
  ASSERT_EQ(Shell(BinPath("make-raid-members") + " '" + source + "' '" + layout + "' '" + dir.File("m0") + "' '" +
                  dir.File("m1") + "' '" + dir.File("m2") + "'"),
            0);
  std::remove(dir.File("m1").c_str());
  const std::string array = "raid:" + layout + ":" + dir.File("m0") + ",!" + dir.File("m1") + "," + dir.File("m2");
  struct Case {
    std::string device, file;
  };
  const std::string lvs = dir.File("vg.img");
  ASSERT_EQ(Shell(BinPath("make-aix-disk") + " '" + lvs + "' --preset vg-map >/dev/null"), 0);
  // The disk's raw files include each LV of the volume group it holds.
  for (const Case& c :
       {Case{array, "Virtual Raid 0.raw"}, Case{"aixlv:fraglv1:" + lvs, "fraglv1.raw"}, Case{lvs, "fraglv1.raw"}}) {
    SCOPED_TRACE(c.device);
    ASSERT_EQ(RunCli("mount --quiet '" + c.device + "' '" + point + "'").status, 0);
    ASSERT_TRUE(WaitFor([&] { return IsMountPoint(point); }));
    const std::string raw = point + "/" + c.file;
    struct stat st {};
    ASSERT_EQ(::stat(raw.c_str(), &st), 0) << std::strerror(errno);
    if (c.device == array) {
      // The array ends on a whole row: the disk is its start.
      struct stat disk {};
      ASSERT_EQ(::stat(source.c_str(), &disk), 0);
      ASSERT_GE(st.st_size, disk.st_size);
      EXPECT_EQ(Capture("head -c " + std::to_string(disk.st_size) + " '" + raw + "' | sha256sum | cut -c1-64"),
                Capture("sha256sum < '" + source + "' | cut -c1-64"));
    } else {
      const test::CliResult assembled = RunCli("hexdump --quiet 'aixlv:fraglv1:" + lvs + "' --bytes 24576");
      const test::CliResult mounted = RunCli("hexdump --quiet '" + raw + "' --bytes 24576");
      ASSERT_EQ(assembled.status, 0) << assembled.err;
      EXPECT_EQ(st.st_size, 24576);
      EXPECT_EQ(mounted.out, assembled.out);
    }
    Shell("fusermount3 -u '" + point + "'");
    ASSERT_TRUE(WaitFor([&] { return !IsMountPoint(point); }));
  }
}

TEST(MountRaw, RefusesAVolumeToo) {
  const test::CliResult r = RunCli("mount --raw --partition Partition0 x.img /tmp");
  EXPECT_EQ(r.status, 2) << r.err;
}

TEST(MountPoint, RefusedWhenNotAnEmptyFolder) {
  MountFixture m("basic");
  Shell("touch '" + m.point + "/held'");
  test::CliResult r = RunCli("mount --quiet --partition Partition0 '" + m.image + "' '" + m.point + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not empty"), std::string::npos) << r.err;
  r = RunCli("mount --quiet --partition Partition0 '" + m.image + "' '" + m.point + "/held'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a folder"), std::string::npos) << r.err;
  EXPECT_FALSE(IsMountPoint(m.point));
}

TEST(MountPoint, RefusedOnAFileSystemStoredOnTheEvidence) {
  if (::geteuid() != 0 || !HaveTool("mkfs.ext4") || !HaveTool("losetup"))
    GTEST_SKIP() << "needs root, mkfs.ext4 and losetup to mount the evidence";
  TempDir dir;
  const std::string image = dir.File("ext.img"), seed = dir.File("seed"), kernel = dir.File("kernel");
  ASSERT_EQ(Shell("mkdir -p '" + seed + "/empty' '" + kernel + "' && truncate -s 16M '" + image +
                  "' && mkfs.ext4 -q -F -d '" + seed + "' '" + image + "'"),
            0);
  std::string loop = Capture("losetup -r -f --show '" + image + "' 2>/dev/null");
  while (!loop.empty() && std::isspace(static_cast<unsigned char>(loop.back()))) loop.pop_back();
  if (loop.empty()) GTEST_SKIP() << "no loop device could be attached";
  struct Detach {
    std::string loop, kernel;
    ~Detach() {
      Shell("umount '" + kernel + "' 2>/dev/null");
      Shell("losetup -d " + loop);
    }
  } detach{loop, kernel};
  if (Shell("mount -o ro " + loop + " '" + kernel + "'") != 0) GTEST_SKIP() << "the ext4 volume could not be mounted";
  const test::CliResult r = RunCli("mount --raw --quiet '" + image + "' '" + kernel + "/empty'");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot be the mount point"), std::string::npos) << r.err;
  EXPECT_FALSE(IsMountPoint(kernel + "/empty"));
}

TEST(MountLifetime, UnmountWaitsForAHeldFileThenEnds) {
  SKIP_WITHOUT_FUSE();
  MountFixture m("links-removed");
  ASSERT_TRUE(m.Mount());
  const std::string file = m.point + "/Root/links/a/four-names.bin";
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  // Busy while the file is open: the mount stays and still reads.
  EXPECT_NE(Shell("fusermount3 -u '" + m.point + "'"), 0);
  EXPECT_TRUE(IsMountPoint(m.point));
  char byte = 0;
  EXPECT_EQ(::pread(fd, &byte, 1, 19999), 1);
  ::close(fd);
  EXPECT_EQ(Shell("fusermount3 -u '" + m.point + "'"), 0);
  EXPECT_TRUE(WaitFor([&] { return !IsMountPoint(m.point); }));
}

TEST(MountLifetime, ForegroundEndsWithExitZeroOnCtrlCAndOnUnmount) {
  SKIP_WITHOUT_FUSE();
  MountFixture m("basic");
  // A mount point given relative to the working folder is unmounted too:
  // the server leaves that folder once the mount is up.
  struct Ending {
    const char* name;
    bool interrupt;
    bool relative;
  };
  for (const Ending& e : {Ending{"Ctrl-C", true, false}, Ending{"fusermount3 -u", false, false},
                          Ending{"Ctrl-C, the mount point given relative", true, true}}) {
    SCOPED_TRACE(e.name);
    const bool interrupt = e.interrupt;
    const std::string folder = m.point.substr(0, m.point.rfind('/'));
    const std::string point = e.relative ? m.point.substr(m.point.rfind('/') + 1) : m.point;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (e.relative && ::chdir(folder.c_str()) != 0) ::_exit(126);
      ::execl(BinPath("tamsor-cli").c_str(), "tamsor-cli", "mount", "--quiet", "--foreground", m.image.c_str(),
              point.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = -1;
    auto ended = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
    const bool mounted = WaitFor([&] { return IsMountPoint(m.point); });
    EXPECT_TRUE(mounted);
    if (mounted) {
      if (interrupt) ::kill(pid, SIGINT);
      else Shell("fusermount3 -u '" + m.point + "'");
    }
    if (!WaitFor(ended)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      m.Unmount();
      FAIL() << "the foreground mount did not end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(IsMountPoint(m.point));
  }
}

}  // namespace
}  // namespace tamsor
