// Volume discovery over a fuzzed device: the image is opened (which walks its
// partition map), then one stretch is probed directly and the label readers
// run over the first bytes whatever the file system.
#include <cstdlib>

#include "discovery/discover.h"
#include "fuzz_support.h"
#include "open/image_files.h"

using namespace tamsor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::InputFile image("discover");
  const std::string& path = image.Put(data, size);

  DeviceList devices;
  std::string why;
  if (!OpenImageFile(path, devices, &why)) {
    // A flat file always opens; only a container that its library refuses is
    // turned away, and then with a reason.
    if (why.empty()) std::abort();
    return 0;
  }
  DeviceRecord& device = devices.front();  // an AIX volume group's LVs follow it
  // A container's size is the media it declares; a flat file's is its own,
  // which only an Apple map changes.
  if (device.Container.Format == "raw" && device.Size != size && device.PartitionStyle != 1) std::abort();

  DeviceRecord plain;
  plain.Path = path;
  plain.Size = size;
  DeviceAccess access{&plain};
  if (!OpenDevice(access)) std::abort();  // opened as an image above, it opens again
  DiscoveredVolumes found;
  VolumeWalk walk(access, plain, found);
  RecognizeVolume(walk, 0, size / 512);
  RecognizeVolume(walk, 1, size / 512);
  if (found.Partitions.size() != static_cast<size_t>(walk.volumeNumber)) std::abort();
  for (const char* type : {"FAT32", "FAT16", "NTFS", "EXFAT"}) ReadVolumeLabel(access, 0, type);
  CloseDevice(access);
  return 0;
}
