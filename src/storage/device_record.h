#pragma once
// Device records: what the workbench knows of each device it opened (a
// physical disk, an image file, a virtual RAID assembled from members, a
// logic volume made of pieces of other devices) and of the volumes on it.
// Plain values; reading them is the readers' work.
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamsor {

enum class DeviceKind : uint8_t { Disk = 0, VirtualRaid = 1, ImageFile = 2, LogicVolume = 3 };

constexpr uint64_t kNoMetaOffset = ~uint64_t{0};

// The States the engine gives a record. Scan-information files may carry
// others, which the device tree shows in colours of their own.
enum PartitionState : uint8_t {
  kPartitionDiscovered = 0,  // found by discovery, or made as a region
  kPartitionFoundByScan = 8,
};

struct PartitionRecord {
  std::string DevicePath;
  std::string Name;
  std::string Label;
  std::string FsType;
  uint8_t Flag = 0;
  uint8_t State = kPartitionDiscovered;
  uint32_t MetaSize = 0;
  uint32_t BlockSize = 0;
  uint32_t MetaLength1 = 0;
  uint32_t SectorSize = 0;
  uint32_t MetaLength2 = 0;
  uint64_t DataOrigin = 0;
  uint64_t Start = 0;
  uint64_t Length = 0;
  uint64_t MetaOffset1 = kNoMetaOffset;
  uint64_t MetaOffset2 = kNoMetaOffset;
  // A JFS volume's family: "AIX" (JFS2, big-endian) or "Linux" (little-
  // endian); empty for other file systems and in records that predate it,
  // which are AIX volumes.
  std::string JfsFamily;
};

enum class CellRole : uint8_t { Data = 0, P = 1, Q = 2 };

struct DeviceRecord;

struct RaidCell {
  std::string MemberPath;
  // The device of the list the member is read through when it is not an
  // image file or disk at MemberPath (a logic volume, another array); the
  // device must outlive the RAID, as a logic volume's pieces must.
  const DeviceRecord* MemberDevice = nullptr;
  uint64_t MemberSize = 0;
  CellRole Role = CellRole::Data;
  bool Missing = false;
};

struct RaidRow {
  // 0 all data readable; 1 one data cell missing, rebuilt from P;
  // 2 two data cells missing; 3 one data cell and P missing.
  uint8_t State = 0;
  // Data cells keyed 0..d-1 in stripe order, P keyed n-1, Q keyed n.
  std::map<uint16_t, RaidCell> Cells;
};

struct VolumePiece {
  DeviceRecord* Device = nullptr;  // a record inside the DeviceList; null: a stretch of zeros
  uint64_t Start = 0;
  uint64_t PieceSize = 0;
};

// What an image file's container is and says of itself.
struct ContainerInfo {
  // "raw", "EWF", "split raw", "VMDK sparse" …
  std::string Format;
  // Case number, examiner, stored hashes …
  std::vector<std::pair<std::string, std::string>> Properties;
};

// A virtual RAID's layout: the repeating cycle of rows over the members.
struct RaidLayout {
  uint32_t CycleBytes = 0;  // data bytes of one whole cycle of rows
  uint32_t RowBytes = 0;    // data bytes of the first row
  uint32_t BlockSize = 0;
  uint64_t DataStart = 0;   // where striping begins on every member
  std::map<uint16_t, RaidRow> Rows;
};

// An AIX LV's place in its volume group, as its descriptor area maps it: the
// group, its physical volumes (each with the disk it was found on, none when
// that disk is not open) and every copy of every logical partition.
struct AixLvMap {
  std::string VolumeGroup;  // the VG id in hex
  struct PhysicalVolume {
    std::string Id;    // the PV id in hex
    std::string Disk;  // the DisplayName of its disk; empty: not opened
  };
  std::vector<PhysicalVolume> PhysicalVolumes;
  struct Copy {
    uint32_t Lp = 0;              // 1-based
    uint32_t Pp = 0;              // 1-based, on its PV
    uint16_t PhysicalVolume = 0;  // index into PhysicalVolumes
    uint8_t CopyByte = 0;         // the map's copy field
    bool Stale = false;
    bool Read = false;  // the copy the LP is read from
  };
  std::vector<Copy> Copies;  // by LP, the copy read first
  uint16_t StripeWidth = 0;  // 0 or 1: not striped
  uint64_t StripeBytes = 0;
};

// A logic volume's pieces, joined end to end; an AIX LV's map beside them.
struct LogicVolumeLayout {
  std::vector<VolumePiece> Pieces;
  std::optional<AixLvMap> Aix;
};

struct DeviceRecord {
  std::string Path;
  std::string Detail;
  std::string Product;
  std::string Vendor;
  std::string Revision;
  std::string DisplayName;
  uint64_t Size = 0;
  uint32_t Cylinders = 0;
  uint32_t TracksPerCylinder = 0;
  uint32_t SectorsPerTrack = 0;
  int32_t SectorSize = 512;
  // 0 MBR or none, 1 Apple partition map, 2 GPT.
  uint32_t PartitionStyle = 0;
  std::vector<PartitionRecord> Partitions;
  DeviceKind Kind = DeviceKind::ImageFile;
  // Each kind's own fields: an image file's container, a virtual RAID's
  // layout, a logic volume's pieces.
  ContainerInfo Container;
  RaidLayout Raid;
  LogicVolumeLayout Volume;
};
// The machine's devices in the order they were added. A list keeps the
// address of every record stable, which logic-volume pieces rely on.
using DeviceList = std::list<DeviceRecord>;

// First device with this DisplayName, or null.
DeviceRecord* FindDeviceByDisplayName(DeviceList& devices, const std::string& display_name);
// First device with this Path, or null.
DeviceRecord* FindDeviceByPath(DeviceList& devices, const std::string& path);

// Empties a virtual RAID's layout and the volumes found on it.
void ResetDevice(DeviceRecord& device);

}  // namespace tamsor
