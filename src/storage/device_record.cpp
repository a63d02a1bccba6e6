/*
 * Looks up records in the device list by linear search, returning pointers into the list itself,
 * and empties an array's record in place, its size included.
 */
#include "storage/device_record.h"

namespace tamsor {

DeviceRecord* FindDeviceByDisplayName(DeviceList& devices, const std::string& display_name) {
  for (auto& d : devices)
    if (d.DisplayName == display_name) return &d;
  return nullptr;
}

DeviceRecord* FindDeviceByPath(DeviceList& devices, const std::string& path) {
  for (auto& d : devices)
    if (d.Path == path) return &d;
  return nullptr;
}

void ResetDevice(DeviceRecord& device) {
  device.Partitions.clear();
  device.Raid = {};
  device.Size = 0;
}

}  // namespace tamsor
