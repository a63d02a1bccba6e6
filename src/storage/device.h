#pragma once
// Device records and the one read primitive through which every byte of
// storage is read. A device is a physical disk, a raw image file, a virtual
// RAID assembled from member devices, or a logic volume made of pieces of
// other devices; ReadDevice hides which.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_handle.h"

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

struct RaidCell {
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
  DeviceRecord* Device = nullptr;  // a record inside the DeviceList; null: a stretch of zeros
  uint64_t Start = 0;
  uint64_t PieceSize = 0;
};

struct DeviceRecord {
  std::string Path;
  std::string Detail;
  // The container an image file is: "raw", "EWF", "split raw", "VMDK sparse" …
  std::string Format;
  // What the container says of itself: case number, examiner, stored hashes …
  std::vector<std::pair<std::string, std::string>> Properties;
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
};

// The machine's devices in the order they were added. A list keeps the
// address of every record stable, which logic-volume pieces rely on.
using DeviceList = std::list<DeviceRecord>;

// First device with this DisplayName, or null.
DeviceRecord* FindDeviceByDisplayName(DeviceList& devices, const std::string& display_name);
// First device with this Path, or null.
DeviceRecord* FindDeviceByPath(DeviceList& devices, const std::string& path);

class LogSink;

// Why a read delivered fewer bytes than it was asked for.
struct ReadFailure {
  enum class Kind : uint8_t {
    None,     // every byte came
    PastEnd,  // the device ends at `at`
    Failed,   // the device failed the read of the byte at `at`
    NotOpen,  // no open access, or nothing there to read through
  };
  Kind kind = Kind::None;
  uint64_t at = 0;  // device offset of the first byte not delivered
  int osError = 0;  // the OS's error number for a failed read, when it gave one

  // "failed at offset X: <the OS error>", "past the end of the device at offset X" …
  std::string Describe() const;
};

// One open access to a device. It owns every handle it reads through (a
// RAID's members, a logic volume's pieces) and closes them when it goes, so
// accesses never disturb each other. Reads are positioned and may come from
// several threads at once.
class DeviceReader {
 public:
  virtual ~DeviceReader() = default;
  // Reads up to length bytes at the byte offset; returns the count
  // delivered, short where the device ends or a read failed, and says which
  // in `failure` when given. Lines about member blocks a RAID rebuilt go to `log`.
  virtual uint32_t Read(uint8_t* out, uint32_t length, uint64_t offset, LogSink* log,
                        ReadFailure* failure) const = 0;
  // Reads the parts one after another from the offset, in one request where
  // the reader allows; the count delivered, short at the end or a failure.
  virtual uint64_t ReadParts(const struct iovec* parts, int count, uint64_t offset) const;
  // Says that the range will be read soon: a reader over files or devices
  // has the OS read it in meanwhile; others ignore it.
  virtual void WillNeed(uint64_t offset, uint64_t length) const;
  // Reads what is at hand at once (in the OS's cache) from the offset on,
  // without waiting for the device: the count delivered, 0 when nothing is
  // or the reader cannot tell.
  virtual uint32_t ReadCached(uint8_t* out, uint32_t length, uint64_t offset) const;
  // Reads bytes that are read once (a scan) straight from the device, past
  // the OS's cache: a disk larger than memory gains nothing from the cache,
  // and filling it costs time and evicts everything else. The buffer and
  // offset must be multiples of kUncachedAlignment; the length is cut down to
  // one. The count delivered, short at a failure or the end; 0 when the
  // reader cannot, or when the cache holds the whole range already (the
  // usual read is then the fast one).
  virtual uint32_t ReadPastCache(uint8_t* out, uint32_t length, uint64_t offset) const;
  // The size the open access sees: a file's or block device's current size;
  // 0 when not known.
  virtual uint64_t Size() const = 0;
};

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
void ResetDevice(DeviceRecord& device);

}  // namespace tamsor
