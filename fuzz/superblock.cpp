// The JFS2 superblock rules over outside bytes, alone and behind an AIX
// logical volume control block; the Linux JFS superblock rules too.
#include <cstdlib>
#include <vector>

#include "discovery/labels.h"
#include "fuzz_support.h"
#include "jfs2/superblock.h"

using namespace tamsor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes sb(data, size);
  const bool valid = IsValidJfs2Superblock(sb);
  PartitionRecord r;
  ApplyJfs2Superblock(r, sb);
  if (r.FsType != "JFS") std::abort();
  // A valid superblock declares power-of-two block sizes, the physical one a multiple of 512.
  if (valid && (r.BlockSize == 0 || (r.BlockSize & (r.BlockSize - 1)) != 0 || r.SectorSize % 512 != 0 ||
                (r.SectorSize & (r.SectorSize - 1)) != 0))
    std::abort();

  std::vector<uint8_t> lv(kLvcbToSuperblock + size, 0);
  const char lvcb[] = "AIX LVCBxxjfs2";
  std::copy(lvcb, lvcb + 14, lv.begin());
  std::copy(data, data + size, lv.begin() + kLvcbToSuperblock);
  const bool expected = valid && size >= 512 && HasText(sb, 0, "J2FS");
  if (IsJfs2LogicalVolume(lv) != expected) std::abort();

  // A valid Linux superblock gives a volume whose inode table lies where the
  // family puts it, counted in whole blocks.
  if (IsValidLinuxJfsSuperblock(sb)) {
    PartitionRecord l;
    ApplyLinuxJfsSuperblock(l, sb);
    if (l.FsType != "JFS" || l.JfsFamily != "Linux" || l.BlockSize < 512 || l.BlockSize > 4096 ||
        l.MetaOffset1 * l.BlockSize != kLinuxAggregateInodeTable || l.Length <= kLinuxAggregateInodeTable)
      std::abort();
  }
  return 0;
}
