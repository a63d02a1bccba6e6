// AIX volume groups over several disks, written by the group builder: every
// LV reads back as placed whatever order the disks open in, from the newest
// copy of the map, with a disk left out, and beside another group.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <numeric>
#include <string>
#include <vector>

#include "aix_vg.h"
#include "core/hex_rows.h"
#include "open/image_files.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

struct Group {
  test::TempDir dir;
  std::vector<std::string> paths;
  aixfix::VgGroupManifest m;

  Group(uint16_t pvs, uint64_t seed) {
    for (uint16_t k = 0; k < pvs; ++k) paths.push_back(dir.File(fmt::format("pv{}.img", k)));
    m = aixfix::build_vg_group(aixfix::preset_vg_group(seed, pvs), paths);
  }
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

// Reads the LV whole and in windows across every LP boundary, off sector alignment.
void ExpectReads(DeviceRecord& d, const std::vector<uint8_t>& want, uint64_t pp) {
  ASSERT_EQ(d.Size, want.size());
  DeviceAccess a{&d};
  ASSERT_TRUE(OpenDevice(a));
  std::vector<uint8_t> all(d.Size);
  ASSERT_EQ(ReadDevice(a, all.data(), static_cast<uint32_t>(all.size()), 0), all.size());
  EXPECT_TRUE(all == want);
  std::vector<uint8_t> window(1500);
  for (uint64_t at = pp - 701; at + window.size() <= d.Size; at += pp) {
    ASSERT_EQ(ReadDevice(a, window.data(), static_cast<uint32_t>(window.size()), at), window.size());
    EXPECT_TRUE(std::equal(window.begin(), window.end(), want.begin() + static_cast<ptrdiff_t>(at))) << at;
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

}  // namespace
}  // namespace tamsor
