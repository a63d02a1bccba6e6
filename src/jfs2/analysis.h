#pragma once
// Analysis and mount: turns one JFS2 partition into the engine's node map.
#include "jfs2/engine.h"

namespace tamsor {

// Reads every inode slot of every fileset inode extent and keeps each valid
// inode as a node. Reports the extents done to the progress sink and stops
// early when the job is cancelled.
void CollectInodes(JfsEngine& engine, DeviceAccess& access);

// The whole pipeline on the engine's device and partition: inode maps,
// inodes, directories, then the tree with "Root" and "Extra Found Files".
// A cancelled run still builds the tree of what it read.
void AnalyseAndMount(JfsEngine& engine);

}  // namespace tamsor
