#include "storage/disk.h"

#include "discovery/aix_lvm.h"
#include "discovery/discover.h"
#include "storage/readers.h"

namespace tamsor {

bool OpenDiskPath(const std::string& path, DeviceList& devices, std::string* why, LogSink* log) {
  DeviceRecord record;
  record.Path = path;
  record.DisplayName = path;
  record.SectorSize = 512;
  record.Kind = DeviceKind::Disk;
  DeviceAccess access{&record, log};
  access.Reader = LogFailedReads(OpenDeviceReader(record, why), path, log);
  if (access.Reader == nullptr) return false;
  // A disk whose size cannot be read is kept with size 0 and gets no whole-device volume.
  record.Size = access.Reader->Size();
  DiscoverVolumes(access);
  AixVolumeGroup group;
  const bool volume_group = ReadAixVolumeGroup(access, log, group);
  CloseDevice(access);
  devices.push_back(std::move(record));
  if (volume_group) AddAixLogicalVolumes(devices, devices.back(), group, log);
  return true;
}

}  // namespace tamsor
