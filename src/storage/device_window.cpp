#include "storage/device_window.h"

#include <algorithm>

namespace tamsor {

bool LoadDeviceWindow(DeviceRecord& device, uint64_t offset, LogSink* log, std::vector<uint8_t>& window) {
  DeviceAccess access{&device, log};
  if (!OpenDevice(access)) {
    AddLogLineColon(log, "error", device.DisplayName, LogKind::Error);
    return false;
  }
  window.assign(kDeviceWindowBytes, 0);
  const uint32_t got = ReadDevice(access, window.data(), kDeviceWindowBytes, offset);
  if (got == 0) AddLogLineNumber(log, "error", device.DisplayName, LogKind::Error, static_cast<int64_t>(offset));
  // A read that failed or stopped early (a bad sector, a RAID row that parity
  // cannot restore) is tried again sector by sector up to the device's end:
  // the window shows every sector the device still delivers, zeros for the rest.
  const uint32_t sector = device.SectorSize > 0 ? static_cast<uint32_t>(device.SectorSize) : 512;
  for (uint32_t at = got; at < kDeviceWindowBytes;) {
    if (device.Size != 0 && offset + at >= device.Size) break;
    const uint32_t piece = std::min(sector - at % sector, kDeviceWindowBytes - at);
    if (ReadDevice(access, window.data() + at, piece, offset + at) == 0)
      std::fill_n(window.data() + at, piece, 0);  // whatever a failed read left there
    at += piece;
  }
  CloseDevice(access);
  return true;
}

}  // namespace tamsor
