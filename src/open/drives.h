#pragma once
// The machine's physical drives opened as Disk devices, identified and with
// their volumes, in the drive list's order.
#include <functional>
#include <string>

#include "platform/block_devices.h"
#include "storage/device.h"

namespace tamsor {

// Appends the drives to the list. A drive whose node cannot be opened is
// skipped silently; one whose identity cannot be read is reported through
// `error` (the system's error text) and skipped; one whose size cannot be
// read is reported and kept with Size 0. Mounted volumes take their mount
// point as Name.
void EnumerateDrives(DeviceList& devices, const BlockDeviceRoots& roots,
                     const std::function<void(const std::string& message)>& error);

}  // namespace tamsor
