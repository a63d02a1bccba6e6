#pragma once
// A block device named by its path (a whole disk, a partition, a loop device)
// opened as a Disk.
#include <string>

#include "core/log.h"
#include "open/discovered.h"
#include "storage/device.h"

namespace tamsor {

// Opens the block device, discovers its volumes and appends it to the list,
// followed by the logical volumes of an AIX volume group on it (what their
// map says goes to `log`); on failure `why` says the reason.
bool OpenDiskPath(const std::string& path, DeviceList& devices, std::string* why = nullptr, LogSink* log = nullptr,
                  GroupAssembly when = GroupAssembly::Now);

}  // namespace tamsor
