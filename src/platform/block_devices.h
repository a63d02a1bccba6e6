#pragma once
// What Linux says about the machine's block devices: sysfs attributes, the
// unit serial number a drive reports, and the mounted file systems. The
// roots are parameters so that tests can point them at a tree of their own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamsor {

struct BlockDeviceRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
  std::string mountinfo = "/proc/self/mountinfo";
};

// An attribute file's text without its line end. Nothing when the file is
// absent; an error text (errno's) when it is there but cannot be read.
struct Attribute {
  std::optional<std::string> text;
  std::string error;
};
Attribute ReadAttribute(const std::string& path);

// Names under <sys>/block, sorted.
std::vector<std::string> ListBlockDevices(const BlockDeviceRoots& roots);

// The unit serial number page (0x80) asked of the drive with SCSI INQUIRY
// through SG_IO on a read-only handle; empty when the drive does not answer.
std::string InquireUnitSerial(const std::string& device_node);

// Drive geometry as the kernel reports it (HDIO_GETGEO); false when it does not.
bool QueryGeometry(const std::string& device_node, uint32_t& cylinders, uint32_t& heads, uint32_t& sectors);

struct Mount {
  std::string source;      // e.g. /dev/sda1
  std::string mountPoint;  // e.g. /home
};
std::vector<Mount> ReadMounts(const BlockDeviceRoots& roots);

}  // namespace tamsor
