/*
 * Tests raw bytes against signature rows, and for JFS2 the superblock too.
 */
#include "discovery/labels.h"

#include "discovery/signatures.h"
#include "jfs2/superblock.h"

namespace tamsor {

bool HasLvm2Label(Bytes bytes) { return SignatureHolds(Probe::Lvm2Label, bytes); }

bool IsJfs2LogicalVolume(Bytes bytes) {
  // Under 33280 bytes (32768 + 512) is no match; subspan needs its offset in range.
  if (!InBounds(bytes, kLvcbToSuperblock, 512)) return false;
  const Bytes sb = bytes.subspan(kLvcbToSuperblock);
  return SignatureHolds(Probe::Lvcb, bytes) && HasJfs2Magic(sb) && IsValidJfs2Superblock(sb);
}

}  // namespace tamsor
