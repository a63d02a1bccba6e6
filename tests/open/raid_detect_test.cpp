// Array layouts inferred from members given in any order: arrays cut from a
// partitioned JFS2 volume by every level the inference knows, each answer
// checked by building the array it names and comparing its bytes with the
// source's; members that hold no structure are never answered confidently.
#include "open/raid_detect.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>

#include "aix_vg.h"
#include "jfs2_builder.h"
#include "open/image_files.h"
#include "open/virtual_raids.h"
#include "raid_members.h"
#include "support/device_bytes.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

constexpr uint64_t kMiB = 1 << 20;

// A partitioned disk: an MBR, and from 1 MiB a JFS2 volume of eight
// allocation groups whose inode extents lie between their files' data all
// over the volume.
struct Source {
  test::TempDir dir;
  std::string path = dir.File("source.img");
  std::vector<uint8_t> bytes;
  Source() {
    jfs2fix::VolumeParams params;
    params.size_bytes = 32 * kMiB;
    params.allocation_groups = 8;
    jfs2fix::Volume v(params);
    for (int d = 0; d < 12; ++d) {
      const auto folder = v.add_dir(jfs2fix::kRoot, "dept" + std::to_string(d));
      for (int f = 0; f < 50; ++f) v.add_file(folder, "f" + std::to_string(f) + ".dat", 20480 + 256 * f);
    }
    const auto built = v.write(path, kMiB);
    test::WriteMbr(path, kMiB, built.aggregate_bytes);
    bytes = test::ReadAt(path, 0, kMiB + built.aggregate_bytes);
  }

 protected:
  struct Unbuilt {};
  explicit Source(Unbuilt) {}
};

// Built once per test program; its folder goes when the program ends.
const Source& TheSource() {
  static const Source source;
  return source;
}

// An AIX physical volume with no partition table: the IPL and LVM records,
// the descriptor areas, and LVs whose PPs lie out of order from the first PP
// on, as the volume group left them.
struct AixSource : Source {
  AixSource() : Source(Unbuilt{}) {
    aixfix::VgParams p = aixfix::preset_vg(3);
    p.lvs[0].volume.files = 1500;  // /usr and /var as full as a system's
    p.lvs[0].volume.folders = 40;
    p.lvs[1].volume.files = 600;
    p.lvs[1].volume.folders = 12;
    aixfix::build_vg(p, path);
    bytes = test::ReadAt(path, 0, std::filesystem::file_size(path));
  }
};

const Source& TheAixSource() {
  static const AixSource source;
  return source;
}

struct Case {
  int columns, level, rotation, blockIndex;
  uint64_t start;
  std::vector<int> absent;  // columns whose member is not given
  int delay = 0;            // level 4: rows before parity moves on
};

// Members cut from the source by the case's layout, given in a shuffled order.
struct Members {
  test::TempDir dir;
  std::vector<std::string> given;  // paths, shuffled
  std::vector<int> columnOf;       // the true column of each given member
  DeviceList devices;
  std::vector<DeviceAccess> access;

  Members(const Case& c, uint32_t seed, const Source& source = TheSource()) {
    RaidForm f;
    f.members.resize(static_cast<size_t>(c.columns));
    f.level = c.level;
    f.rotation = c.rotation;
    f.delayText = std::to_string(c.delay);
    RegenerateRaidLayout(f);
    std::vector<std::string> paths;
    for (int i = 0; i < c.columns; ++i) paths.push_back(dir.File("disk" + std::to_string(i)));
    raidfix::CutMembers(source.path, {f.grid.rows, uint64_t{512} << c.blockIndex, c.start}, paths);
    std::vector<int> columns(static_cast<size_t>(c.columns));
    std::iota(columns.begin(), columns.end(), 0);
    std::shuffle(columns.begin(), columns.end(), std::mt19937(seed));
    for (const int col : columns)
      if (std::find(c.absent.begin(), c.absent.end(), col) == c.absent.end()) {
        // Names that say nothing of the column.
        const std::string named = dir.File("member-" + std::to_string(given.size()) + ".img");
        std::filesystem::rename(paths[col], named);
        given.push_back(named);
        columnOf.push_back(col);
      }
    Open();
  }
  void Open() {
    for (DeviceAccess& a : access) CloseDevice(a);
    access.clear();
    devices.clear();
    for (const auto& p : given) {
      // A member that reads as an AIX physical volume brings its LVs along: only the image is the member.
      const size_t before = devices.size();
      EXPECT_TRUE(OpenImageFile(p, devices));
      devices.erase(std::next(devices.begin(), static_cast<std::ptrdiff_t>(before + 1)), devices.end());
    }
    for (DeviceRecord& d : devices) {
      access.emplace_back(&d);
      EXPECT_TRUE(OpenDevice(access.back()));
    }
  }
  ~Members() {
    for (DeviceAccess& a : access) CloseDevice(a);
  }
  std::vector<uint64_t> Sizes() const {
    std::vector<uint64_t> sizes;
    for (const auto& p : given) sizes.push_back(std::filesystem::file_size(p));
    return sizes;
  }
};

// The array the form describes, read whole, against the source.
::testing::AssertionResult ReadsAsTheSource(const RaidForm& form, const Source& source = TheSource()) {
  DeviceList devices;
  DeviceRecord* raid = &NewVirtualRaid(devices);
  CollectingLogSink log;
  if (!BuildVirtualRaid(raid, form, &log)) return ::testing::AssertionFailure() << "the array does not build";
  return test::ReadsAs(*raid, source.bytes);
}

// The array the candidate names over the members' paths.
::testing::AssertionResult ReadsAsTheSource(const RaidCandidate& c, const Members& m,
                                            const Source& source = TheSource()) {
  return ReadsAsTheSource(RaidFormOfCandidate(c, m.given, m.Sizes()), source);
}

class RaidDetectLayouts : public ::testing::TestWithParam<Case> {};

TEST_P(RaidDetectLayouts, TheBestCandidateRebuildsTheSource) {
  const Case& c = GetParam();
  Members m(c, static_cast<uint32_t>(c.level * 97 + c.rotation * 13 + c.blockIndex));
  const RaidDetection found = DetectRaidLayout(m.access, c.columns, CancelToken{});
  ASSERT_EQ(found.verdict, RaidVerdict::Confident) << found.reason;
  ASSERT_FALSE(found.candidates.empty());
  const RaidCandidate& best = found.candidates.front();
  EXPECT_EQ(best.level, c.level);
  EXPECT_EQ(best.rotation, c.rotation);
  EXPECT_EQ(best.delay, c.delay);
  EXPECT_EQ(best.blockSizeIndex, c.blockIndex);
  EXPECT_EQ(best.start, c.start);
  for (size_t i = 0; i < m.given.size(); ++i) EXPECT_EQ(best.order[m.columnOf[i]], static_cast<int>(i)) << i;
  EXPECT_TRUE(ReadsAsTheSource(best, m));
}

// In the last four, parity cells copy a lost member's blocks where their rows'
// other data blocks are empty: their holder must not take the lost column.
const Case kCases[] = {
    {3, 0, 0, 3, 0, {}},        {4, 0, 0, 7, kMiB, {}},     {5, 0, 0, 10, 0, {}},       {3, 1, 0, 6, 0, {}},
    {4, 2, 0, 4, 0, {}},        {3, 2, 1, 7, kMiB, {}},     {5, 2, 2, 9, 0, {}},        {4, 2, 0, 7, 0, {2}},
    {5, 2, 3, 5, kMiB, {0}},    {4, 3, 0, 3, 0, {}},        {5, 3, 1, 7, kMiB, {}},     {6, 3, 2, 10, 0, {}},
    {5, 3, 1, 6, 0, {4}},       {6, 3, 2, 8, kMiB, {1, 3}}, {4, 4, 0, 7, 0, {}, 16},    {5, 4, 1, 5, kMiB, {}, 4},
    {3, 4, 2, 6, 0, {}, 2},     {5, 4, 3, 4, 0, {}, 64},    {4, 4, 2, 7, kMiB, {1}, 8}, {6, 4, 0, 3, 0, {4}, 32},
    {5, 3, 2, 5, kMiB, {2, 4}}, {4, 4, 2, 5, kMiB, {2}, 2}, {6, 2, 0, 7, kMiB, {2}},    {4, 4, 2, 7, kMiB, {0}, 16},
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  std::string name = "Level" + std::to_string(c.level) + "Rotation" + std::to_string(c.rotation) + "Members" +
                     std::to_string(c.columns) + "Block" + std::to_string(512 << c.blockIndex) + "Start" +
                     std::to_string(c.start);
  if (c.level == 4) name += "Delay" + std::to_string(c.delay);
  for (const int a : c.absent) name += "Absent" + std::to_string(a);
  return name;
}

INSTANTIATE_TEST_SUITE_P(CutFromAJfsDisk, RaidDetectLayouts, ::testing::ValuesIn(kCases), CaseName);

class RaidDetectAixLayouts : public ::testing::TestWithParam<Case> {};

// No partition table: the AIX records at the disk's head place the members,
// and the LVs' sectors count from the PPs their descriptor area gives.
TEST_P(RaidDetectAixLayouts, TheBestCandidateRebuildsTheDisk) {
  const Case& c = GetParam();
  Members m(c, static_cast<uint32_t>(c.level * 31 + c.rotation * 7 + c.blockIndex), TheAixSource());
  const RaidDetection found = DetectRaidLayout(m.access, c.columns, CancelToken{});
  ASSERT_EQ(found.verdict, RaidVerdict::Confident) << found.reason;
  const RaidCandidate& best = found.candidates.front();
  EXPECT_EQ(best.level, c.level);
  EXPECT_EQ(best.blockSizeIndex, c.blockIndex);
  EXPECT_EQ(best.start, c.start);
  for (size_t i = 0; i < m.given.size(); ++i) EXPECT_EQ(best.order[m.columnOf[i]], static_cast<int>(i)) << i;
  EXPECT_TRUE(ReadsAsTheSource(best, m, TheAixSource()));
}

// As the demo cuts its members from an AIX disk, over every level, one member
// absent where there is parity; the absent one holds the PV descriptors in
// the first, and the disk's first block in some.
const Case kAixCases[] = {
    {3, 2, 0, 6, 0, {2}},      {3, 0, 0, 7, 0, {}},     {4, 0, 0, 4, kMiB, {}},  {4, 1, 0, 5, 0, {}},
    {3, 1, 0, 8, 0, {0}},      {4, 2, 1, 7, 0, {}},     {5, 2, 3, 4, kMiB, {4}}, {4, 2, 2, 6, 0, {0}},
    {5, 3, 1, 5, 0, {1}},      {4, 3, 0, 7, kMiB, {}},  {5, 3, 2, 6, 0, {}},     {4, 4, 2, 7, 0, {3}, 16},
    {5, 4, 0, 5, kMiB, {}, 4}, {3, 4, 1, 6, 0, {1}, 2},
};

INSTANTIATE_TEST_SUITE_P(CutFromAnAixDisk, RaidDetectAixLayouts, ::testing::ValuesIn(kAixCases), CaseName);

// Stripes of 1 MiB over a volume of 32 MiB leave too few blocks holding
// self-placed sectors to tell every column: the answer is right or it says
// it is not confident, never a confident wrong layout.
TEST(RaidDetect, WideStripesAreRightOrNotConfident) {
  for (const Case& c : {Case{4, 0, 0, 11, 0, {}}, Case{4, 2, 3, 11, kMiB, {}}, Case{4, 3, 3, 11, kMiB, {}}}) {
    Members m(c, 11);
    const RaidDetection found = DetectRaidLayout(m.access, c.columns, CancelToken{});
    ASSERT_FALSE(found.candidates.empty()) << found.reason;
    const RaidCandidate& b = found.candidates.front();
    if (found.verdict == RaidVerdict::Confident)
      EXPECT_TRUE(ReadsAsTheSource(b, m)) << c.level << ": found " << b.level << "/" << b.rotation << " "
                                          << b.blockSizeIndex << " " << b.start << " " << b.agreeing << "-"
                                          << b.contradicting << " placed " << b.placed;
    else EXPECT_EQ(found.verdict, RaidVerdict::Weak) << found.reason;
  }
}

// A member cut short (a copy that ended early) still shows its column, and the array its source.
TEST(RaidDetect, AShorterMemberStillFindsTheLayout) {
  const Case c{4, 2, 1, 7, 0, {}};
  Members m(c, 5);
  std::filesystem::resize_file(m.given[1], std::filesystem::file_size(m.given[1]) - 3 * kMiB);
  m.Open();
  const RaidDetection found = DetectRaidLayout(m.access, 4, CancelToken{});
  ASSERT_EQ(found.verdict, RaidVerdict::Confident) << found.reason;
  const RaidCandidate& best = found.candidates.front();
  EXPECT_EQ(best.level, 2);
  EXPECT_EQ(best.rotation, 1);
  for (size_t i = 0; i < m.given.size(); ++i) EXPECT_EQ(best.order[m.columnOf[i]], static_cast<int>(i)) << i;
}

// A volume the Linux kernel wrote (little-endian: its superblocks, inodes and
// directory and extent-tree pages name their own places): striping is found
// and rebuilds it; for the parity levels, with every member or one absent,
// an answer given as confident is never a wrong one (a small volume's
// metadata lies in a few rows, so rotations may read alike and stay not
// confident). With every member given the true layout is among the
// candidates.
struct KernelSource : Source {
  KernelSource() : Source(Unbuilt{}) {
    path = dir.File("kernel.img");
    EXPECT_EQ(test::Shell("xz -dc '" + std::string(TAMSOR_KERNEL_JFS_DIR) + "/journal.img.xz' > '" + path + "'"), 0);
    bytes = test::ReadAt(path, 0, std::filesystem::file_size(path));
  }
};

TEST(RaidDetect, ArraysOfAKernelWrittenLinuxVolume) {
  if (!test::HaveTool("xz")) GTEST_SKIP() << "needs xz";
  static const KernelSource source;
  const Case cases[] = {{3, 0, 0, 7, 0, {}},  {4, 2, 0, 7, 0, {}},    {4, 2, 0, 7, 0, {1}}, {3, 2, 1, 6, 0, {}},
                        {3, 2, 1, 6, 0, {1}}, {4, 4, 0, 7, 0, {}, 2}, {3, 1, 0, 6, 0, {2}}, {5, 3, 1, 7, 0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("level {} rotation {} delay {}, {} members, {} absent", c.level, c.rotation, c.delay,
                             c.columns, c.absent.size()));
    Members m(c, static_cast<uint32_t>(c.columns * 7 + c.level), source);
    const RaidDetection found = DetectRaidLayout(m.access, c.columns, CancelToken{});
    ASSERT_FALSE(found.candidates.empty()) << found.reason;
    EXPECT_GT(found.anchors, 20u);
    if (c.level == 0) {
      EXPECT_EQ(found.verdict, RaidVerdict::Confident) << found.reason;
    }
    if (found.verdict == RaidVerdict::Confident) {
      EXPECT_TRUE(ReadsAsTheSource(found.candidates.front(), m, source));
    }
    const bool listed = std::any_of(found.candidates.begin(), found.candidates.end(), [&](const RaidCandidate& r) {
      if (r.level != c.level || r.rotation != c.rotation || r.delay != c.delay || r.blockSizeIndex != c.blockIndex)
        return false;
      for (size_t i = 0; i < m.given.size(); ++i)
        if (r.order[m.columnOf[i]] != static_cast<int>(i)) return false;
      return true;
    });
    // With a member absent many layouts place the few rows alike: the list
    // may be all of those.
    if (c.absent.empty()) {
      EXPECT_TRUE(listed);
    }
  }
}

// Random bytes state no place of their own: never a confident answer, all
// members given or one absent (whose XOR of the others is random as well).
TEST(RaidDetect, RandomMembersAreNotConfident) {
  for (const int columns : {4, 5}) {
    test::TempDir dir;
    DeviceList devices;
    for (uint32_t i = 0; i < 4; ++i) {
      test::WriteAt(dir.File("r" + std::to_string(i)), 0, test::RandomBytes(6 * kMiB, 40 + i));
      ASSERT_TRUE(OpenImageFile(dir.File("r" + std::to_string(i)), devices));
    }
    std::vector<DeviceAccess> access;
    for (DeviceRecord& d : devices) {
      access.emplace_back(&d);
      ASSERT_TRUE(OpenDevice(access.back()));
    }
    const RaidDetection found = DetectRaidLayout(access, columns, CancelToken{});
    EXPECT_EQ(found.verdict, RaidVerdict::Weak) << columns;
    EXPECT_NE(found.reason.find("too little structured data"), std::string::npos) << found.reason;
    EXPECT_EQ(found.anchors, 0u) << columns;
    for (DeviceAccess& a : access) CloseDevice(a);
  }
}

// The form of a candidate over the RAID form's rows: each given row in its
// column with its name and size, the rows of lost members in the absent
// columns in their order, still missing; the array it builds is the source.
TEST(RaidDetect, TheFormOfACandidatePutsEveryRowInItsColumn) {
  const Case c{6, 3, 2, 8, kMiB, {1, 3}};
  Members m(c, 4);
  const RaidDetection found = DetectRaidLayout(m.access, c.columns, CancelToken{});
  ASSERT_EQ(found.verdict, RaidVerdict::Confident) << found.reason;
  std::vector<RaidMember> given, absent = {{"lost one", "", "", 0, true}, {"lost two", "/gone/disk", "", 0, true}};
  const std::vector<uint64_t> sizes = m.Sizes();
  for (size_t i = 0; i < m.given.size(); ++i)
    given.push_back({"member " + std::to_string(i), m.given[i], "raw", sizes[i], false});
  const RaidForm form = RaidFormOfCandidate(found.candidates.front(), given, absent);
  ASSERT_EQ(form.members.size(), 6u);
  EXPECT_EQ(form.members[1].displayName, "lost one");
  EXPECT_EQ(form.members[3].displayName, "lost two");
  EXPECT_EQ(form.members[3].path, "/gone/disk");
  for (const int lost : c.absent) EXPECT_TRUE(form.members[lost].missing) << lost;
  for (size_t i = 0; i < m.given.size(); ++i) {
    const RaidMember& row = form.members[m.columnOf[i]];
    EXPECT_EQ(row.displayName, "member " + std::to_string(i));
    EXPECT_EQ(row.detail, "raw");
    EXPECT_EQ(row.size, sizes[i]);
    EXPECT_FALSE(row.missing);
  }
  EXPECT_EQ(form.level, 3);
  EXPECT_EQ(form.rotation, 2);
  EXPECT_EQ(form.blockSizeIndex, 8);
  EXPECT_EQ(form.startText, std::to_string(kMiB));
  EXPECT_TRUE(ReadsAsTheSource(form));
  // Fewer lost rows than absent columns: the rest are empty missing members.
  const RaidForm short_of_rows = RaidFormOfCandidate(found.candidates.front(), given, {absent[0]});
  EXPECT_EQ(short_of_rows.members[1].displayName, "lost one");
  EXPECT_TRUE(short_of_rows.members[3].missing);
  EXPECT_TRUE(short_of_rows.members[3].path.empty());
}

// Records the progress, and sets the cancel flag at one chosen step.
struct ProgressRecord : ProgressSink {
  void SetRange(uint32_t r) override { ranges.push_back(r); }
  void SetPosition(uint32_t p) override {
    positions.push_back(p);
    if (positions.size() == cancelAt) stop.store(1);
  }
  std::vector<uint32_t> ranges, positions;
  size_t cancelAt = 0;
  std::atomic<int> stop{0};
};

// The progress is one range whose positions only go forward and stay in it;
// a cancel at any of its steps stops the detection there, without an answer.
TEST(RaidDetect, ProgressGoesForwardInItsRangeAndACancelAtAnyStepStops) {
  Members m(Case{4, 2, 0, 7, 0, {}}, 2);
  ProgressRecord whole;
  ASSERT_EQ(DetectRaidLayout(m.access, 4, CancelToken{&whole.stop}, &whole).verdict, RaidVerdict::Confident);
  ASSERT_EQ(whole.ranges.size(), 1u);
  ASSERT_GT(whole.positions.size(), 16u);  // every member's read of every window at least
  EXPECT_TRUE(std::is_sorted(whole.positions.begin(), whole.positions.end()));
  EXPECT_LE(whole.positions.back(), whole.ranges[0]);
  for (size_t step = 1; step <= whole.positions.size(); ++step) {
    ProgressRecord cut;
    cut.cancelAt = step;
    const RaidDetection found = DetectRaidLayout(m.access, 4, CancelToken{&cut.stop}, &cut);
    EXPECT_EQ(found.verdict, RaidVerdict::Cancelled) << "cancelled at step " << step;
    EXPECT_TRUE(found.candidates.empty()) << step;
    EXPECT_EQ(cut.positions.size(), step) << "steps went on after the cancel";
  }
}

// Counts no array can have are refused with their reason.
TEST(RaidDetect, MemberCountsOutsideAnyArrayAreRefused) {
  Members m(Case{4, 2, 0, 7, 0, {}}, 1);
  for (const int columns : {3, 7}) {
    const RaidDetection found = DetectRaidLayout(m.access, columns, CancelToken{});
    EXPECT_EQ(found.verdict, RaidVerdict::NoFit) << columns;
    EXPECT_FALSE(found.reason.empty());
    EXPECT_TRUE(found.candidates.empty());
  }
  std::atomic<int> stop{1};
  EXPECT_EQ(DetectRaidLayout(m.access, 4, CancelToken{&stop}).verdict, RaidVerdict::Cancelled);
}

}  // namespace
}  // namespace tamsor
