#include "open/disks.h"

#include "open/discovered.h"
#include "storage/readers.h"

namespace tamsor {

bool OpenDiskPath(const std::string& path, DeviceList& devices, std::string* why, LogSink* log, GroupAssembly when) {
  DeviceRecord record;
  record.Path = path;
  record.DisplayName = path;
  record.SectorSize = 512;
  record.Kind = DeviceKind::Disk;
  std::shared_ptr<const DeviceReader> reader = LogFailedReads(OpenDeviceReader(record, why), path, log);
  if (reader == nullptr) return false;
  // A disk whose size cannot be read is kept with size 0 and gets no whole-device volume.
  record.Size = reader->Size();
  AddDiscoveredDevice(std::move(record), std::move(reader), devices, log, when);
  return true;
}

}  // namespace tamsor
