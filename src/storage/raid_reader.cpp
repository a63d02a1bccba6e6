#include <fmt/format.h>
#include <sys/uio.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "core/log.h"
#include "core/read_buffer.h"
#include "storage/raid6_syndrome.h"
#include "storage/readers.h"

namespace tamsor {

namespace {

// The readers of an open array's members, found by cell.
struct Members {
  std::unordered_map<const RaidCell*, const DeviceReader*> byCell;
  std::vector<std::unique_ptr<DeviceReader>> opened;
  // The array ends where its longest present member does.
  uint64_t longest = 0;

  const DeviceReader* Of(const RaidCell& cell) const {
    const auto it = byCell.find(&cell);
    return it == byCell.end() ? nullptr : it->second;
  }
  // Up to n bytes of the cell's member at `at`: the count, short at its
  // end, or -1 when it fails the read.
  int64_t Read(const RaidCell& cell, uint8_t* out, uint64_t n, uint64_t at) const {
    const DeviceReader* reader = Of(cell);
    if (reader == nullptr) return -1;
    ReadFailure why;
    const uint32_t got = reader->Read(out, static_cast<uint32_t>(n), at, nullptr, &why);
    return got == 0 && why.kind == ReadFailure::Kind::Failed ? int64_t{-1} : int64_t{got};
  }
};

// out ^= in, a word at a time.
void XorInto(uint8_t* out, const uint8_t* in, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, out + i, 8);
    std::memcpy(&b, in + i, 8);
    a ^= b;
    std::memcpy(out + i, &a, 8);
  }
  for (; i < n; ++i) out[i] ^= in[i];
}

// Where a member ends, as far as the record knows: a size of 0 is not known,
// and such a member ends where its reads do.
uint64_t MemberEnd(const RaidCell& cell) { return cell.MemberSize == 0 ? UINT64_MAX : cell.MemberSize; }

// The end of the block at member offset `at`, cut at the array's end.
uint64_t BlockEnd(uint64_t at, uint64_t block, uint64_t longest) {
  return at > longest || longest - at < block ? longest : at + block;
}

// Whether a cell's member cannot give its block up to `end`: the member is
// missing, or ends before the block does.
bool Lacks(const RaidCell& cell, uint64_t end) { return cell.Missing || end > MemberEnd(cell); }

// How a lost data block comes back from the rest of its row.
enum class Rebuild { Not, FromP, FromQ, FromPAndQ };

// A row's blocks at one member offset as a rebuild of one of them sees
// them: its lost data cells with their keys (the one to rebuild first, up
// to two), how many are lost, whether P and Q are at hand, and so how the
// first is rebuilt. One lost data block comes from P while P is there (Q
// is then not read), else from Q; two come from P and Q together.
struct RowLoss {
  std::pair<const RaidCell*, uint16_t> lost[2] = {};
  int lost_data = 0;
  bool p = false, q = false;
  Rebuild how = Rebuild::Not;
};

template <typename IsLost>
RowLoss AssessRow(const RaidRow& row, const RaidCell& target, IsLost is_lost) {
  RowLoss loss;
  for (const auto& [key, cell] : row.Cells) {
    const bool lost = &cell == &target || is_lost(cell);
    if (cell.Role == CellRole::P) loss.p = !lost;
    else if (cell.Role == CellRole::Q) loss.q = !lost;
    else if (lost && loss.lost_data++ < 2) loss.lost[loss.lost_data - 1] = {&cell, key};
  }
  if (loss.lost[1].first == &target) std::swap(loss.lost[0], loss.lost[1]);
  if (loss.lost_data == 1) {
    loss.how = loss.p ? Rebuild::FromP : loss.q ? Rebuild::FromQ : Rebuild::Not;
  } else if (loss.lost_data == 2 && loss.p && loss.q &&
             // Past 255 data cells the keys' powers of g repeat: two lost
             // blocks with the same one cannot be told apart.
             GfPowerOfTwo(loss.lost[0].second) != GfPowerOfTwo(loss.lost[1].second)) {
    loss.how = Rebuild::FromPAndQ;
  }
  return loss;
}

// Whether a rebuild done `how` reads the block of `cell`, whose block is
// `lost` or not.
bool Feeds(Rebuild how, const RaidCell& cell, bool lost) {
  switch (cell.Role) {
    case CellRole::Data: return !lost;
    case CellRole::P: return how == Rebuild::FromP || how == Rebuild::FromPAndQ;
    case CellRole::Q: return how == Rebuild::FromQ || how == Rebuild::FromPAndQ;
  }
  return false;
}

// Whether the block of `lost` at member offset `at` can be rebuilt from the
// rest of its row, as far as the layout tells: every block the rebuild
// takes is held in full by its member (neither missing nor ending before
// the array does).
bool Rebuildable(const RaidRow& row, const RaidCell& lost, uint64_t at, uint64_t block, uint64_t longest) {
  if (at >= longest) return false;  // past every member: nothing to rebuild from
  const uint64_t end = BlockEnd(at, block, longest);
  return AssessRow(row, lost, [&](const RaidCell& cell) { return Lacks(cell, end); }).how != Rebuild::Not;
}

// Blocks that one read holds whole in the caller's buffer already, by cell
// and member offset.
using HeldBlocks = std::map<std::pair<const RaidCell*, uint64_t>, const uint8_t*>;

// The block of `cell` at `at`: where the read holds it already, else read
// into `into` (zeros past the member's end). Null when the member fails it.
const uint8_t* SourceBlock(const Members& members, const RaidCell& cell, uint64_t at, uint32_t block_size,
                           const HeldBlocks& held, uint8_t* into) {
  if (const auto it = held.find({&cell, at}); it != held.end()) return it->second;
  const int64_t got = members.Read(cell, into, block_size, at);
  if (got <= 0) return nullptr;
  std::memset(into + got, 0, block_size - static_cast<uint64_t>(got));
  return into;
}

// One attempt at the block of `lost` at `at`, the way `loss` says; the cell
// whose member failed its block, or null when `out` holds the block.
//
// From P: the XOR of P and the row's other data blocks, the first of them
// read straight into `out`.
// From Q, or P and Q: with P' = P ^ the data blocks at hand and
// Q' = Q ^ (g^i * D_i for each data block i at hand), lost blocks x (the one
// wanted) and y leave P' = D_x ^ D_y and Q' = g^x D_x ^ g^y D_y, so
// D_x = (g^y P' ^ Q') / (g^x ^ g^y); with x the only lost one and P lost
// too, D_x = Q' / g^x.
template <typename IsLost>
const RaidCell* TryRebuild(const Members& members, const RaidRow& row, const RowLoss& loss, IsLost is_lost,
                           uint8_t* out, uint64_t at, uint32_t block_size, const HeldBlocks& held,
                           std::unique_ptr<uint8_t[]>& scratch, std::unique_ptr<uint8_t[]>& syndrome) {
  const RaidCell* const target = loss.lost[0].first;
  auto scratch_block = [&] {
    if (!scratch) scratch = std::make_unique_for_overwrite<uint8_t[]>(block_size);
    return scratch.get();
  };
  if (loss.how == Rebuild::FromP) {
    bool first = true;
    for (const auto& [key, cell] : row.Cells) {
      if (&cell == target || !Feeds(loss.how, cell, is_lost(cell))) continue;
      const uint8_t* bytes = SourceBlock(members, cell, at, block_size, held, first ? out : scratch_block());
      if (bytes == nullptr) return &cell;
      if (!first) XorInto(out, bytes, block_size);
      else if (bytes != out) std::memcpy(out, bytes, block_size);
      first = false;
    }
    return nullptr;
  }
  // The data blocks from the highest key down, by Horner's rule: Q' needs
  // no product by a constant until the last step.
  const bool both = loss.how == Rebuild::FromPAndQ;
  uint8_t* q_sum = out;
  if (both) {
    if (!syndrome) syndrome = std::make_unique_for_overwrite<uint8_t[]>(block_size);
    q_sum = syndrome.get();
  }
  bool started = false;
  uint32_t last = 0;  // the key of the last data block taken
  for (auto it = row.Cells.rbegin(); it != row.Cells.rend(); ++it) {
    const auto& [key, cell] = *it;
    if (cell.Role != CellRole::Data || &cell == target || !Feeds(loss.how, cell, is_lost(cell))) continue;
    const uint8_t* bytes = SourceBlock(members, cell, at, block_size, held, started ? scratch_block() : q_sum);
    if (bytes == nullptr) return &cell;
    if (!started) {
      if (bytes != q_sum) std::memcpy(q_sum, bytes, block_size);
      if (both) std::memcpy(out, bytes, block_size);
    } else {
      GfHornerStep(q_sum, bytes, block_size, last - key);
      if (both) XorInto(out, bytes, block_size);
    }
    started = true;
    last = key;
  }
  if (started) {
    GfTimesPowerOfTwo(q_sum, block_size, last);
  } else {
    std::memset(q_sum, 0, block_size);
    if (both) std::memset(out, 0, block_size);
  }
  for (const auto& [key, cell] : row.Cells) {
    if (cell.Role == CellRole::Data || !Feeds(loss.how, cell, false)) continue;
    const uint8_t* bytes = SourceBlock(members, cell, at, block_size, held, scratch_block());
    if (bytes == nullptr) return &cell;
    XorInto(cell.Role == CellRole::Q ? q_sum : out, bytes, block_size);
  }
  const uint8_t gx = GfPowerOfTwo(loss.lost[0].second);
  if (!both) {
    if (gx != 1) GfScale(out, block_size, GfInverse(gx));
    return nullptr;
  }
  const uint8_t gy = GfPowerOfTwo(loss.lost[1].second), over = GfInverse(gx ^ gy);
  GfCombine(out, GfMul(gy, over), q_sum, over, block_size);
  return nullptr;
}

// The block of `lost` at `member_offset`, rebuilt from the rest of its row;
// blocks the read holds already are not read again. A member that fails
// the read of its block counts as lost too, and the row is tried again
// without it. False when the row cannot give the block.
bool RebuildCell(const Members& members, const RaidRow& row, const RaidCell* lost, uint8_t* out,
                 uint64_t member_offset, uint32_t block_size, const HeldBlocks& held) {
  const uint64_t end = BlockEnd(member_offset, block_size, members.longest);
  std::vector<const RaidCell*> failed;
  auto is_lost = [&](const RaidCell& cell) {
    if (held.count({&cell, member_offset}) != 0) return false;
    return Lacks(cell, end) || std::find(failed.begin(), failed.end(), &cell) != failed.end();
  };
  std::unique_ptr<uint8_t[]> scratch, syndrome;
  for (;;) {
    const RowLoss loss = AssessRow(row, *lost, is_lost);
    if (loss.how == Rebuild::Not) return false;
    const RaidCell* bad =
        TryRebuild(members, row, loss, is_lost, out, member_offset, block_size, held, scratch, syndrome);
    if (bad == nullptr) return true;
    failed.push_back(bad);
  }
}

// Member blocks that one read could not take from their member: rebuilt
// from parity after the member failed the read, or read as zeros past a
// short member's end where parity could not restore them. A read tells of
// them in one line at most, so a long read of a short member cannot flood
// the log: the first range of the gravest kind, and how many more ranges.
class MemberTrouble {
 public:
  enum Kind { kRebuilt, kZeroed };

  void Note(Kind kind, const RaidCell& cell, uint64_t from, uint64_t to) {
    Range& r = ranges_[kind];
    if (r.cell != nullptr && r.cell->MemberPath == cell.MemberPath && r.to == from) {
      r.to = to;  // the next block of the same member: one range
      return;
    }
    if (r.cell != nullptr || ranges_[1 - kind].cell != nullptr) ++more_;
    if (r.cell == nullptr) r = {&cell, from, to};
  }

  void Tell(LogSink* log) const {
    if (log == nullptr) return;
    const std::string more = more_ > 0 ? fmt::format(" (and {} more in this read)", more_) : "";
    if (const Range& z = ranges_[kZeroed]; z.cell != nullptr) {
      AddLogLine(log, "error",
                 fmt::format("{}: bytes {} to {} lie past its end ({} bytes) and parity cannot rebuild them: "
                             "read as zeros{}",
                             z.cell->MemberPath, z.from, z.to - 1, z.cell->MemberSize, more),
                 LogKind::Error);
    } else if (const Range& b = ranges_[kRebuilt]; b.cell != nullptr) {
      AddLogLine(log, "warning",
                 fmt::format("{}: bytes {} to {} could not be read: rebuilt from parity{}", b.cell->MemberPath,
                             b.from, b.to - 1, more),
                 LogKind::Warning);
    }
  }

 private:
  struct Range {
    const RaidCell* cell = nullptr;
    uint64_t from = 0, to = 0;
  };
  Range ranges_[2];
  uint64_t more_ = 0;
};

// Which block of which member fills which part of a read, in the order of
// the walk, up to a block that cannot be read at all (a missing member in a
// row that parity cannot restore).
struct Planned {
  const RaidCell* cell;
  const RaidRow* row;
  uint64_t member_offset, from, n;
  uint8_t* dest;
  bool done = false;
};

struct RaidPlan {
  bool walked = false;  // the layout could be walked from the offset
  std::vector<Planned> blocks;
  uint64_t planned = 0;     // bytes the blocks cover
  uint64_t next_block = 0;  // member offset of the block after the last one planned
};

RaidPlan PlanRaidRead(const DeviceRecord& raid, const Members& members, uint8_t* out, uint64_t length,
                      uint64_t offset) {
  RaidPlan plan;
  const uint64_t cycle = raid.Raid.CycleBytes, row_bytes = raid.Raid.RowBytes, block = raid.Raid.BlockSize;
  if (cycle == 0 || row_bytes == 0 || block == 0 || length == 0) return plan;
  const uint64_t r = offset % cycle;
  const auto first_row = static_cast<uint16_t>(r / row_bytes);
  const uint64_t k = (r % row_bytes) / block;
  const uint64_t inside = r % block;
  const uint64_t member_base = raid.Raid.DataStart + (offset / row_bytes) * block;
  auto row_it = raid.Raid.Rows.find(first_row);
  if (row_it == raid.Raid.Rows.end()) return plan;
  plan.walked = true;
  auto cell_it = row_it->second.Cells.find(static_cast<uint16_t>(k));
  uint64_t m = 0;
  if (cell_it == row_it->second.Cells.end()) {
    // The walk begins with the next row.
    ++row_it;
    if (row_it == raid.Raid.Rows.end()) row_it = raid.Raid.Rows.begin();
    cell_it = row_it->second.Cells.begin();
    m = 1;
  }
  while (plan.planned < length) {
    if (cell_it == row_it->second.Cells.end()) {
      ++row_it;
      if (row_it == raid.Raid.Rows.end()) row_it = raid.Raid.Rows.begin();
      cell_it = row_it->second.Cells.begin();
      ++m;
      continue;
    }
    const RaidCell& cell = cell_it->second;
    ++cell_it;
    if (cell.Role != CellRole::Data) continue;
    const uint64_t at = member_base + m * block;
    if (cell.Missing && !Rebuildable(row_it->second, cell, at, block, members.longest)) break;
    const uint64_t from = plan.blocks.empty() ? inside : 0;
    const uint64_t n = std::min<uint64_t>(length - plan.planned, block - from);
    plan.blocks.push_back({&cell, &row_it->second, at, from, n, out == nullptr ? nullptr : out + plan.planned});
    plan.planned += n;
  }
  plan.next_block = member_base + m * raid.Raid.BlockSize;
  return plan;
}

// Tells each member of the blocks a plan takes from it (for a missing
// member's block, the blocks of its row that rebuild it), each member's
// blocks that follow one another as one range: the members then read at
// the same time, not one after another. Reads themselves do not advise:
// a stream of reads is read ahead on every member by the OS already, and
// advice on each read only got in its way (half the speed, measured).
void AdviseMembers(const DeviceRecord& raid, const Members& members, const RaidPlan& plan) {
  std::unordered_map<const DeviceReader*, std::pair<uint64_t, uint64_t>> pending;  // member -> range
  auto want = [&](const RaidCell& cell, uint64_t at) {
    const DeviceReader* reader = members.Of(cell);
    if (reader == nullptr) return;
    auto [it, fresh] = pending.try_emplace(reader, at, 0);
    auto& [from, length] = it->second;
    if (!fresh && at != from + length) {
      reader->WillNeed(from, length);
      from = at;
      length = 0;
    }
    length += raid.Raid.BlockSize;
  };
  for (const Planned& p : plan.blocks) {
    if (!p.cell->Missing) {
      want(*p.cell, p.member_offset);
      continue;
    }
    const uint64_t end = BlockEnd(p.member_offset, raid.Raid.BlockSize, members.longest);
    auto lacks = [&](const RaidCell& cell) { return Lacks(cell, end); };
    const Rebuild how = AssessRow(*p.row, *p.cell, lacks).how;
    for (const auto& [key, cell] : p.row->Cells)
      if (&cell != p.cell && Feeds(how, cell, lacks(cell))) want(cell, p.member_offset);
  }
  for (const auto& [reader, range] : pending) reader->WillNeed(range.first, range.second);
}

uint32_t ReadRaid(const DeviceRecord& raid, const Members& members, LogSink* log, uint8_t* out, uint32_t length,
                  uint64_t offset, ReadFailure* failure) {
  const uint64_t block = raid.Raid.BlockSize;
  const uint64_t longest = members.longest;
  RaidPlan planned_read = PlanRaidRead(raid, members, out, length, offset);
  std::vector<Planned>& plan = planned_read.blocks;
  const uint64_t planned = planned_read.planned;
  if (!planned_read.walked) return 0;
  // Whether a cell's member holds the whole block at `at`.
  auto held_whole = [&](const RaidCell& cell, uint64_t at) {
    return !cell.Missing && at < MemberEnd(cell) && MemberEnd(cell) - at >= block;
  };

  // Whole blocks that follow one another on a member are read with one call,
  // straight into the caller's buffer.
  std::vector<iovec> iov;
  for (size_t i = 0; i < plan.size(); ++i) {
    const Planned& p = plan[i];
    if (!held_whole(*p.cell, p.member_offset) || p.from != 0 || p.n != block) continue;
    if (plan[i].done) continue;
    iov.clear();
    std::vector<size_t> group;
    for (size_t j = i; j < plan.size() && iov.size() < IOV_MAX; ++j) {
      const Planned& q = plan[j];
      if (members.Of(*q.cell) != members.Of(*p.cell) || !held_whole(*q.cell, q.member_offset) || q.from != 0 || q.n != block)
        continue;
      if (q.member_offset != p.member_offset + group.size() * block) continue;
      iov.push_back({q.dest, block});
      group.push_back(j);
    }
    const uint64_t got = members.Of(*p.cell)->ReadParts(iov.data(), static_cast<int>(iov.size()), p.member_offset);
    for (size_t g = 0; g < group.size(); ++g)
      if (got >= (g + 1) * block) plan[group[g]].done = true;
  }

  // The rest block by block: partial blocks through a block buffer, missing
  // ones rebuilt from parity, whole ones a grouped read left short. A block
  // its member fails to deliver, or that lies past a short member's end, is
  // rebuilt from parity where its row allows; past a short member's end the
  // rest are zeros. The bytes delivered are those before the first block
  // that could be neither read nor rebuilt. A lost block is rebuilt from the
  // blocks of its row this read holds already, and only the rest of the row
  // (P, as a rule) is read for it; a whole block rebuilt joins them, so that
  // the second lost block of a row comes from P alone.
  std::optional<HeldBlocks> held_blocks;
  auto in_buffer = [&]() -> HeldBlocks& {
    if (!held_blocks) {
      held_blocks.emplace();
      for (const Planned& p : plan)
        if (p.done) held_blocks->emplace(std::make_pair(p.cell, p.member_offset), p.dest);
    }
    return *held_blocks;
  };
  ReadBuffer buf;
  MemberTrouble trouble;
  bool past_end = planned < length && planned_read.next_block >= longest;
  uint64_t copied = 0;
  for (Planned& p : plan) {
    if (!p.done) {
      const bool whole = p.from == 0 && p.n == block;
      if (!whole && buf.empty()) buf.resize(block);
      uint8_t* target = whole ? p.dest : buf.data();
      const RaidCell& cell = *p.cell;
      const uint64_t at = p.member_offset;
      bool rebuilt = false;
      if (cell.Missing) {
        if (!RebuildCell(members, *p.row, &cell, target, at, raid.Raid.BlockSize, in_buffer())) break;
        rebuilt = true;
      } else if (at >= longest) {
        past_end = true;  // past the end of every member: the array ends here
        break;
      } else if (BlockEnd(at, block, longest) > MemberEnd(cell)) {
        // Past a short member's end, where the longer members still hold blocks.
        rebuilt = Rebuildable(*p.row, cell, at, block, longest) &&
                  RebuildCell(members, *p.row, &cell, target, at, raid.Raid.BlockSize, in_buffer());
        if (!rebuilt) {
          const uint64_t held = at < cell.MemberSize ? cell.MemberSize - at : 0;
          const int64_t got = held > 0 ? members.Read(cell, target, held, at) : 0;
          const uint64_t kept = got > 0 ? static_cast<uint64_t>(got) : 0;
          std::memset(target + kept, 0, block - kept);
          trouble.Note(MemberTrouble::kZeroed, cell, at + kept, BlockEnd(at, block, longest));
        }
      } else {
        // The member holds this block, up to the array's end. One whose size
        // is not known ends where a read first comes back short.
        const uint64_t held = std::min(block, MemberEnd(cell) - at);
        const int64_t got = members.Read(cell, target, block, at);
        const uint64_t kept = got > 0 ? static_cast<uint64_t>(got) : 0;
        if (cell.MemberSize == 0 ? got > 0 : kept >= held) {
          std::memset(target + kept, 0, block - kept);  // past the array's end
        } else {
          if (!Rebuildable(*p.row, cell, at, block, longest) ||
              !RebuildCell(members, *p.row, &cell, target, at, raid.Raid.BlockSize, in_buffer()))
            break;
          rebuilt = true;
          trouble.Note(MemberTrouble::kRebuilt, cell, at + kept, at + held);
        }
      }
      if (rebuilt && whole) in_buffer().emplace(std::make_pair(&cell, at), p.dest);
      if (!whole) std::memcpy(p.dest, buf.data() + p.from, p.n);
    }
    copied += p.n;
  }
  trouble.Tell(log);
  if (copied < length && failure != nullptr)
    *failure = {past_end ? ReadFailure::Kind::PastEnd : ReadFailure::Kind::Failed, offset + copied, 0, {}};
  return static_cast<uint32_t>(copied);
}


// An open array: its own copy of the layout, so that the record can be
// rebuilt while an access reads, and a reader per member.
class RaidReader final : public DeviceReader {
 public:
  uint32_t Read(uint8_t* out, uint32_t length, uint64_t offset, LogSink* log, ReadFailure* failure) const override {
    return ReadRaid(layout_, members_, log, out, length, offset, failure);
  }
  void WillNeed(uint64_t offset, uint64_t length) const override {
    AdviseMembers(layout_, members_, PlanRaidRead(layout_, members_, nullptr, length, offset));
  }
  uint64_t Size() const override { return layout_.Size; }

  DeviceRecord layout_;
  Members members_;
};

}  // namespace

std::unique_ptr<DeviceReader> OpenRaidReader(const DeviceRecord& raid, const InnerReaderOpener& open,
                                             std::string* why) {
  if (raid.Raid.Rows.empty()) {
    if (why != nullptr) *why = "the array has no layout";
    return nullptr;
  }
  auto reader = std::make_unique<RaidReader>();
  DeviceRecord& layout = reader->layout_;
  layout.Size = raid.Size;
  layout.Raid = raid.Raid;

  // Every member has a cell in the first row; a member named only in a
  // later row is one the array cannot be opened with. A member is opened as
  // any device is: by its record in the list, or as the image file or disk
  // at its path.
  using MemberKey = std::pair<const DeviceRecord*, std::string>;
  std::map<MemberKey, const DeviceReader*> by_path;
  const auto key_of = [](const RaidCell& cell) { return MemberKey(cell.MemberDevice, cell.MemberPath); };
  for (const auto& [key, cell] : layout.Raid.Rows.begin()->second.Cells) {
    if (cell.Missing || by_path.count(key_of(cell))) continue;
    DeviceRecord by_path_record;
    by_path_record.Path = cell.MemberPath;
    by_path_record.DisplayName = cell.MemberPath;
    auto member = open(cell.MemberDevice != nullptr ? *cell.MemberDevice : by_path_record, why);
    if (member == nullptr) return nullptr;
    by_path.emplace(key_of(cell), member.get());
    reader->members_.opened.push_back(std::move(member));
    reader->members_.longest = std::max(reader->members_.longest, MemberEnd(cell));
  }
  for (const auto& [row_key, row] : layout.Raid.Rows)
    for (const auto& [key, cell] : row.Cells) {
      if (cell.Missing) continue;
      const auto it = by_path.find(key_of(cell));
      if (it == by_path.end()) {
        if (why != nullptr) *why = cell.MemberPath + ": not a member of the array's first row";
        return nullptr;
      }
      reader->members_.byCell.emplace(&cell, it->second);
    }
  if (reader->members_.opened.empty()) {
    if (why != nullptr) *why = "every member of the array is missing";
    return nullptr;
  }
  return reader;
}

}  // namespace tamsor
