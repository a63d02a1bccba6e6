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
// A cancelled run still builds the tree of what it read; nodes that its
// directory walk did not reach are left out of it (not orphans) and counted.
struct AnalysisOutcome : OperationOutcome {
  bool complete = true;      // every phase ran to its end
  uint64_t unreached = 0;    // nodes left out of a partial tree
};
AnalysisOutcome AnalyseAndMount(JfsEngine& engine);

}  // namespace tamsor
