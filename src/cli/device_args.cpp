#include "cli/device_args.h"

#include <fmt/format.h>

#include "storage/disk.h"
#include "storage/image_file.h"

namespace tamsor::cli {

DeviceArgResult OpenDeviceArgument(const std::string& arg, DeviceList& devices, LogSink* log,
                                   DeviceRecord*& device) {
  device = nullptr;
  const PathKind kind = KindOfPath(arg);
  if (kind == PathKind::BlockDevice) {
    if (DeviceRecord* known = FindDeviceByDisplayName(devices, arg)) {
      device = known;
      return DeviceArgResult::Opened;
    }
    if (!OpenDiskPath(arg, devices)) {
      AddLogLine(log, "error", fmt::format("Open: {} failed", arg), LogKind::Error);
      return DeviceArgResult::OpenFailed;
    }
    device = &devices.back();
    return DeviceArgResult::Opened;
  }
  if (arg.rfind("drive:", 0) == 0 || arg.rfind("raid:", 0) == 0 || arg.rfind("lv:", 0) == 0)
    return DeviceArgResult::BadForm;
  // Anything else is taken as an image file; one that cannot be opened
  // (missing, a directory, no right to read) gets the open command's line.
  OpenImageFiles({arg}, devices, log);
  device = FindDeviceByDisplayName(devices, AbsolutePath(arg));
  return device ? DeviceArgResult::Opened : DeviceArgResult::OpenFailed;
}

PartitionRecord* FindPartition(DeviceRecord& device, const std::string& name) {
  for (auto& p : device.Partitions)
    if (p.Name == name) return &p;
  return nullptr;
}

}  // namespace tamsor::cli
