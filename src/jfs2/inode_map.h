#pragma once
// The inode maps: the aggregate's own inode map leads to the fileset inode
// map, whose allocation pages list every inode extent of the fileset.
#include <optional>

#include "jfs2/engine.h"

namespace tamsor {

// Fills engine.AggregateInodeExtents from the aggregate inode map.
void ReadAggregateInodeMap(JfsEngine& engine, DeviceAccess& access);

// Finds the fileset inode map's inode through the aggregate inode extents
// (which it empties); false when there is none.
bool FindFilesetInodeMap(JfsEngine& engine, DeviceAccess& access, FileNode& map);

// The fileset's inodes as its inode map's control page counts them: those
// its inode extents hold and the free ones among them. Needs the aggregate
// inode extents (ReadAggregateInodeMap) and empties them; nothing when the
// map cannot be read or its counts contradict each other.
struct FilesetInodeCounts {
  uint64_t inodes = 0;
  uint64_t free = 0;
};
std::optional<FilesetInodeCounts> ReadFilesetInodeCounts(JfsEngine& engine, DeviceAccess& access);

// Finds the fileset inode map through the aggregate inode extents, fills
// engine.FilesetInodeExtents from its allocation pages and empties the
// aggregate inode extents.
void ReadFilesetInodeMap(JfsEngine& engine, DeviceAccess& access);

}  // namespace tamsor
