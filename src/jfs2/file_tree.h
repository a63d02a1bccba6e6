#pragma once
// Giving the nodes their places: "Root", names for the nameless, and every
// node that no directory names gathered under "Extra Found Files".
#include "jfs2/engine.h"

namespace tamsor {

void BuildFileTree(JfsEngine& engine);

}  // namespace tamsor
