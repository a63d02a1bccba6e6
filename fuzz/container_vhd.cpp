// A VHD (fixed or dynamic, read by this system) or VHDX image (its tables
// checked, then read by the library), with a parent beside it for a
// differencing image.
#include "container_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tamsor::fuzz::FuzzContainer(data, size, {"d.vhd", "parent.vhd"});
  return 0;
}
