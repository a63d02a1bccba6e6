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
// at a cancel. Returns the number of extents found. `folder_pages` gets
// every block that reads as a folder's page naming itself as its own place:
// the pages of a removed folder keep their entries whole.
struct FoundFolderPage {
  uint64_t offset;  // in the aggregate
  bool internal;    // its entries name pages, not inodes
};
size_t ScanForFreedInodeExtents(JfsEngine& engine, DeviceAccess& access, const std::vector<Extent>& listed,
                                std::vector<FoundFolderPage>& folder_pages);

// Once every folder has placed its entries: the entries of those leaf pages
// that name inodes no folder placed give those inodes their names, in the
// removed folder whose root still names the page (or a page above it),
// else in a folder made up for the page ("#PageN", N its block) and marked
// deleted, which the tree then gathers with the other found nodes.
void PlaceEntriesOfFoundPages(JfsEngine& engine, DeviceAccess& access,
                              const std::vector<FoundFolderPage>& folder_pages);

}  // namespace tamsor
