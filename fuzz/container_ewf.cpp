// An EWF image of one segment, opened and read through the EWF library.
#include "container_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tamsor::fuzz::FuzzContainer(data, size, {"e.E01"});
  return 0;
}
