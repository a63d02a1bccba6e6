// Writes an AIX physical volume with its volume group intact: the records at its
// start that say where the descriptor and status areas lie, both copies of each,
// and every LV's LPs in the PPs the map gives them.
#include "aix_vg.h"
#include "builder_common.h"
#include "image_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace aixfix {
namespace {

// Field places; every number is big-endian.
struct IplRecord {
  // Offsets count from the start of the record's first sector. Both builders hold that record in
  // one zeroed buffer of 8 sectors, which also takes the LVM record at sector 7.
  static constexpr std::size_t Magic = 0, PvId = 128;
  static constexpr std::uint32_t MagicValue = 0xC9C2D4C1;  // "IBMA" in EBCDIC
};
struct LvmRecord {  // sector 7
  // Areas are given as a start sector and a length in sectors, with one length shared by both
  // copies. A PV that carries one copy leaves the second start at zero.
  static constexpr std::uint64_t Sector = 7;
  static constexpr std::size_t Id = 0, VgId = 4, AreaLength = 20, VgdaLength = 24, VgdaFirst = 28,
                               VgdaSecond = 32, PvNumber = 44, PpLog2 = 46, VgsaLength = 48, VgsaFirst = 52,
                               VgsaSecond = 56, Version = 60;
};
struct VgdaHeader {  // the descriptor area's first sector
  // The trailer sector reuses Seconds and Microseconds at the same offsets, so a whole copy shows
  // the same stamp in its first and last sector.
  static constexpr std::size_t Seconds = 0, Microseconds = 4, VgId = 8, LvCount = 24, MaxLvs = 26, PpLog2 = 28,
                               PvCount = 30, TotalVgdas = 32, VgdaSectors = 34, Factor = 36;
};
struct LvEntry {  // from the descriptor area's second sector, one per possible LV
  // With 512-byte sectors, 256 entries of 32 bytes fill 16 sectors. Added to the header sector,
  // that puts the first PV header at sector 17, so changing Bytes or kMaxLvs moves
  // PvHeader::Sector too.
  static constexpr std::size_t Bytes = 32, Index = 0, MaxSize = 6, State = 8, Mirror = 10, Policy = 12, Lps = 14,
                               StripeLog2 = 20, StripeWidth = 22;
};
struct PvHeader {  // after the LV entries of 256 LVs, 17 sectors in
  // Entries is the offset of PP 1's entry from this header. PP numbers start at 1, so PP n lies at
  // Entries + (n - 1) * 32.
  static constexpr std::uint64_t Sector = 17;
  static constexpr std::size_t PvId = 0, PpCount = 16, State = 18, FirstPpSector = 20, VgdaCount = 24,
                               PvNumber = 26, Entries = 32;
};
struct PpEntry {  // 32 bytes a PP, from PvHeader::Entries
  // An entry names its LV and LP and, for a mirrored LP, the PV and PP of up to two other copies.
  // An entry of all zeros is a free PP, as the builders leave the spare ones.
  static constexpr std::size_t Bytes = 32, Lv = 0, Lp = 4, Copy = 8, State = 9, FirstAltPv = 10,
                               SecondAltPv = 11, FirstAltPp = 12, SecondAltPp = 14;
  // These are bits, not values: a stale PP that is in use holds 0x03.
  static constexpr std::uint8_t Allocated = 0x01, Stale = 0x02;
};
struct StatusArea {  // 8 sectors: timestamps at both ends, a stale bit per PP and PV
  // Stale bits start at byte 12 and take 127 bytes a PV. Room for 32 PVs ends at 12 + 32 * 127 =
  // 4076, short of the end stamp at 4088.
  static constexpr std::uint32_t Sectors = 8;
  static constexpr std::size_t Seconds = 0, Nanoseconds = 4, StaleBits = 12, BytesPerPv = 127, EndStamp = 4088;
};
constexpr std::uint32_t kMaxLvs = 256;
constexpr std::size_t kNameBytes = 64;
// 256 names of 64 bytes make 32 sectors of 512 bytes. Names are found by counting back from the
// end of the descriptor area, so this size must match what the area's length was computed with.
constexpr std::uint32_t kNameSectors = kMaxLvs * kNameBytes / kSector;  // then the trailer sector
// 127 bytes of 8 bits mark 1016 PPs. build_vg refuses a larger count, since the bits of later PPs
// would fall into the next PV's share.
constexpr std::uint32_t kMaxPps = StatusArea::BytesPerPv * 8;           // what one PV's stale bits can mark
constexpr std::uint32_t kVgsaFirstSector = 128;
// A fixed base in place of the system clock keeps the images repeatable for a given seed.
// Aggregates are dated 400 days before it and the group's stamps fall within 300 days after it, so
// the file systems are older than the map.
constexpr std::uint32_t kBaseTime = 1300000000;

class Rng : public detail::Rng {
 public:
  // The constant beside the seed is the same for each generator made here, so the seed alone sets
  // two of them apart.
  explicit Rng(std::uint64_t seed) : detail::Rng(seed, 0x3C6EF372FE94F82Bull) {}
};
using detail::mix;

// Stores the low `width` bytes of v big-endian. The bound is checked before writing, so a field
// offset that doesn't fit its buffer ends in a logic_error instead of a write past the vector.
void put(std::vector<std::uint8_t>& b, std::size_t off, std::uint64_t v, int width) {
  if (off + static_cast<std::size_t>(width) > b.size()) throw std::logic_error("field past its structure");
  detail::put_be(b.data(), off, v, width);
}

// Text longer than `width` is cut, and shorter text leaves the rest of the field as it was. No
// terminator is added: callers rely on a zeroed buffer and, for names, on passing one byte less
// than the field.
void put_text(std::vector<std::uint8_t>& b, std::size_t off, const std::string& s, std::size_t width) {
  if (off + width > b.size()) throw std::logic_error("text past its structure");
  std::memcpy(b.data() + off, s.data(), std::min(s.size(), width));
}

// Spreads each 64-bit draw over 8 bytes, lowest byte first, and drops what is left of the last
// draw: 10 bytes take two draws. It runs a generator of its own, so the length asked for doesn't
// shift the caller's sequence.
std::vector<std::uint8_t> seeded_bytes(std::uint64_t n, std::uint64_t seed) {
  std::vector<std::uint8_t> out(n);
  Rng r(seed);
  for (std::uint64_t i = 0; i < n; i += 8) {
    std::uint64_t v = r.next();
    for (std::uint64_t k = i; k < std::min(n, i + 8); ++k, v >>= 8) out[k] = static_cast<std::uint8_t>(v);
  }
  return out;
}

// The copy byte of a PP entry: 0 the only copy; the first of two or three 1 or 2;
// the second of two or three 3 or 4; the third of three 5.
std::uint8_t copy_byte(std::uint16_t copies, std::size_t copy) {
  static const std::uint8_t kBytes[3][3] = {{0, 0, 0}, {1, 3, 0}, {2, 4, 5}};
  return kBytes[copies - 1][copy];
}

// Writes `len` bytes at `pos`, leaving out the all-zero 4 KiB blocks so that the
// image stays sparse.
void write_sparse(int fd, std::uint64_t pos, const std::uint8_t* data, std::size_t len) {
  constexpr std::size_t kBlock = 4096;
  jfs2fix::FdSink sink(fd, 0);
  for (std::size_t at = 0; at < len; at += kBlock) {
    // Blocks are counted from the start of the data, not of the disk, and the last one may be
    // shorter than 4 KiB.
    const std::size_t n = std::min(kBlock, len - at);
    if (std::any_of(data + at, data + at + n, [](std::uint8_t b) { return b != 0; }))
      sink.write_at(pos + at, data + at, n);
  }
}

// The LV entries after the descriptor area's header and the LV names before
// its trailer, for the first `known` LVs (records with index, lps, copies, name).
template <typename Lvs>
void put_lv_entries(std::vector<std::uint8_t>& v, std::uint32_t vgda_sectors, const Lvs& lvs, std::size_t known) {
  // Start of the name table: the area's end less the trailer sector and the 32 name sectors. For
  // an area of 52 sectors that is sector 19. Both the table and the entries are indexed by k, so
  // an LV's name and entry share one position.
  const std::size_t names = (vgda_sectors - kNameSectors - 1) * kSector;
  for (std::size_t k = 0; k < known; ++k) {
    const auto& lv = lvs[k];
    const std::size_t at = kSector + k * LvEntry::Bytes;
    put(v, at + LvEntry::Index, lv.index, 2);
    // The size limit is at least 512 LPs and rises with the LV, so that the entry doesn't state a
    // limit below its own LP count.
    put(v, at + LvEntry::MaxSize, std::max<std::uint32_t>(512, lv.lps), 2);
    put(v, at + LvEntry::State, 1, 2);
    put(v, at + LvEntry::Mirror, lv.copies, 2);
    put(v, at + LvEntry::Policy, 1, 2);
    put(v, at + LvEntry::Lps, lv.lps, 2);
    // Passing 63 of the 64 bytes keeps the last one zero, so even a name that fills the field
    // stays terminated.
    put_text(v, names + k * kNameBytes, lv.name, kNameBytes - 1);
  }
}

// `fraction` is in microseconds. Descriptor areas store it as it is, while the status area stores
// it times 1000, as nanoseconds.
struct Timestamp {
  std::uint32_t seconds = 0, fraction = 0;
};

// One descriptor-area copy for `lv_known` LVs (the first ones of the manifest).
std::vector<std::uint8_t> vgda_copy(const VgManifest& m, const VgParams& p, const std::vector<std::uint8_t>& vg_id,
                                    const std::vector<std::uint8_t>& pv_id, std::size_t lv_known, Timestamp head,
                                    Timestamp trailer, const std::vector<std::vector<bool>>& stale_in_map) {
  // Everything not written below stays zero, which is what marks unused LV slots and free PPs.
  std::vector<std::uint8_t> v(std::uint64_t{m.vgda_sectors} * kSector, 0);
  put(v, VgdaHeader::Seconds, head.seconds, 4);
  put(v, VgdaHeader::Microseconds, head.fraction, 4);
  std::copy(vg_id.begin(), vg_id.end(), v.begin() + VgdaHeader::VgId);
  put(v, VgdaHeader::LvCount, lv_known, 2);
  put(v, VgdaHeader::MaxLvs, kMaxLvs, 2);
  put(v, VgdaHeader::PpLog2, p.pp_log2, 2);
  put(v, VgdaHeader::PvCount, 1, 2);
  // Two descriptor areas in the whole group, both on this one PV; the PV header's VgdaCount
  // further down has to agree.
  put(v, VgdaHeader::TotalVgdas, 2, 2);
  put(v, VgdaHeader::VgdaSectors, m.vgda_sectors, 2);
  put_lv_entries(v, m.vgda_sectors, m.lvs, lv_known);
  const std::size_t pv = PvHeader::Sector * kSector;
  std::copy(pv_id.begin(), pv_id.end(), v.begin() + static_cast<std::ptrdiff_t>(pv + PvHeader::PvId));
  put(v, pv + PvHeader::PpCount, m.pp_count, 2);
  put(v, pv + PvHeader::State, 1, 1);
  put(v, pv + PvHeader::FirstPpSector, m.first_pp_sector, 4);
  put(v, pv + PvHeader::VgdaCount, 2, 2);
  put(v, pv + PvHeader::PvNumber, 1, 2);
  for (std::size_t k = 0; k < lv_known; ++k) {
    const VgLvRecord& lv = m.lvs[k];
    for (std::size_t c = 0; c < lv.copies; ++c)
      for (std::uint32_t lp = 1; lp <= lv.lps; ++lp) {
        const std::uint32_t pp = lv.pps[c][lp - 1];
        // A lost LP has PP 0 and gets no entry, so the gap shows up as an LP number that no PP
        // entry carries. Without this test, pp - 1 would wrap around.
        if (pp == 0) continue;
        // PP 3, for example, lies 17 * 512 + 32 + 2 * 32 = 8800 bytes into the area.
        const std::size_t e = pv + PvHeader::Entries + (pp - 1) * std::size_t{PpEntry::Bytes};
        put(v, e + PpEntry::Lv, lv.index, 2);
        put(v, e + PpEntry::Lp, lp, 4);
        put(v, e + PpEntry::Copy, copy_byte(lv.copies, c), 1);
        // The stale bit is set for copy 0 alone, and just for the LPs chosen for marking in the
        // map. Those marked in the status area look current here, so a reader has to consult both
        // places.
        put(v, e + PpEntry::State, PpEntry::Allocated | (c == 0 && stale_in_map[k][lp - 1] ? PpEntry::Stale : 0), 1);
        // The other copies: the PV (always this one) and PP where each lies.
        std::size_t alt = 0;
        for (std::size_t o = 0; o < lv.copies; ++o) {
          if (o == c || lv.pps[o][lp - 1] == 0) continue;
          put(v, e + (alt == 0 ? PpEntry::FirstAltPv : PpEntry::SecondAltPv), 1, 1);
          put(v, e + (alt == 0 ? PpEntry::FirstAltPp : PpEntry::SecondAltPp), lv.pps[o][lp - 1], 2);
          ++alt;
        }
      }
  }
  // The trailer is the area's last sector and repeats the header's stamp fields. It is compared
  // with the header to tell a completed write from a torn one.
  const std::size_t last = v.size() - kSector;
  put(v, last + VgdaHeader::Seconds, trailer.seconds, 4);
  put(v, last + VgdaHeader::Microseconds, trailer.fraction, 4);
  return v;
}

}  // namespace

// Covers the main cases in one group: file systems in shuffled PPs, a plain one-LP LV, a mirrored
// file system and an LV with a hole. Position in p.lvs gives the LV index, so the order here is
// part of the result: hd2 is 1 and lostlv 5.
VgParams preset_vg(std::uint64_t seed) {
  VgParams p;
  p.seed = seed;
  VgLvPlan usr;
  usr.volume = {"hd2", "/usr", Content::Generated, 90, 8, 4096, 0, false};
  usr.placement = Placement::Fragmented;
  VgLvPlan var;
  var.volume = {"hd9var", "/var", Content::Generated, 30, 4, 4096, 0, false};
  var.placement = Placement::Fragmented;
  VgLvPlan log;
  log.volume.lv_name = "hd8";
  log.aggregate = false;
  log.lps = 1;
  VgLvPlan home;
  home.volume = {"homelv", "/home", Content::Small, 0, 0, 4096, 0, false};
  home.copies = 2;
  // The position in this list decides where the mark goes: LP 1 goes to the status area and LP 3
  // to its PP entry. The LV must turn out at least 3 LPs long, or build_vg throws.
  home.stale_first = {1, 3};
  VgLvPlan lost;
  lost.volume.lv_name = "lostlv";
  lost.aggregate = false;
  lost.lps = 3;
  lost.lost = {2};
  p.lvs = {usr, var, log, home, lost};
  return p;
}

// A small group of raw LVs with 4 KiB PPs, for the mapping alone. The fragmented LVs take 6 + 5 +
// 3 * 2 = 17 PPs, mirrorlv takes 18 to 25 and lostlv's two held LPs 26 and 27. The 3 spare PPs
// bring the count to 30.
VgParams preset_vg_map(std::uint64_t seed) {
  VgParams p;
  p.seed = seed;
  p.pp_log2 = 12;
  p.spare_pps = 3;
  auto lv = [](const char* name, std::uint32_t lps, std::uint16_t copies, Placement placement) {
    VgLvPlan s;
    s.volume.lv_name = name;
    s.aggregate = false;
    s.lps = lps;
    s.copies = copies;
    s.placement = placement;
    return s;
  };
  VgLvPlan two = lv("mirrorlv", 4, 2, Placement::Contiguous);
  two.stale_first = {1, 2};
  VgLvPlan three = lv("threelv", 2, 3, Placement::Fragmented);
  three.stale_first = {2};
  VgLvPlan lost = lv("lostlv", 3, 1, Placement::Contiguous);
  lost.lost = {2};
  p.lvs = {lv("fraglv1", 6, 1, Placement::Fragmented), lv("fraglv2", 5, 1, Placement::Fragmented), two, three, lost};
  return p;
}

// Works in a fixed order: LV contents and sizes, PP assignment, sector layout, the areas built
// from that layout, then the file. Bad parameters throw before the file is opened, so an existing
// image at `path` isn't truncated for them.
VgManifest build_vg(const VgParams& p, const std::string& path) {
  if (p.pp_log2 < 12 || p.pp_log2 > 30) throw std::invalid_argument("PP size must be 2^12 to 2^30 bytes");
  if (p.lvs.empty() || p.lvs.size() > kMaxLvs) throw std::invalid_argument("a volume group holds 1 to 256 LVs");
  // All random choices after this come from one sequence, and each aggregate draws from it once.
  // Adding or moving an aggregate therefore changes the shuffle, the stamps and the ids too.
  Rng r(p.seed);
  VgManifest m;
  m.pp_bytes = std::uint64_t{1} << p.pp_log2;
  // True when the LP has a PP. It searches the record's own lost list, so that list must be filled
  // before the stale checks and the PP assignment use it.
  auto held = [&](const VgLvRecord& lv, std::uint32_t lp) {
    return std::find(lv.lost.begin(), lv.lost.end(), lp) == lv.lost.end();
  };

  // Each LV's bytes, LP by LP.
  for (std::size_t i = 0; i < p.lvs.size(); ++i) {
    const VgLvPlan& s = p.lvs[i];
    if (s.copies < 1 || s.copies > 3) throw std::invalid_argument(s.volume.lv_name + ": 1 to 3 copies");
    VgLvRecord lv;
    lv.name = s.volume.lv_name;
    lv.index = static_cast<std::uint16_t>(i + 1);
    lv.copies = s.copies;
    if (s.aggregate) {
      // The seed mixes in the LV's position, so two LVs with equal plans still get different
      // contents. Raw LVs use another multiplier below, which keeps the two kinds of seed apart as
      // well.
      jfs2fix::MemoryImage image = make_volume(s.volume, mix(p.seed * 131 + i), kBaseTime - 86400 * 400,
                                               static_cast<std::uint32_t>(r.next()))
                                       .build_in_memory();
      lv.label = s.volume.mount;
      // Rounds up to whole LPs, and the resize pads the tail with zeros. With 4 KiB PPs an
      // aggregate of 10000 bytes takes 3 LPs, 12288 bytes.
      lv.lps = static_cast<std::uint32_t>((image.bytes.size() + m.pp_bytes - 1) / m.pp_bytes);
      lv.bytes = std::move(image.bytes);
      lv.bytes.resize(std::uint64_t{lv.lps} * m.pp_bytes, 0);
      lv.build = std::move(image.result);
    } else {
      lv.lps = s.lps;
      lv.bytes = seeded_bytes(std::uint64_t{lv.lps} * m.pp_bytes, mix(p.seed * 977 + i));
    }
    if (lv.lps == 0) throw std::invalid_argument(lv.name + ": no LPs");
    for (std::uint32_t lp : s.lost) {
      if (lp == 0 || lp > lv.lps) throw std::invalid_argument(lv.name + ": a lost LP outside the LV");
      // No PP will hold this LP, so the manifest's bytes are zeroed there as well instead of
      // keeping content that can't be found on the disk.
      std::fill_n(lv.bytes.begin() + static_cast<std::ptrdiff_t>((lp - 1) * m.pp_bytes), m.pp_bytes, 0);
      lv.lost.push_back(lp);
    }
    // PP 0 stands for no PP and stays in place for lost LPs. Both tables are indexed by copy, then
    // by LP - 1.
    lv.pps.assign(lv.copies, std::vector<std::uint32_t>(lv.lps, 0));
    lv.stale.assign(lv.copies, std::vector<bool>(lv.lps, false));
    for (std::uint32_t lp : s.stale_first) {
      if (lp == 0 || lp > lv.lps || lv.copies < 2) throw std::invalid_argument(lv.name + ": a stale LP without a second copy");
      // This works because the lost list is complete by now. A lost LP has PP 0, and the
      // status-area bit is computed from pp - 1.
      if (!held(lv, lp)) throw std::invalid_argument(lv.name + ": a stale LP that is lost has no copy to mark");
      lv.stale[0][lp - 1] = true;
    }
    m.lvs.push_back(std::move(lv));
  }

  // PPs: the fragmented LVs share one stretch, cut into runs of 1 to 3 PPs that
  // are shuffled and dealt in turn to the copies still short of PPs; the others
  // follow in LV order, each copy one run.
  std::uint32_t next_pp = 1;
  std::vector<std::pair<std::size_t, std::size_t>> fragmented;  // (LV, copy)
  // Counts held LPs over all copies. It has to equal the number of PPs dealt out below, since the
  // dealing loop ends when the runs do.
  std::uint32_t fragmented_pps = 0;
  for (std::size_t i = 0; i < p.lvs.size(); ++i)
    if (p.lvs[i].placement == Placement::Fragmented)
      for (std::size_t c = 0; c < m.lvs[i].copies; ++c) {
        fragmented.push_back({i, c});
        for (std::uint32_t lp = 1; lp <= m.lvs[i].lps; ++lp) fragmented_pps += held(m.lvs[i], lp);
      }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // (first PP, length)
  for (std::uint32_t pp = next_pp; pp < next_pp + fragmented_pps;) {
    // The last run is clipped to the end of the stretch, so the runs cover it exactly, without a
    // gap or overlap: with 17 PPs and a run starting at 17, the length is 1 whatever was drawn.
    const std::uint32_t len = std::min<std::uint32_t>(1 + static_cast<std::uint32_t>(r.below(3)), next_pp + fragmented_pps - pp);
    runs.push_back({pp, len});
    pp += len;
  }
  // A Fisher-Yates shuffle, from the back: entry i - 1 is swapped with one of the first i entries.
  // The PPs inside a run stay in ascending order.
  for (std::size_t i = runs.size(); i > 1; --i) std::swap(runs[i - 1], runs[r.below(i)]);
  // Holds the number of the last LP dealt to each copy. It runs ahead of the count once a lost LP
  // is passed: with LP 2 lost, two dealt LPs leave 3 here.
  std::vector<std::uint32_t> filled(fragmented.size(), 0);  // LPs dealt so far
  auto next_lp = [&](std::size_t f) -> std::uint32_t {   // the next held LP of a fragmented copy, 0 when full
    const VgLvRecord& lv = m.lvs[fragmented[f].first];
    for (std::uint32_t lp = filled[f] + 1; lp <= lv.lps; ++lp)
      if (held(lv, lp)) return lp;
    return 0;
  };
  std::size_t turn = 0;
  for (const auto& [first, len] : runs)
    for (std::uint32_t pp = first; pp < first + len; ++pp) {
      while (next_lp(turn % fragmented.size()) == 0) ++turn;
      const std::size_t f = turn % fragmented.size();
      const std::uint32_t lp = next_lp(f);
      m.lvs[fragmented[f].first].pps[fragmented[f].second][lp - 1] = pp;
      filled[f] = lp;
      // The turn passes on at the end of a run, so a run normally stays with one copy. If that
      // copy fills up midway, the loop above hands the rest to the next one: a copy short of 2 LPs
      // takes PPs 5 and 6 of run 5 to 7, and PP 7 goes elsewhere.
      if (pp + 1 == first + len) ++turn;
    }
  next_pp += fragmented_pps;
  for (std::size_t i = 0; i < p.lvs.size(); ++i) {
    if (p.lvs[i].placement == Placement::Fragmented) continue;
    VgLvRecord& lv = m.lvs[i];
    for (std::size_t c = 0; c < lv.copies; ++c)
      for (std::uint32_t lp = 1; lp <= lv.lps; ++lp)
        if (held(lv, lp)) lv.pps[c][lp - 1] = next_pp++;
  }
  m.pp_count = next_pp - 1 + p.spare_pps;
  if (m.pp_count > kMaxPps) throw std::invalid_argument("more than 1016 PPs: take a larger PP size");

  // Where the areas lie: status area, descriptor area, status area, descriptor
  // area from sector 128, then the first PP on a boundary of its size (1 MiB at most).
  const std::uint32_t pv_sectors =
      static_cast<std::uint32_t>((PvHeader::Entries + std::uint64_t{m.pp_count} * PpEntry::Bytes + kSector - 1) / kSector);
  // Unlike the group builder, this sizes the PV part for the PPs present. For 30 PPs it is (32 +
  // 30 * 32) bytes, rounded up to 2 sectors, so the area has 17 + 2 + 32 + 1 = 52.
  m.vgda_sectors = static_cast<std::uint32_t>(PvHeader::Sector) + pv_sectors + kNameSectors + 1;
  // The four areas follow one another without gaps. With 52-sector descriptor areas they start at
  // 128, 136, 188 and 196 and end at 248.
  m.vgsa_sector[0] = kVgsaFirstSector;
  m.vgda_sector[0] = m.vgsa_sector[0] + StatusArea::Sectors;
  m.vgsa_sector[1] = m.vgda_sector[0] + m.vgda_sectors;
  m.vgda_sector[1] = m.vgsa_sector[1] + StatusArea::Sectors;
  const std::uint32_t align = static_cast<std::uint32_t>(std::min(kMiB, m.pp_bytes) / kSector);
  // Rounds up to a multiple of `align`, which is in sectors. With 4 KiB PPs align is 8 and 248
  // stays as it is; with 1 MiB PPs align is 2048 and the first PP moves to sector 2048.
  m.first_pp_sector = (m.vgda_sector[1] + m.vgda_sectors + align - 1) / align * align;
  m.disk_bytes = std::uint64_t{m.first_pp_sector} * kSector + std::uint64_t{m.pp_count} * m.pp_bytes;

  // Stale first copies: the first, third ... LP of each list is marked in the
  // status area, the second, fourth ... in its PP entry's state.
  std::vector<std::vector<bool>> stale_in_map(m.lvs.size());
  std::vector<std::uint8_t> vgsa(StatusArea::Sectors * kSector, 0);
  for (std::size_t i = 0; i < m.lvs.size(); ++i) {
    stale_in_map[i].assign(m.lvs[i].lps, false);
    const auto& list = p.lvs[i].stale_first;
    for (std::size_t k = 0; k < list.size(); ++k) {
      const std::uint32_t pp = m.lvs[i].pps[0][list[k] - 1];
      // k counts from 0, so odd k means the second, fourth and so on. In the status area the
      // lowest bit of a byte stands for the lowest PP: PP 10 is bit 1 of byte 12 + 1.
      if (k % 2 == 1) stale_in_map[i][list[k] - 1] = true;
      else vgsa[StatusArea::StaleBits + (pp - 1) / 8] |= static_cast<std::uint8_t>(1u << ((pp - 1) % 8));
    }
  }
  // Braces fix the order of the two draws: the seconds come first. As function arguments their
  // order would be open, and the image could differ between compilers.
  const Timestamp now{kBaseTime + static_cast<std::uint32_t>(r.below(86400 * 300)), static_cast<std::uint32_t>(r.below(1000000))};
  put(vgsa, StatusArea::Seconds, now.seconds, 4);
  // Below 1000000 microseconds, the product stays under 10^9 and fits the 4-byte field.
  put(vgsa, StatusArea::Nanoseconds, now.fraction * 1000, 4);
  put(vgsa, StatusArea::EndStamp, now.seconds, 4);
  put(vgsa, StatusArea::EndStamp + 4, now.fraction * 1000, 4);

  // Descriptor-area copies as their states say; the reader takes the newer whole one.
  const std::vector<std::uint8_t> vg_id = seeded_bytes(16, r.next()), pv_id = seeded_bytes(16, r.next());
  // `order` ranks the copies by stamp, seconds in the high half and microseconds in the low. Zero
  // marks a torn copy, which can't be chosen.
  std::vector<std::uint8_t> copies[2];
  std::uint64_t order[2] = {0, 0};
  for (int c = 0; c < 2; ++c) {
    const VgdaCopyState state = c == 0 ? p.first_copy : p.second_copy;
    Timestamp head = now, trailer = now;
    std::size_t known = m.lvs.size();
    if (state == VgdaCopyState::Older) {
      // Both stamps move back together, so the copy is whole but an hour old, and it lacks the
      // last LV. With one LV in the group it names none.
      head.seconds = trailer.seconds = now.seconds - 3600;
      known = m.lvs.size() - 1;
    } else if (state == VgdaCopyState::Torn) {
      // The header is a minute newer than the trailer. By its header alone this copy would win, so
      // a reader that doesn't compare the two ends picks the wrong one.
      head.seconds = now.seconds + 60;  // the new map's header went out, its trailer did not
    }
    copies[c] = vgda_copy(m, p, vg_id, pv_id, known, head, trailer, stale_in_map);
    order[c] = state == VgdaCopyState::Torn ? 0 : (std::uint64_t{head.seconds} << 32 | head.fraction);
  }
  // 0 when both copies are torn, otherwise the number of the newer one; a tie goes to the first.
  m.copy_read = order[0] == 0 && order[1] == 0 ? 0 : order[1] > order[0] ? 2 : 1;
  // The last LV is still written to its PPs and listed in the manifest. The flag records that a
  // reader can't learn of it from the copy it chooses, which also happens when both copies are
  // old.
  if (m.copy_read != 0 && (m.copy_read == 1 ? p.first_copy : p.second_copy) == VgdaCopyState::Older)
    m.lvs.back().in_copy_read = false;

  std::vector<std::uint8_t> head(8 * kSector, 0);
  put(head, IplRecord::Magic, IplRecord::MagicValue, 4);
  const std::size_t lvm = LvmRecord::Sector * kSector;
  put_text(head, lvm + LvmRecord::Id, "_LVM", 4);
  std::copy(vg_id.begin(), vg_id.end(), head.begin() + static_cast<std::ptrdiff_t>(lvm + LvmRecord::VgId));
  // The length runs from the first status area up to the first PP, including the padding before
  // it: 248 - 128 = 120 sectors in the 30-PP example.
  put(head, lvm + LvmRecord::AreaLength, m.first_pp_sector - kVgsaFirstSector, 4);
  put(head, lvm + LvmRecord::VgdaLength, m.vgda_sectors, 4);
  put(head, lvm + LvmRecord::VgdaFirst, m.vgda_sector[0], 4);
  put(head, lvm + LvmRecord::VgdaSecond, m.vgda_sector[1], 4);
  put(head, lvm + LvmRecord::PvNumber, 1, 2);
  put(head, lvm + LvmRecord::PpLog2, p.pp_log2, 2);
  put(head, lvm + LvmRecord::VgsaLength, StatusArea::Sectors, 4);
  put(head, lvm + LvmRecord::VgsaFirst, m.vgsa_sector[0], 4);
  put(head, lvm + LvmRecord::VgsaSecond, m.vgsa_sector[1], 4);
  put(head, lvm + LvmRecord::Version, 1, 2);

  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
  try {
    // Setting the size up front makes the unwritten parts read as zero, which write_sparse depends
    // on, and gives the file its full length even when the last PPs are spare.
    if (ftruncate(fd, static_cast<off_t>(m.disk_bytes)) != 0)
      throw std::system_error(errno, std::generic_category(), "ftruncate " + path);
    jfs2fix::FdSink sink(fd, 0);
    sink.write_at(0, head.data(), head.size());
    // Both status areas get the same bytes; the two descriptor areas may differ, as their states
    // ask.
    for (int c = 0; c < 2; ++c) {
      sink.write_at(std::uint64_t{m.vgsa_sector[c]} * kSector, vgsa.data(), vgsa.size());
      sink.write_at(std::uint64_t{m.vgda_sector[c]} * kSector, copies[c].data(), copies[c].size());
    }
    // Each copy of each LP into its PP; a stale copy holds other bytes.
    for (std::size_t i = 0; i < m.lvs.size(); ++i) {
      const VgLvRecord& lv = m.lvs[i];
      for (std::size_t c = 0; c < lv.copies; ++c)
        for (std::uint32_t lp = 1; lp <= lv.lps; ++lp) {
          const std::uint32_t pp = lv.pps[c][lp - 1];
          if (pp == 0) continue;
          // Multiplying by the 64-bit pp_bytes keeps the offset from overflowing 32 bits on large
          // PPs.
          const std::uint64_t at = std::uint64_t{m.first_pp_sector} * kSector + (pp - 1) * m.pp_bytes;
          if (lv.stale[c][lp - 1]) {
            // The seed differs from the one for the LV's contents, so a reader that ignores the
            // stale mark gets wrong bytes instead of matching ones by chance.
            const auto old = seeded_bytes(m.pp_bytes, mix(p.seed * 31 + i * 1000 + lp));
            write_sparse(fd, at, old.data(), old.size());
          } else {
            write_sparse(fd, at, lv.bytes.data() + (lp - 1) * m.pp_bytes, m.pp_bytes);
          }
        }
    }
    if (close(fd) != 0) throw std::system_error(errno, std::generic_category(), "close " + path);
  } catch (...) {
    close(fd);
    throw;
  }
  return m;
}

// A group of raw LVs, each placed in its own way. With 3 PVs, spanlv puts LPs 1-2, 3-4 and 5-6 on
// PVs 0, 1 and 2. mixlv changes PV at each LP, starting from PV 1, with its second copy one PV
// further on.
VgGroupParams preset_vg_group(std::uint64_t seed, std::uint16_t pvs, std::uint16_t factor) {
  VgGroupParams p;
  p.seed = seed;
  p.pvs = pvs;
  p.factor = factor;
  auto lv = [](const char* name, std::uint32_t lps, std::uint16_t copies, std::uint16_t pv, std::uint32_t run) {
    VgGroupLvPlan s;
    s.name = name;
    s.lps = lps;
    s.copies = copies;
    s.pv = pv;
    s.run = run;
    return s;
  };
  VgGroupLvPlan mirror = lv("mirrorlv", 4, 2, 0, 0);
  mirror.stale_first = {1, 2};
  p.lvs = {lv("spanlv", 6, 1, 0, 2), mirror, lv("mixlv", 5, 2, 1, 1),
           lv("lastlv", 3, 1, static_cast<std::uint16_t>(pvs - 1), 0)};
  // One PV holds 1016 * factor PPs, so this LV needs more than a smaller factor allows: 1024 LPs
  // for factor 2, all on PV 0.
  if (factor > 1) p.lvs.push_back(lv("widelv", 1016u * (factor - 1u) + 8u, 1, 0, 0));
  // newlv must stay last and off the offline PV. That PV's older map leaves out the last LV, and
  // build_vg_group refuses a plan that puts it there.
  p.lvs.push_back(lv("newlv", 2, 1, 0, 0));
  p.offline_pv = pvs - 1;
  return p;
}

// Striped, mirrored and spanning LVs side by side, with 64 KiB PPs. stripefs has units of 16 KiB,
// so each PP holds 4 whole units; its LP count is 0 here and comes from the aggregate's size.
VgGroupParams preset_vg_striped(std::uint64_t seed, std::uint16_t pvs) {
  VgGroupParams p;
  p.seed = seed;
  p.pvs = pvs;
  p.pp_log2 = 16;
  VgGroupLvPlan raw;
  raw.name = "stripelv";
  raw.stripe_width = std::min<std::uint16_t>(3, pvs);
  // Four LPs in each column, so the count is a multiple of the width from the start: 12 LPs over 3
  // PVs.
  raw.lps = 4u * raw.stripe_width;
  VgGroupLvPlan fs;
  fs.name = "stripefs";
  fs.stripe_width = 2;
  fs.stripe_log2 = 14;
  fs.pv = 1;
  fs.aggregate = VolumeSpec{"stripefs", "/stripe", Content::Small, 0, 0, 4096, 0, false};
  VgGroupLvPlan mirror;
  mirror.name = "mirrorfs";
  mirror.copies = 2;
  mirror.stale_first = {2};
  mirror.aggregate = VolumeSpec{"mirrorfs", "/mirror", Content::Generated, 30, 4, 4096, 0, false};
  VgGroupLvPlan span;
  span.name = "spanfs";
  span.run = 8;
  span.aggregate = VolumeSpec{"spanfs", "/span", Content::Generated, 40, 5, 4096, 0, false};
  p.lvs = {raw, fs, mirror, span};
  return p;
}

namespace {

// The bytes PP-sized LP `lp` (1-based) of a striped LV holds: its column's
// stretch from (lp - 1) / width PPs on, each stripe unit's bytes from where
// the LV keeps them.
std::vector<std::uint8_t> striped_lp(const VgGroupLvRecord& lv, std::uint32_t lp, std::uint64_t pp_bytes) {
  const std::uint64_t stripe = std::uint64_t{1} << lv.stripe_log2, width = lv.stripe_width;
  // LPs go round the columns. With width 2 and 64 KiB PPs, LP 4 is in column 1 and starts 65536
  // bytes down it.
  const std::uint64_t column = (lp - 1) % width, from = (lp - 1) / width * pp_bytes;
  std::vector<std::uint8_t> out(pp_bytes);
  for (std::uint64_t q = from; q < from + pp_bytes;) {
    const std::uint64_t row = q / stripe, inside = q % stripe;
    // Turns a place in the column into one in the LV: each row holds one unit from every column.
    // For that LP 4 with 16 KiB units, q = 65536 is row 4, and o = (4 * 2 + 1) * 16384 = 147456.
    const std::uint64_t o = (row * width + column) * stripe + inside;
    // Stops at the end of the unit or of the PP, whichever is nearer. The second limit matters for
    // units larger than a PP, where an LP may also begin inside a unit.
    const std::uint64_t n = std::min(stripe - inside, from + pp_bytes - q);
    std::copy_n(lv.bytes.begin() + static_cast<std::ptrdiff_t>(o), n,
                out.begin() + static_cast<std::ptrdiff_t>(q - from));
    q += n;
  }
  return out;
}

}  // namespace

// Plans the whole group before it opens a file: contents and placement of the LVs, the layout of
// each PV, the shared status area, then the two versions of the descriptor area. PVs count from 0
// in the parameters and manifest, but from 1 on disk.
VgGroupManifest build_vg_group(const VgGroupParams& p, const std::vector<std::string>& paths) {
  constexpr std::uint32_t kMaxPvs = 32, kPvStride = 64, kStandardPps = 1016, kMaxFactor = 16;
  if (p.pp_log2 < 12 || p.pp_log2 > 30) throw std::invalid_argument("PP size must be 2^12 to 2^30 bytes");
  if (p.factor < 1 || p.factor > kMaxFactor) throw std::invalid_argument("a factor of 1 to 16");
  // The factor trades PVs for PPs: factor 2 gives 16 PVs with 128 sectors of map each, in place of
  // 32 with 64. One stride of 64 sectors is 32768 bytes, enough for the 32-byte header and 1016
  // entries of 32.
  const std::uint32_t max_pvs = p.vgda_pvs != 0 ? p.vgda_pvs : kMaxPvs / p.factor, stride = kPvStride * p.factor;
  if (p.pvs < 2 || p.pvs > max_pvs || max_pvs > kMaxPvs / p.factor || paths.size() != p.pvs)
    throw std::invalid_argument("2 to 32 / factor PVs, a path each, in room for as many");
  if (p.lvs.empty() || p.lvs.size() > kMaxLvs) throw std::invalid_argument("a volume group holds 1 to 256 LVs");
  Rng r(p.seed);
  VgGroupManifest m;
  m.pp_bytes = std::uint64_t{1} << p.pp_log2;
  m.factor = p.factor;
  m.offline_pv = p.offline_pv;
  const std::uint16_t n = p.pvs;
  // Ids of 8 bytes, as the system makes them, then 8 zero bytes.
  auto id = [&] {
    std::vector<std::uint8_t> v = seeded_bytes(8, r.next());
    v.resize(16, 0);
    return v;
  };
  m.vg_id = id();
  for (std::uint16_t k = 0; k < n; ++k) m.pv_ids.push_back(id());

  // Each LV's bytes and where each copy of each LP lies: PPs taken in turn on each PV.
  std::vector<std::uint32_t> used(n, 0);
  for (std::size_t i = 0; i < p.lvs.size(); ++i) {
    const VgGroupLvPlan& s = p.lvs[i];
    const std::uint16_t width = s.stripe_width;
    // An unstriped copy counts as one column. Requiring copies * width PVs keeps the copies of an
    // LP on different disks and the columns of a copy apart: two copies of width 2 need 4 PVs.
    if (s.copies < 1 || s.copies > 3 || s.copies * std::max<std::uint16_t>(width, 1) > n)
      throw std::invalid_argument(s.name + ": 1 to 3 copies, each column of each on a PV of its own");
    if (width == 1 || (width > 1 && (s.stripe_log2 < 12 || s.stripe_log2 > 30)))
      throw std::invalid_argument(s.name + ": stripes over 2 PVs or more, of 2^12 to 2^30 bytes");
    VgGroupLvRecord lv;
    lv.name = s.name;
    lv.index = static_cast<std::uint16_t>(i + 1);
    lv.lps = s.lps;
    lv.copies = s.copies;
    lv.stripe_width = width;
    lv.stripe_log2 = width > 1 ? s.stripe_log2 : 0;
    if (s.aggregate) {
      VolumeSpec volume = *s.aggregate;
      volume.lv_name = s.name;
      jfs2fix::MemoryImage image =
          make_volume(volume, mix(p.seed * 131 + i), kBaseTime - 86400 * 400, static_cast<std::uint32_t>(r.next()))
              .build_in_memory();
      // The planned LP count is a minimum for an aggregate; a larger image raises it.
      lv.lps = std::max<std::uint32_t>(lv.lps,
                                       static_cast<std::uint32_t>((image.bytes.size() + m.pp_bytes - 1) / m.pp_bytes));
      lv.label = volume.mount;
      lv.bytes = std::move(image.bytes);
      lv.build = std::move(image.result);
    }
    // Rounds up to whole rows of LPs, so that the columns are equally long: 10 LPs over 3 PVs
    // become 12.
    if (width > 1) lv.lps = (lv.lps + width - 1) / width * width;
    if (lv.lps == 0) throw std::invalid_argument(s.name + ": no LPs");
    const std::uint64_t lv_bytes = std::uint64_t{lv.lps} * m.pp_bytes;
    // striped_lp assumes that a column ends with a whole unit. One 4 KiB PP per column with units
    // of 16 KiB, for example, is refused here.
    if (width > 1 && (lv_bytes / width) % (std::uint64_t{1} << lv.stripe_log2) != 0)
      throw std::invalid_argument(s.name + ": a column that ends inside a stripe unit");
    if (lv.build) {
      // The aggregate's first 32 KiB are its own reserved area: the LV's control block goes in its first sector.
      if (std::any_of(lv.bytes.begin(), lv.bytes.begin() + kSector, [](std::uint8_t b) { return b != 0; }))
        throw std::logic_error(s.name + ": the aggregate's first sector is not free for the control block");
      const auto cb = jfs2_control_block(s.name, lv.label, lv_bytes, kBaseTime - 86400 * 400);
      std::copy(cb.begin(), cb.end(), lv.bytes.begin());
      // The padding comes after the control block, which was given the final LV size. The size
      // includes LPs added by the minimum or by rounding to the stripe width.
      lv.bytes.resize(lv_bytes, 0);
    } else {
      lv.bytes = seeded_bytes(lv_bytes, mix(p.seed * 977 + i));
    }
    lv.pv.assign(lv.copies, std::vector<std::uint16_t>(lv.lps, 0));
    lv.pp.assign(lv.copies, std::vector<std::uint32_t>(lv.lps, 0));
    lv.stale.assign(lv.copies, std::vector<bool>(lv.lps, false));
    for (std::size_t c = 0; c < lv.copies; ++c)
      for (std::uint32_t lp = 1; lp <= lv.lps; ++lp) {
        // How many PVs past s.pv this LP lies. Striped: its column, with each further copy `width`
        // PVs on. Unstriped: the copy number, plus one for every `run` LPs; a run of 0 keeps a
        // copy on one PV.
        const std::uint32_t step = width > 1 ? (lp - 1) % width + static_cast<std::uint32_t>(c) * width
                                             : static_cast<std::uint32_t>(c) + (s.run == 0 ? 0 : (lp - 1) / s.run);
        const auto pv = static_cast<std::uint16_t>((s.pv + step) % n);
        // The offline PV's older map doesn't name the last LV, so data of that LV there would
        // contradict it. An offline_pv that matches no PV switches the test off.
        if (i + 1 == p.lvs.size() && static_cast<int>(pv) == p.offline_pv)
          throw std::invalid_argument(s.name + ": the last LV cannot lie on the PV that was offline");
        lv.pv[c][lp - 1] = pv;
        // The increment comes first, so PPs count from 1 on each PV.
        lv.pp[c][lp - 1] = ++used[pv];
      }
    for (std::uint32_t lp : s.stale_first) {
      if (lp == 0 || lp > lv.lps || lv.copies < 2) throw std::invalid_argument(lv.name + ": a stale LP without a second copy");
      lv.stale[0][lp - 1] = true;
    }
    m.lvs.push_back(std::move(lv));
  }

  // Every PV: status area, descriptor area (and a second pair where quorum puts
  // two copies), then its PPs.
  m.vgda_sectors = static_cast<std::uint32_t>(PvHeader::Sector) + max_pvs * stride + kNameSectors + 1;
  for (std::uint16_t k = 0; k < n; ++k) {
    m.pp_count.push_back(used[k] + p.spare_pps);
    if (m.pp_count.back() > kStandardPps * p.factor)
      throw std::invalid_argument("more than 1016 * factor PPs on a PV: take a larger PP size or factor");
    // With two PVs the first one holds two copies and the second one, three in all, so the loss of
    // the second disk still leaves a majority. From three PVs on, one copy each is enough.
    m.vgda_copies.push_back(n == 2 && k == 0 ? 2 : 1);
    const std::uint32_t end = kVgsaFirstSector + m.vgda_copies.back() * (StatusArea::Sectors + m.vgda_sectors);
    const std::uint32_t align = static_cast<std::uint32_t>(std::min(kMiB, m.pp_bytes) / kSector);
    // PVs can differ here. With 2098-sector areas and 64 KiB PPs, one copy ends at sector 2234 and
    // the PPs start at 2304; two copies end at 4340 and the PPs start at 4352.
    m.first_pp_sector.push_back((end + align - 1) / align * align);
  }

  // Stale first copies: alternately in the status area (every disk's copy
  // marks every PV's PPs, 127 * factor bytes a PV) and in the PP entry's state.
  std::vector<std::uint8_t> vgsa(StatusArea::Sectors * kSector, 0);
  std::vector<std::vector<bool>> stale_in_map(m.lvs.size());
  for (std::size_t i = 0; i < m.lvs.size(); ++i) {
    stale_in_map[i].assign(m.lvs[i].lps, false);
    const auto& list = p.lvs[i].stale_first;
    for (std::size_t s = 0; s < list.size(); ++s) {
      // For a mark in the status area, the PV's share comes first, then the PP's bit: on PV 1 with
      // factor 1, PP 10 is byte 12 + 127 + 1 = 140, bit 1.
      const std::uint32_t pp = m.lvs[i].pp[0][list[s] - 1];
      if (s % 2 == 1) stale_in_map[i][list[s] - 1] = true;
      else
        vgsa[StatusArea::StaleBits + m.lvs[i].pv[0][list[s] - 1] * StatusArea::BytesPerPv * p.factor + (pp - 1) / 8] |=
            static_cast<std::uint8_t>(1u << ((pp - 1) % 8));
    }
  }
  const Timestamp now{kBaseTime + static_cast<std::uint32_t>(r.below(86400 * 300)), static_cast<std::uint32_t>(r.below(1000000))};
  put(vgsa, StatusArea::Seconds, now.seconds, 4);
  put(vgsa, StatusArea::Nanoseconds, now.fraction * 1000, 4);
  put(vgsa, StatusArea::EndStamp, now.seconds, 4);
  put(vgsa, StatusArea::EndStamp + 4, now.fraction * 1000, 4);

  // A descriptor-area copy as it stood when the group knew its first `known` LVs.
  auto vgda = [&](std::size_t known, Timestamp t) {
    std::vector<std::uint8_t> v(std::uint64_t{m.vgda_sectors} * kSector, 0);
    put(v, VgdaHeader::Seconds, t.seconds, 4);
    put(v, VgdaHeader::Microseconds, t.fraction, 4);
    std::copy(m.vg_id.begin(), m.vg_id.end(), v.begin() + VgdaHeader::VgId);
    put(v, VgdaHeader::LvCount, known, 2);
    put(v, VgdaHeader::MaxLvs, p.format == VgFormat::Big ? 2 * kMaxLvs : kMaxLvs, 2);
    put(v, VgdaHeader::PpLog2, p.pp_log2, 2);
    put(v, VgdaHeader::PvCount, n, 2);
    // The sum of the VgdaCount fields in the PV headers: 2 + 1 for two PVs, otherwise one a PV.
    put(v, VgdaHeader::TotalVgdas, n == 2 ? 3 : n, 2);
    put(v, VgdaHeader::VgdaSectors, m.vgda_sectors, 2);
    put(v, VgdaHeader::Factor, p.factor, 2);
    put_lv_entries(v, m.vgda_sectors, m.lvs, known);
    for (std::size_t i = 0; i < known; ++i) {
      const std::size_t at = kSector + i * LvEntry::Bytes;
      // A plan may make the map state another width or unit than the one the data was laid out
      // with. That changes these two fields alone; the PP entries and the contents follow the real
      // geometry.
      const std::uint16_t width = p.lvs[i].map_width != 0 ? p.lvs[i].map_width : m.lvs[i].stripe_width;
      const unsigned log2 = p.lvs[i].map_stripe_log2 != 0 ? p.lvs[i].map_stripe_log2 : m.lvs[i].stripe_log2;
      put(v, at + LvEntry::StripeLog2, width != 0 ? log2 : 0, 2);
      put(v, at + LvEntry::StripeWidth, width, 2);
    }
    for (std::uint16_t k = 0; k < n; ++k) {
      // Each PV has its own stretch of the map: with factor 1, the headers of PVs 0 and 1 are at
      // sectors 17 and 81.
      const std::size_t pv = (PvHeader::Sector + std::size_t{k} * stride) * kSector;
      std::copy(m.pv_ids[k].begin(), m.pv_ids[k].end(), v.begin() + static_cast<std::ptrdiff_t>(pv + PvHeader::PvId));
      put(v, pv + PvHeader::PpCount, m.pp_count[k], 2);
      put(v, pv + PvHeader::State, 1, 1);
      put(v, pv + PvHeader::FirstPpSector, m.first_pp_sector[k], 4);
      put(v, pv + PvHeader::VgdaCount, m.vgda_copies[k], 2);
      put(v, pv + PvHeader::PvNumber, k + 1, 2);
    }
    for (std::size_t i = 0; i < known; ++i) {
      const VgGroupLvRecord& lv = m.lvs[i];
      for (std::size_t c = 0; c < lv.copies; ++c)
        for (std::uint32_t lp = 1; lp <= lv.lps; ++lp) {
          // No LP is lost in this builder, so each one has a PP of at least 1 and no test for 0 is
          // needed. The entry goes into the stretch of the PV that holds this copy.
          const std::size_t e = (PvHeader::Sector + std::size_t{lv.pv[c][lp - 1]} * stride) * kSector +
                                PvHeader::Entries + (lv.pp[c][lp - 1] - 1) * std::size_t{PpEntry::Bytes};
          put(v, e + PpEntry::Lv, lv.index, 2);
          put(v, e + PpEntry::Lp, lp, 4);
          put(v, e + PpEntry::Copy, copy_byte(lv.copies, c), 1);
          put(v, e + PpEntry::State, PpEntry::Allocated | (c == 0 && stale_in_map[i][lp - 1] ? PpEntry::Stale : 0), 1);
          std::size_t alt = 0;
          for (std::size_t o = 0; o < lv.copies; ++o) {
            if (o == c) continue;
            // The alternate's PV number is stored from 1, matching PvNumber in the PV headers.
            put(v, e + (alt == 0 ? PpEntry::FirstAltPv : PpEntry::SecondAltPv), lv.pv[o][lp - 1] + 1, 1);
            put(v, e + (alt == 0 ? PpEntry::FirstAltPp : PpEntry::SecondAltPp), lv.pp[o][lp - 1], 2);
            ++alt;
          }
        }
    }
    const std::size_t last = v.size() - kSector;
    put(v, last + VgdaHeader::Seconds, t.seconds, 4);
    put(v, last + VgdaHeader::Microseconds, t.fraction, 4);
    return v;
  };
  const std::vector<std::uint8_t> current = vgda(m.lvs.size(), now);
  // The map as it was an hour before, without the last LV. It goes to the offline PV alone, so a
  // reader has to compare stamps across disks to find the current one.
  const std::vector<std::uint8_t> older = vgda(m.lvs.size() - 1, {now.seconds - 3600, now.fraction});

  for (std::uint16_t k = 0; k < n; ++k) {
    std::vector<std::uint8_t> head(8 * kSector, 0);
    put(head, IplRecord::Magic, IplRecord::MagicValue, 4);
    std::copy(m.pv_ids[k].begin(), m.pv_ids[k].end(), head.begin() + IplRecord::PvId);
    const std::size_t lvm = LvmRecord::Sector * kSector;
    put_text(head, lvm + LvmRecord::Id, "_LVM", 4);
    std::copy(m.vg_id.begin(), m.vg_id.end(), head.begin() + static_cast<std::ptrdiff_t>(lvm + LvmRecord::VgId));
    put(head, lvm + LvmRecord::AreaLength, m.first_pp_sector[k] - kVgsaFirstSector, 4);
    put(head, lvm + LvmRecord::VgdaLength, m.vgda_sectors, 4);
    put(head, lvm + LvmRecord::PvNumber, k + 1, 2);
    put(head, lvm + LvmRecord::PpLog2, p.pp_log2, 2);
    put(head, lvm + LvmRecord::VgsaLength, StatusArea::Sectors, 4);
    // Which version the scalable format's own record carries no public description says: 2 stands for any other.
    put(head, lvm + LvmRecord::Version, p.format == VgFormat::Scalable ? 2 : 1, 2);
    // Start sectors of this PV's areas, kept for the writes below so that the record and the data
    // can't disagree. A second pair follows directly on the first.
    std::vector<std::uint32_t> vgsa_at, vgda_at;
    for (std::uint32_t c = 0; c < m.vgda_copies[k]; ++c) {
      vgsa_at.push_back(kVgsaFirstSector + c * (StatusArea::Sectors + m.vgda_sectors));
      vgda_at.push_back(vgsa_at.back() + StatusArea::Sectors);
      put(head, lvm + (c == 0 ? LvmRecord::VgsaFirst : LvmRecord::VgsaSecond), vgsa_at.back(), 4);
      put(head, lvm + (c == 0 ? LvmRecord::VgdaFirst : LvmRecord::VgdaSecond), vgda_at.back(), 4);
    }
    const int fd = open(paths[k].c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + paths[k]);
    try {
      const std::uint64_t first_pp = std::uint64_t{m.first_pp_sector[k]} * kSector;
      if (ftruncate(fd, static_cast<off_t>(first_pp + m.pp_count[k] * m.pp_bytes)) != 0)
        throw std::system_error(errno, std::generic_category(), "ftruncate " + paths[k]);
      jfs2fix::FdSink sink(fd, 0);
      sink.write_at(0, head.data(), head.size());
      // Just the descriptor area is out of date on the offline PV. Its status area is the same
      // current one that the other disks get.
      const std::vector<std::uint8_t>& map = static_cast<int>(k) == p.offline_pv ? older : current;
      for (std::size_t c = 0; c < vgsa_at.size(); ++c) {
        sink.write_at(std::uint64_t{vgsa_at[c]} * kSector, vgsa.data(), vgsa.size());
        // The area is mostly zeros, as it has room for PVs that may not exist, so it is written
        // sparsely.
        write_sparse(fd, std::uint64_t{vgda_at[c]} * kSector, map.data(), map.size());
      }
      for (std::size_t i = 0; i < m.lvs.size(); ++i) {
        const VgGroupLvRecord& lv = m.lvs[i];
        for (std::size_t c = 0; c < lv.copies; ++c)
          for (std::uint32_t lp = 1; lp <= lv.lps; ++lp) {
            // Every disk goes through all the LVs and picks out the LP copies that lie on it.
            if (lv.pv[c][lp - 1] != k) continue;
            const std::uint64_t at = first_pp + (lv.pp[c][lp - 1] - 1) * m.pp_bytes;
            // Staleness is tested before striping: a stale PP holds seeded bytes whatever the LV's
            // layout, so there is nothing to gather from the columns.
            if (lv.stale[c][lp - 1]) {
              const auto old = seeded_bytes(m.pp_bytes, mix(p.seed * 31 + i * 1000 + lp));
              write_sparse(fd, at, old.data(), old.size());
            } else if (lv.stripe_width > 1) {
              const auto bytes = striped_lp(lv, lp, m.pp_bytes);
              write_sparse(fd, at, bytes.data(), bytes.size());
            } else {
              write_sparse(fd, at, lv.bytes.data() + (lp - 1) * m.pp_bytes, m.pp_bytes);
            }
          }
      }
      if (close(fd) != 0) throw std::system_error(errno, std::generic_category(), "close " + paths[k]);
    } catch (...) {
      close(fd);
      throw;
    }
  }
  return m;
}

// Writes tab-separated rows whose first field gives their kind, after '#' lines that name the
// columns. LPs and copies count from 1, an empty label is written as "-", and a lost LP has no pp
// row.
void VgManifest::write_tsv(std::ostream& out, bool inodes) const {
  out << "# vg\tdisk bytes\tPP bytes\tfirst PP sector\tPP count\tVGDA sectors\tVGDA 1\tVGDA 2\tVGSA 1\tVGSA 2\tcopy read\n"
      << "# lv\tindex\tname\tLPs\tcopies\tlabel\tnamed by the copy read\n"
      << "# pp\tlv index\tLP\tcopy\tPP\tstale\n";
  if (inodes) out << "# inode\tlv index\tinode\tkind\tsize\tctime\tmtime\tparent inode\tpath\n";
  out << "vg\t" << disk_bytes << '\t' << pp_bytes << '\t' << first_pp_sector << '\t' << pp_count << '\t'
      << vgda_sectors << '\t' << vgda_sector[0] << '\t' << vgda_sector[1] << '\t' << vgsa_sector[0] << '\t'
      << vgsa_sector[1] << '\t' << copy_read << '\n';
  for (const VgLvRecord& lv : lvs)
    out << "lv\t" << lv.index << '\t' << lv.name << '\t' << lv.lps << '\t' << lv.copies << '\t'
        << (lv.label.empty() ? "-" : lv.label) << '\t' << (lv.in_copy_read ? 1 : 0) << '\n';
  for (const VgLvRecord& lv : lvs)
    for (std::size_t c = 0; c < lv.copies; ++c)
      for (std::uint32_t lp = 1; lp <= lv.lps; ++lp)
        if (lv.pps[c][lp - 1] != 0)
          out << "pp\t" << lv.index << '\t' << lp << '\t' << c + 1 << '\t' << lv.pps[c][lp - 1] << '\t'
              << (lv.stale[c][lp - 1] ? 1 : 0) << '\n';
  if (!inodes) return;
  for (const VgLvRecord& lv : lvs) {
    // LVs without an aggregate have no build result and so no inodes to list.
    if (!lv.build) continue;
    std::ostringstream tsv;
    lv.build->manifest.write_tsv(tsv);
    std::istringstream lines(tsv.str());
    // The aggregate's own listing goes through a string so that each line can be prefixed with the
    // LV index, since inode numbers of different LVs may coincide. The columns after it are
    // whatever that listing writes, so the '# inode' line has to follow its order.
    for (std::string line; std::getline(lines, line);) out << "inode\t" << lv.index << '\t' << line << '\n';
  }
}

}  // namespace aixfix
