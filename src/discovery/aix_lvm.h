#pragma once
// AIX volume groups: the map that an AIX physical volume keeps at its start
// of which physical partitions (PPs) hold which logical partitions (LPs) of
// which logical volume (LV), read so that every LV comes back whole and in
// order however its PPs lie on the disk.
#include <cstdint>
#include <string>
#include <vector>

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

struct AixVolumeGroup {
  uint64_t ppSize = 0;       // bytes
  int vgdaCopy = 0;          // the copy the map was read from: 1 or 2
  std::vector<AixLogicalVolume> volumes;
};

// Reads the volume group map of the device behind `access`: the IPL record,
// the LVM record, the newer of the two descriptor-area copies whose
// timestamps agree (a copy that fails its checks is named in one line). Of an
// LP's mirror copies the fresh one is read: a copy marked stale in its PP
// entry or in the newer whole status-area copy only when no fresh one is on
// the disk (one line per LV names such LPs). False when the device is no AIX
// physical volume, neither descriptor-area copy is whole, or the map gives no
// LV a PP on the disk (an error line says so).
bool ReadAixVolumeGroup(const DeviceAccess& access, LogSink* log, AixVolumeGroup& group);

}  // namespace tamsor
