#pragma once
// A device described as a value, and the one way to open it: what the
// command line's DEVICE argument names (an image file or block device, a
// drive, a virtual RAID from a definition file, a logic volume of pieces, an
// AIX logical volume by its name), resolved into a device of the list.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "open/discovered.h"
#include "storage/device.h"

namespace tamsor {

enum class DescribedKind : uint8_t { Path, Drive, Raid, LogicVolume, AixLogicalVolume };

struct DeviceDescription {
  struct Member {
    std::string path;
    bool missing = false;  // an absent member: its column is rebuilt from parity
  };
  struct Piece {
    std::string path;   // a device of the list by its name, or the image file or block device the piece lies on
    std::string start;  // decimal byte counts, checked when the volume is built
    std::string size;
  };

  DescribedKind kind = DescribedKind::Path;
  // Path: the image file or block device. Raid: its definition file (.tmd).
  std::string path;
  // Drive: its number in the drive list (`path` keeps the text, for messages).
  size_t drive = 0;
  // Raid: one member per layout column, in column order.
  std::vector<Member> members;
  // LogicVolume: the pieces joined end to end, in order.
  std::vector<Piece> pieces;
  // AixLogicalVolume: the LV's name and the physical volumes of its group.
  std::string lvName;
  std::vector<std::string> pvs;
};

// Reads the device grammar: PATH, drive:N, raid:DEF.tmd:M0,M1,... (!PATH for
// an absent member), lv:D@START+SIZE,... or aixlv:NAME:PV,PV,...; false when
// the text is not of that form.
bool ParseDeviceDescription(const std::string& text, DeviceDescription& described);

// The description that opens `device` again from nothing, for another program (the
// mount server) to open it: an image or disk by its path, an AIX logical
// volume by its name and physical volume, a logic volume by its pieces.
// Nothing for a virtual RAID (its layout lives in the form, not in a file),
// for a logic volume with a lost or nested piece, or where a path holds a
// comma, which the grammar cannot carry.
std::optional<DeviceDescription> DescribeDevice(const DeviceRecord& device);

// The description as the device grammar writes it: what ParseDeviceDescription reads back.
std::string FormatDeviceDescription(const DeviceDescription& described);

// Opens the device `described` names into the list, with what it is made of
// (a RAID's definition, its members' sizes, a logic volume's devices, the
// physical volumes): the record in the list, or null with the reason logged.
// An image or disk already in the list is found there, not opened again.
// With AfterTheBatch, an image or disk of an AIX volume group of several
// disks waits for AssembleVolumeGroups to join its group.
DeviceRecord* OpenDescribedDevice(const DeviceDescription& described, DeviceList& devices, LogSink* log,
                                  GroupAssembly when = GroupAssembly::Now);

}  // namespace tamsor
