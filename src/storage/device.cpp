#include "storage/device.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include <climits>
#include <sys/uio.h>

#include <fmt/format.h>

#include "core/log.h"

namespace tamsor {

DeviceRecord* FindDeviceByDisplayName(DeviceList& devices, const std::string& display_name) {
  for (auto& d : devices)
    if (d.DisplayName == display_name) return &d;
  return nullptr;
}

DeviceRecord* FindDeviceByPath(DeviceList& devices, const std::string& path) {
  for (auto& d : devices)
    if (d.Path == path) return &d;
  return nullptr;
}

namespace {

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

void CloseRaidHandles(DeviceRecord& raid) {
  std::set<OsHandle> closed;
  if (!raid.Rows.empty())
    for (auto& [key, cell] : raid.Rows.begin()->second.Cells)
      if (cell.Handle != kNoHandle && closed.insert(cell.Handle).second) CloseHandle(cell.Handle);
  for (auto& [row_key, row] : raid.Rows)
    for (auto& [key, cell] : row.Cells) cell.Handle = kNoHandle;
}

bool OpenRaid(DeviceRecord& raid) {
  if (raid.Rows.empty()) return false;
  std::map<std::string, OsHandle> handles;
  std::vector<OsHandle> opened;
  for (auto& [key, cell] : raid.Rows.begin()->second.Cells) {
    if (cell.Missing) continue;
    if (cell.Handle != kNoHandle) {
      handles.emplace(cell.MemberPath, cell.Handle);
      continue;
    }
    if (handles.count(cell.MemberPath)) continue;
    const OsHandle h = OpenForReading(cell.MemberPath);
    if (h == kNoHandle) continue;
    handles.emplace(cell.MemberPath, h);
    opened.push_back(h);
  }
  bool ok = !handles.empty();
  for (auto& [row_key, row] : raid.Rows)
    for (auto& [key, cell] : row.Cells) {
      if (cell.Missing) continue;
      auto it = handles.find(cell.MemberPath);
      if (it == handles.end()) ok = false;
      else cell.Handle = it->second;
    }
  if (!ok) {
    for (OsHandle h : opened) CloseHandle(h);
    for (auto& [row_key, row] : raid.Rows)
      for (auto& [key, cell] : row.Cells) cell.Handle = kNoHandle;
  }
  return ok;
}

// Pieces of one device share one handle (an LV of thousands of pieces would
// otherwise run out of descriptors): each is closed once.
void CloseLogicVolume(DeviceRecord& lv) {
  std::set<OsHandle> closed;
  std::set<DeviceRecord*> arrays;
  for (auto& piece : lv.Pieces) {
    if (piece.Device == nullptr) continue;
    if (piece.Device->Kind == DeviceKind::Disk || piece.Device->Kind == DeviceKind::ImageFile) {
      if (piece.Handle != kNoHandle && closed.insert(piece.Handle).second) CloseHandle(piece.Handle);
      piece.Handle = kNoHandle;
    } else if (piece.Device->Kind == DeviceKind::VirtualRaid && arrays.insert(piece.Device).second) {
      CloseRaidHandles(*piece.Device);
    }
  }
}

bool OpenLogicVolume(DeviceRecord& lv) {
  lv.PieceEnds.clear();
  uint64_t end = 0;
  for (const VolumePiece& piece : lv.Pieces) {
    if (__builtin_add_overflow(end, piece.PieceSize, &end)) end = UINT64_MAX;
    lv.PieceEnds.push_back(end);
  }
  std::map<DeviceRecord*, OsHandle> opened;
  std::set<DeviceRecord*> arrays;
  for (auto& piece : lv.Pieces) {
    if (piece.Device == nullptr) continue;
    bool ok = true;
    if (piece.Device->Kind == DeviceKind::Disk || piece.Device->Kind == DeviceKind::ImageFile) {
      auto [it, first] = opened.emplace(piece.Device, kNoHandle);
      if (first) it->second = OpenForReading(piece.Device->Path);
      piece.Handle = it->second;
      ok = piece.Handle != kNoHandle;
    } else if (piece.Device->Kind == DeviceKind::VirtualRaid && arrays.insert(piece.Device).second) {
      ok = OpenRaid(*piece.Device);
    }
    if (!ok) {
      CloseLogicVolume(lv);
      return false;
    }
  }
  return true;
}

uint32_t ReadPlain(OsHandle handle, void* buffer, uint32_t length, uint64_t offset) {
  const int64_t n = PositionedRead(handle, buffer, length, offset);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// Where a member ends, as far as the record knows: a size of 0 is not known,
// and such a member ends where its reads do.
uint64_t MemberEnd(const RaidCell& cell) { return cell.MemberSize == 0 ? UINT64_MAX : cell.MemberSize; }

// The array ends where its longest present member does. Every member has a
// cell in the first row (opening relies on that too).
uint64_t LongestMember(const DeviceRecord& raid) {
  uint64_t longest = 0;
  if (!raid.Rows.empty())
    for (const auto& [key, cell] : raid.Rows.begin()->second.Cells)
      if (!cell.Missing) longest = std::max(longest, MemberEnd(cell));
  return longest;
}

// The end of the block at member offset `at`, cut at the array's end.
uint64_t BlockEnd(uint64_t at, uint64_t block, uint64_t longest) {
  return at > longest || longest - at < block ? longest : at + block;
}

// Whether the block of `lost` at member offset `at` can be rebuilt from the
// rest of its row: P is there and every other data cell holds its block
// there in full (its member neither missing nor ending before the array does).
bool Rebuildable(const RaidRow& row, const RaidCell& lost, uint64_t at, uint64_t block, uint64_t longest) {
  if (at >= longest) return false;  // past every member: nothing to rebuild from
  const uint64_t end = BlockEnd(at, block, longest);
  bool parity = false;
  for (const auto& [key, cell] : row.Cells) {
    if (&cell == &lost || cell.Role == CellRole::Q) continue;
    if (cell.Missing || end > MemberEnd(cell)) return false;
    parity = parity || cell.Role == CellRole::P;
  }
  return parity;
}

// The block of `lost` as the XOR of its row's other data blocks and P (Q is
// not used). False when one of them cannot be read.
bool RebuildCell(const RaidRow& row, const RaidCell* lost, uint8_t* out, uint64_t member_offset, uint32_t block_size) {
  std::unique_ptr<uint8_t[]> scratch;
  bool first = true;
  for (const auto& [key, cell] : row.Cells) {
    if (&cell == lost || cell.Missing || cell.Role == CellRole::Q) continue;
    uint8_t* target = out;
    if (!first) {
      if (!scratch) scratch = std::make_unique<uint8_t[]>(block_size);
      target = scratch.get();
    }
    const int64_t got = PositionedRead(cell.Handle, target, block_size, member_offset);
    if (got <= 0) return false;
    std::memset(target + got, 0, block_size - static_cast<uint64_t>(got));
    if (!first) XorInto(out, target, block_size);
    first = false;
  }
  return !first;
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

uint32_t ReadRaid(DeviceRecord& raid, LogSink* log, uint8_t* out, uint32_t length, uint64_t offset) {
  const uint64_t cycle = raid.CycleBytes, row_bytes = raid.RowBytes, block = raid.BlockSize;
  if (cycle == 0 || row_bytes == 0 || block == 0 || length == 0) return 0;
  const uint64_t r = offset % cycle;
  const auto first_row = static_cast<uint16_t>(r / row_bytes);
  const uint64_t k = (r % row_bytes) / block;
  const uint64_t inside = r % block;
  const uint64_t member_base = raid.DataStart + (offset / row_bytes) * block;
  const uint64_t longest = LongestMember(raid);

  auto row_it = raid.Rows.find(first_row);
  if (row_it == raid.Rows.end()) return 0;
  auto cell_it = row_it->second.Cells.find(static_cast<uint16_t>(k));
  uint64_t m = 0;
  if (cell_it == row_it->second.Cells.end()) {
    // The walk begins with the next row.
    ++row_it;
    if (row_it == raid.Rows.end()) row_it = raid.Rows.begin();
    cell_it = row_it->second.Cells.begin();
    m = 1;
  }

  // First the plan: which block of which member fills which part of the
  // caller's buffer, in the order of the walk, up to a block that cannot be
  // read at all (a missing member in a row that parity cannot restore).
  struct Planned {
    const RaidCell* cell;
    const RaidRow* row;
    uint64_t member_offset, from, n;
    uint8_t* dest;
    bool done = false;
  };
  std::vector<Planned> plan;
  uint64_t planned = 0;
  while (planned < length) {
    if (cell_it == row_it->second.Cells.end()) {
      ++row_it;
      if (row_it == raid.Rows.end()) row_it = raid.Rows.begin();
      cell_it = row_it->second.Cells.begin();
      ++m;
      continue;
    }
    const RaidCell& cell = cell_it->second;
    ++cell_it;
    if (cell.Role != CellRole::Data) continue;
    const uint64_t at = member_base + m * block;
    if (cell.Missing && !Rebuildable(row_it->second, cell, at, block, longest)) break;
    const uint64_t from = plan.empty() ? inside : 0;
    const uint64_t n = std::min<uint64_t>(length - planned, block - from);
    plan.push_back({&cell, &row_it->second, at, from, n, out + planned});
    planned += n;
  }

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
      if (q.cell->Handle != p.cell->Handle || !held_whole(*q.cell, q.member_offset) || q.from != 0 || q.n != block)
        continue;
      if (q.member_offset != p.member_offset + group.size() * block) continue;
      iov.push_back({q.dest, block});
      group.push_back(j);
    }
    const int64_t got = PositionedReadv(p.cell->Handle, iov.data(), static_cast<int>(iov.size()), p.member_offset);
    for (size_t g = 0; g < group.size(); ++g)
      if (got >= static_cast<int64_t>((g + 1) * block)) plan[group[g]].done = true;
  }

  // The rest block by block: partial blocks through a block buffer, missing
  // ones rebuilt from parity, whole ones a grouped read left short. A block
  // its member fails to deliver, or that lies past a short member's end, is
  // rebuilt from parity where its row allows; past a short member's end the
  // rest are zeros. The bytes delivered are those before the first block
  // that could be neither read nor rebuilt.
  std::vector<uint8_t> buf;
  MemberTrouble trouble;
  uint64_t copied = 0;
  for (Planned& p : plan) {
    if (!p.done) {
      const bool whole = p.from == 0 && p.n == block;
      if (!whole && buf.empty()) buf.resize(block);
      uint8_t* target = whole ? p.dest : buf.data();
      const RaidCell& cell = *p.cell;
      const uint64_t at = p.member_offset;
      if (cell.Missing) {
        if (!RebuildCell(*p.row, &cell, target, at, raid.BlockSize)) break;
      } else if (at >= longest) {
        break;  // past the end of every member: the array ends here
      } else if (BlockEnd(at, block, longest) > MemberEnd(cell)) {
        // Past a short member's end, where the longer members still hold blocks.
        if (!Rebuildable(*p.row, cell, at, block, longest) || !RebuildCell(*p.row, &cell, target, at, raid.BlockSize)) {
          const uint64_t held = at < cell.MemberSize ? cell.MemberSize - at : 0;
          const int64_t got = held > 0 ? PositionedRead(cell.Handle, target, held, at) : 0;
          const uint64_t kept = got > 0 ? static_cast<uint64_t>(got) : 0;
          std::memset(target + kept, 0, block - kept);
          trouble.Note(MemberTrouble::kZeroed, cell, at + kept, BlockEnd(at, block, longest));
        }
      } else {
        // The member holds this block, up to the array's end. One whose size
        // is not known ends where a read first comes back short.
        const uint64_t held = std::min(block, MemberEnd(cell) - at);
        const int64_t got = PositionedRead(cell.Handle, target, block, at);
        const uint64_t kept = got > 0 ? static_cast<uint64_t>(got) : 0;
        if (cell.MemberSize == 0 ? got > 0 : kept >= held) {
          std::memset(target + kept, 0, block - kept);  // past the array's end
        } else {
          if (!Rebuildable(*p.row, cell, at, block, longest) || !RebuildCell(*p.row, &cell, target, at, raid.BlockSize))
            break;
          trouble.Note(MemberTrouble::kRebuilt, cell, at + kept, at + held);
        }
      }
      if (!whole) std::memcpy(p.dest, buf.data() + p.from, p.n);
    }
    copied += p.n;
  }
  trouble.Tell(log);
  return static_cast<uint32_t>(copied);
}

uint32_t ReadPiece(VolumePiece& piece, uint8_t* out, uint32_t length, uint64_t offset) {
  DeviceRecord* d = piece.Device;
  if (d == nullptr) return 0;
  // A logic volume is never read through another logic volume: its pieces
  // were not opened, and a volume naming itself would recurse without end.
  if (d->Kind == DeviceKind::LogicVolume) return 0;
  DeviceAccess access{piece.Handle, d};
  if (d->Kind == DeviceKind::VirtualRaid) access.Handle = kNoHandle;
  return ReadDevice(access, out, length, offset);
}

uint32_t ReadLogicVolume(DeviceRecord& lv, uint8_t* out, uint32_t length, uint64_t offset) {
  if (lv.PieceEnds.size() != lv.Pieces.size()) return 0;  // not opened
  // The first piece that ends after the offset holds it.
  const size_t i = static_cast<size_t>(std::upper_bound(lv.PieceEnds.begin(), lv.PieceEnds.end(), offset) -
                                       lv.PieceEnds.begin());
  if (i == lv.Pieces.size() || length == 0) return 0;
  const uint64_t before = lv.PieceEnds[i] - lv.Pieces[i].PieceSize;
  VolumePiece& first = lv.Pieces[i];
  const uint64_t available = first.PieceSize - (offset - before);
  if (available >= length) return ReadPiece(first, out, length, first.Start + (offset - before));

  // The request crosses piece boundaries: a short or failed read stops at the
  // bytes delivered so far, so nothing after it lands at the wrong place.
  uint64_t done = ReadPiece(first, out, static_cast<uint32_t>(available), first.Start + (offset - before));
  if (done == 0) return 0;
  if (done < available) return static_cast<uint32_t>(done);
  for (size_t k = i + 1; k < lv.Pieces.size() && done < length; ++k) {
    VolumePiece& piece = lv.Pieces[k];
    const uint64_t want = std::min<uint64_t>(length - done, piece.PieceSize);
    if (want == 0) continue;
    const uint32_t n = ReadPiece(piece, out + done, static_cast<uint32_t>(want), piece.Start);
    if (n == 0) return 0;
    done += n;
    if (n < want) break;
  }
  return static_cast<uint32_t>(done);
}

}  // namespace

bool OpenDevice(DeviceAccess& access) {
  DeviceRecord* d = access.Device;
  if (d == nullptr) return false;
  switch (d->Kind) {
    case DeviceKind::Disk:
    case DeviceKind::ImageFile:
      access.Handle = OpenForReading(d->Path);
      return access.Handle != kNoHandle;
    case DeviceKind::VirtualRaid:
      return OpenRaid(*d);
    case DeviceKind::LogicVolume:
      return OpenLogicVolume(*d);
  }
  return false;
}

bool CloseDevice(DeviceAccess& access) {
  DeviceRecord* d = access.Device;
  if (d == nullptr) return false;
  switch (d->Kind) {
    case DeviceKind::Disk:
    case DeviceKind::ImageFile:
      CloseHandle(access.Handle);
      access.Handle = kNoHandle;
      return true;
    case DeviceKind::VirtualRaid:
      CloseRaidHandles(*d);
      return true;
    case DeviceKind::LogicVolume:
      CloseLogicVolume(*d);
      return true;
  }
  return false;
}

uint32_t ReadDevice(DeviceAccess& access, void* buffer, uint32_t length, uint64_t offset) {
  DeviceRecord* d = access.Device;
  if (d == nullptr || buffer == nullptr) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  switch (d->Kind) {
    case DeviceKind::Disk:
    case DeviceKind::ImageFile:
      return ReadPlain(access.Handle, out, length, offset);
    case DeviceKind::VirtualRaid:
      return ReadRaid(*d, access.Log, out, length, offset);
    case DeviceKind::LogicVolume:
      return ReadLogicVolume(*d, out, length, offset);
  }
  return 0;
}

bool ReconstructBlock(const RaidRow& row, uint8_t* out, uint64_t member_offset, uint32_t block_size) {
  const RaidCell* lost = nullptr;
  for (const auto& [key, cell] : row.Cells)
    if (cell.Missing && cell.Role == CellRole::Data && lost == nullptr) lost = &cell;
  return RebuildCell(row, lost, out, member_offset, block_size);
}

void ResetDevice(DeviceRecord& device) {
  device.Partitions.clear();
  device.Rows.clear();
  device.CycleBytes = 0;
  device.RowBytes = 0;
  device.BlockSize = 0;
  device.DataStart = 0;
  device.Size = 0;
}

}  // namespace tamsor
