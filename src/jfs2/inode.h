#pragma once
// JFS2 inodes: one slot of the aggregate's inode slot size decoded into a FileNode.
#include <cstdint>

#include "core/byte_order.h"
#include "jfs2/engine.h"

namespace tamsor {

// Fills the node from one inode slot at byte position `position` of the
// aggregate, in the byte order of the engine's geometry. False for an empty
// slot (silently) and for a type or root flag the reader does not know
// (with an error line naming the position).
bool ParseInode(JfsEngine& engine, uint64_t position, Bytes slot, FileNode& node);

// A device node's number as the Linux kernel keeps it (the minor's low
// byte, the major's twelve bits, the minor's upper bits), in its parts.
struct DeviceNumbers {
  uint32_t major = 0, minor = 0;
};
DeviceNumbers DecodeDeviceNumber(uint32_t number);

// The inode number a slot holds, the key of its node: the low 32 bits of
// the on-disk number. 0 for an empty slot.
uint32_t SlotInodeNumber(Bytes slot, ByteOrder order);

}  // namespace tamsor
