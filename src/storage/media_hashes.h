#pragma once
// Digests of the whole media a device holds, read through its reader.
#include <string>
#include <vector>

#include "storage/device.h"

namespace tamsor {

// The digests of every byte of the media the image holds, in one pass, for
// each algorithm named ("MD5", "SHA-1"), in lowercase hex and in the order
// named; false with the reason in `why` when a read fails or an algorithm is
// unknown.
bool ComputeMediaHashes(const DeviceRecord& image, const std::vector<std::string>& algorithms,
                        std::vector<std::string>& digests, std::string* why);

}  // namespace tamsor
