// AIX volume groups: logical volumes assembled from the descriptor area's
// PP map, on disks written here from the published layout (IPL record, LVM
// record, two descriptor-area copies with LV descriptors, names and the PV's
// PP map), with PPs out of order, interleaved, mirrored and missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

#include <fmt/format.h>

#include "aix_vg.h"
#include "core/format_size.h"
#include "discovery/aix_lvm.h"
#include "jfs2/analysis.h"
#include "jfs2/extent_tree.h"
#include "jfs2/tree_walk.h"
#include "jfs2_builder.h"
#include "open/image_files.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

constexpr uint64_t kPp = 1 << 20;          // PP size: 2^20
constexpr uint64_t kFirstPpSector = 2048;  // PP 1 at 1 MiB
constexpr uint32_t kVgdaSectors = 64;
constexpr uint16_t kPps = 24;

struct LvSpec {
  std::string name;
  uint16_t lps;
  uint16_t copies = 1;
  uint16_t stripeWidth = 0;  // with 4 KiB stripes
};

// A volume group map: LVs (index = position + 1) and, per PP (1-based),
// which LV and LP it holds.
struct Map {
  std::vector<LvSpec> lvs;
  std::map<uint16_t, std::pair<uint16_t, uint16_t>> pps;  // PP -> (LV, LP)
  uint32_t seconds = 1000;
  bool torn = false;  // the trailer's timestamp differs: the copy was being written
  uint16_t pvs = 1;
  std::vector<uint16_t> stale;  // PPs whose entry says stale
  uint16_t maxLvs = 16, factor = 0;
};

std::vector<uint8_t> Vgda(const Map& m) {
  std::vector<uint8_t> v(kVgdaSectors * 512, 0);
  test::PutBe32(v, 0, m.seconds);
  test::PutBe32(v, 4, 7);
  test::PutBe16(v, 24, static_cast<uint16_t>(m.lvs.size()));
  test::PutBe16(v, 26, m.maxLvs);
  test::PutBe16(v, 28, 20);
  test::PutBe16(v, 30, m.pvs);
  test::PutBe16(v, 32, 2);
  test::PutBe16(v, 34, kVgdaSectors);
  test::PutBe16(v, 36, m.factor);
  for (size_t k = 0; k < m.lvs.size(); ++k) {
    const size_t at = 512 + 32 * k;
    test::PutBe16(v, at, static_cast<uint16_t>(k + 1));
    test::PutBe16(v, at + 10, m.lvs[k].copies);
    test::PutBe16(v, at + 14, m.lvs[k].lps);
    if (m.lvs[k].stripeWidth != 0) {
      test::PutBe16(v, at + 20, 12);
      test::PutBe16(v, at + 22, m.lvs[k].stripeWidth);
    }
    test::PutText(v, (kVgdaSectors - 33) * 512 + 64 * k, m.lvs[k].name);
  }
  const size_t pvd = 17 * 512;
  test::PutBe16(v, pvd + 16, kPps);
  test::PutBe32(v, pvd + 20, kFirstPpSector);
  for (const auto& [pp, owner] : m.pps) {
    test::PutBe16(v, pvd + 32 + 32 * (pp - 1), owner.first);
    test::PutBe16(v, pvd + 32 + 32 * (pp - 1) + 6, owner.second);
  }
  for (const uint16_t pp : m.stale) v[pvd + 32 + 32 * (pp - 1) + 9] = 0x03;  // allocated, stale
  const size_t last = (kVgdaSectors - 1) * 512;
  test::PutBe32(v, last, m.seconds + (m.torn ? 1 : 0));
  test::PutBe32(v, last + 4, 7);
  return v;
}

// Writes the disk: both maps, and each LP's bytes into every PP that holds it.
void WriteDisk(const std::string& path, const Map& first, const Map& second,
               const std::map<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>>& lp_bytes,
               uint16_t lvm_version = 1) {
  test::MakeSparseFile(path, kFirstPpSector * 512 + kPps * kPp);
  std::vector<uint8_t> head(8 * 512, 0);
  test::PutBe32(head, 0, 0xC9C2D4C1);
  const size_t lvm = 7 * 512;
  test::PutText(head, lvm, "_LVM");
  test::PutBe32(head, lvm + 24, kVgdaSectors);
  test::PutBe32(head, lvm + 28, 136);
  test::PutBe32(head, lvm + 32, 1000);
  test::PutBe16(head, lvm + 46, 20);
  test::PutBe16(head, lvm + 60, lvm_version);
  test::WriteAt(path, 0, head);
  test::WriteAt(path, 136 * 512, Vgda(first));
  test::WriteAt(path, 1000 * 512, Vgda(second));
  for (const auto& [pp, owner] : second.pps) {
    const auto it = lp_bytes.find(owner);
    if (it != lp_bytes.end()) test::WriteAt(path, kFirstPpSector * 512 + (pp - 1) * kPp, it->second);
  }
}

std::vector<uint8_t> ReadAll(DeviceRecord& d) {
  DeviceAccess a{&d};
  EXPECT_TRUE(OpenDevice(a));
  std::vector<uint8_t> out(d.Size);
  EXPECT_EQ(ReadDevice(a, out.data(), static_cast<uint32_t>(out.size()), 0), out.size());
  return out;
}

struct Disk {
  test::TempDir dir;
  std::string path = dir.File("pv.img");
  std::vector<uint8_t> aggregate, log_lv;
  Map map;
  std::map<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>> lp_bytes;

  Disk() {
    // fslv00 holds a JFS2 aggregate in five LPs whose PPs lie out of order
    // (2 and 3 adjacent), interleaved with loglv00's; "mirrored" keeps two
    // copies of its first LP; "holey" has no PP for its second LP.
    jfs2fix::Volume v = jfs2fix::preset_small();
    aggregate = v.build_in_memory().bytes;
    aggregate.resize(5 * kPp, 0);
    std::mt19937 rng(3);
    log_lv.resize(2 * kPp);
    for (auto& b : log_lv) b = static_cast<uint8_t>(rng());
    map.lvs = {{"fslv00", 5}, {"loglv00", 2}, {"mirrored", 2, 2}, {"holey", 3}};
    map.pps = {{7, {1, 1}},  {3, {1, 2}},  {4, {1, 3}},  {10, {1, 4}}, {1, {1, 5}}, {2, {2, 1}}, {5, {2, 2}},
               {12, {3, 1}}, {20, {3, 1}}, {13, {3, 2}}, {15, {4, 1}}, {16, {4, 3}}};
    for (uint16_t lp = 1; lp <= 5; ++lp) lp_bytes[{1, lp}] = Slice(aggregate, (lp - 1) * kPp);
    for (uint16_t lp = 1; lp <= 2; ++lp) lp_bytes[{2, lp}] = Slice(log_lv, (lp - 1) * kPp);
    for (uint16_t lp = 1; lp <= 3; ++lp) lp_bytes[{3, lp}] = lp_bytes[{4, lp}] = std::vector<uint8_t>(kPp, 0x40 + lp);
  }
  static std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, uint64_t at) {
    return {v.begin() + static_cast<ptrdiff_t>(at), v.begin() + static_cast<ptrdiff_t>(at + kPp)};
  }
  uint16_t lvmVersion = 1;
  void Write(const Map& first) { WriteDisk(path, first, map, lp_bytes, lvmVersion); }
};

DeviceRecord* Find(DeviceList& devices, const std::string& name) { return FindDeviceByDisplayName(devices, name); }

TEST(AixVolumeGroup, EveryLogicalVolumeComesBackWholeAndInOrder) {
  Disk disk;
  Map older = disk.map;
  older.seconds = 999;
  older.lvs[0].name = "stale";
  disk.Write(older);  // copy 1 older: copy 2 is read
  DeviceList devices;
  CollectingLogSink log;
  ASSERT_TRUE(OpenImageFile(disk.path, devices, nullptr, &log));
  ASSERT_EQ(devices.size(), 5u);
  EXPECT_EQ(Find(devices, "stale"), nullptr);

  DeviceRecord* fs = Find(devices, "fslv00");
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->Kind, DeviceKind::LogicVolume);
  EXPECT_NE(fs->Detail.find("descriptor area copy 2"), std::string::npos) << fs->Detail;
  EXPECT_EQ(fs->Volume.Pieces.size(), 4u);  // PPs 3 and 4 hold LPs 2 and 3: one piece
  EXPECT_TRUE(ReadAll(*fs) == disk.aggregate);
  ASSERT_EQ(fs->Partitions.size(), 1u);
  EXPECT_EQ(fs->Partitions[0].FsType, "JFS");
  JfsEngine engine;
  engine.Volume.Device = fs;
  engine.Volume.Partition = &fs->Partitions[0];
  ASSERT_TRUE(AnalyseAndMount(engine).complete);
  EXPECT_GT(engine.Nodes.size(), 50u);

  EXPECT_TRUE(ReadAll(*Find(devices, "loglv00")) == disk.log_lv);
  const auto mirrored = ReadAll(*Find(devices, "mirrored"));
  std::vector<uint8_t> both = disk.lp_bytes[{3, 1}];
  both.insert(both.end(), disk.lp_bytes[{3, 2}].begin(), disk.lp_bytes[{3, 2}].end());
  EXPECT_TRUE(mirrored == both);

  // The LP that no PP holds reads as zeros, and one line says so.
  const auto holey = ReadAll(*Find(devices, "holey"));
  ASSERT_EQ(holey.size(), 3 * kPp);
  EXPECT_EQ(Disk::Slice(holey, kPp), std::vector<uint8_t>(kPp, 0));
  EXPECT_EQ(Disk::Slice(holey, 2 * kPp), std::vector<uint8_t>(kPp, 0x43));
  size_t lost_lines = 0;
  for (const auto& l : log.lines) lost_lines += l.message.find("holey: 1 of its 3 logical partitions") != std::string::npos;
  EXPECT_EQ(lost_lines, 1u);

  // The command line names an LV by the volume group's own name for it.
  const test::CliResult cli = test::RunCli("analyse aixlv:fslv00:" + disk.path + " --partition Partition0");
  EXPECT_EQ(cli.status, 0) << cli.err;
  EXPECT_NE(cli.out.find("Root/"), std::string::npos) << cli.out;
  EXPECT_EQ(test::RunCli("volumes aixlv:nosuch:" + disk.path).status, 1);
  EXPECT_EQ(test::RunCli("volumes aixlv::" + disk.path).status, 2);
}

TEST(AixVolumeGroup, ATornCopyIsNamedAndTheOtherOneRead) {
  Disk disk;
  disk.map.torn = true;  // copy 2, the newer one, was being written
  Map first = disk.map;
  first.torn = false;
  first.seconds = 500;
  disk.Write(first);
  DeviceList devices;
  CollectingLogSink log;
  ASSERT_TRUE(OpenImageFile(disk.path, devices, nullptr, &log));
  DeviceRecord* fs = Find(devices, "fslv00");
  ASSERT_NE(fs, nullptr);
  EXPECT_NE(fs->Detail.find("descriptor area copy 1"), std::string::npos) << fs->Detail;
  EXPECT_TRUE(ReadAll(*fs) == disk.aggregate);
  bool named = false;
  for (const auto& l : log.lines) named = named || l.message.find("copy 2 not used: its two timestamps differ") != std::string::npos;
  EXPECT_TRUE(named);

  // A group of several disks: its LVs are not guessed at.
  disk.map.torn = false;
  disk.map.pvs = 2;
  disk.Write(disk.map);
  DeviceList group;
  CollectingLogSink log3;
  ASSERT_TRUE(OpenImageFile(disk.path, group, nullptr, &log3));
  EXPECT_EQ(group.size(), 1u);
  bool refused = false;
  for (const auto& l : log3.lines) refused = refused || l.message.find("a volume group of 2 physical volumes") != std::string::npos;
  EXPECT_TRUE(refused);
  disk.map.pvs = 1;
  disk.map.torn = true;

  // Both torn: no logical volumes, one error line, the disk itself still opens.
  first.torn = true;
  disk.Write(first);
  DeviceList none;
  CollectingLogSink log2;
  ASSERT_TRUE(OpenImageFile(disk.path, none, nullptr, &log2));
  EXPECT_EQ(none.size(), 1u);
  bool said = false;
  for (const auto& l : log2.lines) said = said || l.message.find("neither descriptor area copy is whole") != std::string::npos;
  EXPECT_TRUE(said);
}

// A map that reads whole but gives no LV a PP on the disk leaves the disk
// alone as a device, with one error line saying why, instead of passing for
// a disk without a volume group.
TEST(AixVolumeGroup, AMapThatGivesNoUsableLvIsSaid) {
  using Pps = std::map<uint16_t, std::pair<uint16_t, uint16_t>>;
  const struct {
    const char* what;
    std::vector<LvSpec> lvs;
    Pps pps;
    const char* says;
  } cases[] = {
      {"no LV, no PP", {}, {}, "0 of its 16 LV descriptors describe one, and none of its 24 PP entries"},
      {"LVs that no PP holds", {{"a", 2}, {"b", 1}}, {}, "2 of its 16 LV descriptors describe one"},
      {"PPs of LVs past the descriptors", {{"a", 2}}, {{1, {17, 1}}, {2, {40, 1}}}, "1 of its 16"},
      {"PPs of an LV not described", {{"a", 2}}, {{1, {2, 1}}, {2, {3, 1}}}, "1 of its 16"},
      {"PPs of LP 0 or past the LV's end", {{"a", 2}}, {{1, {1, 0}}, {2, {1, 3}}}, "1 of its 16"},
  };
  for (const auto& c : cases) {
    Disk disk;
    disk.map.lvs = c.lvs;
    disk.map.pps = c.pps;
    disk.Write(disk.map);
    DeviceList devices;
    CollectingLogSink log;
    ASSERT_TRUE(OpenImageFile(disk.path, devices, nullptr, &log)) << c.what;
    EXPECT_EQ(devices.size(), 1u) << c.what;
    std::vector<std::string> errors;
    for (const auto& l : log.lines)
      if (l.kind == LogKind::Error) errors.push_back(l.message);
    ASSERT_EQ(errors.size(), 1u) << c.what;
    EXPECT_EQ(errors[0].rfind(disk.path + ": AIX volume group map: no logical volume can be assembled: ", 0), 0u)
        << errors[0];
    EXPECT_NE(errors[0].find(c.says), std::string::npos) << c.what << ": " << errors[0];
  }
}

// Maps whose counts the standard format cannot hold, or whose LVM record is
// of another version, are named as the format they are taken for; no LV is
// read from them.
TEST(AixVolumeGroup, MapsOfTheBigAndScalableFormatsAreNamedNotMisread) {
  const struct {
    const char* what;
    uint16_t factor, max_lvs, pvs, version;
    const char* says;
  } cases[] = {
      {"factor 17", 17, 16, 1, 1,
       "copy 1 gives a factor of 17, more than the standard format's 16: taken as the big volume-group format, which "
       "is not read yet"},
      {"512 LVs", 0, 512, 1, 1, "copy 1 gives room for 512 logical volumes, more than the standard format's 256"},
      {"40 PVs", 1, 16, 40, 1,
       "copy 1 gives 40 physical volumes, more than the 32 the standard format holds with a "
       "factor of 1: taken as the big volume-group format"},
      {"20 PVs with a factor of 2", 2, 16, 20, 1, "more than the 16 the standard format holds with a factor of 2"},
      {"LVM record version 2", 0, 16, 1, 2,
       "an LVM record of version 2, where the standard format's is 1: taken as the scalable volume-group format, "
       "which is not read yet"},
      {"LVM record version 0", 0, 16, 1, 0, "an LVM record of version 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Disk disk;
    disk.map.factor = c.factor;
    disk.map.maxLvs = c.max_lvs;
    disk.map.pvs = c.pvs;
    disk.lvmVersion = c.version;
    disk.Write(disk.map);
    DeviceList devices;
    CollectingLogSink log;
    ASSERT_TRUE(OpenImageFile(disk.path, devices, nullptr, &log));
    EXPECT_EQ(devices.size(), 1u);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].kind, LogKind::Error);
    EXPECT_EQ(log.lines[0].message.rfind(disk.path + ": AIX volume group map: ", 0), 0u) << log.lines[0].message;
    EXPECT_NE(log.lines[0].message.find(c.says), std::string::npos) << log.lines[0].message;
  }
}

// A one-disk map that stripes an LV over more disks than it has: said, and
// the LV read in the order of its LPs.
TEST(AixVolumeGroup, AnLvStripedOverMoreDisksThanTheGroupHasIsSaid) {
  Disk disk;
  disk.map.lvs[1].stripeWidth = 2;  // loglv00
  disk.Write(disk.map);
  DeviceList devices;
  CollectingLogSink log;
  ASSERT_TRUE(OpenImageFile(disk.path, devices, nullptr, &log));
  EXPECT_TRUE(ReadAll(*Find(devices, "loglv00")) == disk.log_lv);
  size_t said = 0;
  for (const auto& l : log.lines)
    said += l.message ==
            "loglv00: striped over 2 physical volumes, more than the volume group's 1: read in the order of its "
            "logical partitions, not of its stripes";
  EXPECT_EQ(said, 1u);
}

TEST(AixVolumeGroup, AnLpWhoseEveryCopyIsStaleIsReadFromOneAndNamed) {
  Disk disk;
  disk.map.stale = {12, 20, 13};  // both copies of mirrored's LP 1, the only one of its LP 2
  disk.Write(disk.map);
  DeviceList devices;
  CollectingLogSink log;
  ASSERT_TRUE(OpenImageFile(disk.path, devices, nullptr, &log));
  std::vector<uint8_t> both = disk.lp_bytes[{3, 1}];
  both.insert(both.end(), disk.lp_bytes[{3, 2}].begin(), disk.lp_bytes[{3, 2}].end());
  EXPECT_TRUE(ReadAll(*Find(devices, "mirrored")) == both);
  size_t named = 0;
  for (const auto& l : log.lines)
    named += l.message.find("mirrored: 2 of its logical partitions have only stale copies on") != std::string::npos &&
             l.message.find("(LP 1, 2): read from them") != std::string::npos;
  EXPECT_EQ(named, 1u);
}

// Disks written by make-aix-disk's volume-group builder from its own
// declaration of the layout: every LV reads back as the builder placed it,
// whichever descriptor-area copy is whole and newer.

size_t LinesWith(const CollectingLogSink& log, const std::string& text) {
  size_t n = 0;
  for (const auto& l : log.lines) n += l.message.find(text) != std::string::npos;
  return n;
}

// Every named node of an aggregate as (inode, kind, size, mtime) by its path
// below Root, from the builder's manifest and from the analysed tree.
using Tree = std::map<std::string, std::tuple<uint32_t, unsigned, uint64_t, uint32_t>>;
Tree BuiltTree(const jfs2fix::Manifest& m) {
  Tree t;
  std::map<uint32_t, std::string> folders;
  for (const auto& e : m.all()) {
    if (e.kind == jfs2fix::Kind::Directory && (e.path.empty() || e.path[0] != '#'))
      folders[e.inode] = e.path.empty() ? "Root" : "Root/" + e.path;
    if (e.path.empty() || e.path[0] == '#') continue;
    t["Root/" + e.path] = {e.inode, static_cast<unsigned>(e.kind), e.size, e.mtime};
  }
  // Every further name of a file is listed too, with the file's own fields.
  for (const auto& link : m.links()) {
    const auto target = m.find_inode(link.target_inode);
    if (target && folders.count(link.dir_inode))
      t[folders[link.dir_inode] + "/" + link.name] = {target->inode, static_cast<unsigned>(target->kind),
                                                      target->size, target->mtime};
  }
  return t;
}
Tree AnalysedTree(JfsEngine& engine) {
  Tree t;
  ForEachNodeDepthFirst(engine.Nodes, [&](FileNode& n, const std::string& path) {
    if (path.rfind("Root/", 0) == 0) t[path] = {n.inode, static_cast<unsigned>(n.kind), n.size, n.modifyTime};
  });
  return t;
}

struct CopyCase {
  const char* name;
  aixfix::VgdaCopyState first, second;
  const char* line;  // what names the copy not used, "" when both are whole
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class AixBuiltVolumeGroup : public testing::TestWithParam<CopyCase> {};

TEST_P(AixBuiltVolumeGroup, EveryLvReadsAsPlacedThroughTheNewerWholeCopy) {
  const CopyCase& c = GetParam();
  test::TempDir dir;
  aixfix::VgParams p = aixfix::preset_vg(5);
  p.first_copy = c.first;
  p.second_copy = c.second;
  const aixfix::VgManifest m = aixfix::build_vg(p, dir.File("pv.img"));
  DeviceList devices;
  CollectingLogSink log;
  ASSERT_TRUE(OpenImageFile(dir.File("pv.img"), devices, nullptr, &log));
  EXPECT_EQ(LinesWith(log, "descriptor area copy"), *c.line ? 1u : 0u);
  if (*c.line) {
    EXPECT_EQ(LinesWith(log, c.line), 1u);
  }

  for (const aixfix::VgLvRecord& lv : m.lvs) {
    SCOPED_TRACE(lv.name);
    DeviceRecord* d = Find(devices, lv.name);
    if (!lv.in_copy_read) {
      EXPECT_EQ(d, nullptr);
      continue;
    }
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->Detail.find(fmt::format("{} LPs, {} mirror copies, descriptor area copy {}", lv.lps, lv.copies,
                                         m.copy_read)),
              std::string::npos)
        << d->Detail;
    ASSERT_EQ(d->Size, lv.bytes.size());
    EXPECT_TRUE(ReadAll(*d) == lv.bytes);
    // Reads that cross each LP boundary, off sector alignment.
    DeviceAccess a{d};
    ASSERT_TRUE(OpenDevice(a));
    std::vector<uint8_t> window(3000);
    for (uint64_t at = m.pp_bytes - 1001; at + window.size() <= d->Size; at += m.pp_bytes) {
      ASSERT_EQ(ReadDevice(a, window.data(), static_cast<uint32_t>(window.size()), at), window.size());
      EXPECT_TRUE(std::equal(window.begin(), window.end(), lv.bytes.begin() + static_cast<ptrdiff_t>(at))) << at;
    }
  }
  // The LV whose LP 2 no PP holds: zeros there, its size kept, one line.
  EXPECT_EQ(LinesWith(log, "lostlv: 1 of its 3 logical partitions have no copy on"), m.lvs.back().in_copy_read ? 1u : 0u);
  EXPECT_EQ(LinesWith(log, "(LP 2): read as zeros"), m.lvs.back().in_copy_read ? 1u : 0u);
  // The stale first copies of /home are passed over without a word: a fresh copy is there.
  EXPECT_EQ(LinesWith(log, "stale"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Copies, AixBuiltVolumeGroup,
    testing::Values(
        CopyCase{"both_whole", aixfix::VgdaCopyState::Intact, aixfix::VgdaCopyState::Intact, ""},
        CopyCase{"first_torn", aixfix::VgdaCopyState::Torn, aixfix::VgdaCopyState::Intact,
                 "copy 1 not used: its two timestamps differ"},
        CopyCase{"second_newer", aixfix::VgdaCopyState::Older, aixfix::VgdaCopyState::Intact, ""},
        CopyCase{"first_newer", aixfix::VgdaCopyState::Intact, aixfix::VgdaCopyState::Older, ""},
        CopyCase{"older_first_and_torn_second", aixfix::VgdaCopyState::Older, aixfix::VgdaCopyState::Torn,
                 "copy 2 not used: its two timestamps differ"}),
    [](const testing::TestParamInfo<CopyCase>& i) { return std::string(i.param.name); });

TEST(AixBuiltVolumeGroup, AggregatesSpanningFragmentsAndStaleMirrorsAnalyseWhole) {
  test::TempDir dir;
  const aixfix::VgManifest m = aixfix::build_vg(aixfix::preset_vg(2), dir.File("pv.img"));
  DeviceList devices;
  ASSERT_TRUE(OpenImageFile(dir.File("pv.img"), devices));
  for (const aixfix::VgLvRecord& lv : m.lvs) {
    if (!lv.build) continue;
    SCOPED_TRACE(lv.name);
    DeviceRecord* d = Find(devices, lv.name);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->Partitions.size(), 1u);
    JfsEngine engine;
    engine.Volume.Device = d;
    engine.Volume.Partition = &d->Partitions[0];
    ASSERT_TRUE(AnalyseAndMount(engine).complete);
    EXPECT_EQ(AnalysedTree(engine), BuiltTree(lv.build->manifest));
    std::map<std::string, FileNode*> by_path;
    ForEachNodeDepthFirst(engine.Nodes, [&](FileNode& n, const std::string& path) { by_path[path] = &n; });
    for (const auto& e : lv.build->manifest.all()) {
      if (e.kind != jfs2fix::Kind::File || e.path.empty() || e.path[0] == '#') continue;
      const auto node = by_path.find("Root/" + e.path);
      if (node == by_path.end()) continue;  // a name the tree gives a second entry of the folder (compared above)
      const auto bytes = ReadFileHead(engine, *node->second, e.size);
      ASSERT_TRUE(bytes.has_value()) << e.path;
      EXPECT_TRUE(*bytes == lv.build->manifest.content(e)) << e.path;
    }
  }
  // hd2 and hd9var each lie in several pieces, interleaved with each other.
  EXPECT_GT(Find(devices, "hd2")->Volume.Pieces.size(), 2u);
  EXPECT_GT(Find(devices, "hd9var")->Volume.Pieces.size(), 1u);
}

TEST(AixBuiltVolumeGroup, WithoutAWholeStatusAreaOnlyTheMapsStaleMarksCount) {
  // Both status-area copies torn (their closing timestamps changed): homelv's
  // LP 1, stale only there, is read from its first copy; LP 3, stale in its PP
  // entry, still from its second.
  test::TempDir dir;
  const std::string pv = dir.File("pv.img");
  const aixfix::VgManifest m = aixfix::build_vg(aixfix::preset_vg(4), pv);
  for (const uint32_t sector : m.vgsa_sector) test::WriteAt(pv, uint64_t{sector} * 512 + 4088, {0xFF});
  DeviceList devices;
  CollectingLogSink log;
  ASSERT_TRUE(OpenImageFile(pv, devices, nullptr, &log));
  EXPECT_EQ(LinesWith(log, "AIX status area: neither copy is whole"), 1u);
  const aixfix::VgLvRecord& home = m.lvs[3];
  ASSERT_EQ(home.name, "homelv");
  const std::vector<uint8_t> got = ReadAll(*Find(devices, "homelv"));
  ASSERT_EQ(got.size(), home.bytes.size());
  const auto lp = [&](const std::vector<uint8_t>& v, uint32_t n) {
    return std::vector<uint8_t>(v.begin() + static_cast<ptrdiff_t>((n - 1) * m.pp_bytes),
                                v.begin() + static_cast<ptrdiff_t>(n * m.pp_bytes));
  };
  // LP 1 holds what its stale first copy holds, not the fresh bytes.
  const uint64_t stale_pp = home.pps[0][0];
  ASSERT_NE(stale_pp, 0u);  // PP numbers count from 1
  EXPECT_TRUE(lp(got, 1) == test::ReadAt(pv, uint64_t{m.first_pp_sector} * 512 + (stale_pp - 1) * m.pp_bytes,
                                         static_cast<size_t>(m.pp_bytes)));
  EXPECT_FALSE(lp(got, 1) == lp(home.bytes, 1));
  for (const uint32_t n : {2u, 3u, 4u}) EXPECT_TRUE(lp(got, n) == lp(home.bytes, n)) << n;
}

TEST(AixBuiltVolumeGroup, ThreeCopiesAndSmallPpsReadAsPlaced) {
  // The fuzz seed's map: PPs of 4 KiB, a third copy, stale first copies of LPs
  // that have two and three copies.
  test::TempDir dir;
  const aixfix::VgManifest m = aixfix::build_vg(aixfix::preset_vg_map(), dir.File("pv.img"));
  DeviceList devices;
  ASSERT_TRUE(OpenImageFile(dir.File("pv.img"), devices));
  ASSERT_EQ(devices.size(), 1 + m.lvs.size());
  for (const aixfix::VgLvRecord& lv : m.lvs) {
    DeviceRecord* d = Find(devices, lv.name);
    ASSERT_NE(d, nullptr) << lv.name;
    EXPECT_TRUE(ReadAll(*d) == lv.bytes) << lv.name;
  }
}

// Bytes of tamsor-cli hexdump's rows: 16 after each address.
std::vector<uint8_t> HexRows(const std::string& out) {
  std::vector<uint8_t> bytes;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    for (size_t i = 0; i < 16 && l.size() >= 11 + 3 * i; ++i)
      bytes.push_back(static_cast<uint8_t>(std::stoul(l.substr(9 + 3 * i, 2), nullptr, 16)));
  return bytes;
}

TEST(AixBuiltVolumeGroup, CommandLineDumpsAndExportsAnLvByItsName) {
  test::TempDir dir;
  const std::string pv = dir.File("pv.img");
  const aixfix::VgManifest m = aixfix::build_vg(aixfix::preset_vg(3), pv);
  const aixfix::VgLvRecord& usr = m.lvs.front();
  ASSERT_EQ(usr.name, "hd2");

  // The disk lists the LVs of its map after itself, in the map's order.
  const test::CliResult volumes = test::RunCli("volumes " + pv);
  ASSERT_EQ(volumes.status, 0) << volumes.err;
  size_t at = volumes.out.find(pv + "  [image");
  for (const aixfix::VgLvRecord& lv : m.lvs) {
    const size_t next = volumes.out.find("\n" + lv.name + "  [logic volume, " + FormatSize(static_cast<int64_t>(lv.bytes.size())));
    EXPECT_TRUE(at != std::string::npos && next != std::string::npos && next > at) << lv.name << "\n" << volumes.out;
    at = next;
  }

  // The device view across the boundary of LPs 1 and 2 (the PPs apart on the disk).
  const uint64_t sector = m.pp_bytes / 512 - 1;
  const test::CliResult dump = test::RunCli("hexdump aixlv:hd2:" + pv + " --sector " + std::to_string(sector) + " --bytes 1024");
  ASSERT_EQ(dump.status, 0) << dump.err;
  const std::vector<uint8_t> expected(usr.bytes.begin() + static_cast<ptrdiff_t>(sector * 512),
                                      usr.bytes.begin() + static_cast<ptrdiff_t>(sector * 512 + 1024));
  EXPECT_TRUE(HexRows(dump.out) == expected);

  const std::string out = dir.File("out");
  std::filesystem::create_directory(out);
  const test::CliResult ex = test::RunCli("export aixlv:hd2:" + pv + " --partition Partition0 --to " + out + " Root");
  ASSERT_EQ(ex.status, 0) << ex.err;
  size_t files = 0;
  for (const auto& e : usr.build->manifest.all()) {
    if (e.kind != jfs2fix::Kind::File || e.path.empty() || e.path[0] == '#') continue;
    std::ifstream f(out + "/Root/" + e.path, std::ios::binary);
    ASSERT_TRUE(f) << e.path;
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == usr.build->manifest.content(e)) << e.path;
    ++files;
  }
  size_t exported = 0;
  for (const auto& f : std::filesystem::recursive_directory_iterator(out + "/Root")) exported += f.is_regular_file();
  EXPECT_EQ(exported, files);
}

}  // namespace
}  // namespace tamsor
