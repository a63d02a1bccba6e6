#include "open/discovered.h"

#include <fmt/format.h>

#include "discovery/aix_lvm.h"
#include "discovery/discover.h"
#include "open/volume_groups.h"

namespace tamsor {

namespace {

// One logic-volume device per LV of the volume group read from `pv`, named
// as the LV, each with its volumes discovered.
void AddAixLogicalVolumes(DeviceList& devices, DeviceRecord& pv, const AixVolumeGroup& group, LogSink* log) {
  for (const AixLogicalVolume& lv : group.volumes) {
    DeviceRecord d;
    d.Kind = DeviceKind::LogicVolume;
    d.DisplayName = FindDeviceByDisplayName(devices, lv.name) == nullptr ? lv.name
                                                                         : lv.name + " (VG " + AixIdText(group.vgId) + ")";
    d.Path = pv.Path + ":" + lv.name;
    d.Detail = fmt::format("AIX LV: PP size {} bytes, {} LPs, {} mirror copies, descriptor area copy {}", group.ppSize,
                           lv.logicalPartitions, lv.mirrorCopies, group.vgdaCopy);
    d.SectorSize = 512;
    for (const AixLvPiece& p : lv.pieces) {
      d.Volume.Pieces.push_back({p.lost ? nullptr : &pv, p.start, p.size});
      d.Size += p.size;
    }
    devices.push_back(std::move(d));
    DeviceAccess access{&devices.back(), log};
    if (OpenDevice(access)) DiscoverInto(access);
  }
}

}  // namespace

void DiscoverInto(const DeviceAccess& access) {
  DiscoveredVolumes found;
  DiscoverVolumes(access, found);
  DeviceRecord& device = *access.Device;
  device.PartitionStyle = found.PartitionStyle;
  device.Partitions = std::move(found.Partitions);
  if (found.SectorSize > 0) {
    device.SectorSize = found.SectorSize;
    device.Size = found.Size;
  }
}

void AddDiscoveredDevice(DeviceRecord record, std::shared_ptr<const DeviceReader> reader, DeviceList& devices,
                         LogSink* log) {
  DeviceAccess access{&record, log};
  access.Reader = std::move(reader);
  DiscoverInto(access);
  AixVolumeGroup group;
  const bool volume_group = ReadAixVolumeGroup(access, log, group);
  AixPhysicalVolume member;
  const bool of_several = !volume_group && group.physicalVolumes > 1 && ReadAixPhysicalVolume(access, log, member);
  CloseDevice(access);
  devices.push_back(std::move(record));
  if (volume_group) AddAixLogicalVolumes(devices, devices.back(), group, log);
  if (of_several) AddToAixVolumeGroup(devices, devices.back(), member, log);
}

}  // namespace tamsor
