/*
 * Turns a RaidForm, which holds the members and the grid, into the rows and sizes of a
 * DeviceRecord, and keeps forms in files. Adding, removing or moving members does not touch the
 * grid, so RegenerateRaidLayout has to follow when the two should match. LayOutVirtualRaid then
 * pairs grid column c with member c. A definition file holds the layout alone as UTF-16 text; an
 * array file holds the same layout text and the member paths as JSON. Both are loaded through
 * ApplyRaidDefinitionText.
 */
#include "storage/virtual_raid.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/numbers.h"
#include "core/text.h"
#include "platform/output_file.h"

namespace tamsor {

namespace {

// A decimal as the form reads it: leading digits (with a sign), 0 when there are none.
int64_t Decimal(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // from_chars leaves the value alone when it finds no digits or the number does not fit in 64
  // bits, so both cases give 0. "12x" gives 12, and the placeholder "D" gives 0.
  int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The largest block number any grid can hold: one per cell of the largest grid.
constexpr uint64_t kMaxRaidBlockNumber = uint64_t{kMaxRaidRows} * 1024 - 1;

// The first character alone decides. An empty cell and the placeholder "D" therefore count as
// data.
bool IsParity(const std::string& cell, char which) { return !cell.empty() && cell.front() == which; }

// Fills one row of `grid`, with parity in the given columns, numbering the
// other columns from `first` (wrapping round) or from column 0 upward.
void FillRow(std::vector<std::string>& row, int columns, int p, int q, bool wrap, int first, int& n) {
  if (p >= 0) row[p] = "P";
  if (q >= 0) row[q] = "Q";
  for (int i = 0; i < columns; ++i) {
    // With first = p + 1 the numbering starts right of parity: for 4 columns and p = 2 the columns
    // are visited as 3, 0, 1, 2, and 2 is skipped.
    const int c = wrap ? (first + i) % columns : i;
    if (c == p || c == q) continue;
    // n belongs to the caller and runs on from row to row, so block numbers are unique across the
    // whole grid.
    row[c] = std::to_string(n++);
  }
}

}  // namespace

// Index i names a block of 512 << i bytes, the shift LayOutVirtualRaid uses, so the order of the
// texts must not change: index 7 is 64 KB and 16 is 32 MB.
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
  // The number is the list's size before the record is added, which is the new record's own
  // position: after three devices it is 3.
  raid.Detail = std::to_string(devices.size());
  raid.DisplayName = fmt::format("Virtual Raid {}", devices.size());
  devices.push_back(std::move(raid));
  return devices.back();
}

void AddRaidMember(RaidForm& form, const DeviceRecord& device) {
  // An image file or a disk opens again by its path; a logic volume or an
  // array only through its record.
  const bool by_path = device.Kind == DeviceKind::Disk || device.Kind == DeviceKind::ImageFile;
  // An image shows the container it is, as the device tree does.
  const std::string& detail =
      device.Kind == DeviceKind::ImageFile && !device.Container.Format.empty() ? device.Container.Format : device.Detail;
  // For anything but a disk or an image file the member keeps the record's address, not a copy,
  // and LayOutVirtualRaid hands it on to the cells. The record must stay where it is as long as
  // the form is used.
  form.members.push_back({device.DisplayName, device.Path, detail, device.Size, false, by_path ? nullptr : &device});
}

void RemoveRaidMembers(RaidForm& form, std::vector<size_t> selected) {
  // Indices are erased from the highest down, so an erase never shifts a member still to be
  // removed. Duplicates must go first, or the second erase would take the neighbour that moved
  // into the gap: {1, 3, 1} becomes 3, 1.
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
  // Comparing index + 1 avoids size() - 1, which would wrap round on an empty member list.
  if (index + 1 >= form.members.size()) return;
  std::swap(form.members[index], form.members[index + 1]);
}

// Writes a fresh grid for the present member count, level, rotation and delay, replacing cells
// edited by hand. With no members the old grid stays as it is.
void RegenerateRaidLayout(RaidForm& form) {
  const int n_members = static_cast<int>(form.members.size());
  if (n_members == 0) return;
  const int64_t delay = Decimal(form.delayText);
  // A delay beyond any real array's only makes rows nobody could read through;
  // nor can an array have more rows than its 16-bit row numbers count.
  const int group = delay > 0 && delay <= 4096 && n_members * delay <= kMaxRaidRows ? static_cast<int>(delay) : 1;
  // Level index 4 keeps parity in one column for `group` rows before it moves, so a full rotation
  // takes members times group rows: 3 members with a delay of 2 give 6 rows. The other levels
  // repeat after one row per member.
  const int row_count = form.level == 4 && delay != 0 ? n_members * group : n_members;
  RaidGrid& g = form.grid;
  g.columns = n_members;
  // The grid starts out as placeholders, and stays so when the level is unknown or has too few
  // members: level 0 needs two, the others three.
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
        // For 3 members at level index 2 and rotation 0, parity falls in columns 2, 1, 0 and the
        // rows become "0 1 P", "3 P 2" and "P 4 5".
        FillRow(row, N, p, -1, wrap, p + 1, n);
        break;
      }
      // P stands directly left of Q, wrapping round the edge. For 4 members and rotation 0 the
      // rows are "0 1 P Q", "3 P Q 2", "P Q 4 5" and "Q 6 7 P".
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

// Builds the array from the grid and the members; the form's level and rotation are not consulted,
// so a grid edited by hand counts as it stands. The record is reset first, and each later refusal
// resets it again, which keeps a half-built array from being left behind.
bool LayOutVirtualRaid(DeviceRecord* raid, const RaidForm& form, LogSink* log) {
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
  raid->Raid.DataStart = static_cast<uint64_t>(Decimal(form.startText));
  if (form.blockSizeIndex < 0 || form.blockSizeIndex >= kRaidBlockSizes) return fail();
  const uint64_t block = uint64_t{512} << form.blockSizeIndex;
  raid->Raid.BlockSize = static_cast<uint32_t>(block);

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
  // Two parities can stand in for at most two lost members, so a third missing one fails the build
  // whatever the grid looks like.
  if (missing > 2 || form.grid.rows.empty()) return fail();
  // Rows and cells are keyed by 16-bit numbers: a larger grid would lose some.
  if (form.grid.rows.size() > kMaxRaidRows || form.members.size() >= UINT16_MAX) return fail();

  const auto& first = form.grid.rows.front();
  // The data cells of the first row set the width for the whole array: d scales its size here and
  // reduces the block numbers of all rows below. Four members of 1000 bytes with one P and a start
  // of 200 give 3 * (1000 - 200) = 2400 bytes. A start past the longest member gives 0, not a
  // wrapped number.
  const uint64_t d = std::count_if(first.begin(), first.end(),
                                   [](const std::string& c) { return !IsParity(c, 'P') && !IsParity(c, 'Q'); });
  if (d == 0) return fail();  // a layout without data cells delivers nothing
  // The members' data starts at DataStart: the bytes before it are not the array's.
  raid->Size = d * (member_size - std::min(member_size, raid->Raid.DataStart));

  uint64_t data_cells = 0, row0_cells = 0;
  for (size_t r = 0; r < form.grid.rows.size(); ++r) {
    RaidRow row;
    // Bits for what the row has lost: 1 for a first data cell, 2 for a second, 4 for P and 8 for
    // Q.
    int flags = 0;
    const auto& cells = form.grid.rows[r];
    for (size_t c = 0; c < cells.size(); ++c) {
      // Column c is read from member c, so a row wider than the member list, as after a member was
      // removed without a new layout, has nothing to read there.
      if (c >= members) return fail();
      const RaidMember& m = form.members[c];
      RaidCell cell;
      cell.MemberPath = m.path;
      cell.MemberDevice = m.device;
      cell.MemberSize = m.size;
      cell.Missing = m.missing;
      uint16_t key;
      if (IsParity(cells[c], 'P')) {
        cell.Role = CellRole::P;
        // P and Q take keys past the data keys, which run from 0 to d - 1. With 4 members and both
        // parities, d is 2: data uses 0 and 1, P uses 3 and Q uses 4.
        key = static_cast<uint16_t>(members - 1);
        if (m.missing) flags |= 4;
      } else if (IsParity(cells[c], 'Q')) {
        cell.Role = CellRole::Q;
        key = members;
        if (m.missing) flags |= 8;
      } else {
        // The key is the block's place within its row, whichever column holds it. In the row "3 P
        // 2" with d = 2, block 2 gets key 0 and block 3 gets key 1. Placeholders and empty cells
        // all read as 0, so the first of them in a row takes that key.
        key = static_cast<uint16_t>(static_cast<uint64_t>(Decimal(cells[c])) % d);
        if (m.missing) flags |= (flags & 1) ? 2 : 1;
      }
      if (!row.Cells.emplace(key, cell).second) continue;  // a key already taken drops the cell
      if (cell.Role == CellRole::Data) {
        ++data_cells;
        if (r == 0) ++row0_cells;
      }
    }
    // State 1 is one data cell lost while P is not, with Q lost (9) or not (1). State 2 is two
    // data cells lost, and state 3 is one data cell and P. Losing parity alone (4, 8 or 12) leaves
    // 0, since no data cell is gone.
    switch (flags) {
      case 1: case 9: row.State = 1; break;
      case 3: row.State = 2; break;
      case 5: row.State = 3; break;
      default: row.State = 0; break;
    }
    raid->Raid.Rows.emplace(static_cast<uint16_t>(r), std::move(row));
  }
  // The byte counts of a row and of the cycle are 32-bit fields.
  if (data_cells * block > UINT32_MAX) return fail();
  // Cells dropped for a taken key are not counted. Three members with one rotating P and 64 KB
  // blocks have 6 data cells in 3 rows: a cycle of 393216 bytes and a row of 131072.
  raid->Raid.CycleBytes = static_cast<uint32_t>(data_cells * block);
  raid->Raid.RowBytes = static_cast<uint32_t>(row0_cells * block);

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
  return true;
}

namespace {

// The definition's records as text: the header, then a record per row.
std::string DefinitionText(const RaidForm& form) {
  // The tab after each field and the ";" after each record are what let ApplyRaidDefinitionText
  // notice a text cut short. A row "0 1 P" is written as 0, 1 and P, each with its tab, then ";".
  std::string text = fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t;", form.grid.columns, form.level, form.rotation,
                                 form.blockSizeIndex, form.startText, form.delayText);
  for (const auto& row : form.grid.rows) {
    for (const auto& cell : row) text += cell + "\t";
    text += ";";
  }
  return text;
}

}  // namespace

bool SaveRaidDefinition(const RaidForm& form, const std::string& path, OutputMode mode, std::string* reason) {
  std::string dropped;  // the reason, when the caller asks for none
  std::string& why = reason != nullptr ? *reason : dropped;
  if (form.grid.columns < 1) {
    why = "the form has no layout";
    return false;
  }
  const std::string text = DefinitionText(form);
  std::string bytes;
  // Each UTF-16 unit goes out low byte first, with no byte-order mark; OpenRaidDefinition puts the
  // units together in the same order.
  for (char16_t u : Utf8ToUtf16(text)) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  const OsHandle out = CreateOutputFile(path, mode, &why);
  const bool written = out != kNoHandle && WriteAll(out, bytes.data(), bytes.size(), &why);
  // The close stands first in the condition so that it also runs after a failed write; with
  // `written` in front, a false value would skip it.
  return CloseOutputFile(out, &why) && written;
}

bool OpenRaidDefinition(RaidForm& form, const std::string& path, std::string* why) {
  auto refuse = [&](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return refuse("it cannot be opened");
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() % 2 != 0) return refuse(fmt::format("it ends in half a character ({} bytes)", bytes.size()));
  std::u16string all(bytes.size() / 2, u'\0');
  // The casts to uint8_t matter where char is signed: a byte such as 0xE9 would otherwise be
  // sign-extended, and as a low byte it would overwrite the high one.
  for (size_t i = 0; i < all.size(); ++i)
    all[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return ApplyRaidDefinitionText(form, Utf16ToUtf8(all), why);
}

// Replaces the form's layout by the one in `text`, or leaves the form untouched and gives the
// reason. The members are not changed, so their number may differ from the columns read.
bool ApplyRaidDefinitionText(RaidForm& form, std::string_view text, std::string* why) {
  auto refuse = [&](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  // Line ends or spaces after the last record are no part of it.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty()) return refuse("it is empty");
  if (text.back() != ';') return refuse("it is cut short: its last record has no \";\"");
  // Without its last ";" the text splits cleanly: "h;a;b" yields h and a in the loop, and the
  // rest, b, is added after it. Left in place, it would add an empty record. The pieces are views
  // into the caller's text.
  text.remove_suffix(1);

  std::vector<std::string_view> records;
  for (size_t at; (at = text.find(';')) != std::string_view::npos; text.remove_prefix(at + 1))
    records.push_back(text.substr(0, at));
  records.push_back(text);
  // Every field ends with a tab; text after a record's last tab is a field cut short.
  auto fields = [&](std::string_view record, std::vector<std::string_view>& out) {
    out.clear();
    for (size_t at; (at = record.find('\t')) != std::string_view::npos; record.remove_prefix(at + 1))
      out.push_back(record.substr(0, at));
    return record.empty();
  };
  auto shown = [](std::string_view value) {
    return value.size() > 40 ? std::string(value.substr(0, 40)) + "..." : std::string(value);
  };

  std::vector<std::string_view> header;
  if (!fields(records[0], header) || header.size() < 6)
    return refuse(fmt::format("its header \"{}\" is cut short: it needs columns, level, rotation, block size, "
                              "start and delay, each followed by a tab",
                              shown(records[0])));
  std::optional<uint64_t> values[6];
  const struct {
    const char* name;
    uint64_t limit;
    const char* expected;
  } kHeader[6] = {{"columns", 1024, "1 to 1024"},  // more columns than any array has members is not a layout
                  {"level", kRaidLevels - 1, "0 to 4"},
                  {"rotation", kRaidRotations - 1, "0 to 3"},
                  {"block size", kRaidBlockSizes - 1, "0 to 16"},
                  {"start", kMaxRaidStart, "a byte offset below 2^56"},
                  {"delay", kMaxRaidDelay, "a count of rows"}};
  for (size_t i = 0; i < 6; ++i) {
    // The form leaves start and delay empty for 0.
    if (header[i].empty() && i >= 4) continue;
    // Start and delay are parsed here just to check them; the form takes over their text as
    // written. Fields after the sixth are ignored.
    values[i] = ParseDecimal(header[i], kHeader[i].limit);
    if (!values[i] || (i == 0 && *values[i] == 0))
      return refuse(fmt::format("its {} \"{}\" is not {}", kHeader[i].name, shown(header[i]), kHeader[i].expected));
  }
  const size_t columns = *values[0];
  // The first record is the header, hence the - 1. A header without rows is accepted and gives an
  // empty grid, which LayOutVirtualRaid refuses.
  if (records.size() - 1 > kMaxRaidRows)
    return refuse(fmt::format("it has {} rows, more than {}", records.size() - 1, kMaxRaidRows));

  std::vector<std::vector<std::string>> rows;
  std::vector<std::string_view> cells;
  for (size_t r = 1; r < records.size(); ++r) {
    if (!fields(records[r], cells))
      return refuse(fmt::format("its row {} \"{}\" is cut short: its last cell has no tab after it", r - 1,
                                shown(records[r])));
    if (cells.size() != columns)
      return refuse(fmt::format("its row {} \"{}\" has {} cells, not one for each of its {} columns", r - 1,
                                shown(records[r]), cells.size(), columns));
    std::vector<std::string> row;
    for (size_t c = 0; c < cells.size(); ++c) {
      const std::string_view cell = cells[c];
      // A block number, P, Q, the placeholder D, or empty as the grid editor leaves a cleared cell.
      const bool named = cell.empty() || cell == "P" || cell == "Q" || cell == "D";
      if (!named && !ParseDecimal(cell, kMaxRaidBlockNumber))
        return refuse(fmt::format("its row {}, column {} holds \"{}\", not a block number below {}, P, Q or D", r - 1,
                                  c, shown(cell), uint64_t{kMaxRaidBlockNumber} + 1));
      row.emplace_back(cell);
    }
    rows.push_back(std::move(row));
  }

  // The form is first written here, after the last check that can refuse.
  form.grid.columns = static_cast<int>(columns);
  form.grid.rows = std::move(rows);
  form.level = static_cast<int>(*values[1]);
  form.rotation = static_cast<int>(*values[2]);
  form.blockSizeIndex = static_cast<int>(*values[3]);
  form.startText = std::string(header[4]);
  form.delayText = std::string(header[5]);
  return true;
}

std::string RaidDefinitionDefaultName(std::time_t now) {
  std::tm t{};
  localtime_r(&now, &t);
  // tm_year counts from 1900 and tm_mon from 0. Running from year to second with padded fields,
  // the names sort by local time.
  return fmt::format("{:4d}-{:02d}-{:02d}-{:02d}-{:02d}-{:02d}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec);
}

bool SaveRaidArray(const RaidForm& form, const std::string& path, OutputMode mode, std::string* reason) {
  std::string dropped;  // the reason, when the caller asks for none
  std::string& why = reason != nullptr ? *reason : dropped;
  if (form.grid.columns < 1) {
    why = "the form has no layout";
    return false;
  }
  nlohmann::ordered_json members = nlohmann::ordered_json::array();
  for (size_t i = 0; i < form.members.size(); ++i) {
    const RaidMember& m = form.members[i];
    // A present member without a path is known by its record alone and could not be found again
    // from a file. A missing one may go without, and OpenRaidArray accepts it so.
    if (!m.missing && m.path.empty()) {
      why = fmt::format("member {} ({}) is a device of the list, which a file cannot name", i + 1, m.displayName);
      return false;
    }
    members.push_back({{"path", m.path}, {"missing", m.missing}});
  }
  // The replace handler writes bytes that are not valid UTF-8 as the replacement character; the
  // default one would make dump throw.
  const std::string text = nlohmann::ordered_json{{"layout", DefinitionText(form)}, {"members", members}}.dump(
                               2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                           "\n";
  const OsHandle out = CreateOutputFile(path, mode, &why);
  const bool written = out != kNoHandle && WriteAll(out, text.data(), text.size(), &why);
  return CloseOutputFile(out, &why) && written;
}

bool OpenRaidArray(RaidForm& form, const std::string& path, std::string* why) {
  auto refuse = [&](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return refuse("it cannot be opened");
  // An array file holds a few lines per member: a file far larger is none.
  constexpr std::streamsize kLargest = 16 << 20;
  // One byte more than the limit is asked for, so that a file of exactly 16 MiB can be told from a
  // longer one.
  std::string bytes(static_cast<size_t>(kLargest) + 1, '\0');
  in.read(bytes.data(), kLargest + 1);
  if (in.gcount() > kLargest) return refuse("it is larger than any array file");
  bytes.resize(static_cast<size_t>(in.gcount()));
  // With exceptions turned off, a syntax error comes back as a discarded value, tested next.
  const nlohmann::json doc = nlohmann::json::parse(bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return refuse("it is not JSON text of an object");
  const auto layout = doc.find("layout");
  const auto members = doc.find("members");
  if (layout == doc.end() || !layout->is_string()) return refuse("it has no \"layout\" text");
  if (members == doc.end() || !members->is_array()) return refuse("it has no \"members\" list");
  // All work is done on a copy, so a refusal further down, even after the layout was applied,
  // leaves the caller's form as it was.
  RaidForm read = form;
  std::string bad;
  if (!ApplyRaidDefinitionText(read, layout->get_ref<const std::string&>(), &bad)) return refuse("its layout: " + bad);
  // Members are matched to columns by position, so the counts must agree.
  if (members->size() != static_cast<size_t>(read.grid.columns))
    return refuse(fmt::format("it names {} members for a layout of {} columns", members->size(), read.grid.columns));
  read.members.clear();
  for (size_t i = 0; i < members->size(); ++i) {
    const nlohmann::json& m = (*members)[i];
    const auto p = m.is_object() ? m.find("path") : m.end();
    const auto missing = m.is_object() ? m.find("missing") : m.end();
    if (p == m.end() || !p->is_string() || (missing != m.end() && !missing->is_boolean()))
      return refuse(fmt::format("its member {} is not a \"path\" text with a true or false \"missing\"", i + 1));
    // The file gives a member its path and missing mark, but no size. LayOutVirtualRaid works from
    // the sizes of the present members, so these have to be filled in before a build.
    RaidMember member;
    member.path = p->get<std::string>();
    member.displayName = member.path;
    // A member without a "missing" entry counts as present.
    member.missing = missing != m.end() && missing->get<bool>();
    if (member.path.empty() && !member.missing) return refuse(fmt::format("its member {} has no path", i + 1));
    read.members.push_back(std::move(member));
  }
  form = std::move(read);
  return true;
}

}  // namespace tamsor
