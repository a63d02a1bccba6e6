#pragma once
// The readers behind OpenDeviceReader, one per kind of device.
#include <memory>
#include <string>

#include "storage/device.h"

namespace tamsor {

// A disk or an image file: the bytes of the file or block device at `path`.
std::unique_ptr<DeviceReader> OpenPathReader(const std::string& path, std::string* why, OpenPurpose purpose);

// A virtual RAID: its rows and members as the record describes them now.
std::unique_ptr<DeviceReader> OpenRaidReader(const DeviceRecord& raid, std::string* why);

// A logic volume: its pieces, each read through a reader of its device.
std::unique_ptr<DeviceReader> OpenLogicVolumeReader(const DeviceRecord& lv, std::string* why);

}  // namespace tamsor
