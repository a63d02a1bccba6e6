#pragma once
// Fixed and dynamic VHD images read by this system itself, with positioned
// reads of the image file: a fixed image is the disk followed by a 512-byte
// footer; a dynamic one is a block table over blocks that each begin with a
// sector bitmap. The VHD library reads a dynamic image at a few tens of MiB/s;
// differencing images and VHDX stay with it.
#include <memory>
#include <string>

#include "storage/device.h"

namespace tamsor {

struct ContainerFacts;

// A reader of the disk inside the VHD that `file` reads, when it is a fixed
// or dynamic VHD whose footer (and dynamic header) pass their checks; null
// otherwise, with `file` left as it was, so that the library can judge the
// image. Takes `file` over when it returns a reader.
std::unique_ptr<DeviceReader> OpenPlainVhd(std::unique_ptr<DeviceReader>& file, ContainerFacts* facts);

}  // namespace tamsor
