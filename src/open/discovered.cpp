/*
 * Turns an opened device into list records: discovery fills in its partitions, and an AIX physical
 * volume found on it also yields its logical volumes. A disk that holds its whole volume group
 * gets one logic volume per LV straight away, reading through the disk's own record. A disk of a
 * larger group is joined to it at once or, for a batch, by a later pass that opens the disks
 * again. Records point at each other inside the list, so appending to it must not move those
 * already there.
 */
#include "open/discovered.h"

#include <fmt/format.h>

#include <algorithm>

#include "discovery/aix_lvm.h"
#include "discovery/discover.h"
#include "open/volume_groups.h"

namespace tamsor {

namespace {

// The map of an LV of a one-disk group, from the descriptor-area copy the
// group was read from: every PP holding one of its LPs, the copy read marked
// (the one whose bytes are among the LV's pieces).
AixLvMap OneDiskLvMap(const DeviceRecord& pv, const AixPhysicalVolume& view, const AixVolumeGroup& group,
                      const AixLogicalVolume& lv) {
  AixLvMap map;
  map.VolumeGroup = AixIdText(group.vgId);
  map.PhysicalVolumes.push_back({AixIdText(view.pvId), pv.DisplayName});
  const auto copy = std::find_if(view.copies.begin(), view.copies.end(),
                                 [&](const AixVgdaCopy& c) { return c.copy == group.vgdaCopy; });
  // Without that copy or its PP descriptor the map still names the group and the disk, but lists
  // no copies.
  if (copy == view.copies.end() || copy->physicalVolumes.empty()) return map;
  const AixPvDescriptor& d = copy->physicalVolumes.front();
  for (size_t i = 0; i < d.pps.size(); ++i) {
    const AixPpEntry& e = d.pps[i];
    if (e.lv != lv.index || e.lp == 0) continue;
    // PPs lie end to end from the first one: with firstPpSector 4352 and 16 MiB PPs, i = 2 starts
    // at 4352 * 512 + 2 * 16777216 = 35782656, and is recorded below as PP 3.
    const uint64_t start = d.firstPpSector * 512 + i * group.ppSize;
    const bool read = std::any_of(lv.pieces.begin(), lv.pieces.end(), [&](const AixLvPiece& p) {
      // The first comparison keeps the unsigned subtraction from wrapping; a piece may span
      // several PPs, so a start anywhere inside it counts.
      return !p.lost && start >= p.start && start - p.start < p.size;
    });
    map.Copies.push_back({e.lp, static_cast<uint32_t>(i + 1), 0, e.copy, e.stale, read});
  }
  // By LP, the copy read first within each; the stable sort leaves the other copies in PP order.
  std::stable_sort(map.Copies.begin(), map.Copies.end(), [](const AixLvMap::Copy& a, const AixLvMap::Copy& b) {
    return a.Lp != b.Lp ? a.Lp < b.Lp : a.Read > b.Read;
  });
  return map;
}

// One logic-volume device per LV of the volume group read from `pv`, named
// as the LV, each with its volumes discovered; `view`, when the disk's PP
// map could be read, gives each its map.
void AddAixLogicalVolumes(DeviceList& devices, DeviceRecord& pv, const AixVolumeGroup& group,
                          const AixPhysicalVolume* view, LogSink* log) {
  for (const AixLogicalVolume& lv : group.volumes) {
    DeviceRecord d;
    d.Kind = DeviceKind::LogicVolume;
    // Checked against the list as it grows, so an LV whose name is already taken, even by one
    // added in this loop, gets the group id appended.
    d.DisplayName = FindDeviceByDisplayName(devices, lv.name) == nullptr ? lv.name
                                                                         : lv.name + " (VG " + AixIdText(group.vgId) + ")";
    d.Path = pv.Path + ":" + lv.name;
    d.Detail = fmt::format("AIX LV: PP size {} bytes, {} LPs, {} mirror copies, descriptor area copy {}", group.ppSize,
                           lv.logicalPartitions, lv.mirrorCopies, group.vgdaCopy);
    d.SectorSize = 512;
    for (const AixLvPiece& p : lv.pieces) {
      // A lost piece has no device but keeps its size, so later pieces stay at their offsets: with
      // three 16 MiB pieces and the second lost, the third still begins at 32 MiB.
      d.Volume.Pieces.push_back({p.lost ? nullptr : &pv, p.start, p.size});
      d.Size += p.size;
    }
    if (view != nullptr) d.Volume.Aix = OneDiskLvMap(pv, *view, group, lv);
    devices.push_back(std::move(d));
    // Access goes through the record in the list, since `d` has been moved from; an LV that cannot
    // be opened stays listed without volumes.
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
  // With no sector size found, the size and sector size set by the opener stand.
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
  // The group's disk count is used although the read returned false: it tells a disk of a larger
  // group from one without a group.
  const bool of_several = !volume_group && group.physicalVolumes > 1 && ReadAixPhysicalVolume(access, log, member);
  const bool mapped = volume_group && ReadAixPhysicalVolume(access, nullptr, member);
  // Closed while `record` is still in place, as the access points at it and the next line moves it
  // away.
  CloseDevice(access);
  devices.push_back(std::move(record));
  if (volume_group) AddAixLogicalVolumes(devices, devices.back(), group, mapped ? &member : nullptr, log);
  // Still the disk itself: `of_several` excludes `volume_group`, so no LVs were appended after it.
  if (of_several && when == GroupAssembly::Now) AddToAixVolumeGroup(devices, devices.back(), member, log);
}

void AddAixVolumesOf(DeviceList& devices, DeviceRecord& device, LogSink* log) {
  if (!AixLogicalVolumesOf(devices, device).empty()) return;
  DeviceAccess access{&device, log};
  if (!OpenDevice(access)) return;
  AixVolumeGroup group;
  const bool volume_group = ReadAixVolumeGroup(access, log, group);
  AixPhysicalVolume view;
  const bool mapped = volume_group && ReadAixPhysicalVolume(access, nullptr, view);
  CloseDevice(access);
  if (volume_group) AddAixLogicalVolumes(devices, device, group, mapped ? &view : nullptr, log);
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
  // Done after the walk, so the list is not being iterated while groups are assembled in it.
  for (auto& [pv, view] : last) AddToAixVolumeGroup(devices, *pv, view, log);
}

}  // namespace tamsor
