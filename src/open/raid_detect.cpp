#include "open/raid_detect.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

#include "core/byte_order.h"
#include "discovery/aix_lvm.h"
#include "discovery/signatures.h"
#include "discovery/volume_layouts.h"
#include "jfs2/inode.h"
#include "jfs2/layout.h"
#include "jfs2/superblock.h"
#include "storage/raid6_syndrome.h"

namespace tamsor {

namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kMiB = 1 << 20;
constexpr int kWindows = 4;                       // spread over the members
constexpr uint64_t kFirstWindow = 2 * kMiB;       // bytes per window at first
constexpr uint64_t kLargestWindow = 16 * kMiB;    // the sample stops growing here
constexpr size_t kMostAnchors = 4096;             // enough to decide, few enough to test every layout
constexpr uint32_t kFewestAnchors = 8;            // below this the sample says too little
constexpr size_t kShownCandidates = 5;
constexpr uint64_t kSecondSuperblockOffset = 61440;  // a JFS superblock's copy, from the volume's start
constexpr uint64_t kExtSuperblockOffset = 1024;      // the primary ext superblock, likewise
constexpr uint32_t kLinuxInodeSlot = 512;            // a Linux JFS inode's bytes
// The delays of rotating parity with a delay that are tried: powers of two,
// as controllers offer them (a delay of 1 is rotating parity itself).
constexpr int kDelays[] = {2, 4, 8, 16, 32, 64};

// Where a sample window lies on every member, and its bytes per member.
struct Window {
  uint64_t offset = 0;
  std::vector<std::vector<uint8_t>> bytes;
  // With one member absent: the XOR of the given ones, which under single
  // parity is the absent one's bytes. It tells what the disk holds (where
  // its volumes and PPs begin), never where a member lies.
  std::vector<uint8_t> absentXor;
};

// A sector found on member `member` at `offset` that names its own place on
// the array: `claims` (one or two places; a superblock may be either copy),
// counted from its volume's start when `relative`, else from the array's.
// `mayCopy`: it may be a parity cell's copy of an absent member's block.
struct Anchor {
  int member = 0;
  uint64_t offset = 0;
  std::array<uint64_t, 2> claims{};
  int claimCount = 1;
  bool relative = true;
  bool mayCopy = false;
};

// Where the places a volume's sectors claim count from: one volume start
// (`step` 0), or the PPs of an AIX physical volume (first + k * step, k <
// count), each of which may hold any LP of any LV: a sector there lies as far
// into its PP as its claim is into its LP.
struct Frame {
  uint64_t first = 0, step = 0, count = 1;
  bool operator<(const Frame& o) const { return std::tie(first, step, count) < std::tie(o.first, o.step, o.count); }
};

bool FrameHolds(const Frame& f, uint64_t claim, uint64_t x) {
  if (f.step == 0) return x >= f.first && x - f.first == claim;
  return x >= f.first && (x - f.first) / f.step < f.count && (x - f.first) % f.step == claim % f.step;
}

// What the sample says before any layout is tried.
struct Evidence {
  std::vector<Anchor> anchors;
  std::set<Frame> frames{Frame{}};        // from partition tables and AIX PV descriptors found
  std::set<uint64_t> starts;              // members' data starts that put a partition table at the array's start
  uint64_t informative = 0, zeroXor = 0;  // non-empty sectors, and those whose XOR over the members is zero
};

// The progress: in each round of the sample, a step for every member's read
// of every window and for every layout scored. The rounds a sample may take
// share the range; a round that ends the work leaves the rest unused.
class Steps {
 public:
  Steps(ProgressSink* sink, int rounds, size_t members) : sink_(sink), perRound_(kWindows * members + kMostLayouts) {
    if (sink_) sink_->SetRange(static_cast<uint32_t>(rounds * perRound_));
  }
  void StartRound(int round) {
    done_ = static_cast<uint32_t>(round * perRound_);
    if (sink_) sink_->SetPosition(done_);
  }
  void Step() {
    if (sink_) sink_->SetPosition(++done_);
  }

  // Striping, fixed parity, rotating parity, P and Q, and each delay of rotating parity.
  static constexpr size_t kMostLayouts = 2 + (2 + std::size(kDelays)) * kRaidRotations;

 private:
  ProgressSink* sink_;
  size_t perRound_;
  uint32_t done_ = 0;
};

// Stops between member reads when cancelled: the caller then finds the sample
// cut short. A window that begins where one of the `previous` sample did
// takes that one's bytes and reads only what lies past them.
std::vector<Window> ReadSample(const std::vector<DeviceAccess>& members, uint64_t window, uint64_t longest,
                               const CancelToken& cancel, Steps& steps, const std::vector<Window>& previous) {
  std::vector<Window> windows;
  const uint64_t spacing = longest / kWindows;
  for (int i = 0; i < kWindows; ++i) {
    uint64_t at = (spacing * static_cast<uint64_t>(i)) / kMiB * kMiB;
    if (!windows.empty()) at = std::max(at, windows.back().offset + window);
    if (at >= longest) break;
    const uint64_t length = std::min(window, longest - at);
    Window w;
    w.offset = at;
    const auto before =
        std::find_if(previous.begin(), previous.end(), [&](const Window& p) { return p.offset == at; });
    for (size_t k = 0; k < members.size(); ++k) {
      const DeviceAccess& m = members[k];
      if (cancel.Cancelled()) return windows;
      // A member shorter than the window reads as zeros past its end.
      std::vector<uint8_t> bytes(length, 0);
      uint64_t kept = 0;
      if (before != previous.end() && k < before->bytes.size()) {
        kept = std::min<uint64_t>(length, before->bytes[k].size());
        std::copy_n(before->bytes[k].begin(), kept, bytes.begin());
      }
      for (uint64_t done = kept; done < length;) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(length - done, 4 * kMiB));
        const uint32_t got = ReadDevice(m, bytes.data() + done, n, at + done);
        if (got == 0) break;
        done += got;
      }
      w.bytes.push_back(std::move(bytes));
      steps.Step();
    }
    windows.push_back(std::move(w));
  }
  return windows;
}

bool IsPartitionTable(Bytes s, std::set<uint64_t>& starts) {
  if (s[510] != 0x55 || s[511] != 0xAA) return false;
  bool any = false;
  for (size_t e = 446; e < 510; e += 16) {
    const uint8_t status = s[e], type = s[e + 4];
    const uint64_t first = le32(s, e + 8), count = le32(s, e + 12);
    if (type == 0 && first == 0 && count == 0) continue;
    if ((status != 0 && status != 0x80) || type == 0 || first == 0 || count == 0) return false;
    starts.insert(first * kSector);
    any = true;
  }
  return any;
}

// With a member absent, a sector that no other given member accounts for
// (theirs at the same offset all zero, or one of them the same bytes) may be
// a parity cell holding a copy of the lost member's block, its row's other
// data blocks empty: it would place its holder in the lost member's column.
// Such a sector speaks for either: its own place, or a P cell in the row of
// an absent column's cell that holds its place.
bool MayCopyALostBlock(const Window& w, size_t member, uint64_t o) {
  const uint8_t* mine = w.bytes[member].data() + o;
  bool other_data = false;
  for (size_t j = 0; j < w.bytes.size(); ++j) {
    if (j == member) continue;
    const uint8_t* theirs = w.bytes[j].data() + o;
    if (std::equal(mine, mine + kSector, theirs)) return true;
    other_data = other_data || std::any_of(theirs, theirs + kSector, [](uint8_t b) { return b != 0; });
  }
  return !other_data;
}

// Every sector of the sample: visit(member, offset on the members, sector,
// whether it may copy an absent member's block), the absent member's XOR
// last as member `members`.
template <typename Visit>
void EachSector(const std::vector<Window>& windows, size_t members, bool all_present, const Visit& visit) {
  for (const Window& w : windows) {
    for (size_t m = 0; m < members; ++m)
      for (uint64_t o = 0; o + kSector <= w.bytes[m].size(); o += kSector)
        visit(static_cast<int>(m), w.offset + o, Bytes(w.bytes[m].data() + o, kSector),
              !all_present && MayCopyALostBlock(w, m, o));
    for (uint64_t o = 0; o + kSector <= w.absentXor.size(); o += kSector)
      visit(static_cast<int>(members), w.offset + o, Bytes(w.absentXor.data() + o, kSector), false);
  }
}

// The descriptor-area copies an LVM record names hold sectors that state
// their place: each copy's header and its last sector (the same time in both)
// and the PV descriptor 17 sectors in, whose first PP and the record's PP size
// give the PPs that every LV's sectors lie in. A header counts only with a
// last sector of its time in the sample, and the other way round: a lone time
// is no proof. A PV descriptor names the PV of an IPL record found, or (that
// record's member absent) its number, PP count and first PP are in range.
void GatherAixDescriptors(const std::vector<Window>& windows, size_t members, bool all_present, const AixLvmRecord& lvm,
                          const std::vector<AixId>& pv_ids, Evidence& e) {
  constexpr uint16_t kMostPvs = 32, kMostPps = 1016 * 16;
  constexpr uint64_t kPpsWithin = 65536;  // sectors past the descriptor areas where the first PP lies
  uint64_t end = 0;
  for (const uint64_t v : lvm.vgdaSector) end = std::max(end, v == 0 ? 0 : v + lvm.vgdaLength);
  const auto claims = [&](uint64_t into) {
    return std::array<uint64_t, 2>{(lvm.vgdaSector[0] + into) * kSector, (lvm.vgdaSector[1] + into) * kSector};
  };
  const auto each_sector = [&](const auto& visit) { EachSector(windows, members, all_present, visit); };
  const int absent = static_cast<int>(members);
  std::vector<std::pair<Anchor, std::pair<uint64_t, uint64_t>>> headers;
  std::set<std::pair<uint64_t, uint64_t>> header_times, trailer_times;
  each_sector([&](int m, uint64_t at, Bytes s, bool copy) {
    std::pair<uint64_t, uint64_t> time;
    if (ReadAixVgdaHeader(s, time.first, time.second)) {
      if (m == absent) return;
      headers.push_back({{m, at, claims(0), 2, false, copy}, time});
      header_times.insert(time);
      return;
    }
    const AixPvDescriptorHead pv = ReadAixPvDescriptorHead(s);
    const bool named = std::find(pv_ids.begin(), pv_ids.end(), pv.pvId) != pv_ids.end();
    if (pv.ppCount == 0 || pv.ppCount > kMostPps || pv.pvNumber == 0 || pv.pvNumber > kMostPvs ||
        pv.firstPpSector < end || pv.firstPpSector >= end + kPpsWithin || (!pv_ids.empty() && !named))
      return;
    if (m != absent) e.anchors.push_back({m, at, claims(kAixPvDescriptorSector), 2, false, copy});
    e.frames.insert({pv.firstPpSector * kSector, uint64_t{1} << lvm.ppLog2, pv.ppCount});
  });
  if (header_times.empty()) return;
  each_sector([&](int m, uint64_t at, Bytes s, bool copy) {
    std::pair<uint64_t, uint64_t> time;
    ReadAixVgdaTrailer(s, time.first, time.second);
    uint64_t seconds = 0, microseconds = 0;
    if (m == absent || !header_times.count(time) || ReadAixVgdaHeader(s, seconds, microseconds)) return;
    e.anchors.push_back({m, at, claims(lvm.vgdaLength - 1), 2, false, copy});
    trailer_times.insert(time);
  });
  for (const auto& [anchor, time] : headers)
    if (trailer_times.count(time)) e.anchors.push_back(anchor);
}

// A directory or extent-tree page of a JFS aggregate names its own extent in
// its header. Its place in the aggregate, when the header's fields hold
// together as only such a page's do: one page of 4 KiB, within the
// aggregate, a page's kind, and counts that fit its slots or places.
std::optional<uint64_t> TreePagePlace(Bytes s, ByteOrder order, uint32_t block, uint64_t aggregate_bytes) {
  constexpr uint64_t kPage = 4096;
  if (block == 0) return std::nullopt;
  const PageFlag flag = ReadPageFlag(s, order);
  if (flag != PageFlag::Leaf && flag != PageFlag::Internal) return std::nullopt;
  const ExtentDescriptor own = ReadExtentDescriptor(s, kDirectory.OwnExtent, order);
  const uint64_t place = own.Address * block;
  if (own.Address == 0 || own.Length * block != kPage || place + kPage > aggregate_bytes) return std::nullopt;
  const auto field = [&](FieldPlace f) { return ReadField(s, f, order); };
  const uint64_t slots = kPage / kDirectory.Slot, places = kPage / kExtentEntry.Bytes;
  const bool directory = field(kDirectory.MaxSlots) == slots && field(kDirectory.Count) < slots &&
                         field(kDirectory.FreeCount) < slots && field(kDirectory.IndexSlot) > 0 &&
                         field(kDirectory.IndexSlot) < slots;
  const bool extents = field(kExtentTree.MaxEntries) == places &&
                       field(kExtentTree.NextIndex) >= kExtentTree.FirstEntry && field(kExtentTree.NextIndex) <= places;
  if (!directory && !extents) return std::nullopt;
  return place;
}

Evidence Gather(const std::vector<Window>& windows, size_t members, bool all_present) {
  Evidence e;
  // The superblock first: it gives the block size the inodes count in, and
  // the byte order (an AIX aggregate, or one the Linux kernel wrote).
  uint32_t block = 0, slot = 0;
  uint64_t aggregate_bytes = 0;
  ByteOrder order = kAixByteOrder;
  std::vector<AixLvmRecord> lvm_records;
  std::vector<AixId> pv_ids;
  EachSector(windows, members, all_present, [&](int m, uint64_t at, Bytes s, bool copy) {
    const auto add = [&](std::array<uint64_t, 2> claims, int count, bool relative) {
      if (m < static_cast<int>(members)) e.anchors.push_back({m, at, claims, count, relative, copy});
    };
    std::set<uint64_t> starts;
    AixId pv_id;
    AixLvmRecord lvm;
    if (IsPartitionTable(s, starts)) {
      for (const uint64_t start : starts) e.frames.insert({start});
      e.starts.insert(at);
      add({0, 0}, 1, false);
    } else if (ReadAixIplRecord(s, pv_id)) {
      add({0, 0}, 1, false);
      if (std::any_of(pv_id.begin(), pv_id.end(), [](uint8_t b) { return b != 0; })) pv_ids.push_back(pv_id);
    } else if (ReadAixLvmRecord(s, lvm)) {
      add({kAixLvmRecordSector * kSector, 0}, 1, false);
      lvm_records.push_back(lvm);
    } else if (SignatureHolds(Probe::Lvcb, s)) {
      add({0, 0}, 1, true);
    } else if (HasJfs2Magic(s) && IsValidJfs2Superblock(s)) {
      const Jfs2Superblock sb = ReadJfs2Superblock(s, kAixByteOrder);
      block = sb.BlockSize;
      slot = sb.PhysicalBlockSize;
      aggregate_bytes = sb.AggregateSize * sb.PhysicalBlockSize;
      order = kAixByteOrder;
      add({kJfs2SuperblockOffset, kSecondSuperblockOffset}, 2, true);
    } else if (HasLinuxJfsMagic(s) && IsValidLinuxJfsSuperblock(s)) {
      const LinuxSuperblockLayout& l = kLinuxSuperblock;
      if (block == 0) {
        block = static_cast<uint32_t>(ReadField(s, l.BlockSize, kLinuxByteOrder));
        slot = kLinuxInodeSlot;
        aggregate_bytes =
            ReadField(s, l.AggregateSize, kLinuxByteOrder) * ReadField(s, l.PhysicalBlockSize, kLinuxByteOrder);
        order = kLinuxByteOrder;
      }
      add({kJfs2SuperblockOffset, kSecondSuperblockOffset}, 2, true);
    } else if (ReadField(s, kExtSuperblock.Magic, kExtSuperblock.Order) == kExtMagic) {
      // An ext superblock or one of its copies at the start of its group.
      const ExtSuperblock x = ReadExtSuperblock(s);
      const uint64_t bytes = uint64_t{1024} << std::min<uint32_t>(x.LogBlockSize, 16);
      if (x.LogBlockSize <= 6 && x.BlocksPerGroup >= 256 && x.BlocksPerGroup % 8 == 0 && x.BlockGroup > 0 &&
          x.FirstDataBlock <= 1)
        add({(x.FirstDataBlock + uint64_t{x.BlockGroup} * x.BlocksPerGroup) * bytes, 0}, 1, true);
      else if (x.LogBlockSize <= 6 && x.BlockGroup == 0)
        add({kExtSuperblockOffset, 0}, 1, true);
    }
  });
  // Copies of one record (a parity cell's) name the same areas.
  std::sort(lvm_records.begin(), lvm_records.end(), [](const AixLvmRecord& a, const AixLvmRecord& b) {
    return std::tie(a.vgdaSector, a.vgdaLength, a.ppLog2) < std::tie(b.vgdaSector, b.vgdaLength, b.ppLog2);
  });
  for (size_t i = 0; i < lvm_records.size(); ++i) {
    const AixLvmRecord& r = lvm_records[i];
    if (i > 0 && std::tie(r.vgdaSector, r.vgdaLength, r.ppLog2) ==
                     std::tie(lvm_records[i - 1].vgdaSector, lvm_records[i - 1].vgdaLength, lvm_records[i - 1].ppLog2))
      continue;
    GatherAixDescriptors(windows, members, all_present, r, pv_ids, e);
  }
  // With every column present, single parity's rows XOR to zero.
  if (all_present)
    for (const Window& w : windows)
      for (uint64_t o = 0; o + kSector <= w.bytes[0].size(); o += kSector) {
        bool nonzero = false, xor_zero = true;
        for (size_t k = 0; k < kSector; k += 8) {
          uint64_t x = 0;
          for (size_t j = 0; j < members; ++j) {
            const uint64_t v = le64(Bytes(w.bytes[j].data() + o, kSector), k);
            nonzero = nonzero || v != 0;
            x ^= v;
          }
          xor_zero = xor_zero && x == 0;
        }
        e.informative += nonzero;
        e.zeroXor += nonzero && xor_zero;
      }
  const InodeLayout& inode = InodeLayoutFor(order);
  const uint64_t per_extent = kInodeMap.InodesPerExtent;
  for (const Window& w : windows)
    for (size_t m = 0; m < members; ++m)
      for (uint64_t o = 0; o + kSector <= w.bytes[m].size(); o += kSector) {
        const Bytes s(w.bytes[m].data() + o, kSector);
        if (block == 0 || slot == 0) continue;
        if (const auto page = TreePagePlace(s, order, block, aggregate_bytes)) {
          e.anchors.push_back(
              {static_cast<int>(m), w.offset + o, {*page, 0}, 1, true, !all_present && MayCopyALostBlock(w, m, o)});
          continue;
        }
        const uint64_t number = SlotInodeNumber(s, order);
        if (number == 0 || ReadInodeFileset(s, order) != kFilesetNumber) continue;
        const ExtentDescriptor own = ReadExtentDescriptor(s, inode.OwnExtent, order);
        const uint64_t place = own.Address * block + (number % per_extent) * slot;
        if (own.Length == 0 || own.Address == 0 || own.Address > aggregate_bytes / block || place >= aggregate_bytes)
          continue;
        e.anchors.push_back(
            {static_cast<int>(m), w.offset + o, {place, 0}, 1, true, !all_present && MayCopyALostBlock(w, m, o)});
      }
  // Evenly thinned: every layout is tried against each of them. Those that
  // state a place on the array are few and all kept.
  if (e.anchors.size() > kMostAnchors) {
    std::vector<Anchor> kept, inside;
    for (const Anchor& a : e.anchors) (a.relative ? inside : kept).push_back(a);
    const size_t room = kMostAnchors - std::min(kMostAnchors, kept.size());
    for (size_t i = 0; i < room; ++i) kept.push_back(inside[i * inside.size() / room]);
    e.anchors = std::move(kept);
  }
  return e;
}

// A layout's grid as lookups: array block k of a cycle lies in (row, column),
// and the cell at (row, column) holds data block number[row * columns + column]
// (kP, kQ: parity).
constexpr int kP = -1, kQ = -2;
struct Grid {
  RaidForm form;
  std::vector<std::pair<int, int>> cellOf;
  std::vector<int> number;
  int rows = 0;
};

// One level, rotation and delay (level 4 only) of the array.
struct Layout {
  int level = 0, rotation = 0, delay = 0;
};

Grid MakeGrid(int columns, const Layout& layout) {
  Grid g;
  g.form.members.resize(static_cast<size_t>(columns));
  g.form.level = layout.level;
  g.form.rotation = layout.rotation;
  g.form.delayText = std::to_string(layout.delay);
  RegenerateRaidLayout(g.form);
  g.rows = static_cast<int>(g.form.grid.rows.size());
  g.number.assign(static_cast<size_t>(g.rows) * columns, kP);
  for (int r = 0; r < g.rows; ++r)
    for (int c = 0; c < columns; ++c) {
      const std::string& cell = g.form.grid.rows[r][c];
      if (cell == "Q") g.number[static_cast<size_t>(r) * columns + c] = kQ;
      if (cell.empty() || cell[0] < '0' || cell[0] > '9') continue;
      const size_t k = std::stoul(cell);
      if (g.cellOf.size() <= k) g.cellOf.resize(k + 1, {-1, -1});
      g.cellOf[k] = {r, c};
      g.number[static_cast<size_t>(r) * columns + c] = static_cast<int>(k);
    }
  return g;
}

// What the anchors say of each member in each column under one layout: how
// many that column puts where they say (for) and how many in a data cell
// elsewhere (against); one in a parity cell (a row's only data block copied
// into P) says nothing, unless it may copy an absent member's block: then it
// speaks for its P cell when a cell of its row holds its place and that
// cell's column is left absent. The columns go to the members whose sectors
// speak most for them, those for less those against, a column and a member
// each once: so a parity cell that copies a lost member's block does not draw
// its holder into the lost member's column, its own data speaking against it
// there. Members no sector places take the columns left, which go to `filled`.
RaidCandidate Place(const Grid& g, const Evidence& e, size_t members, int columns, uint64_t block, uint64_t start,
                    const Frame& frame, std::vector<int>& filled) {
  const size_t pairs = members * static_cast<size_t>(columns);
  // The same counts of the sectors that state a place on the array itself.
  std::vector<uint32_t> in_favour(pairs, 0), against(pairs, 0), array_for(pairs, 0), array_against(pairs, 0);
  // Copies' votes for (member, P column, the column that must be absent), and of those the array's own.
  std::vector<uint32_t> copy_for, array_copy_for;
  const uint64_t cells = g.cellOf.size();
  for (const Anchor& a : e.anchors) {
    if (a.offset < start) continue;
    const uint64_t row = (a.offset - start) / block, within = (a.offset - start) % block;
    const int* numbers = &g.number[(row % static_cast<uint64_t>(g.rows)) * columns];
    const uint64_t cycle_start = row / static_cast<uint64_t>(g.rows) * cells;
    const auto holds = [&](int c) {
      const uint64_t x = (cycle_start + static_cast<uint64_t>(numbers[c])) * block + within;
      for (int i = 0; i < a.claimCount; ++i)
        if (a.relative ? FrameHolds(frame, a.claims[i], x) : a.claims[i] == x) return true;
      return false;
    };
    for (int c = 0; c < columns; ++c) {
      const size_t at = static_cast<size_t>(a.member) * columns + c;
      if (numbers[c] == kP && a.mayCopy) {
        for (int lost = 0; lost < columns; ++lost) {
          if (numbers[lost] < 0 || !holds(lost)) continue;
          if (copy_for.empty()) copy_for.assign(pairs * columns, 0), array_copy_for.assign(pairs * columns, 0);
          ++in_favour[at];
          ++copy_for[at * columns + lost];
          if (!a.relative) ++array_copy_for[at * columns + lost];
        }
        continue;
      }
      if (numbers[c] < 0) continue;
      const bool agrees = holds(c);
      ++(agrees ? in_favour : against)[at];
      if (!a.relative) ++(agrees ? array_for : array_against)[at];
    }
  }
  RaidCandidate cand;
  cand.order.assign(static_cast<size_t>(columns), -1);
  std::vector<bool> member_done(members, false);
  for (;;) {
    int64_t best = 0;
    size_t at = 0;
    for (size_t i = 0; i < pairs; ++i) {
      const int64_t weight = int64_t{in_favour[i]} - int64_t{against[i]};
      if (in_favour[i] > 0 && weight > best && !member_done[i / columns] && cand.order[i % columns] < 0)
        best = weight, at = i;
    }
    if (best == 0) break;
    member_done[at / columns] = true;
    cand.order[at % columns] = static_cast<int>(at / columns);
    ++cand.placed;
  }
  filled.clear();
  for (size_t m = 0; m < members; ++m)
    if (!member_done[m])
      for (int c = 0; c < columns; ++c)
        if (cand.order[c] < 0) {
          cand.order[c] = static_cast<int>(m);
          filled.push_back(c);
          break;
        }
  for (int c = 0; c < columns; ++c)
    if (const int m = cand.order[c]; m >= 0) {
      const size_t at = static_cast<size_t>(m) * columns + c;
      cand.agreeing += in_favour[at];
      cand.contradicting += against[at];
      cand.arrayAgreeing += array_for[at];
      cand.arrayContradicting += array_against[at];
      // A copy speaks for its P cell only where the column holding its place is absent.
      for (int lost = 0; lost < columns && !copy_for.empty(); ++lost) {
        if (cand.order[lost] >= 0) cand.agreeing -= copy_for[at * columns + lost];
        else cand.arrayAgreeing += array_copy_for[at * columns + lost];
      }
    }
  return cand;
}

// True when, over the rows the first window holds whole, every non-empty
// row's Q cell is the syndrome of its data cells.
bool SyndromeHolds(const Grid& g, const RaidCandidate& c, const Window& w, uint64_t block) {
  const size_t d = static_cast<size_t>(c.order.size()) - 2;
  uint32_t rows_seen = 0, held = 0;
  if (c.start + block > w.bytes[0].size()) return false;  // not one row in the window
  std::vector<uint8_t> q(block);
  // The first window starts at the members' first byte.
  for (uint64_t row = 0; c.start + (row + 1) * block <= w.bytes[0].size() && rows_seen < 64; ++row) {
    const uint64_t at = c.start + row * block;
    const auto& cells = g.form.grid.rows[row % g.rows];
    std::fill(q.begin(), q.end(), 0);
    const uint8_t* stored = nullptr;
    bool any = false;
    for (size_t col = 0; col < cells.size(); ++col) {
      const int m = c.order[col];
      if (m < 0) return false;
      const uint8_t* bytes = w.bytes[m].data() + at;
      any = any || std::any_of(bytes, bytes + block, [](uint8_t b) { return b != 0; });
      if (cells[col] == "Q") stored = bytes;
      else if (cells[col] != "P")
        GfCombine(q.data(), 1, bytes, GfPowerOfTwo(static_cast<uint32_t>(std::stoul(cells[col]) % d)), block);
    }
    if (!any || stored == nullptr) continue;
    ++rows_seen;
    held += std::equal(q.begin(), q.end(), stored);
    if ((rows_seen - held) * 10 > 64) return false;  // more misses than the 64 rows' tenth: it cannot hold
  }
  return rows_seen > 0 && held * 10 >= rows_seen * 9;
}

// Whether the Q cells hold the syndrome with the members no sector placed in
// some order over the columns they took: the syndrome weighs each data cell
// by its place in the row, so the one order it holds in shows their columns.
// Rows with a single data block hold it in several (P and Q then copy it).
bool SyndromeFits(const Grid& g, RaidCandidate& c, const std::vector<int>& filled, const Window& w) {
  constexpr size_t kMostOrdered = 4;  // 24 orders at most
  const uint64_t block = kSector << c.blockSizeIndex;
  std::vector<int> free_members;
  for (const int col : filled) free_members.push_back(c.order[col]);
  std::sort(free_members.begin(), free_members.end());
  std::vector<int> found;
  int holding = 0;
  do {
    for (size_t i = 0; i < filled.size(); ++i) c.order[filled[i]] = free_members[i];
    if (SyndromeHolds(g, c, w, block) && holding++ == 0) found = c.order;
  } while (filled.size() <= kMostOrdered && holding < 2 &&
           std::next_permutation(free_members.begin(), free_members.end()));
  if (holding == 0) return false;
  c.order = found;
  if (holding == 1) c.placed += static_cast<uint32_t>(filled.size());
  return true;
}

// The same bytes on the array: two layouts that place every block alike
// (P and Q rotations where a row holds one data cell).
bool SamePlacement(const Grid& a, const RaidCandidate& x, const Grid& b, const RaidCandidate& y) {
  if (x.blockSizeIndex != y.blockSizeIndex || x.start != y.start || a.cellOf.size() != b.cellOf.size()) return false;
  for (size_t k = 0; k < a.cellOf.size() * 4; ++k) {
    const auto [ra, ca] = a.cellOf[k % a.cellOf.size()];
    const auto [rb, cb] = b.cellOf[k % b.cellOf.size()];
    const uint64_t cycle = k / a.cellOf.size();
    if (x.order[ca] != y.order[cb] || cycle * a.rows + ra != cycle * b.rows + rb) return false;
  }
  return true;
}

}  // namespace

int64_t RaidCandidateScore(const RaidCandidate& candidate) {
  return int64_t{candidate.agreeing} - int64_t{candidate.contradicting};
}

int64_t RaidCandidateArrayScore(const RaidCandidate& candidate) {
  return int64_t{candidate.arrayAgreeing} - int64_t{candidate.arrayContradicting};
}

int64_t RaidDetectionMargin(const RaidDetection& found) {
  const std::vector<RaidCandidate>& c = found.candidates;
  if (c.empty()) return 0;
  if (c.size() == 1 || RaidCandidateArrayScore(c[1]) < RaidCandidateArrayScore(c[0])) return RaidCandidateScore(c[0]);
  return std::max<int64_t>(0, RaidCandidateScore(c[0]) - RaidCandidateScore(c[1]));
}

const char* RaidRotationName(int level, int rotation) {
  static const char* const names[kRaidRotations] = {"left-symmetric", "left-asymmetric", "right-symmetric",
                                                    "right-asymmetric"};
  if ((level != 2 && level != 3 && level != 4) || rotation < 0 || rotation >= kRaidRotations) return "";
  return names[rotation];
}

RaidForm RaidFormOfCandidate(const RaidCandidate& candidate, const std::vector<RaidMember>& given,
                             const std::vector<RaidMember>& absent) {
  RaidForm form;
  size_t next_absent = 0;
  for (const int m : candidate.order) {
    if (m >= 0 && static_cast<size_t>(m) < given.size()) {
      form.members.push_back(given[static_cast<size_t>(m)]);
      form.members.back().missing = false;
    } else {
      form.members.push_back(next_absent < absent.size() ? absent[next_absent++] : RaidMember{});
      form.members.back().missing = true;
    }
  }
  form.level = candidate.level;
  form.rotation = candidate.rotation;
  form.blockSizeIndex = candidate.blockSizeIndex;
  form.startText = std::to_string(candidate.start);
  if (candidate.level == 4) form.delayText = std::to_string(candidate.delay);
  RegenerateRaidLayout(form);
  return form;
}

RaidForm RaidFormOfCandidate(const RaidCandidate& candidate, const std::vector<std::string>& paths,
                             const std::vector<uint64_t>& sizes) {
  std::vector<RaidMember> given;
  for (size_t i = 0; i < paths.size(); ++i) given.push_back({paths[i], paths[i], "", i < sizes.size() ? sizes[i] : 0});
  return RaidFormOfCandidate(candidate, given);
}

RaidDetection DetectRaidLayout(const std::vector<DeviceAccess>& members, int columns, const CancelToken& cancel,
                               ProgressSink* progress) {
  RaidDetection out;
  const size_t given = members.size();
  const int absent = columns - static_cast<int>(given);
  if (given < 2 || absent < 0 || absent > 2) {
    out.reason = fmt::format("{} members given for an array of {}: two to all of them, at most two absent", given,
                             columns);
    return out;
  }
  // The sample lies where every member has bytes: past a short member's end
  // its rows would not XOR to zero and its sectors would be missed.
  uint64_t longest = 0, shortest = UINT64_MAX;
  for (const DeviceAccess& m : members) {
    const uint64_t size = m.Device ? m.Device->Size : 0;
    longest = std::max(longest, size);
    shortest = std::min(shortest, size);
  }
  if (shortest < 64 * kSector) {
    out.reason = "the members are too short to hold an array";
    return out;
  }

  int rounds = 1;
  for (uint64_t w = kFirstWindow; w < kLargestWindow && kWindows * w < shortest; w *= 2) ++rounds;
  Steps steps(progress, rounds, given);
  const auto stopped = [&] {
    const bool now = cancel.Cancelled();
    if (now) out.verdict = RaidVerdict::Cancelled;
    return now;
  };
  int round = 0;
  std::vector<Window> sample;
  for (uint64_t window = kFirstWindow;; window *= 2) {
    steps.StartRound(round++);
    sample = ReadSample(members, window, shortest, cancel, steps, sample);
    if (stopped()) return out;
    out.sampledBytes = 0;
    for (const Window& w : sample) out.sampledBytes += w.bytes.empty() ? 0 : w.bytes[0].size();
    if (absent == 1)
      for (Window& w : sample) {
        w.absentXor.assign(w.bytes.empty() ? 0 : w.bytes[0].size(), 0);
        for (const std::vector<uint8_t>& b : w.bytes)
          for (size_t i = 0; i < b.size(); ++i) w.absentXor[i] ^= b[i];
      }
    const Evidence e = Gather(sample, given, absent == 0);
    out.anchors = static_cast<uint32_t>(e.anchors.size());
    // The share of zero XORs decides single parity only over enough sectors.
    const bool measured = absent == 0 && e.informative >= 64;
    out.parityShare = absent == 0 && e.informative > 0 ? double(e.zeroXor) / double(e.informative) : -1;
    const bool single = measured && out.parityShare > 0.98;

    std::vector<Layout> layouts;
    const bool parity_possible = !measured || single;
    if (absent == 0 && (!measured || !single)) layouts.push_back({0, 0});
    if (absent <= 1 && parity_possible && columns >= 3) {
      layouts.push_back({1, 0});
      for (int r = 0; r < kRaidRotations; ++r) layouts.push_back({2, r});
      for (const int delay : kDelays)
        for (int r = 0; r < kRaidRotations; ++r) layouts.push_back({4, r, delay});
    }
    if ((!measured || !single) && columns >= 4)
      for (int r = 0; r < kRaidRotations; ++r) layouts.push_back({3, r});
    if (layouts.empty()) {
      out.reason = "no level fits: the members' rows XOR to zero as only single parity's do, but " +
                   std::string(absent > 1 ? "two members are absent" : "there are too few members");
      return out;
    }

    std::set<uint64_t> starts = e.starts;
    for (uint64_t s : {uint64_t{0}, uint64_t{4096}, uint64_t{8192}, uint64_t{63 * kSector}, uint64_t{65536}})
      starts.insert(s);
    for (uint64_t j = 1; j <= 8; ++j) starts.insert(j * kMiB);

    std::vector<Grid> grids;
    for (const Layout& layout : layouts) grids.push_back(MakeGrid(columns, layout));
    struct Scored {
      RaidCandidate candidate;
      size_t grid;
      std::vector<int> filled;  // columns that members no sector placed took
    };
    // Each layout is scored on its own: several at once on the machine's
    // cores, their candidates joined in the layouts' order so the ranking
    // comes out the same however many there are.
    std::vector<std::vector<Scored>> by_grid(grids.size());
    auto score = [&](size_t gi) {
      if (grids[gi].cellOf.empty()) return;
      for (int bi = 0; bi < kRaidBlockSizes && !cancel.Cancelled(); ++bi)
        for (const uint64_t start : starts) {
          if (start >= longest) continue;
          for (const Frame& frame : e.frames) {
            std::vector<int> filled;
            RaidCandidate c = Place(grids[gi], e, given, columns, kSector << bi, start, frame, filled);
            c.level = layouts[gi].level;
            c.rotation = layouts[gi].rotation;
            c.delay = layouts[gi].delay;
            c.blockSizeIndex = bi;
            c.start = start;
            by_grid[gi].push_back({std::move(c), gi, std::move(filled)});
          }
        }
    };
    std::atomic<size_t> next_grid{0};
    const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<std::thread> threads;
    for (size_t t = 1; t < std::min(workers, grids.size()); ++t)
      threads.emplace_back([&] {
        for (size_t gi; (gi = next_grid++) < grids.size() && !cancel.Cancelled();) score(gi);
      });
    for (size_t gi; (gi = next_grid++) < grids.size() && !cancel.Cancelled();) score(gi);
    for (std::thread& t : threads) t.join();
    std::vector<Scored> scored;
    for (std::vector<Scored>& g : by_grid) {
      if (cancel.Cancelled()) break;
      steps.Step();
      for (Scored& c : g) scored.push_back(std::move(c));
    }
    if (stopped()) return out;
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
      const int64_t x = RaidCandidateScore(a.candidate), y = RaidCandidateScore(b.candidate);
      const int64_t ax = RaidCandidateArrayScore(a.candidate), ay = RaidCandidateArrayScore(b.candidate);
      return std::tie(ax, x, a.candidate.placed) > std::tie(ay, y, b.candidate.placed);
    });
    // A P and Q layout must have its Q cells hold the syndrome; two layouts
    // with the same placement of every block are one candidate.
    std::vector<Scored> kept;
    for (Scored& s : scored) {
      if (kept.size() >= kShownCandidates || cancel.Cancelled()) break;
      if (std::any_of(kept.begin(), kept.end(), [&](const Scored& k) {
            return k.candidate.order == s.candidate.order && k.candidate.blockSizeIndex == s.candidate.blockSizeIndex &&
                   k.candidate.start == s.candidate.start && k.grid == s.grid;
          }))
        continue;  // the same layout in another frame
      if (s.candidate.level == 3 && absent == 0 && !SyndromeFits(grids[s.grid], s.candidate, s.filled, sample.front()))
        continue;
      if (std::any_of(kept.begin(), kept.end(), [&](const Scored& k) {
            return SamePlacement(grids[k.grid], k.candidate, grids[s.grid], s.candidate);
          }))
        continue;
      kept.push_back(std::move(s));
    }
    if (stopped()) return out;
    out.candidates.clear();
    for (const Scored& s : kept) out.candidates.push_back(s.candidate);
    if (out.candidates.empty()) {
      out.reason = "no layout fits the members' parity";
      return out;
    }

    const RaidCandidate& best = out.candidates.front();
    // One that places fewer of the sectors naming a place on the array is no rival.
    const int64_t runner =
        out.candidates.size() > 1 && RaidCandidateArrayScore(out.candidates[1]) == RaidCandidateArrayScore(best)
            ? int64_t{out.candidates[1].agreeing}
            : 0;
    // A member that no sector placed is not known to be where it was put,
    // even when it took the only column left, unless that column holds
    // parity alone (fixed parity), where no data could have placed it.
    const bool order_shown = best.placed == given || (best.level == 1 && absent == 0 && best.placed + 1 == given);
    if (out.anchors < kFewestAnchors) {
      out.verdict = RaidVerdict::Weak;
      out.reason = fmt::format("too little structured data: {} self-placed sectors in {} bytes of each member",
                               out.anchors, out.sampledBytes);
    } else if (best.agreeing < kFewestAnchors && best.agreeing > 0) {
      out.verdict = RaidVerdict::Weak;
      out.reason =
          fmt::format("the best layout places only {} self-placed sectors where they say they are", best.agreeing);
    } else if (best.agreeing == 0) {
      out.verdict = RaidVerdict::NoFit;
      out.reason = fmt::format("none of the layouts puts any of the {} self-placed sectors where they say they are",
                               out.anchors);
    } else if (best.agreeing * 10 < (best.agreeing + best.contradicting) * 9 || !order_shown) {
      out.verdict = RaidVerdict::Weak;
      out.reason = !order_shown ? fmt::format("the sample shows the column of only {} of the {} members", best.placed, given)
                                : fmt::format("the best layout places {} self-placed sectors where they say they are and {} elsewhere",
                                              best.agreeing, best.contradicting);
    } else if (runner * 10 >= int64_t{best.agreeing} * 9) {
      out.verdict = RaidVerdict::Weak;
      out.reason = fmt::format("two layouts read alike: {} and {} of {} self-placed sectors", best.agreeing, runner,
                               out.anchors);
    } else {
      out.verdict = RaidVerdict::Confident;
      out.reason.clear();
      return out;
    }
    // Only a weak answer is worth a larger sample, while the members have more.
    if (out.verdict != RaidVerdict::Weak || window >= kLargestWindow || out.sampledBytes >= shortest) return out;
  }
}

}  // namespace tamsor
