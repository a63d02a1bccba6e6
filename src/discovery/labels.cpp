#include "discovery/labels.h"

#include "jfs2/superblock.h"

namespace tamsor {

bool HasLvm2Label(Bytes bytes) { return HasText(bytes, 512, "LABELONE"); }

bool IsJfs2LogicalVolume(Bytes bytes) {
  if (!InBounds(bytes, kLvcbToSuperblock, 512)) return false;
  return HasText(bytes, 0, "AIX ") && HasText(bytes, 4, "LVCB") && HasText(bytes, 10, "jfs2") &&
         HasJfs2Magic(bytes.subspan(kLvcbToSuperblock)) &&
         IsValidJfs2Superblock(bytes.subspan(kLvcbToSuperblock));
}

}  // namespace tamsor
