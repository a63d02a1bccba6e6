#pragma once
// The inode maps: the aggregate's own inode map leads to the fileset inode
// map, whose allocation pages list every inode extent of the fileset.
#include "jfs2/engine.h"

namespace tamsor {

// Fills engine.AggregateInodeExtents from the aggregate inode map.
void ReadAggregateInodeMap(JfsEngine& engine, DeviceAccess& access);

// Finds the fileset inode map through the aggregate inode extents, fills
// engine.FilesetInodeExtents from its allocation pages and empties the
// aggregate inode extents.
void ReadFilesetInodeMap(JfsEngine& engine, DeviceAccess& access);

}  // namespace tamsor
