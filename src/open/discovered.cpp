#include "open/discovered.h"

#include <fmt/format.h>

#include <algorithm>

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
                         LogSink* log, GroupAssembly when) {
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
  if (of_several && when == GroupAssembly::Now) AddToAixVolumeGroup(devices, devices.back(), member, log);
}

void AssembleVolumeGroups(DeviceList& devices, const std::vector<const DeviceRecord*>& opened, LogSink* log) {
  // The last opened disk of each group, with its view; the group is put
  // together once, from it.
  std::vector<std::pair<DeviceRecord*, AixPhysicalVolume>> last;
  for (DeviceRecord& d : devices) {
    if (std::find(opened.begin(), opened.end(), &d) == opened.end()) continue;
    if (d.Kind != DeviceKind::Disk && d.Kind != DeviceKind::ImageFile) continue;
    DeviceAccess access{&d};
    if (!OpenDevice(access)) continue;
    AixVolumeGroup group;
    AixPhysicalVolume view;
    const bool of_several = !ReadAixVolumeGroup(access, nullptr, group) && group.physicalVolumes > 1 &&
                            ReadAixPhysicalVolume(access, nullptr, view);
    CloseDevice(access);
    if (!of_several) continue;
    const auto same = std::find_if(last.begin(), last.end(), [&](const auto& l) { return l.second.vgId == view.vgId; });
    if (same == last.end()) last.emplace_back(&d, std::move(view));
    else *same = {&d, std::move(view)};
  }
  for (auto& [pv, view] : last) AddToAixVolumeGroup(devices, *pv, view, log);
}

}  // namespace tamsor
