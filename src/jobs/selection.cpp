/*
 * An unknown device text gives two nulls, while an empty or unmatched partition text still gives
 * the device with a null partition.
 */
#include "jobs/selection.h"

namespace tamsor {

Selection ResolveSelection(DeviceList& devices, const std::string& device_text, const std::string& partition_text) {
  Selection s;
  s.device = FindDeviceByDisplayName(devices, device_text);
  if (s.device == nullptr || partition_text.empty()) return s;
  for (auto& p : s.device->Partitions)
    if (p.Name == partition_text) {
      s.partition = &p;
      break;
    }
  return s;
}

}  // namespace tamsor
