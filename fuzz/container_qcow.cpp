// A QCOW image (its header and tables checked, then read by the library),
// with the backing file beside it that it may name.
#include "container_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tamsor::fuzz::FuzzContainer(data, size, {"d.qcow2", "base.qcow2"});
  return 0;
}
