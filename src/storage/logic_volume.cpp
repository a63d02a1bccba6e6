#include "storage/logic_volume.h"

#include <fmt/format.h>


#include "core/numbers.h"
#include "discovery/discover.h"

namespace tamsor {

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

DeviceRecord* BuildLogicVolume(DeviceList& devices, const std::vector<LogicVolumePieceRow>& rows, LogSink* log) {
  if (rows.empty()) {
    AddLogLine(log, "Logic Volume", "No paramer", LogKind::Warning);
    return nullptr;
  }
  DeviceRecord lv;
  lv.Kind = DeviceKind::LogicVolume;
  lv.Path = lv.DisplayName = fmt::format("Logic Volume{}", devices.size());
  lv.Detail = std::to_string(devices.size());
  lv.SectorSize = 512;
  for (const auto& row : rows) {
    VolumePiece piece;
    piece.Device = FindDeviceByDisplayName(devices, row.device);
    // A row whose device is gone is never read: the build fails as a piece that cannot be opened.
    if (piece.Device == nullptr) {
      AddLogLineColon(log, "error", lv.DisplayName, LogKind::Error);
      return nullptr;
    }
    // A piece that its device cannot hold would only give read failures.
    const std::string why = RefuseLogicVolumePiece(*piece.Device, row, piece.Start, piece.PieceSize);
    if (!why.empty()) {
      AddLogLine(log, "error",
                 fmt::format("{}: piece {} of {} refused: {}", lv.DisplayName, lv.Pieces.size() + 1, row.device, why),
                 LogKind::Error);
      return nullptr;
    }
    lv.Size += piece.PieceSize;
    lv.Pieces.push_back(piece);
  }
  DeviceAccess access{&lv};
  if (!OpenDevice(access)) {
    AddLogLineColon(log, "error", lv.DisplayName, LogKind::Error);
    return nullptr;
  }
  DiscoverVolumes(access);
  CloseDevice(access);
  devices.push_back(std::move(lv));
  return &devices.back();
}

const DeviceRecord* LogicVolumeUsing(const DeviceList& devices, const DeviceRecord& device) {
  for (const DeviceRecord& d : devices)
    for (const VolumePiece& p : d.Pieces)
      if (p.Device == &device) return &d;
  return nullptr;
}

bool RemoveDevice(DeviceList& devices, DeviceRecord& device, LogSink* log) {
  if (const DeviceRecord* user = LogicVolumeUsing(devices, device)) {
    AddLogLine(log, "warning", fmt::format("{} is part of {}: remove that first", device.DisplayName, user->DisplayName),
               LogKind::Warning);
    return false;
  }
  if (device.Kind == DeviceKind::VirtualRaid) ResetDevice(device);
  devices.remove_if([&](const DeviceRecord& d) { return &d == &device; });
  return true;
}

}  // namespace tamsor
