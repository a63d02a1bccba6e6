#pragma once
// Virtual RAIDs: an array rebuilt from its member devices by a layout table
// of data block numbers and P and Q parity cells, one column per member and
// one row per stripe row of the repeating cycle. The RaidForm holds what the
// RAID form shows (members, layout grid, parameters); laying it out fills the
// Rows of a VirtualRaid device.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "platform/output_file.h"
#include "storage/device.h"

namespace tamsor {

struct RaidMember {
  std::string displayName;
  std::string path;
  std::string detail;
  uint64_t size = 0;
  bool missing = false;
  // The device of the list the member is read through, when it cannot be
  // opened again by its path (a logic volume, another array).
  const DeviceRecord* device = nullptr;
};

// Cells hold a decimal data block number, "P", "Q" or the placeholder "D".
struct RaidGrid {
  int columns = 0;
  std::vector<std::vector<std::string>> rows;
};

// Levels: 0 striping, 1 fixed parity, 2 rotating parity, 3 rotating P and Q,
// 4 rotating parity with a delay. Rotations: 0 left-symmetric,
// 1 left-asymmetric, 2 right-symmetric, 3 right-asymmetric.
constexpr int kRaidLevels = 5;
constexpr int kRaidRotations = 4;
constexpr int kRaidBlockSizes = 17;  // index i: 512 x 2^i bytes, "512 B" to "32 MB"
constexpr int kMaxRaidRows = 65536;  // rows are numbered 0 to 65535
// The largest start a definition may give: no member is longer.
constexpr uint64_t kMaxRaidStart = (uint64_t{1} << 56) - 1;
constexpr uint64_t kMaxRaidDelay = INT64_MAX;
const char* RaidBlockSizeText(int index);

struct RaidForm {
  std::vector<RaidMember> members;  // member i is layout column i
  RaidGrid grid;
  int level = 0;
  int rotation = 0;
  int blockSizeIndex = 7;  // 64 KB
  std::string startText = "0";
  std::string delayText = "16";
};

// A new, empty VirtualRaid appended to the list: "Virtual Raid %d" numbered
// by the devices already there.
DeviceRecord& NewVirtualRaid(DeviceList& devices);

void AddRaidMember(RaidForm& form, const DeviceRecord& device);
void RemoveRaidMembers(RaidForm& form, std::vector<size_t> selected);
void MoveRaidMemberUp(RaidForm& form, size_t index);
void MoveRaidMemberDown(RaidForm& form, size_t index);

// Regenerates the grid from the level, rotation, delay and member count.
void RegenerateRaidLayout(RaidForm& form);

// Lays `raid` out anew from the form: its rows, block size, start and size.
// Logs and returns false (the device left empty) when there is no RAID, too
// many members are missing, or the grid names a member that is not there.
bool LayOutVirtualRaid(DeviceRecord* raid, const RaidForm& form, LogSink* log);

// The RAID definition file (.tmd): UTF-16LE, tab-separated fields, ";" after
// every record: a header (columns, level, rotation, block size, start, delay)
// and one record per grid row.
// Never written over a file being read or a device (see CreateOutputFile);
// false with the reason when it cannot be written.
bool SaveRaidDefinition(const RaidForm& form, const std::string& path, OutputMode mode, std::string* why);
// Applies the file to the form when all of it is well formed. A file cut
// short, a number out of its range (negative, past any block number, more
// columns than any array has), or a row with more or fewer cells than there
// are columns is refused: false, the form untouched, and the reason, naming
// the value, in `why` when given.
bool OpenRaidDefinition(RaidForm& form, const std::string& path, std::string* why = nullptr);
// The records of a definition file as text (without its UTF-16), applied as
// OpenRaidDefinition applies a file's.
bool ApplyRaidDefinitionText(RaidForm& form, std::string_view text, std::string* why = nullptr);

// A whole array (.json): the definition's records as text under "layout" and
// the members in column order under "members", each with its "path" and
// whether it is "missing". A member read through a device of the list (a
// logic volume, another array) has no path to keep: refused, with the
// reason in `why`, as a file that cannot be written.
bool SaveRaidArray(const RaidForm& form, const std::string& path, OutputMode mode, std::string* why);
// Applies the file's layout and members (their paths, missing marks; sizes
// are the opener's to learn) to the form when all of it is well formed: a
// member for each column, the layout as a definition's. False, the form
// untouched, and the reason in `why` otherwise.
bool OpenRaidArray(RaidForm& form, const std::string& path, std::string* why = nullptr);

// The save dialog's default name: the local time as "%4d-%.2d-%.2d-%.2d-%.2d-%.2d".
std::string RaidDefinitionDefaultName(std::time_t now);

}  // namespace tamsor
