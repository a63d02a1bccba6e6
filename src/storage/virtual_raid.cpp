#include "storage/virtual_raid.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

#include "core/text.h"
#include "discovery/discover.h"
#include "platform/output_file.h"

namespace tamsor {

namespace {

// A decimal as the form reads it: leading digits (with a sign), 0 when there are none.
int64_t Decimal(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

bool IsParity(const std::string& cell, char which) { return !cell.empty() && cell.front() == which; }

// Fills one row of `grid`, with parity in the given columns, numbering the
// other columns from `first` (wrapping round) or from column 0 upward.
void FillRow(std::vector<std::string>& row, int columns, int p, int q, bool wrap, int first, int& n) {
  if (p >= 0) row[p] = "P";
  if (q >= 0) row[q] = "Q";
  for (int i = 0; i < columns; ++i) {
    const int c = wrap ? (first + i) % columns : i;
    if (c == p || c == q) continue;
    row[c] = std::to_string(n++);
  }
}

}  // namespace

const char* RaidBlockSizeText(int index) {
  static const char* const texts[kRaidBlockSizes] = {"512 B",  "1 KB",   "2 KB",  "4 KB",  "8 KB",  "16 KB",
                                                     "32 KB",  "64 KB",  "128 KB", "256 KB", "512 KB", "1 MB",
                                                     "2 MB",   "4 MB",   "8 MB",  "16 MB", "32 MB"};
  return index >= 0 && index < kRaidBlockSizes ? texts[index] : "";
}

DeviceRecord& NewVirtualRaid(DeviceList& devices) {
  DeviceRecord raid;
  raid.Kind = DeviceKind::VirtualRaid;
  raid.SectorSize = 512;
  raid.Path = "Virtual Raid";
  raid.Detail = std::to_string(devices.size());
  raid.DisplayName = fmt::format("Virtual Raid {}", devices.size());
  devices.push_back(std::move(raid));
  return devices.back();
}

void AddRaidMember(RaidForm& form, const DeviceRecord& device) {
  form.members.push_back({device.DisplayName, device.Path, device.Detail, device.Size, false});
}

void RemoveRaidMembers(RaidForm& form, std::vector<size_t> selected) {
  std::sort(selected.rbegin(), selected.rend());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  for (size_t i : selected)
    if (i < form.members.size()) form.members.erase(form.members.begin() + static_cast<ptrdiff_t>(i));
}

void MoveRaidMemberUp(RaidForm& form, size_t index) {
  if (index == 0 || index >= form.members.size()) return;
  std::swap(form.members[index], form.members[index - 1]);
}

void MoveRaidMemberDown(RaidForm& form, size_t index) {
  if (index + 1 >= form.members.size()) return;
  std::swap(form.members[index], form.members[index + 1]);
}

void RegenerateRaidLayout(RaidForm& form) {
  const int n_members = static_cast<int>(form.members.size());
  if (n_members == 0) return;
  const int64_t delay = Decimal(form.delayText);
  // A delay beyond any real array's only makes rows nobody could read through;
  // nor can an array have more rows than its 16-bit row numbers count.
  const int group = delay > 0 && delay <= 4096 && n_members * delay <= kMaxRaidRows ? static_cast<int>(delay) : 1;
  const int row_count = form.level == 4 && delay != 0 ? n_members * group : n_members;
  RaidGrid& g = form.grid;
  g.columns = n_members;
  g.rows.assign(row_count, std::vector<std::string>(n_members, "D"));
  const int N = n_members;
  if (N < (form.level == 0 ? 2 : 3) || form.level < 0 || form.level >= kRaidLevels) return;

  const bool left = form.rotation == 0 || form.rotation == 1;       // parity moves right to left
  const bool wrap = form.rotation == 0 || form.rotation == 2;       // data starts after parity
  int n = 0;
  for (int r = 0; r < row_count; ++r) {
    auto& row = g.rows[r];
    switch (form.level) {
      case 0:
        FillRow(row, N, -1, -1, false, 0, n);
        break;
      case 1:
        FillRow(row, N, N - 1, -1, false, 0, n);
        break;
      case 2:
      case 4: {
        const int pr = form.level == 4 ? r / group : r;
        const int p = left ? N - 1 - pr % N : pr % N;
        FillRow(row, N, p, -1, wrap, p + 1, n);
        break;
      }
      case 3: {
        int p, q;
        if (left) {
          q = N - 1 - r;
          p = q == 0 ? N - 1 : q - 1;
        } else {
          p = r;
          q = r == N - 1 ? 0 : r + 1;
        }
        FillRow(row, N, p, q, wrap, q + 1, n);
        break;
      }
    }
  }
}

bool BuildVirtualRaid(DeviceRecord* raid, const RaidForm& form, LogSink* log) {
  if (raid == nullptr) {
    AddLogLineOutcome(log, "error", 1, LogKind::Error);
    return false;
  }
  ResetDevice(*raid);
  // A failed build leaves the device empty until a build succeeds.
  auto fail = [&] {
    ResetDevice(*raid);
    AddLogLineOutcome(log, "error", 0, LogKind::Error);
    return false;
  };
  raid->SectorSize = 512;
  raid->DataStart = static_cast<uint64_t>(Decimal(form.startText));
  if (form.blockSizeIndex < 0 || form.blockSizeIndex >= kRaidBlockSizes) return fail();
  const uint64_t block = uint64_t{512} << form.blockSizeIndex;
  raid->BlockSize = static_cast<uint32_t>(block);

  const auto members = static_cast<uint16_t>(form.members.size());
  int missing = 0;
  // The array is as long as its longest present member: a shorter one only
  // lacks its last blocks, which the reads rebuild from parity where they can.
  uint64_t member_size = 0;
  for (const RaidMember& m : form.members) {
    if (m.missing) ++missing;
    else member_size = std::max(member_size, m.size);
  }
  member_size = std::min(member_size, (uint64_t{1} << 56) - 1);
  if (missing > 2 || form.grid.rows.empty()) return fail();
  // Rows and cells are keyed by 16-bit numbers: a larger grid would lose some.
  if (form.grid.rows.size() > kMaxRaidRows || form.members.size() >= UINT16_MAX) return fail();

  const auto& first = form.grid.rows.front();
  const uint64_t d = std::count_if(first.begin(), first.end(),
                                   [](const std::string& c) { return !IsParity(c, 'P') && !IsParity(c, 'Q'); });
  if (d == 0) return fail();  // a layout without data cells delivers nothing
  raid->Size = d * member_size;

  uint64_t data_cells = 0, row0_cells = 0;
  for (size_t r = 0; r < form.grid.rows.size(); ++r) {
    RaidRow row;
    int flags = 0;
    const auto& cells = form.grid.rows[r];
    for (size_t c = 0; c < cells.size(); ++c) {
      if (c >= members) return fail();
      const RaidMember& m = form.members[c];
      RaidCell cell{kNoHandle, m.path, m.size, CellRole::Data, m.missing};
      uint16_t key;
      if (IsParity(cells[c], 'P')) {
        cell.Role = CellRole::P;
        key = static_cast<uint16_t>(members - 1);
        if (m.missing) flags |= 4;
      } else if (IsParity(cells[c], 'Q')) {
        cell.Role = CellRole::Q;
        key = members;
        if (m.missing) flags |= 8;
      } else {
        key = static_cast<uint16_t>(static_cast<uint64_t>(Decimal(cells[c])) % d);
        if (m.missing) flags |= (flags & 1) ? 2 : 1;
      }
      if (!row.Cells.emplace(key, cell).second) continue;  // a key already taken drops the cell
      if (cell.Role == CellRole::Data) {
        ++data_cells;
        if (r == 0) ++row0_cells;
      }
    }
    switch (flags) {
      case 1: case 9: row.State = 1; break;
      case 3: row.State = 2; break;
      case 5: row.State = 3; break;
      default: row.State = 0; break;
    }
    raid->Rows.emplace(static_cast<uint16_t>(r), std::move(row));
  }
  // The byte counts of a row and of the cycle are 32-bit fields.
  if (data_cells * block > UINT32_MAX) return fail();
  raid->CycleBytes = static_cast<uint32_t>(data_cells * block);
  raid->RowBytes = static_cast<uint32_t>(row0_cells * block);

  std::string shorter;
  for (const RaidMember& m : form.members)
    if (!m.missing && m.size < member_size)
      shorter += fmt::format("{}{} ({} bytes)", shorter.empty() ? "" : ", ",
                             m.displayName.empty() ? m.path : m.displayName, m.size);
  if (!shorter.empty())
    AddLogLine(log, "warning",
               fmt::format("shorter than the longest member ({} bytes): {}; their blocks past their ends are "
                           "rebuilt from parity where a row allows, else read as zeros",
                           member_size, shorter),
               LogKind::Warning);

  DeviceAccess access{kNoHandle, raid};
  if (!OpenDevice(access)) {
    AddLogLineColon(log, "error", raid->DisplayName, LogKind::Error);
    return false;
  }
  DiscoverVolumes(access);
  CloseDevice(access);
  return true;
}

bool SaveRaidDefinition(const RaidForm& form, const std::string& path, OutputMode mode, std::string& why) {
  if (form.grid.columns < 1) {
    why = "the form has no layout";
    return false;
  }
  std::string text = fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t;", form.grid.columns, form.level, form.rotation,
                                 form.blockSizeIndex, form.startText, form.delayText);
  for (const auto& row : form.grid.rows) {
    for (const auto& cell : row) text += cell + "\t";
    text += ";";
  }
  std::string bytes;
  for (char16_t u : Utf8ToUtf16(text)) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  const OsHandle out = CreateOutputFile(path, mode, why);
  const bool written = out != kNoHandle && WriteAll(out, bytes.data(), bytes.size(), why);
  return CloseOutputFile(out, why) && written;
}

bool OpenRaidDefinition(RaidForm& form, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string all(bytes.size() / 2, u'\0');  // an odd last byte is no code unit
  for (size_t i = 0; i < all.size(); ++i)
    all[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  const std::string text = Utf16ToUtf8(all);

  const size_t semi = text.find(';');
  if (semi == std::string::npos || semi == 0) return false;
  std::string_view header = std::string_view(text).substr(0, semi);
  std::string_view rest = std::string_view(text).substr(semi + 1);
  auto field = [&](std::string_view& from, std::string& out) {
    const size_t tab = from.find('\t');
    if (tab == std::string_view::npos) return false;
    out = std::string(from.substr(0, tab));
    from.remove_prefix(tab + 1);
    return true;
  };
  // Header fields in order; a missing tab stops with what was applied so far.
  std::string f;
  if (!field(header, f)) return true;
  // More columns than any array has members is not a layout.
  const int64_t columns = Decimal(f);
  if (columns < 1 || columns > 1024) return true;
  if (!field(header, f)) return true;
  form.level = static_cast<int>(Decimal(f));
  if (!field(header, f)) return true;
  form.rotation = static_cast<int>(Decimal(f));
  if (!field(header, f)) return true;
  form.blockSizeIndex = static_cast<int>(Decimal(f));
  if (!field(header, f)) return true;
  form.startText = f;
  if (!field(header, f)) return true;
  form.delayText = f;
  form.grid.columns = static_cast<int>(columns);
  form.grid.rows.clear();

  // Rows: the first field starts a row; up to columns - 1 more fill it; then past the next ";".
  while (rest.find('\t') != std::string_view::npos) {
    std::vector<std::string> row(form.grid.columns);
    field(rest, row[0]);
    for (int c = 1; c < form.grid.columns && !rest.empty() && rest.front() != ';'; ++c)
      if (!field(rest, row[c])) break;
    form.grid.rows.push_back(std::move(row));
    const size_t next = rest.find(';');
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  return true;
}

std::string RaidDefinitionDefaultName(std::time_t now) {
  std::tm t{};
  localtime_r(&now, &t);
  return fmt::format("{:4d}-{:02d}-{:02d}-{:02d}-{:02d}-{:02d}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec);
}

}  // namespace tamsor
