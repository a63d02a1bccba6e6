#include "open/logic_volumes.h"

#include <fmt/format.h>

#include "open/discovered.h"

namespace tamsor {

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
                 fmt::format("{}: piece {} of {} refused: {}", lv.DisplayName, lv.Volume.Pieces.size() + 1, row.device, why),
                 LogKind::Error);
      return nullptr;
    }
    lv.Size += piece.PieceSize;
    lv.Volume.Pieces.push_back(piece);
  }
  DeviceAccess access{&lv};
  if (!OpenDevice(access)) {
    AddLogLineColon(log, "error", lv.DisplayName, LogKind::Error);
    return nullptr;
  }
  DiscoverInto(access);
  CloseDevice(access);
  devices.push_back(std::move(lv));
  return &devices.back();
}

}  // namespace tamsor
