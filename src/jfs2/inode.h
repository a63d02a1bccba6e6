#pragma once
// JFS2 inodes: one slot of the physical block size decoded into a FileNode.
#include <cstdint>

#include "core/byte_order.h"
#include "jfs2/engine.h"
#include "jfs2/superblock.h"

namespace tamsor {

// Fills the node from one inode slot at byte position `position` of the
// aggregate. False for an empty slot (silently) and for a type or root flag
// the reader does not know (with an error line naming the position).
bool ParseInode(JfsEngine& engine, uint64_t position, Bytes slot, FileNode& node);

// A 16-byte extent entry (of an inode root or a file tree page): file offset
// bits 32-39 at 3 and 0-31 at 4, 24-bit length at 8, address bits 32-39 at
// 11 and 0-31 at 12, all in aggregate blocks.
Extent ReadExtentEntry(Bytes b, size_t at);

}  // namespace tamsor
