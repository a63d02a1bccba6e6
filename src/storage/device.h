#pragma once
// Device records and the one read primitive through which every byte of
// storage is read. A device is a physical disk, a raw image file, a virtual
// RAID assembled from member devices, or a logic volume made of pieces of
// other devices; ReadDevice hides which.
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "platform/file_handle.h"

namespace tamsor {

enum class DeviceKind : uint8_t { Disk = 0, VirtualRaid = 1, ImageFile = 2, LogicVolume = 3 };

constexpr uint64_t kNoMetaOffset = ~uint64_t{0};

struct PartitionRecord {
  std::string DevicePath;
  std::string Name;
  std::string Label;
  std::string FsType;
  uint8_t Flag = 0;
  // 0 found by discovery or made as a region; 8 found by a scan.
  uint8_t State = 0;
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
};

enum class CellRole : uint8_t { Data = 0, P = 1, Q = 2 };

struct RaidCell {
  OsHandle Handle = kNoHandle;  // shared by every cell of the same member while open
  std::string MemberPath;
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

struct DeviceRecord;

struct VolumePiece {
  OsHandle Handle = kNoHandle;  // open handle of a Disk or ImageFile piece
  DeviceRecord* Device = nullptr;  // a record inside the DeviceList
  uint64_t Start = 0;
  uint64_t PieceSize = 0;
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
  uint32_t CycleBytes = 0;
  uint32_t RowBytes = 0;
  uint32_t BlockSize = 0;
  uint64_t DataStart = 0;
  std::map<uint16_t, RaidRow> Rows;
  std::vector<VolumePiece> Pieces;
  // Where each piece ends in the logic volume (running sums of the piece
  // sizes, made when it is opened): a read finds its piece by binary search,
  // so a volume of 100,000 pieces reads as fast as one of a single piece.
  std::vector<uint64_t> PieceEnds;
};

// The machine's devices in the order they were added. A list keeps the
// address of every record stable, which logic-volume pieces rely on.
using DeviceList = std::list<DeviceRecord>;

// First device with this DisplayName, or null.
DeviceRecord* FindDeviceByDisplayName(DeviceList& devices, const std::string& display_name);
// First device with this Path, or null.
DeviceRecord* FindDeviceByPath(DeviceList& devices, const std::string& path);

class LogSink;

struct DeviceAccess {
  OsHandle Handle = kNoHandle;  // Disk and ImageFile; the others keep handles in the record
  DeviceRecord* Device = nullptr;
  // Where reads through this access tell of member blocks a RAID rebuilt
  // from parity after its member failed them, or read as zeros past a short
  // member's end: at most one line per read. The owner of the access sets it
  // (null drops the lines), so the lines come from the reading thread, as
  // read-ahead needs; the record itself holds no sink.
  LogSink* Log = nullptr;
};

// Opens the device for reading (there is no other access).
bool OpenDevice(DeviceAccess& access);
bool CloseDevice(DeviceAccess& access);
// Reads length bytes at the byte offset; returns the count delivered, 0 on failure.
uint32_t ReadDevice(DeviceAccess& access, void* buffer, uint32_t length, uint64_t offset);
// Rebuilds the missing data block of a row as the XOR of the other data blocks and P.
bool ReconstructBlock(const RaidRow& row, uint8_t* out, uint64_t member_offset, uint32_t block_size);
void ResetDevice(DeviceRecord& device);

}  // namespace tamsor
