#pragma once
// Which device and partition a tree selection names.
#include <string>

#include "storage/device.h"

namespace tamsor {

struct Selection {
  DeviceRecord* device = nullptr;
  PartitionRecord* partition = nullptr;
};

// The first device whose DisplayName is device_text, and when partition_text
// is not empty, the first of its partitions whose Name is partition_text.
Selection ResolveSelection(DeviceList& devices, const std::string& device_text, const std::string& partition_text);

// What a tree control's selected item says: nothing, a device item (no
// parent), or a partition item (with its device item as parent).
struct TreeSelection {
  bool any = false;
  bool has_parent = false;
  std::string device_text;     // the device item's text
  std::string partition_text;  // the partition item's text; empty for a device item
};

}  // namespace tamsor
