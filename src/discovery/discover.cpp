#include "discovery/discover.h"

#include "discovery/labels.h"
#include "discovery/map_layouts.h"
#include "discovery/partition_maps.h"

namespace tamsor {

bool ReadZeroFilled(const DeviceAccess& access, std::vector<uint8_t>& buffer, uint64_t offset, uint32_t length) {
  buffer.assign(length, 0);
  return length > 0 && ReadDevice(access, buffer.data(), length, offset) != 0;
}

namespace {

// A first sector ending in 0xAA55 is still a volume's own boot sector, not an
// MBR, when it starts with a short jump and NOP (other than the two jumps
// that boot managers put in MBRs) or with a near jump followed by 512 bytes
// per sector.
bool LooksLikeBootSector(Bytes s) {
  if (u8(s, 0) == 0xEB && u8(s, 2) == 0x90 && u8(s, 1) != 0x48 && u8(s, 1) != 0x63) return true;
  return u8(s, 0) == 0xE9 && u8(s, 11) == 0x00 && u8(s, 12) == 0x02;
}

}  // namespace

bool DiscoverVolumes(const DeviceAccess& access, DiscoveredVolumes& found) {
  found = {};
  if (access.Device == nullptr || access.Device->SectorSize <= 0) return false;
  VolumeWalk walk(access, *access.Device, found);
  const uint32_t sector = walk.sector;
  std::vector<uint8_t> head;
  if (!ReadZeroFilled(access, head, 0, 4 * sector)) return false;
  const Bytes b(head);

  if (HasBootSignature(b)) {
    if (!LooksLikeBootSector(b)) {
      WalkMbr(walk, b);
      return true;
    }
  } else {
    if (HasLvm2Label(b)) return true;
    if (HasAppleDriverDescriptor(b)) {
      found.PartitionStyle = 1;
      WalkAppleMap(walk, b);
      return true;
    }
    if (HasSunLabel(b)) return true;
  }
  RecognizeVolume(walk, 0, walk.device.Size / sector);
  return true;
}

}  // namespace tamsor
