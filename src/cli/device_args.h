#pragma once
// Turns a DEVICE argument of the command line into a device of the list,
// opened as the device creators open it.
#include <string>

#include "core/log.h"
#include "storage/device.h"

namespace tamsor::cli {

enum class DeviceArgResult { Opened, OpenFailed, BadForm };

// On Opened, device points at the record in the list (also when the same
// image was already open: the list holds each image once).
DeviceArgResult OpenDeviceArgument(const std::string& arg, DeviceList& devices, LogSink* log,
                                   DeviceRecord*& device);

// The first volume of the device with this Name, or null.
PartitionRecord* FindPartition(DeviceRecord& device, const std::string& name);

}  // namespace tamsor::cli
