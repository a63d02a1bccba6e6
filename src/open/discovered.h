#pragma once
// What every creator of a device shares: discovery run over the new device,
// its findings put into its record, and the logical volumes of an AIX
// volume group on it added after it.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/log.h"
#include "storage/device.h"

namespace tamsor {

// Discovers the volumes of the device behind `access` (open, with its Size
// and SectorSize set) and puts them into its record.
void DiscoverInto(const DeviceAccess& access);

// When a disk of an AIX volume group of several disks joins its group: at
// once, or when every device of a batch is open (AssembleVolumeGroups), so
// that disks opened one after another assemble their group, and say what is
// missing from it, once.
enum class GroupAssembly : uint8_t { Now, AfterTheBatch };

// Appends `record`, read through `reader`, to the list with its volumes
// discovered, followed by one logic volume per LV when it is an AIX physical
// volume (what the volume-group map says goes to `log`). The reader is
// closed when this returns.
void AddDiscoveredDevice(DeviceRecord record, std::shared_ptr<const DeviceReader> reader, DeviceList& devices,
                         LogSink* log, GroupAssembly when = GroupAssembly::Now);

// The LVs of the AIX volume group that a device already in the list holds
// whole (an array rebuilt from the disks of an AIX machine), one logic
// volume each after it, as AddDiscoveredDevice adds a disk's; nothing when
// it holds none, or when its LVs were added before (they read through it).
void AddAixVolumesOf(DeviceList& devices, DeviceRecord& device, LogSink* log);

// Assembles the AIX volume groups of several disks that the `opened`
// devices belong to, from every disk of the list.
void AssembleVolumeGroups(DeviceList& devices, const std::vector<const DeviceRecord*>& opened, LogSink* log);

}  // namespace tamsor
