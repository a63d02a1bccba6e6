#pragma once
// The device view's window onto raw sectors: 2 MiB from a byte offset.
#include <cstdint>
#include <vector>

#include "core/log.h"
#include "storage/device.h"

namespace tamsor {

constexpr uint32_t kDeviceWindowBytes = 2097152;

// Opens the device, reads the window at offset into a zero-filled buffer of
// 2 MiB and closes the device. A failed open logs and returns false (the
// view stays as it was); a failed read logs and still returns the buffer,
// holding every sector of the window that could be read.
bool LoadDeviceWindow(DeviceRecord& device, uint64_t offset, LogSink* log, std::vector<uint8_t>& window);

}  // namespace tamsor
