// An AIX physical volume's volume group map over fuzzed bytes: the IPL and
// LVM record magics are put in place so that every input reaches the
// descriptor areas, then the logical volumes are assembled and the first
// and last bytes of each are read.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "discovery/aix_lvm.h"
#include "fuzz_support.h"
#include "open/image_files.h"

using namespace tamsor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::InputFile image("aix_vgda");
  std::vector<uint8_t> bytes(data, data + size);
  if (bytes.size() < 8 * 512) bytes.resize(8 * 512, 0);
  const uint8_t ipl[4] = {0xC9, 0xC2, 0xD4, 0xC1};
  std::memcpy(bytes.data(), ipl, 4);
  std::memcpy(bytes.data() + 7 * 512, "_LVM", 4);
  const std::string& path = image.Put(bytes.data(), bytes.size());

  DeviceList devices;
  std::string why;
  if (!OpenImageFile(path, devices, &why)) {
    // A flat file always opens; only a container that its library refuses
    // is turned away, and then with a reason.
    if (why.empty()) std::abort();
    return 0;
  }
  // A disk of a one-disk group brings one logic volume per LV of its map.
  AixVolumeGroup group;
  {
    DeviceAccess access{&devices.front()};
    if (!OpenDevice(access)) std::abort();
    if (!ReadAixVolumeGroup(access, nullptr, group)) group.volumes.clear();
  }
  // A disk of a group of several brings whatever LVs its own view of the group gives.
  if (group.physicalVolumes <= 1 && devices.size() != 1 + group.volumes.size()) std::abort();
  std::vector<uint8_t> buffer(4096);
  for (auto it = std::next(devices.begin()); it != devices.end(); ++it) {
    if (it->Kind != DeviceKind::LogicVolume) std::abort();
    DeviceAccess access{&*it};
    if (!OpenDevice(access)) std::abort();
    ReadDevice(access, buffer.data(), 4096, 0);
    if (it->Size > 4096) ReadDevice(access, buffer.data(), 4096, it->Size - 4096);
  }
  return 0;
}
