#pragma once
// Giving the nodes their places: "Root", names for the nameless, and every
// node that no directory names gathered under "Extra Found Files".
#include "jfs2/engine.h"

namespace tamsor {

// When the directory walk did not finish (a cancelled analysis), a node that
// no directory has named yet may well be a live file whose directory was
// not read: it is no orphan, and is left out of "Extra Found Files". Returns
// the number of nodes so left out.
uint64_t BuildFileTree(JfsEngine& engine, bool directory_walk_complete = true);

}  // namespace tamsor
