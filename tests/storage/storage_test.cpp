/*
 * Reads known bytes back through each kind of device record and compares them with the copy kept
 * in memory. Most tests write files into a temporary folder, describe them in a DeviceRecord built
 * by hand or by the open functions, and pass it to Read, which opens, reads and closes the device
 * on each call. BuildArray makes the parity arrays, and Slice cuts out the expected bytes. Other
 * tests cover output path refusal, log lines, the merging of reads into requests and the loading
 * of a window. The last two tests check that evidence is opened read-only, and skip themselves
 * without root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>

#include "discovery/discover.h"
#include "platform/output_file.h"
#include "storage/device.h"
#include "storage/device_window.h"
#include "open/disks.h"
#include "open/image_files.h"
#include "storage/read_plan.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

using test::RandomBytes;

using test::TempDir;

// Cuts the result to the delivered count, so comparing it with an expected vector checks the
// length as well as the bytes. The 0xEE fill makes bytes that were counted but not written stand
// out. A failed open is reported but does not end the test, as the helper returns a value and
// cannot use ASSERT.
std::vector<uint8_t> Read(DeviceRecord& d, uint64_t offset, uint32_t length, uint32_t* delivered = nullptr) {
  DeviceAccess a{&d};
  EXPECT_TRUE(OpenDevice(a));
  std::vector<uint8_t> out(length, 0xEE);
  const uint32_t n = ReadDevice(a, out.data(), length, offset);
  if (delivered) *delivered = n;
  out.resize(n);
  CloseDevice(a);
  return out;
}

// The size is whatever the caller states; nothing here looks at the file.
DeviceRecord ImageRecord(const std::string& path, uint64_t size) {
  DeviceRecord d;
  d.Kind = DeviceKind::ImageFile;
  d.Path = d.DisplayName = path;
  d.Size = size;
  return d;
}

TEST(ImageRead, DeliversTheBytesAndAShortCountAtTheEnd) {
  TempDir dir;
  const auto data = RandomBytes(10000, 1);
  test::WriteAt(dir.File("a.img"), 0, data);
  DeviceRecord d = ImageRecord(dir.File("a.img"), data.size());

  EXPECT_EQ(Read(d, 0, 512), std::vector<uint8_t>(data.begin(), data.begin() + 512));
  EXPECT_EQ(Read(d, 4321, 1000), std::vector<uint8_t>(data.begin() + 4321, data.begin() + 5321));
  uint32_t n = 0;
  // Only 10000 - 9500 = 500 of the 1024 bytes exist, so the count is short instead of the read
  // failing.
  EXPECT_EQ(Read(d, 9500, 1024, &n), std::vector<uint8_t>(data.begin() + 9500, data.end()));
  EXPECT_EQ(n, 500u);
  Read(d, 10000, 512, &n);
  EXPECT_EQ(n, 0u);
  // Offset plus length wraps here: 2^64 - 11 + 512 comes out as 501, which would look like a
  // position inside the file to a bounds check done on the sum.
  Read(d, ~uint64_t{0} - 10, 512, &n);
  EXPECT_EQ(n, 0u);

  // An access that was never opened, one without a record and one whose open failed must all
  // deliver zero bytes.
  DeviceAccess closed{&d};
  uint8_t buf[16];
  EXPECT_EQ(ReadDevice(closed, buf, 16, 0), 0u);
  DeviceAccess none{nullptr};
  EXPECT_EQ(ReadDevice(none, buf, 16, 0), 0u);
  DeviceRecord bogus = d;
  bogus.Kind = static_cast<DeviceKind>(7);
  DeviceAccess b{&bogus};
  EXPECT_FALSE(OpenDevice(b));
  EXPECT_EQ(ReadDevice(b, buf, 16, 0), 0u);
}

// An image read as evidence is protected under every name; once it is
// deleted, a new file that happens to get its inode number is not.
TEST(Evidence, OutputsAreRefusedOnlyWhileTheyNameAFileBeingRead) {
  test::TempDir dir;
  const std::string image = dir.File("e.img"), other_name = dir.File("e-link.img");
  test::MakeSparseFile(image, 1 << 20);
  // A hard link gives the same inode a second name, so the refusal below cannot come from
  // comparing path strings.
  ASSERT_EQ(::link(image.c_str(), other_name.c_str()), 0);
  DeviceList devices;
  ASSERT_TRUE(OpenImageFile(image, devices));
  EXPECT_NE(RefuseOutputPath(other_name, OutputMode::Replace).find("being read as evidence"), std::string::npos);
  EXPECT_NE(RefuseOutputPath("/dev/null", OutputMode::Replace).find("is a device"), std::string::npos);
  // An empty string means the path is accepted; any other result is the reason for refusing it.
  EXPECT_EQ(RefuseOutputPath(dir.File("new.tmscn"), OutputMode::CreateNew), "");
  ::unlink(image.c_str());
  ::unlink(other_name.c_str());
  // All eight files stay in place, so each needs an inode of its own, which gives the freed number
  // more chances to come back.
  for (int i = 0; i < 8; ++i) {  // new files, one of which may take the freed inode number
    const std::string f = dir.File("f" + std::to_string(i));
    test::MakeSparseFile(f, 512);
    EXPECT_EQ(RefuseOutputPath(f, OutputMode::Replace), "") << f;
  }
}

TEST(ImageFiles, OpenTheSameFileOnceAndReportFailures) {
  TempDir dir;
  test::MakeSparseFile(dir.File("empty.img"), 0);
  test::MakeSparseFile(dir.File("disk.img"), 1 << 20);
  DeviceList devices;
  CollectingLogSink log;
  const size_t added = OpenImageFiles({dir.File("disk.img"), dir.File("disk.img"), dir.File("missing.img"),
                                       dir.path(), dir.File("empty.img")},
                                      devices, &log);
  // The repeated disk.img, the missing file and the folder add nothing, while the empty file still
  // counts as a device. That leaves five log lines: one for the repeat and two for each of the two
  // failures.
  EXPECT_EQ(added, 2u);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices.front().DisplayName, dir.File("disk.img"));
  EXPECT_EQ(devices.front().Detail, "vmdk");
  EXPECT_EQ(devices.front().Kind, DeviceKind::ImageFile);
  EXPECT_EQ(devices.front().Size, 1u << 20);
  EXPECT_EQ(devices.back().Size, 0u);
  EXPECT_TRUE(devices.back().Partitions.empty());
  // Each failure's line is followed by one saying why.
  ASSERT_EQ(log.lines.size(), 5u);
  EXPECT_EQ(log.lines[0].message, "This file is already opened");
  EXPECT_EQ(log.lines[0].kind, LogKind::Warning);
  EXPECT_EQ(log.lines[1].message, "Open: " + dir.File("missing.img") + " failed");
  EXPECT_EQ(log.lines[1].kind, LogKind::Error);
  EXPECT_EQ(log.lines[2].message, dir.File("missing.img") + ": No such file or directory");
  EXPECT_EQ(log.lines[3].message, "Open: " + dir.path() + " failed");
  EXPECT_EQ(log.lines[4].message, dir.path() + ": it is a folder");
}

// A three-member array with rotating parity, built by hand: row r of the
// layout puts data cells on members (r, r+1) mod 3 and P on (r+2) mod 3.
struct Array {
  TempDir dir;
  // The array's contents as a reader should see them, without parity, in logical order.
  std::vector<uint8_t> source;
  DeviceRecord raid;
  // File paths indexed by member number; BuildArray copies them into the cells.
  std::vector<std::string> members;
};

// Writes three member files holding block_rows rows of two data blocks and one parity block, then
// describes the same layout in a.raid. Members listed in missing still get complete files; only
// the Missing flag on their cells and the row states differ.
void BuildArray(Array& a, uint32_t block, uint64_t data_start, size_t block_rows, const std::set<int>& missing) {
  const int n = 3;
  a.source = RandomBytes(block_rows * 2 * block, 7);
  // The 0x5A filler survives only in front of data_start, so a read that ignores DataStart returns
  // filler instead of data.
  std::vector<std::vector<uint8_t>> m(n, std::vector<uint8_t>(data_start + block_rows * block, 0x5A));
  for (size_t i = 0; i < block_rows; ++i) {
    const int r = static_cast<int>(i % 3);
    const int d0 = r, d1 = (r + 1) % 3, p = (r + 2) % 3;
    const uint64_t at = data_start + i * block;
    for (uint32_t k = 0; k < block; ++k) {
      // Each row takes two consecutive source blocks. With i = 1 and 512-byte blocks, source
      // offsets 1024 and 1536 go to members 1 and 2, and their XOR goes to member 0, all at
      // data_start + 512.
      const uint8_t x = a.source[(2 * i) * block + k], y = a.source[(2 * i + 1) * block + k];
      m[d0][at + k] = x;
      m[d1][at + k] = y;
      m[p][at + k] = x ^ y;
    }
  }
  for (int i = 0; i < n; ++i) {
    a.members.push_back(a.dir.File("m" + std::to_string(i)));
    test::WriteAt(a.members.back(), 0, m[i]);
  }
  a.raid.Kind = DeviceKind::VirtualRaid;
  a.raid.Path = "Virtual Raid";
  a.raid.DisplayName = "Virtual Raid 0";
  a.raid.Raid.BlockSize = block;
  // Row and cycle sizes count data only, not parity: two blocks per row, and three rows until the
  // rotation repeats. For 4096-byte blocks that is 8192 and 24576 bytes.
  a.raid.Raid.RowBytes = 2 * block;
  a.raid.Raid.CycleBytes = 6 * block;
  a.raid.Raid.DataStart = data_start;
  for (uint16_t r = 0; r < 3; ++r) {
    RaidRow row;
    // Must match d0, d1 and p above: keys 0 and 1 are the data cells in logical order, and key 2
    // is parity.
    const int order[3] = {r, (r + 1) % 3, (r + 2) % 3};
    int missing_data = 0;
    bool missing_p = false;
    for (uint16_t key = 0; key < 3; ++key) {
      RaidCell c;
      c.MemberPath = a.members[order[key]];
      c.Role = key == 2 ? CellRole::P : CellRole::Data;
      c.Missing = missing.count(order[key]) > 0;
      if (c.Missing) (key == 2 ? missing_p = true : ++missing_data);
      row.Cells[key] = c;
    }
    // 0 means both data cells are present, even if parity is gone; 1 means one data cell is
    // missing and parity can rebuild it; 2 means both data cells are missing; 3 means one data
    // cell and parity are missing. Only 2 and 3 lose data.
    row.State = missing_data == 0 ? 0 : missing_data == 2 ? 2 : missing_p ? 3 : 1;
    a.raid.Raid.Rows[r] = row;
  }
}

// The range must lie inside v, as the iterators are not checked.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
  return std::vector<uint8_t>(v.begin() + at, v.begin() + at + n);
}

TEST(RaidRead, FollowsTheLayoutAcrossBlocksRowsAndCycles) {
  // Twelve block rows make four full cycles. A data start of 1536 is no multiple of the two larger
  // block sizes, so member offsets cannot be assumed to be block-aligned.
  for (uint32_t block : {512u, 4096u, 65536u}) {
    for (uint64_t data_start : {0ull, 1536ull}) {
      Array a;
      BuildArray(a, block, data_start, 12, {});
      const size_t total = a.source.size();
      const struct { size_t at, n; } reads[] = {
          {0, block},                       // one whole block
          {block / 2, block},               // straddles two cells of a row
          {block + 7, 2 * block},           // crosses into the next row
          {5 * block + 3, 3 * block},       // from the last row back to row 0 of the next cycle
          {0, total},                       // everything
          {total - 100, 100},
      };
      for (const auto& r : reads)
        EXPECT_EQ(Read(a.raid, r.at, static_cast<uint32_t>(r.n)), Slice(a.source, r.at, r.n))
            << "block " << block << " start " << data_start << " at " << r.at;
    }
  }
}

// Member 1 holds the second data block of row 0, the first of row 1 and the parity of row 2, so
// the whole-array read meets a rebuild in either data position and a row that needs none.
TEST(RaidRead, RebuildsOneMissingMemberFromParity) {
  Array a;
  BuildArray(a, 4096, 512, 9, {1});
  EXPECT_EQ(Read(a.raid, 0, static_cast<uint32_t>(a.source.size())), a.source);
  // Takes 4091 bytes from block 3 and 909 from block 4. Both lie on member 2, so this read crosses
  // a row boundary without using parity.
  EXPECT_EQ(Read(a.raid, 3 * 4096 + 5, 5000), Slice(a.source, 3 * 4096 + 5, 5000));
}

TEST(RaidRead, StopsAtABlockThatCannotBeRebuilt) {
  Array a;
  BuildArray(a, 4096, 0, 6, {0, 1});
  // Row 0 has both its data cells on the missing members: nothing at all.
  uint32_t n = 99;
  // n starts at 99, so a zero can only have been stored by the read.
  Read(a.raid, 0, 8192, &n);
  EXPECT_EQ(n, 0u);
  // Row 1 holds data on member 1 (missing) and member 2, P on member 0 (missing): state 3.
  EXPECT_EQ(a.raid.Raid.Rows[1].State, 3);
  // Row 2: data on members 2 and 0; reading from member 2's block returns only it.
  Read(a.raid, 4 * 4096 + 100, 8192, &n);
  // The next block is on member 0 and its parity on member 1, both missing, so delivery ends with
  // the 3996 bytes left in member 2's block.
  EXPECT_EQ(n, 4096u - 100);
}

TEST(RaidOpen, AMemberThatCannotBeOpenedFailsAndLeavesNoHandle) {
  Array a;
  BuildArray(a, 512, 0, 3, {});
  // Every path in row 0 exists, so the open has to check all rows, and then release whatever it
  // had already opened.
  a.raid.Raid.Rows[1].Cells[2].MemberPath = a.dir.File("gone");  // only named in a later row
  const int before = test::OpenDescriptorCount();
  DeviceAccess access{&a.raid};
  EXPECT_FALSE(OpenDevice(access));
  EXPECT_EQ(test::OpenDescriptorCount(), before);

  DeviceRecord empty;
  empty.Kind = DeviceKind::VirtualRaid;
  DeviceAccess e{&empty};
  EXPECT_FALSE(OpenDevice(e));

  Array b;
  BuildArray(b, 512, 0, 3, {});
  // The members are intact and Read expects the open to succeed; it is the read that must deliver
  // nothing.
  b.raid.Raid.CycleBytes = 0;  // nothing built
  uint32_t n = 1;
  Read(b.raid, 0, 512, &n);
  EXPECT_EQ(n, 0u);
}

TEST(LogicVolumeRead, JoinsPiecesAndEndsAfterTheLast) {
  TempDir dir;
  const auto x = RandomBytes(20000, 3), y = RandomBytes(20000, 4);
  test::WriteAt(dir.File("x.img"), 0, x);
  test::WriteAt(dir.File("y.img"), 0, y);
  DeviceList devices;
  devices.push_back(ImageRecord(dir.File("x.img"), x.size()));
  devices.push_back(ImageRecord(dir.File("y.img"), y.size()));
  DeviceRecord lv;
  lv.Kind = DeviceKind::LogicVolume;
  lv.Path = lv.DisplayName = "Logic Volume2";
  // Each piece is a device, a start on it and a length. The three cover logical bytes 0-999,
  // 1000-5999 and 6000-6009. The pieces keep pointers into devices, so both records are added
  // before any address is taken.
  lv.Volume.Pieces = {{&devices.front(), 100, 1000}, {&devices.back(), 7, 5000},
               {&devices.front(), 3001, 10}};
  std::vector<uint8_t> joined = Slice(x, 100, 1000);
  const auto mid = Slice(y, 7, 5000), tail = Slice(x, 3001, 10);
  joined.insert(joined.end(), mid.begin(), mid.end());
  joined.insert(joined.end(), tail.begin(), tail.end());

  EXPECT_EQ(Read(lv, 990, 20), Slice(joined, 990, 20));  // tail of the first, head of the second
  EXPECT_EQ(Read(lv, 0, 6010), joined);                 // all three
  EXPECT_EQ(Read(lv, 2000, 100), Slice(joined, 2000, 100));
  uint32_t n = 0;
  EXPECT_EQ(Read(lv, 6000, 100, &n), Slice(joined, 6000, 10));  // runs past the last piece
  EXPECT_EQ(n, 10u);
  Read(lv, 6010, 16, &n);
  EXPECT_EQ(n, 0u);

  // A logic volume is never read through another one.
  DeviceRecord outer;
  // lv was just read successfully over this same range, so the zero count comes from its kind and
  // not from its contents.
  outer.Kind = DeviceKind::LogicVolume;
  outer.Volume.Pieces = {{&lv, 0, 6010}};
  Read(outer, 0, 16, &n);
  EXPECT_EQ(n, 0u);
}

// Which reads one request serves: near ones (closer than the gap) share
// one, up to the longest request; requests start on the alignment.
TEST(ReadPlan, MergesNearReadsIntoRequestsInDeviceOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, uint32_t>> reads;
    uint64_t gap, max_request;
    std::vector<std::pair<uint64_t, uint64_t>> requests;  // offset, length
  };
  // Only starts are aligned, not ends: a read of 1000-1099 becomes 512 with length 588. A hole
  // exactly as long as the gap is still read through. In the last case the start rounds down to
  // UINT64_MAX - 511, and the length of 511 stops at UINT64_MAX.
  const std::vector<Case> cases = {
      {"unsorted, touching", {{8192, 4096}, {0, 4096}, {4096, 4096}}, 0, 1 << 20, {{0, 12288}}},
      {"a gap under the limit is read through", {{0, 4096}, {8192, 4096}}, 4096, 1 << 20, {{0, 12288}}},
      {"a gap over it is not", {{0, 4096}, {12288, 4096}}, 4096, 1 << 20, {{0, 4096}, {12288, 4096}}},
      {"overlapping and inside", {{0, 8192}, {1024, 512}, {4096, 8192}}, 0, 1 << 20, {{0, 12288}}},
      {"no request grows past the longest", {{0, 4096}, {4096, 4096}, {8192, 4096}}, 0, 8192, {{0, 8192}, {8192, 4096}}},
      {"a longer read is a request of its own", {{0, 4096}, {4096, 65536}}, 0, 8192, {{0, 4096}, {4096, 65536}}},
      {"unaligned starts go back to the alignment", {{1000, 100}, {5000, 100}}, 0, 1 << 20, {{512, 588}, {4608, 492}}},
      {"empty reads ask for nothing", {{0, 0}, {4096, 512}}, 0, 1 << 20, {{4096, 512}}},
      {"a range reaching past 2^64 ends there", {{UINT64_MAX - 100, 4096}}, 0, 1 << 20, {{UINT64_MAX - 511, 511}}},
  };
  for (const Case& c : cases) {
    std::vector<PlannedRead> reads;
    for (const auto& [offset, length] : c.reads) reads.push_back({offset, length, nullptr});
    ReadPlanSettings settings;
    settings.mergeGap = c.gap;
    settings.maxRequest = c.max_request;
    std::vector<size_t> order;
    std::vector<std::pair<uint64_t, uint64_t>> got;
    std::vector<size_t> served;
    // PlanRuns fills order with indexes into reads, and each run serves the entries from first up
    // to but not including last.
    for (const ReadRun& run : PlanRuns(reads, settings, order)) {
      got.emplace_back(run.offset, run.length);
      // Each request covers every read it serves.
      for (size_t k = run.first; k < run.last; ++k) {
        const PlannedRead& r = reads[order[k]];
        // Compares by subtraction, because offset + length would wrap near 2^64. In the last case
        // the read is cut to 100 bytes and starts 411 into a 511-byte run, which leaves exactly
        // 100.
        EXPECT_TRUE(r.offset >= run.offset && r.offset - run.offset <= run.length &&
                    std::min<uint64_t>(r.length, UINT64_MAX - r.offset) <= run.length - (r.offset - run.offset))
            << c.what << ": read " << order[k];
        served.push_back(order[k]);
      }
    }
    EXPECT_EQ(got, c.requests) << c.what;
    // Every read that asks for bytes is served once, and only those.
    std::vector<size_t> wanted;
    for (size_t i = 0; i < reads.size(); ++i)
      if (reads[i].length > 0) wanted.push_back(i);
    // Reads are served in device order, so the indexes are sorted before comparing. Sorting keeps
    // duplicates, so a read served twice still fails the test.
    std::sort(served.begin(), served.end());
    EXPECT_EQ(served, wanted) << c.what;
  }
}

TEST(DeviceWindow, LoadsTwoMebibytesAndLogsAFailedRead) {
  TempDir dir;
  const auto data = RandomBytes(3000, 9);
  test::WriteAt(dir.File("small.img"), 0, data);
  DeviceRecord d = ImageRecord(dir.File("small.img"), data.size());
  CollectingLogSink log;
  std::vector<uint8_t> window;
  ASSERT_TRUE(LoadDeviceWindow(d, 1024, &log, window));
  ASSERT_EQ(window.size(), kDeviceWindowBytes);
  // The file has 3000 - 1024 = 1976 bytes from this offset. The rest of the window is zero, and a
  // window only partly covered by the file is not logged.
  EXPECT_EQ(Slice(window, 0, 1976), Slice(data, 1024, 1976));
  EXPECT_EQ(window[1976], 0);
  EXPECT_TRUE(log.lines.empty());

  // A start beyond the end of the file still returns true, but leaves a log line with the offset.
  ASSERT_TRUE(LoadDeviceWindow(d, 1 << 20, &log, window));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].message, LogLeadIn(10075) + " " + d.DisplayName + ",1048576");

  // Only Path changes, so the open fails while the message still shows the old DisplayName.
  d.Path = dir.File("gone.img");
  EXPECT_FALSE(LoadDeviceWindow(d, 0, &log, window));
  EXPECT_EQ(log.lines.back().message, LogLeadIn(10074) + ":" + d.DisplayName);
}

// The access modes of this process's open descriptors of `path`.
std::vector<int> AccessModesOf(const std::string& path) {
  std::vector<int> modes;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A descriptor that cannot be resolved yields an empty path and is passed over. The path must
    // be spelled as the kernel reports it: absolute and with no symbolic links in it.
    if (std::filesystem::read_symlink(fd.path(), ec) != path) continue;
    // Uses the process id because /proc/self inside cat would refer to cat itself.
    const std::string info = test::Capture("cat /proc/" + std::to_string(::getpid()) + "/fdinfo/" +
                                           fd.path().filename().string());
    const size_t at = info.find("flags:");
    // The kernel prints the flags in octal. A missing flags line is stored as -1, which matches no
    // access mode and so fails the comparison.
    modes.push_back(at == std::string::npos ? -1
                                            : static_cast<int>(std::stoul(info.substr(at + 6), nullptr, 8) & O_ACCMODE));
  }
  return modes;
}

// Evidence files marked immutable: the kernel refuses any open for writing,
// even for root, so every read below fails if the engine ever asks for write
// access, whatever the device kind.
TEST(ReadOnly, ImmutableEvidenceIsReadThroughEveryDeviceKind) {
  TempDir dir;
  Array a;
  BuildArray(a, 4096, 0, 6, {});
  const auto data = RandomBytes(1 << 16, 11);
  const std::string img = dir.File("evidence.img");
  test::WriteAt(img, 0, data);
  std::vector<std::string> files = a.members;
  files.push_back(img);
  std::string list;
  for (const auto& f : files) list += " " + f;
  if (::geteuid() != 0 || test::Shell("chattr +i" + list) != 0) GTEST_SKIP() << "needs root and chattr";
  // Immutable files cannot be deleted. unlock is declared after dir and a, so it is destroyed
  // first and clears the flag before their folders go, even when an ASSERT leaves the test early.
  struct Unlock {
    std::string list;
    ~Unlock() { test::Shell("chattr -i" + list); }
  } unlock{list};
  // Shows that the flag really blocks writing here, even for root; without that the reads below
  // would prove nothing.
  ASSERT_LT(::open(img.c_str(), O_RDWR), 0) << "an immutable file should refuse writing";

  DeviceList devices;
  ASSERT_TRUE(OpenImageFile(img, devices));
  DeviceRecord& image = devices.back();
  DeviceAccess access{&image};
  ASSERT_TRUE(OpenDevice(access));
  // A single entry also means that OpenImageFile left no descriptor of its own open.
  EXPECT_EQ(AccessModesOf(img), std::vector<int>{O_RDONLY});
  CloseDevice(access);
  EXPECT_EQ(Read(image, 100, 1000), Slice(data, 100, 1000));
  EXPECT_EQ(Read(a.raid, 0, static_cast<uint32_t>(a.source.size())), a.source);
  DeviceRecord lv;
  lv.Kind = DeviceKind::LogicVolume;
  // Reaches the image and the array through a joined volume too, 4096 bytes from each.
  lv.Volume.Pieces = {{&image, 0, 4096}, {&a.raid, 0, 4096}};
  std::vector<uint8_t> joined = Slice(data, 0, 4096);
  joined.insert(joined.end(), a.source.begin(), a.source.begin() + 4096);
  EXPECT_EQ(Read(lv, 0, 8192), joined);
}

// A block device attached read-only: the engine opens it as a Disk, finds
// its volume and reads it with a read-only handle.
TEST(ReadOnly, BlockDevicesAreOpenedReadOnly) {
  if (::geteuid() != 0 || !test::HaveTool("losetup") || ::access("/dev/loop-control", F_OK) != 0)
    GTEST_SKIP() << "needs root and loop devices";
  TempDir dir;
  const std::string img = dir.File("ro.img");
  test::MakeSparseFile(img, 8 << 20);
  // One partition, starting at 1 MiB and 4 MiB long. The pattern written next sits in its first
  // 4096 bytes, clear of the partition table at the front.
  ASSERT_EQ(test::Shell("printf 'label: dos\\n1MiB,4MiB,83\\n' | sfdisk -q " + img), 0);
  const auto pattern = RandomBytes(4096, 5);
  test::WriteAt(img, 1 << 20, pattern);

  const test::ReadOnlyLoop attached(img);
  const std::string& loop = attached.device();
  if (loop.empty()) GTEST_SKIP() << "no loop device could be attached";

  DeviceList devices;
  ASSERT_TRUE(OpenDiskPath(loop, devices));
  DeviceRecord& disk = devices.back();
  EXPECT_EQ(disk.Kind, DeviceKind::Disk);
  EXPECT_EQ(disk.Size, 8u << 20);
  ASSERT_EQ(disk.Partitions.size(), 1u);
  // Start is in bytes, not sectors.
  EXPECT_EQ(disk.Partitions[0].Start, 1u << 20);
  DeviceAccess access{&disk};
  ASSERT_TRUE(OpenDevice(access));
  EXPECT_EQ(AccessModesOf(loop), std::vector<int>{O_RDONLY});
  CloseDevice(access);
  EXPECT_EQ(Read(disk, 1 << 20, 4096), pattern);
}

}  // namespace
}  // namespace tamsor
