#pragma once
#include <cstdint>

namespace tamsor {

// An extent in memory. From disk all three count aggregate blocks; for
// inline data the address is a byte position in the aggregate and the
// length counts bytes.
struct Extent {
  uint64_t FileOffset = 0;
  uint64_t Address = 0;
  uint64_t Length = 0;
};

}  // namespace tamsor
