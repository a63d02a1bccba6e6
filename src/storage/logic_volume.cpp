/*
 * Checks the pieces offered for a logic volume and guards the removal of devices that others read
 * through. Layouts hold plain pointers to records in the device list, so RemoveDevice first asks
 * LogicVolumeUsing whether a piece or RAID member still points at the record.
 */
#include "storage/logic_volume.h"

#include <fmt/format.h>

#include "core/numbers.h"

namespace tamsor {

// start and size are written only when the piece is accepted; a refusal leaves them untouched.
std::string RefuseLogicVolumePiece(const DeviceRecord& device, const LogicVolumePieceRow& row, uint64_t& start,
                                   uint64_t& size) {
  const auto s = row.start.empty() ? std::optional<uint64_t>(0) : ParseDecimal(row.start);
  const auto n = ParseDecimal(row.size);
  if (!s) return fmt::format("the start \"{}\" is not a number of bytes", row.start);
  if (!n) return fmt::format("the size \"{}\" is not a number of bytes", row.size);
  if (*n == 0) return "the size is 0";
  uint64_t end;
  if (__builtin_add_overflow(*s, *n, &end))
    return fmt::format("start {} + size {} is beyond any device", *s, *n);
  // The end is exclusive, so on a device of 1000 bytes start 600 with size 400 is accepted and
  // size 401 is refused.
  if (end > device.Size)
    return fmt::format("bytes {} to {} lie past the end of {} ({} bytes)", *s, end, device.DisplayName, device.Size);
  start = *s;
  size = *n;
  return "";
}

bool CheckLogicVolumePiece(const LogicVolumePieceRow& row, LogSink* log) {
  if (!row.size.empty()) return true;
  AddLogLine(log, "Logic Volume", "Paramer error", LogKind::Warning);
  return false;
}

// Compares record addresses, not names or paths. A RAID member opened by its path alone has a null
// MemberDevice and does not count as a use.
const DeviceRecord* LogicVolumeUsing(const DeviceList& devices, const DeviceRecord& device) {
  for (const DeviceRecord& d : devices) {
    for (const VolumePiece& p : d.Volume.Pieces)
      if (p.Device == &device) return &d;
    for (const auto& [key, row] : d.Raid.Rows)
      for (const auto& [column, cell] : row.Cells)
        if (cell.MemberDevice == &device) return &d;
  }
  return nullptr;
}

bool RemoveDevice(DeviceList& devices, DeviceRecord& device, LogSink* log) {
  if (const DeviceRecord* user = LogicVolumeUsing(devices, device)) {
    AddLogLine(log, "warning", fmt::format("{} is part of {}: remove that first", device.DisplayName, user->DisplayName),
               LogKind::Warning);
    return false;
  }
  if (device.Kind == DeviceKind::VirtualRaid) ResetDevice(device);
  // Matching by address removes exactly this record, even if another has the same name. The
  // caller's reference dangles once this has run.
  devices.remove_if([&](const DeviceRecord& d) { return &d == &device; });
  return true;
}

}  // namespace tamsor
