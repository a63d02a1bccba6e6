#include "storage/device_window.h"

namespace tamsor {

bool LoadDeviceWindow(DeviceRecord& device, uint64_t offset, LogSink* log, std::vector<uint8_t>& window) {
  DeviceAccess access{kNoHandle, &device};
  if (!OpenDevice(access)) {
    AddLogLineColon(log, "error", device.DisplayName, LogKind::Error);
    return false;
  }
  window.assign(kDeviceWindowBytes, 0);
  if (ReadDevice(access, window.data(), kDeviceWindowBytes, offset) == 0)
    AddLogLineNumber(log, "error", device.DisplayName, LogKind::Error, static_cast<int64_t>(offset));
  CloseDevice(access);
  return true;
}

}  // namespace tamsor
