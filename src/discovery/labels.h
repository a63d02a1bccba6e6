#pragma once
// The two volume-manager labels the system knows: the LVM2 physical-volume
// label, which leaves a device without volumes, and the AIX logical-volume
// control block, which marks where a JFS2 logical volume begins.
#include "core/byte_order.h"

namespace tamsor {

constexpr size_t kLvcbToSuperblock = 32768;

// bytes: the device's first sectors; true when bytes 512..519 are "LABELONE".
bool HasLvm2Label(Bytes bytes);

// bytes: at least 32768 + 512 bytes from a candidate sector. True for an
// "AIX LVCB" of type "jfs2" followed 32 KiB later by a valid JFS2 superblock.
bool IsJfs2LogicalVolume(Bytes bytes);

}  // namespace tamsor
