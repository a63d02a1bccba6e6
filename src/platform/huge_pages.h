#pragma once
// Memory for large, long-lived node maps: big anonymous mappings that the
// kernel may back with huge pages, so that filling a map of millions of
// nodes does not take a page fault every 4 KiB.
#include <memory_resource>

namespace tamsor {

std::pmr::memory_resource* HugePageMemory();

}  // namespace tamsor
