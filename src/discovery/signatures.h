#pragma once
// The signature probes: the fixed values each file system and label keeps
// at fixed places (a magic, a version, a sector size that must be 512 …),
// one table of rows in signatures.cpp. Recognition asks them in its own
// order and adds the arithmetic that is no plain comparison.
#include <cstddef>
#include <cstdint>

#include "core/byte_order.h"

namespace tamsor {

enum class Probe : uint8_t {
  Ntfs,
  Fat32,
  Fat16,
  Exfat,
  Vmfs,
  Hfs,
  HfsWrapper,  // an HFS volume that wraps an HFS+ one
  HfsPlus,
  HfsX,
  Reiser,   // the three magics: format 3.5,
  Reiser2,  // 3.6,
  Reiser3,  // and a journal elsewhere
  Ext,
  Xfs,
  Vxfs,
  // The JFS superblocks' magics and rules are the engine's own
  // (jfs2/superblock.h): these two have no rows, their tests are all rule.
  Jfs2,
  LinuxJfs,
  Lvm2Label,
  Lvcb,
};

// Where the structure a probe tests lies, from the first byte probed (the
// volume's); the others lie at 0.
constexpr size_t kVmfsAt = 1048576, kHfsAt = 1024, kReiserAt = 65536, kExtAt = 1024, kVxfsAt = 1024;

// True when every row of the probe holds in bytes, counted from the first
// byte probed. A number outside the bytes reads as 0; a text outside them
// does not match.
bool SignatureHolds(Probe probe, Bytes bytes);

}  // namespace tamsor
