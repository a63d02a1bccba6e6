#pragma once
// Image files opened as devices: a flat copy of a disk or volume (sector 0 at
// file offset 0), or an evidence container holding one.
#include <string>
#include <vector>

#include "core/log.h"
#include "open/discovered.h"
#include "storage/device.h"

namespace tamsor {

// Opens the file, discovers its volumes and appends it to the list; on
// failure `why` says the reason (missing, no right to read, a folder …).
// An AIX physical volume brings the logical volumes of its volume group
// with it, appended after it; what their map says goes to `log`.
bool OpenImageFile(const std::string& path, DeviceList& devices, std::string* why = nullptr, LogSink* log = nullptr,
                   GroupAssembly when = GroupAssembly::Now);

// The open command for a selection of paths: a path already in the list is
// reported and skipped, a file that cannot be opened is reported with the
// reason. Returns the number of devices added.
// The AIX volume groups of several disks among them are assembled once all
// are open, unless the caller does so after a larger batch.
size_t OpenImageFiles(const std::vector<std::string>& paths, DeviceList& devices, LogSink* log,
                      GroupAssembly when = GroupAssembly::Now);

}  // namespace tamsor
