// AIX volume groups over several disks, written by the group builder: every
// LV reads back as placed whatever order the disks open in, from the newest
// copy of the map, with a disk left out, and beside another group.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "aix_vg.h"
#include "core/hex_rows.h"
#include "open/device_description.h"
#include "open/image_files.h"
#include "raid_members.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

struct Group {
  test::TempDir dir;
  std::vector<std::string> paths;
  aixfix::VgGroupManifest m;

  Group(uint16_t pvs, uint64_t seed) : Group(aixfix::preset_vg_group(seed, pvs)) {}
  explicit Group(const aixfix::VgGroupParams& p) {
    for (uint16_t k = 0; k < p.pvs; ++k) paths.push_back(dir.File(fmt::format("pv{}.img", k)));
    m = aixfix::build_vg_group(p, paths);
  }
  const aixfix::VgGroupLvRecord& Lv(const std::string& name) const {
    return *std::find_if(m.lvs.begin(), m.lvs.end(), [&](const auto& lv) { return lv.name == name; });
  }
  // The PP holding copy 0 of LP `lp`, as the disk keeps it.
  std::vector<uint8_t> Pp(const aixfix::VgGroupLvRecord& lv, uint32_t lp) const {
    const uint16_t pv = lv.pv[0][lp - 1];
    return test::ReadAt(paths[pv], uint64_t{m.first_pp_sector[pv]} * 512 + (lv.pp[0][lp - 1] - 1) * m.pp_bytes,
                        m.pp_bytes);
  }
  std::string Aixlv(const std::string& name) const { return fmt::format("aixlv:{}:{}", name, fmt::join(paths, ",")); }
  std::string Hex(const std::vector<uint8_t>& id) const {
    std::string s;
    for (size_t i = 0; i < 8; ++i) s += fmt::format("{:02x}", id[i]);
    return s;
  }
  // What LP `lp` of `lv` reads as with the disks `present` opened: a fresh
  // copy's bytes, else a stale copy's, else zeros.
  std::vector<uint8_t> Lp(const aixfix::VgGroupLvRecord& lv, uint32_t lp, const std::vector<bool>& present) const {
    const auto at = [&](size_t c) {
      return uint64_t{m.first_pp_sector[lv.pv[c][lp - 1]]} * 512 + (lv.pp[c][lp - 1] - 1) * m.pp_bytes;
    };
    for (size_t c = 0; c < lv.copies; ++c)
      if (present[lv.pv[c][lp - 1]] && !lv.stale[c][lp - 1])
        return {lv.bytes.begin() + static_cast<ptrdiff_t>((lp - 1) * m.pp_bytes),
                lv.bytes.begin() + static_cast<ptrdiff_t>(lp * m.pp_bytes)};
    for (size_t c = 0; c < lv.copies; ++c)
      if (present[lv.pv[c][lp - 1]]) return test::ReadAt(paths[lv.pv[c][lp - 1]], at(c), m.pp_bytes);
    return std::vector<uint8_t>(m.pp_bytes, 0);
  }
};

std::vector<DeviceRecord*> Named(DeviceList& devices, const std::string& name) {
  std::vector<DeviceRecord*> out;
  for (DeviceRecord& d : devices)
    if (d.DisplayName == name || d.DisplayName.rfind(name + " (VG ", 0) == 0) out.push_back(&d);
  return out;
}

// Reads the LV whole and in windows across every boundary `step` apart (LPs,
// stripe units), off sector alignment.
void ExpectReads(DeviceRecord& d, const std::vector<uint8_t>& want, uint64_t step) {
  ASSERT_EQ(d.Size, want.size());
  DeviceAccess a{&d};
  ASSERT_TRUE(OpenDevice(a));
  std::vector<uint8_t> all(d.Size);
  ASSERT_EQ(ReadDevice(a, all.data(), static_cast<uint32_t>(all.size()), 0), all.size());
  EXPECT_TRUE(all == want);
  std::vector<uint8_t> window(1500);
  for (uint64_t at = step - 701; at + window.size() <= d.Size; at += step) {
    ASSERT_EQ(ReadDevice(a, window.data(), static_cast<uint32_t>(window.size()), at), window.size());
    EXPECT_TRUE(std::equal(window.begin(), window.end(), want.begin() + static_cast<ptrdiff_t>(at))) << at;
  }
}

// Opens every disk of the group in order; `log` keeps the lines of the last
// assembly, when the whole group is open.
void OpenAll(const Group& g, DeviceList& devices, CollectingLogSink& log) {
  for (const std::string& path : g.paths) {
    log.lines.clear();
    ASSERT_TRUE(OpenImageFile(path, devices, nullptr, &log));
  }
}

size_t LinesWith(const CollectingLogSink& log, const std::string& text) {
  size_t n = 0;
  for (const auto& l : log.lines) n += l.message.find(text) != std::string::npos;
  return n;
}

// Every order of the disks: each LV once, whole, after the last disk; the
// disk that was offline (its copies older, without newlv) never wins.
TEST(AixGroupOfDisks, EveryLvReadsWholeInWhateverOrderTheDisksOpen) {
  for (const uint16_t pvs : {2, 3, 4}) {
    Group g(pvs, pvs);
    std::vector<size_t> order(pvs);
    std::iota(order.begin(), order.end(), 0);
    do {
      SCOPED_TRACE(fmt::format("{} PVs, order {}", pvs, fmt::join(order, " ")));
      DeviceList devices;
      for (const size_t k : order) ASSERT_TRUE(OpenImageFile(g.paths[k], devices));
      ASSERT_EQ(devices.size(), pvs + g.m.lvs.size());
      const std::vector<bool> all(pvs, true);
      auto it = std::next(devices.begin(), pvs);
      for (const aixfix::VgGroupLvRecord& lv : g.m.lvs) {
        SCOPED_TRACE(lv.name);
        ASSERT_EQ(it->DisplayName, lv.name);  // in the map's order, after the disks
        EXPECT_EQ(Named(devices, lv.name).size(), 1u);
        ExpectReads(*it, lv.bytes, g.m.pp_bytes);
        ++it;
      }
    } while (pvs < 4 && std::next_permutation(order.begin(), order.end()));
  }
}

TEST(AixGroupOfDisks, ADiskLeftOutReadsAsZerosAndIsNamed) {
  const struct {
    uint16_t pvs;
    size_t left_out;
    const char* zeros;  // what the line names as read as zeros
  } cases[] = {
      {3, 1, "spanlv LP 3-4 read as zeros"},
      {2, 1, "lastlv LP 1-3, spanlv LP 3-4 read as zeros"},
      {2, 0, "spanlv LP 1-2, 5-6 read as zeros; mirrorlv LP 1-4, mixlv LP 1-5 read from other copies"},
      {4, 3, "lastlv LP 1-3 read as zeros"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} PVs without PV {}", c.pvs, c.left_out + 1));
    Group g(c.pvs, 7);
    std::vector<bool> present(c.pvs, true);
    present[c.left_out] = false;
    DeviceList devices;
    CollectingLogSink log;
    for (size_t k = c.pvs; k-- > 0;) {
      if (present[k]) {
        ASSERT_TRUE(OpenImageFile(g.paths[k], devices, nullptr, &log));
      }
    }
    // The offline disk alone keeps the older map: newlv is not in it.
    const bool newest = c.pvs > 2 || static_cast<int>(c.left_out) == g.m.offline_pv;
    for (const aixfix::VgGroupLvRecord& lv : g.m.lvs) {
      SCOPED_TRACE(lv.name);
      const auto named = Named(devices, lv.name);
      ASSERT_EQ(named.size(), newest || lv.name != "newlv" ? 1u : 0u);
      if (named.empty()) continue;
      std::vector<uint8_t> want;
      for (uint32_t lp = 1; lp <= lv.lps; ++lp) {
        const auto bytes = g.Lp(lv, lp, present);
        want.insert(want.end(), bytes.begin(), bytes.end());
      }
      ExpectReads(*named[0], want, g.m.pp_bytes);
    }
    // The line of the last assembly names the missing disk by its id.
    const std::string missing = fmt::format("physical volume {} (PV {} of {}) is not opened: ", g.Hex(g.m.pv_ids[c.left_out]),
                                            c.left_out + 1, c.pvs);
    ASSERT_GE(LinesWith(log, missing), 1u);
    EXPECT_NE(log.lines.back().message.find(missing), std::string::npos) << log.lines.back().message;
    EXPECT_NE(log.lines.back().message.find(c.zeros), std::string::npos) << log.lines.back().message;
    EXPECT_NE(log.lines.back().message.find("AIX volume group " + g.Hex(g.m.vg_id)), std::string::npos);
  }
}

// The largest group a standard map holds: 32 disks, opened in a shuffled
// order, every LV whole after the last of them.
TEST(AixGroupOfDisks, ThirtyTwoDisksInAnyOrder) {
  Group g(32, 32);
  std::vector<size_t> order(32);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(32));
  DeviceList devices;
  for (const size_t k : order) ASSERT_TRUE(OpenImageFile(g.paths[k], devices));
  ASSERT_EQ(devices.size(), 32 + g.m.lvs.size());
  for (const aixfix::VgGroupLvRecord& lv : g.m.lvs) {
    SCOPED_TRACE(lv.name);
    const auto named = Named(devices, lv.name);
    ASSERT_EQ(named.size(), 1u);
    ExpectReads(*named[0], lv.bytes, g.m.pp_bytes);
    ASSERT_TRUE(named[0]->Volume.Aix.has_value());
    EXPECT_EQ(named[0]->Volume.Aix->PhysicalVolumes.size(), 32u);
  }
}

// Each LV's map lists every copy of every LP where the builder put it, with
// its PV (and the disk it is on, none for the disk left out), its stale mark,
// and which copy is read: the first fresh one on a disk that is open.
TEST(AixGroupOfDisks, EachLvsMapNamesEveryCopyOfEveryLpAndTheOneRead) {
  Group g(3, 7);
  for (const size_t left_out : {size_t{3}, size_t{1}}) {
    SCOPED_TRACE(left_out == 3 ? "every disk" : "without PV 2");
    DeviceList devices;
    for (size_t k = 0; k < 3; ++k) {
      if (k != left_out) {
        ASSERT_TRUE(OpenImageFile(g.paths[k], devices));
      }
    }
    for (const aixfix::VgGroupLvRecord& lv : g.m.lvs) {
      SCOPED_TRACE(lv.name);
      const auto named = Named(devices, lv.name);
      ASSERT_EQ(named.size(), 1u);
      ASSERT_TRUE(named[0]->Volume.Aix.has_value());
      const AixLvMap& map = *named[0]->Volume.Aix;
      EXPECT_EQ(map.VolumeGroup, g.Hex(g.m.vg_id));
      ASSERT_EQ(map.PhysicalVolumes.size(), 3u);
      for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(map.PhysicalVolumes[k].Id, g.Hex(g.m.pv_ids[k]));
        EXPECT_EQ(map.PhysicalVolumes[k].Disk.empty(), k == left_out) << k;
      }
      std::set<std::tuple<uint32_t, uint16_t, uint32_t, bool>> built, listed;
      std::map<uint32_t, std::pair<uint16_t, uint32_t>> read_built, read_listed;
      for (uint32_t lp = 1; lp <= lv.lps; ++lp)
        for (size_t c = 0; c < lv.copies; ++c) {
          built.insert({lp, lv.pv[c][lp - 1], lv.pp[c][lp - 1], static_cast<bool>(lv.stale[c][lp - 1])});
          if (!read_built.count(lp) && lv.pv[c][lp - 1] != left_out && !lv.stale[c][lp - 1])
            read_built[lp] = {lv.pv[c][lp - 1], lv.pp[c][lp - 1]};
        }
      for (const AixLvMap::Copy& c : map.Copies) {
        listed.insert({c.Lp, c.PhysicalVolume, c.Pp, c.Stale});
        if (c.Read) {
          EXPECT_TRUE(read_listed.emplace(c.Lp, std::pair{c.PhysicalVolume, c.Pp}).second) << c.Lp;
        }
      }
      EXPECT_EQ(listed, built);
      // An LP with a fresh copy on an open disk is read from the first of them.
      for (const auto& [lp, at] : read_built) EXPECT_EQ(read_listed[lp], at) << "LP " << lp;
    }
  }
}

TEST(AixGroupOfDisks, TheOfflineDiskAloneKeepsItsOlderMapAndStaleCopiesAreSaid) {
  Group g(2, 3);
  DeviceList devices;
  CollectingLogSink log;
  ASSERT_TRUE(OpenImageFile(g.paths[1], devices, nullptr, &log));
  EXPECT_TRUE(Named(devices, "newlv").empty());
  ASSERT_EQ(devices.size(), g.m.lvs.size());  // the disk and every LV but newlv
  // mirrorlv's LPs 1 and 2 are stale on the first disk, fresh on the second.
  const std::vector<bool> second_only = {false, true};
  std::vector<uint8_t> want;
  for (uint32_t lp = 1; lp <= g.m.lvs[1].lps; ++lp) {
    const auto bytes = g.Lp(g.m.lvs[1], lp, second_only);
    want.insert(want.end(), bytes.begin(), bytes.end());
  }
  ExpectReads(*Named(devices, "mirrorlv")[0], want, g.m.pp_bytes);
  EXPECT_EQ(LinesWith(log, "stale"), 0u);

  // The first disk alone: mirrorlv's LPs 1 and 2 only from their stale copies, said once.
  DeviceList first;
  CollectingLogSink log1;
  ASSERT_TRUE(OpenImageFile(g.paths[0], first, nullptr, &log1));
  EXPECT_EQ(LinesWith(log1, "mirrorlv: 2 of its logical partitions have only stale copies on the disks opened (LP 1-2)"),
            1u);
  EXPECT_EQ(Named(first, "newlv").size(), 1u);
}

TEST(AixGroupOfDisks, TwoGroupsAreEachListedOnTheirOwn) {
  Group a(2, 11), b(3, 12);
  DeviceList devices;
  for (const std::string& p : {b.paths[2], a.paths[1], b.paths[0], a.paths[0], b.paths[1]})
    ASSERT_TRUE(OpenImageFile(p, devices));
  ASSERT_EQ(devices.size(), 5 + a.m.lvs.size() + b.m.lvs.size());
  for (const aixfix::VgGroupLvRecord& lv : a.m.lvs) {
    SCOPED_TRACE(lv.name);
    const auto named = Named(devices, lv.name);
    ASSERT_EQ(named.size(), 2u);
    // Group b's LVs came first (with its third disk): a's are named by their group's id.
    EXPECT_EQ(named[0]->DisplayName, lv.name + " (VG " + a.Hex(a.m.vg_id) + ")");
    EXPECT_EQ(named[1]->DisplayName, lv.name);
    ExpectReads(*named[0], lv.bytes, a.m.pp_bytes);
    ExpectReads(*named[1], b.m.lvs[lv.index - 1].bytes, b.m.pp_bytes);
  }
}

TEST(AixGroupOfDisks, CommandLineListsEachLvOnceAndNamesOneOverItsDisks) {
  Group g(3, 5);
  const test::CliResult r = test::RunCli("volumes --json " + g.paths[2] + " " + g.paths[0] + " " + g.paths[1]);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  std::vector<std::string> names;
  for (const auto& d : doc["devices"]) names.push_back(d["DisplayName"].get<std::string>());
  std::vector<std::string> want = {g.paths[2], g.paths[0], g.paths[1]};
  for (const auto& lv : g.m.lvs) want.push_back(lv.name);
  EXPECT_EQ(names, want) << r.out;
  // The disks are all given: none is said to be missing, even though the
  // first ones opened do not know the others yet.
  for (const auto& line : doc["log"])
    EXPECT_EQ(line["message"].get<std::string>().find("is not opened"), std::string::npos) << line;

  const aixfix::VgGroupLvRecord& span = g.m.lvs[0];
  const test::CliResult dump = test::RunCli(fmt::format("hexdump aixlv:spanlv:{},{},{} --sector {} --bytes 1024",
                                                        g.paths[1], g.paths[2], g.paths[0], 2 * g.m.pp_bytes / 512 - 1));
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.err.find("is not opened"), std::string::npos) << dump.err;
  // The two sectors on each side of the boundary between the first LP and the second.
  EXPECT_EQ(dump.out, FormatHexRows(span.bytes.data() + 2 * g.m.pp_bytes - 512, 1024));
}

// A group of `pvs` disks holding one striped LV of seeded bytes between two
// plain ones, so that the columns' PPs are not the first on their disks.
aixfix::VgGroupParams StripedGroup(uint16_t pvs, uint16_t width, unsigned stripe_log2, unsigned pp_log2, uint32_t lps) {
  aixfix::VgGroupParams p;
  p.seed = pvs * 100 + width * 10 + stripe_log2;
  p.pvs = pvs;
  p.pp_log2 = pp_log2;
  aixfix::VgGroupLvPlan before, striped, after;
  before.name = "beforelv";
  before.lps = 3;
  before.run = 1;
  striped.name = "stripelv";
  striped.lps = lps;
  striped.stripe_width = width;
  striped.stripe_log2 = stripe_log2;
  striped.pv = 1;
  after.name = "afterlv";
  after.lps = 2;
  after.run = 1;
  p.lvs = {before, striped, after};
  return p;
}

TEST(AixStripedLv, ReadsAcrossEveryStripeUnitAndLpBoundary) {
  const struct {
    uint16_t pvs, width;
    unsigned stripe_log2, pp_log2;
    uint32_t lps;
  } cases[] = {
      {2, 2, 12, 16, 8},   // 4 KiB stripes, 16 units an LP
      {3, 2, 16, 16, 6},   // 64 KiB stripes as large as a PP, over 2 of 3 disks
      {3, 3, 12, 17, 9},   // width 3
      {3, 3, 16, 17, 6},   // 64 KiB stripes, two an LP
      {2, 2, 16, 12, 32},  // 64 KiB stripes over 16 LPs of 4 KiB each
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} PVs, width {}, stripes 2^{}, PPs 2^{}", c.pvs, c.width, c.stripe_log2, c.pp_log2));
    const Group g(StripedGroup(c.pvs, c.width, c.stripe_log2, c.pp_log2, c.lps));
    DeviceList devices;
    CollectingLogSink log;
    OpenAll(g, devices, log);
    EXPECT_EQ(log.lines.size(), 0u) << log.lines.front().message;
    for (const aixfix::VgGroupLvRecord& lv : g.m.lvs) {
      SCOPED_TRACE(lv.name);
      const auto named = Named(devices, lv.name);
      ASSERT_EQ(named.size(), 1u);
      const uint64_t stripe = uint64_t{1} << c.stripe_log2;
      ExpectReads(*named[0], lv.bytes, lv.stripe_width > 1 ? std::min(stripe, g.m.pp_bytes) : g.m.pp_bytes);
      if (lv.stripe_width > 1) {
        ExpectReads(*named[0], lv.bytes, std::max(stripe, g.m.pp_bytes));
        // A piece per stripe unit: neighbours lie on other disks, and a unit
        // over several PPs of one column (adjacent on their disk) is one piece.
        EXPECT_EQ(named[0]->Volume.Pieces.size(), lv.bytes.size() / stripe);
        EXPECT_NE(named[0]->Detail.find(fmt::format("striped over {} disks in stripes of {} bytes", c.width, stripe)),
                  std::string::npos)
            << named[0]->Detail;
      }
    }
  }
}

TEST(AixStripedLv, ADiskLeftOutLeavesItsColumnAsZerosNamedByPvAndLps) {
  const Group g(StripedGroup(3, 3, 12, 16, 6));
  const aixfix::VgGroupLvRecord& lv = g.Lv("stripelv");
  // The column on the second disk: LPs 1 and 4 (the LV's first PV is the second disk).
  ASSERT_EQ(lv.pv[0][0], 1u);
  ASSERT_EQ(lv.pv[0][3], 1u);
  DeviceList devices;
  CollectingLogSink log;
  ASSERT_TRUE(OpenImageFile(g.paths[0], devices, nullptr, &log));
  ASSERT_TRUE(OpenImageFile(g.paths[2], devices, nullptr, &log));
  const auto named = Named(devices, "stripelv");
  ASSERT_EQ(named.size(), 1u);
  // Every third stripe unit, from the first, was on the missing disk.
  std::vector<uint8_t> want = lv.bytes;
  for (uint64_t unit = 0; unit * 4096 < want.size(); unit += 3)
    std::fill_n(want.begin() + static_cast<ptrdiff_t>(unit * 4096), 4096, 0);
  ExpectReads(*named[0], want, 4096);
  EXPECT_NE(log.lines.back().message.find(
                fmt::format("physical volume {} (PV 2 of 3) is not opened: ", g.Hex(g.m.pv_ids[1]))),
            std::string::npos)
      << log.lines.back().message;
  EXPECT_NE(log.lines.back().message.find("stripelv LP 1, 4 read as zeros"), std::string::npos)
      << log.lines.back().message;
}

// The stripe fields of a map that cannot be followed, or that the content
// shows to be wrong: a line each, never a silent misreading.
TEST(AixStripedLv, StripeFieldsThatCannotHoldAreSaidInALine) {
  const struct {
    const char* name;
    uint16_t map_width;
    unsigned map_log2;
    uint32_t lps;
    const char* line;  // "" : read as striped
    bool jfs;          // the aggregate decodes
  } cases[] = {
      {"true map", 0, 0, 66, "", true},
      {"width that lies", 3, 0, 66,
       "stripefs: its control block names a JFS2 file system, but no JFS2 superblock decodes where its stripe map "
       "(width 3, stripes of 4096 bytes) puts it: the content contradicts the map",
       false},
      {"stripe size that lies", 0, 15, 66, "(width 2, stripes of 32768 bytes) puts it: the content contradicts the map",
       false},
      {"width over the disks", 4, 0, 66,
       "stripefs: striped over 4 physical volumes in stripes of 2^12 bytes, but the volume group has only 3 physical "
       "volumes: read in the order of its logical partitions, not of its stripes",
       false},
      {"LPs no multiple of the width", 3, 0, 64, "but its 64 logical partitions are no multiple of the width", false},
      {"stripe size too small", 0, 11, 66, "but a stripe size of 2^11 bytes lies outside 2^12 to 2^30", false},
      {"stripe size too large", 0, 31, 66, "but a stripe size of 2^31 bytes lies outside 2^12 to 2^30", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    aixfix::VgGroupParams p;
    p.seed = 9;
    p.pvs = 3;
    p.pp_log2 = 16;
    aixfix::VgGroupLvPlan fs;
    fs.name = "stripefs";
    fs.lps = c.lps;
    fs.stripe_width = 2;
    fs.stripe_log2 = 12;
    fs.map_width = c.map_width;
    fs.map_stripe_log2 = c.map_log2;
    fs.aggregate = aixfix::VolumeSpec{"stripefs", "/stripe", aixfix::Content::Small, 0, 0, 4096, 0, false};
    p.lvs = {fs};
    const Group g(p);
    const aixfix::VgGroupLvRecord& lv = g.Lv("stripefs");
    ASSERT_EQ(lv.lps, c.lps);
    DeviceList devices;
    CollectingLogSink log;
    OpenAll(g, devices, log);
    const auto named = Named(devices, "stripefs");
    ASSERT_EQ(named.size(), 1u);
    ASSERT_EQ(named[0]->Partitions.size(), 1u);
    EXPECT_EQ(named[0]->Partitions[0].FsType == "JFS", c.jfs) << named[0]->Partitions[0].FsType;
    if (*c.line == 0) {
      EXPECT_EQ(log.lines.size(), 0u) << log.lines.front().message;
      ExpectReads(*named[0], lv.bytes, 4096);
      continue;
    }
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].message.find(c.line), std::string::npos) << log.lines[0].message;
    EXPECT_EQ(log.lines[0].kind, LogKind::Warning);
    if (log.lines[0].message.find("read in the order of its logical partitions") == std::string::npos) continue;
    // Refused: the PPs end to end in the order of the LPs.
    std::vector<uint8_t> in_lp_order;
    for (uint32_t lp = 1; lp <= lv.lps; ++lp) {
      const auto pp = g.Pp(lv, lp);
      in_lp_order.insert(in_lp_order.end(), pp.begin(), pp.end());
    }
    ExpectReads(*named[0], in_lp_order, g.m.pp_bytes);
  }
}

// Every named node below Root as (inode, kind, size, mtime), from the
// builder's manifest and from analyse --json.
using Tree = std::map<std::string, std::tuple<uint64_t, int, uint64_t, uint64_t>>;
Tree BuiltTree(const jfs2fix::Manifest& m) {
  Tree t;
  std::map<uint32_t, std::string> folders;
  for (const auto& e : m.all()) {
    if (e.kind == jfs2fix::Kind::Directory && (e.path.empty() || e.path[0] != '#'))
      folders[e.inode] = e.path.empty() ? "Root" : "Root/" + e.path;
    if (e.path.empty() || e.path[0] == '#') continue;
    t["Root/" + e.path] = {e.inode, static_cast<int>(e.kind), e.size, e.mtime};
  }
  for (const auto& link : m.links()) {
    const auto target = m.find_inode(link.target_inode);
    if (target && folders.count(link.dir_inode))
      t[folders[link.dir_inode] + "/" + link.name] = {target->inode, static_cast<int>(target->kind), target->size,
                                                      target->mtime};
  }
  return t;
}
Tree AnalysedTree(const nlohmann::json& doc) {
  Tree t;
  for (const auto& n : doc["nodes"]) {
    const std::string path = n["path"].get<std::string>();
    if (path.rfind("Root/", 0) != 0) continue;
    t[path] = {n["inode"].get<uint64_t>(), n["kind"].get<int>(), n["size"].get<uint64_t>(), n["mtime"].get<uint64_t>()};
  }
  return t;
}

TEST(AixGroupAggregates, JfsTreesOnStripedMirroredAndSpreadLvsMatchTheBuilder) {
  const Group g(aixfix::preset_vg_striped(4, 3));
  for (const char* name : {"stripefs", "mirrorfs", "spanfs"}) {
    SCOPED_TRACE(name);
    const aixfix::VgGroupLvRecord& lv = g.Lv(name);
    ASSERT_TRUE(lv.build.has_value());
    const test::CliResult r = test::RunCli("analyse --json --quiet " + g.Aixlv(name) + " --partition Partition0");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["partition"]["Label"], lv.label);
    const Tree built = BuiltTree(lv.build->manifest);
    ASSERT_GT(built.size(), 10u);
    EXPECT_EQ(AnalysedTree(doc), built);
    for (const auto& line : doc["log"]) EXPECT_LT(line["kind"].get<int>(), static_cast<int>(LogKind::Warning)) << line;
  }
  // Without the first disk the mirror is read from its second copy alone
  // (LP 2's first copy, stale, is not missed), and the same tree comes back.
  ASSERT_EQ(g.Lv("mirrorfs").pv[0][0], 0u);
  const test::CliResult r = test::RunCli(
      fmt::format("analyse --json --quiet aixlv:mirrorfs:{},{} --partition Partition0", g.paths[1], g.paths[2]));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(AnalysedTree(nlohmann::json::parse(r.out)), BuiltTree(g.Lv("mirrorfs").build->manifest));
  EXPECT_NE(r.out.find("mirrorfs LP 1-"), std::string::npos);  // named as read from other copies
}

TEST(AixGroupOfDisks, FactorTwoReadsLpsOnPpsPast1016) {
  aixfix::VgGroupParams p = aixfix::preset_vg_group(21, 2, 2);
  // mixlv's LP 1 has its first copy on the second PV: stale there by the status area alone.
  ASSERT_EQ(p.lvs[2].name, "mixlv");
  p.lvs[2].stale_first = {1};
  const Group g(p);
  ASSERT_EQ(g.Lv("mixlv").pv[0][0], 1u);
  const aixfix::VgGroupLvRecord& wide = g.Lv("widelv");
  ASSERT_GT(*std::max_element(wide.pp[0].begin(), wide.pp[0].end()), 1016u);
  EXPECT_GT(g.m.pp_count[0], 1016u);
  DeviceList devices;
  CollectingLogSink log;
  OpenAll(g, devices, log);
  // The second PV's descriptor lies 128 sectors after the first: its LPs
  // (and the stale marks of the first, 254 bytes a PV) read where they are.
  for (const aixfix::VgGroupLvRecord& lv : g.m.lvs) {
    SCOPED_TRACE(lv.name);
    const auto named = Named(devices, lv.name);
    ASSERT_EQ(named.size(), 1u);
    ExpectReads(*named[0], lv.bytes, g.m.pp_bytes);
  }
  EXPECT_EQ(LinesWith(log, "stale"), 0u);
}

TEST(AixGroupOfDisks, BigAndScalableMapsAreRefusedWithTheirLine) {
  const struct {
    aixfix::VgFormat format;
    const char* line;
  } cases[] = {
      {aixfix::VgFormat::Big,
       "AIX volume group map: copy 1 gives room for 512 logical volumes, more than the standard format's 256: taken as "
       "the big volume-group format, which is not read yet"},
      {aixfix::VgFormat::Scalable,
       "AIX volume group map: an LVM record of version 2, where the standard format's is 1: taken as the scalable "
       "volume-group format, which is not read yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    aixfix::VgGroupParams p = aixfix::preset_vg_group(3, 3);
    p.format = c.format;
    const Group g(p);
    DeviceList devices;
    CollectingLogSink log;
    for (const std::string& path : g.paths) ASSERT_TRUE(OpenImageFile(path, devices, nullptr, &log));
    EXPECT_EQ(devices.size(), g.paths.size());  // no LV misread from the map
    ASSERT_EQ(log.lines.size(), g.paths.size());
    for (const auto& line : log.lines) {
      EXPECT_NE(line.message.find(c.line), std::string::npos) << line.message;
      EXPECT_EQ(line.kind, LogKind::Error);
    }
    const test::CliResult r = test::RunCli("volumes " + fmt::format("{}", fmt::join(g.paths, " ")));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
  }
}

// An array rebuilt from an AIX machine's disk, one member lost, brings the
// LVs of the volume group it holds: the same LVs as the disk itself gives,
// byte for byte (their blocks on the lost member rebuilt from parity).
TEST(AixVolumeGroupOnAnArray, ItsLvsReadAsTheDisksOwn) {
  test::TempDir dir;
  const std::string disk = dir.File("pv.img");
  aixfix::build_vg(aixfix::preset_vg(3), disk);
  const std::vector<std::string> members = {dir.File("m0"), dir.File("m1"), dir.File("m2")};
  ASSERT_EQ(test::RunCli("raid-layout --level 2 --rotation 1 --members 3 --block-size-index 7 --out '" +
                         dir.File("array.tmd") + "'")
                .status,
            0);
  raidfix::CutMembers(disk, raidfix::ReadDefinition(dir.File("array.tmd")), members);
  std::remove(members[1].c_str());
  DeviceList from_disk, from_array;
  ASSERT_TRUE(OpenImageFile(disk, from_disk));
  DeviceDescription described;
  ASSERT_TRUE(ParseDeviceDescription(
      "raid:" + dir.File("array.tmd") + ":" + members[0] + ",!" + members[1] + "," + members[2], described));
  ASSERT_NE(OpenDescribedDevice(described, from_array, nullptr), nullptr);
  size_t lvs = 0;
  for (DeviceRecord& lv : from_disk) {
    if (lv.Kind != DeviceKind::LogicVolume) continue;
    SCOPED_TRACE(lv.DisplayName);
    const auto same = Named(from_array, lv.DisplayName);
    ASSERT_EQ(same.size(), 1u);
    ASSERT_EQ(same[0]->Size, lv.Size);
    DeviceAccess a{&lv}, b{same[0]};
    ASSERT_TRUE(OpenDevice(a) && OpenDevice(b));
    std::vector<uint8_t> x(lv.Size), y(lv.Size);
    ASSERT_EQ(ReadDevice(a, x.data(), static_cast<uint32_t>(x.size()), 0), x.size());
    ASSERT_EQ(ReadDevice(b, y.data(), static_cast<uint32_t>(y.size()), 0), y.size());
    EXPECT_TRUE(x == y);
    ++lvs;
  }
  EXPECT_GT(lvs, 2u);
}

}  // namespace
}  // namespace tamsor
