// A VMDK image: a descriptor (or a sparse extent holding its own) and the
// extent file beside it that qemu-img names for a descriptor d.vmdk. The
// descriptor's extent lines are checked before the library opens anything.
#include "container_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tamsor::fuzz::FuzzContainer(data, size, {"d.vmdk", "d-s001.vmdk"});
  return 0;
}
