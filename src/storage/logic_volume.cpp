#include "storage/logic_volume.h"

#include <fmt/format.h>

#include <charconv>

#include "discovery/discover.h"

namespace tamsor {

namespace {
uint64_t Decimal(const std::string& text) {
  uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);  // not a number: 0
  return value;
}
}  // namespace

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
    piece.Start = Decimal(row.start);
    piece.PieceSize = Decimal(row.size);
    lv.Size += piece.PieceSize;
    lv.Pieces.push_back(piece);
  }
  DeviceAccess access{kNoHandle, &lv};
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
