#include "discovery/discover.h"

#include <limits>

#include "discovery/checked.h"
#include "discovery/labels.h"
#include "discovery/map_layouts.h"
#include "discovery/partition_maps.h"
#include "discovery/volume_layouts.h"

namespace tamsor {

bool ReadZeroFilled(const DeviceAccess& access, std::vector<uint8_t>& buffer, uint64_t offset, uint32_t length) {
  buffer.assign(length, 0);
  return length > 0 && ReadDevice(access, buffer.data(), length, offset) != 0;
}

namespace {

// A first sector ending in the boot signature is still a volume's own boot
// sector, not an MBR, when it starts with a short jump and NOP (other than
// the two jumps that boot managers put in MBRs) or with a near jump followed
// by 512 bytes per sector.
bool LooksLikeBootSector(Bytes s) {
  const BootSectorLayout& l = kBootSector;
  auto f = [&](FieldPlace p) { return ReadField(s, p, l.Order); };
  if (f(l.Jump) == 0xEB && f(l.Nop) == 0x90 && f(l.JumpTarget) != 0x48 && f(l.JumpTarget) != 0x63) return true;
  return f(l.Jump) == 0xE9 && f(l.BytesPerSector) == 512;
}

}  // namespace

bool DiscoverVolumes(const DeviceAccess& access, DiscoveredVolumes& found) {
  found = {};
  if (access.Device == nullptr || access.Device->SectorSize <= 0) return false;
  VolumeWalk walk(access, *access.Device, found);
  const uint32_t sector = walk.sector;
  // Four sectors too long for one read cannot be read.
  const Checked head_bytes = Times(4, sector);
  if (!head_bytes || *head_bytes > std::numeric_limits<uint32_t>::max()) return false;
  std::vector<uint8_t> head;
  if (!ReadZeroFilled(access, head, 0, static_cast<uint32_t>(*head_bytes))) return false;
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
