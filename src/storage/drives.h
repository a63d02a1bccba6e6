#pragma once
// The machine's physical drives: which block devices count as drives,
// numbered 0 to 15 in name order, and what identifies them. Drives are only
// ever read.
#include <string>
#include <vector>

#include "platform/block_devices.h"
#include "storage/device.h"

namespace tamsor {

// The drives' numbers and device nodes, in order: the whole disks of the
// machine (loop devices with a backing file, RAM disks with a size), at most 16.
struct DriveSlot {
  size_t number;
  std::string name;
};
std::vector<DriveSlot> ListDrives(const BlockDeviceRoots& roots);

// A descriptor text: hexadecimal digits read as bytes when every completed
// byte is 0 or printable, else the text itself while printable (empty on a
// character that is not); with `swap`, the bytes of every pair exchanged;
// blanks trimmed.
std::string DecodeDescriptorText(const std::string& text, bool swap);

// The serial the drive reports itself (its unit serial number page), else
// the one sysfs knows; trimmed.
std::string ReadDriveSerial(const std::string& device_node, const std::string& sysfs_serial);

}  // namespace tamsor
