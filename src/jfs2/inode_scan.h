#pragma once
// Inode extents that the inode map no longer lists. When every inode of an
// extent is freed, the map drops the extent, but its blocks keep the inodes
// until they are used again: 32 slots whose fileset, numbers and own-extent
// fields agree with the place they are found at.
#include <vector>

#include "jfs2/engine.h"

namespace tamsor {

// Reads the whole aggregate, in order, for such extents outside the
// `listed` ones (aggregate blocks), and adds each inode that no node of the
// map has yet as a node marked unlinked: the volume holds it as free. Stops
// at a cancel. Returns the number of extents found.
size_t ScanForFreedInodeExtents(JfsEngine& engine, DeviceAccess& access, const std::vector<Extent>& listed);

}  // namespace tamsor
