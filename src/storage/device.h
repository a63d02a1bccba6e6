#pragma once
// The one read primitive through which every byte of storage is read: an
// access to a device, opened by the reader factory over what the device's
// record describes. A device is a physical disk, a raw image file or
// container, a virtual RAID or a logic volume; ReadDevice hides which.
#include <memory>
#include <string>

#include "platform/file_handle.h"
#include "storage/device_reader.h"
#include "storage/device_record.h"

namespace tamsor {

// Opens a reader over the device as it is described now; null with the
// reason in `why` when a handle it needs cannot be opened.
std::unique_ptr<DeviceReader> OpenDeviceReader(const DeviceRecord& device, std::string* why = nullptr,
                                               OpenPurpose purpose = OpenPurpose::Examine);

struct DeviceAccess {
  explicit DeviceAccess(DeviceRecord* device = nullptr, LogSink* log = nullptr) : Device(device), Log(log) {}

  DeviceRecord* Device = nullptr;
  // Where reads through this access tell of member blocks a RAID rebuilt
  // from parity after its member failed them, or read as zeros past a short
  // member's end: at most one line per read. The owner of the access sets it
  // (null drops the lines), so the lines come from the reading thread, as
  // read-ahead needs; the record itself holds no sink.
  LogSink* Log = nullptr;
  // Set while open; copies of an access share it, and it closes with the last.
  std::shared_ptr<const DeviceReader> Reader;
};

// Opens the device for reading (there is no other access); on failure `why`
// says the reason when given.
bool OpenDevice(DeviceAccess& access, std::string* why = nullptr, OpenPurpose purpose = OpenPurpose::Examine);
bool CloseDevice(DeviceAccess& access);
// Reads length bytes at the byte offset; returns the count delivered (0 on
// failure) and, when given, why fewer came.
uint32_t ReadDevice(const DeviceAccess& access, void* buffer, uint32_t length, uint64_t offset,
                    ReadFailure* failure = nullptr);

}  // namespace tamsor
