// Split raw of three segments (the first two lengths come first in the
// input), joined and read as one device.
#include "container_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tamsor::fuzz::FuzzContainer(data, size, {"s.001", "s.002", "s.003"});
  return 0;
}
