#pragma once
// A block device named by its path (a whole disk, a partition, a loop device)
// opened as a Disk.
#include <string>

#include "storage/device.h"

namespace tamsor {

// Opens the block device, discovers its volumes and appends it to the list;
// on failure `why` says the reason.
bool OpenDiskPath(const std::string& path, DeviceList& devices, std::string* why = nullptr);

}  // namespace tamsor
