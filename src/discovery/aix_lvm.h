#pragma once
// AIX volume groups: the map that an AIX physical volume keeps at its start
// of which physical partitions (PPs) hold which logical partitions (LPs) of
// which logical volume (LV), read so that every LV comes back whole and in
// order however its PPs lie on the disk.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/log.h"
#include "storage/device.h"

namespace tamsor {

// One stretch of an LV: `size` bytes from byte `start` of the physical
// volume, or zeros where no copy of its LPs is left (`lost`).
struct AixLvPiece {
  uint64_t start = 0;
  uint64_t size = 0;
  bool lost = false;
};

struct AixLogicalVolume {
  std::string name;
  uint16_t index = 0;        // 1-based, as the PP map names it
  uint32_t logicalPartitions = 0;
  uint16_t mirrorCopies = 0;
  std::vector<AixLvPiece> pieces;  // in LP order, adjacent PPs merged
  std::vector<uint32_t> lostPartitions;  // LP numbers (1-based) that no PP holds
};

// A volume group's or physical volume's unique id as the LVM record and the
// IPL record keep it.
using AixId = std::array<uint8_t, 16>;
// The id in hex as the system prints it: its first 8 bytes, all 16 when the
// last 8 are not zero.
std::string AixIdText(const AixId& id);

struct AixVolumeGroup {
  uint64_t ppSize = 0;       // bytes
  int vgdaCopy = 0;          // the copy the map was read from: 1 or 2
  AixId vgId{};
  // The PVs the map the disk holds names: over 1 no LV is assembled here
  // (ReadAixPhysicalVolume reads what such a disk says).
  uint16_t physicalVolumes = 1;
  std::vector<AixLogicalVolume> volumes;
};

// Reads the volume group map of the device behind `access`: the IPL record,
// the LVM record, the newer of the two descriptor-area copies whose
// timestamps agree (a copy that fails its checks is named in one line). Of an
// LP's mirror copies the fresh one is read: a copy marked stale in its PP
// entry or in the newer whole status-area copy only when no fresh one is on
// the disk (one line per LV names such LPs). False when the device is no AIX
// physical volume, neither descriptor-area copy is whole, the newer one is of
// the big or scalable format, or the map gives no LV a PP on the disk (an
// error line says so); false and no line for a volume group of several disks,
// with `physicalVolumes` set. An LV striped over more disks than this one is
// said in a line and read in LP order.
bool ReadAixVolumeGroup(const DeviceAccess& access, LogSink* log, AixVolumeGroup& group);

// One disk's view of a volume group of several disks: what its descriptor-
// area copies say of the whole group, for the group to be put together from
// the views of all its disks.
struct AixPpEntry {
  uint16_t lv = 0, lp = 0;  // 1-based; 0 a free PP
  uint8_t copy = 0;         // the copy byte: which of an LP's mirror copies
  bool stale = false;       // marked stale in the map
};
struct AixPvDescriptor {
  AixId pvId{};
  uint16_t pvNumber = 0;  // 1-based, as the status area counts PVs
  uint64_t firstPpSector = 0;
  std::vector<AixPpEntry> pps;  // PP n at pps[n - 1]
};
struct AixLvDescriptor {
  uint16_t index = 0;  // 1-based
  uint16_t logicalPartitions = 0;
  uint16_t mirrorCopies = 0;
  // A striped LV's stripe size (log2) and the number of PVs its stripes
  // cross; a width of 0 for every other LV.
  uint16_t stripeLog2 = 0, stripeWidth = 0;
  std::string name;
};
struct AixVgdaCopy {
  int copy = 0;  // 1 or 2, as the LVM record orders them
  uint64_t seconds = 0, microseconds = 0;
  // The factor t: PV descriptors 64·t sectors apart, each with up to 1016·t
  // PP entries, for at most 32 / t PVs.
  uint16_t factor = 1;
  std::vector<AixLvDescriptor> volumes;
  std::vector<AixPvDescriptor> physicalVolumes;  // in the map's order
};
struct AixPhysicalVolume {
  AixId vgId{}, pvId{};
  uint16_t pvNumber = 0;  // the LVM record's
  uint64_t ppSize = 0;
  std::vector<AixVgdaCopy> copies;  // the whole ones
  // The newer whole status-area copy (its stale bits, by PV number and PP)
  // and its time; empty when neither is whole or none is named.
  std::vector<uint8_t> statusArea;
  uint64_t statusTime = 0;
};

// Reads the disk's view of a volume group of several disks: false when it is
// no AIX physical volume, or (with an error line) when no copy is whole or
// its map is of a format not read here (the big and scalable formats, PV
// descriptors past the descriptor area). Copies not used are named by
// ReadAixVolumeGroup.
bool ReadAixPhysicalVolume(const DeviceAccess& access, LogSink* log, AixPhysicalVolume& pv);

// Whether the status area of a map of factor `factor` marks PP `pp`
// (1-based) of PV `pvNumber` stale.
bool StaleInStatusArea(const std::vector<uint8_t>& area, uint16_t pvNumber, size_t pp, uint16_t factor);

// The records at a physical volume's head, read from one sector each where
// nothing says where they lie (a member of an array cut from the disk): each
// reader is false for a sector that is not one.
constexpr uint64_t kAixLvmRecordSector = 7;
// Into a descriptor-area copy: its PV descriptors' first sector.
constexpr uint64_t kAixPvDescriptorSector = 17;

// The IPL record (sector 0): its magic; `pvId` its PV's id.
bool ReadAixIplRecord(Bytes sector, AixId& pvId);

struct AixLvmRecord {
  AixId vgId{};
  uint32_t vgdaLength = 0;               // sectors of each descriptor-area copy
  std::array<uint64_t, 2> vgdaSector{};  // each copy's first sector, 0 when unnamed
  unsigned ppLog2 = 0;
};
// The LVM record (sector 7) of the standard format, its descriptor-area length and PP size in range.
bool ReadAixLvmRecord(Bytes sector, AixLvmRecord& record);

// A descriptor-area copy's header, whose time its last sector repeats: false
// when its counts are no standard header's or it holds no time.
bool ReadAixVgdaHeader(Bytes sector, uint64_t& seconds, uint64_t& microseconds);
// The time at the start of a descriptor-area copy's last sector.
void ReadAixVgdaTrailer(Bytes sector, uint64_t& seconds, uint64_t& microseconds);

// The first sector of a PV descriptor: its PV's id and number, its PP count and the first PP's sector.
struct AixPvDescriptorHead {
  AixId pvId{};
  uint16_t pvNumber = 0;
  uint16_t ppCount = 0;
  uint64_t firstPpSector = 0;
};
AixPvDescriptorHead ReadAixPvDescriptorHead(Bytes sector);

// The bytes an LV's first sector and the superblock behind it take.
constexpr size_t kAixLvHeadBytes = 32768 + 512;

// `head`: an LV's first kAixLvHeadBytes. True when they contradict the map
// they were assembled by: the LV's control block names a JFS2 file system,
// yet no valid JFS2 superblock lies where it puts it.
bool AixLvContradictsItsControlBlock(Bytes head);

}  // namespace tamsor
