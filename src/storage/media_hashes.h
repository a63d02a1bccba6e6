#pragma once
// Digests of the whole media a device holds, read through its reader.
#include <string>
#include <utility>
#include <vector>

#include "core/cancel_token.h"
#include "core/progress.h"
#include "storage/device.h"

namespace tamsor {

// The digests of every byte of the media the image holds, in one pass, for
// each algorithm named ("MD5", "SHA-1", "SHA-256"), in lowercase hex and in
// the order named; false with the reason in `why` when a read fails, an
// algorithm is unknown or `cancel` stops it. `progress` is given a range of
// 1000 and the share read so far.
bool ComputeMediaHashes(const DeviceRecord& image, const std::vector<std::string>& algorithms,
                        std::vector<std::string>& digests, std::string* why, ProgressSink* progress = nullptr,
                        CancelToken cancel = {});

// The hashes an acquisition stored in the image's container (its MD5 and
// SHA-1), as algorithm and lowercase hex, in the container's order.
std::vector<std::pair<std::string, std::string>> StoredMediaHashes(const DeviceRecord& image);

}  // namespace tamsor
