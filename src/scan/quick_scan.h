#pragma once
// The quick scan (the deep scan's sector test without a sector file, over a
// device or one of its partitions) and regions typed in by the user.
#include <cstdint>

#include "jfs2/engine.h"

namespace tamsor {

// Scans the engine's partition, or its whole device when it has none.
// Progress: the range's full 1 MiB chunks, then the chunk about to be read.
OperationOutcome QuickScan(JfsEngine& engine);

// Adds "Region%d On %s" for the byte range to the engine's device; when a
// valid JFS2 superblock lies 32 KiB in, the region takes the aggregate's
// geometry. False when the device cannot be opened (nothing is added).
bool CreateRegion(JfsEngine& engine, uint64_t start, uint64_t size);

}  // namespace tamsor
