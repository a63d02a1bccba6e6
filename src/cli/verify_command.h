#pragma once
// tamsor-cli verify: an evidence container's media hash recomputed and
// compared with the one it stores.
#include <string>

namespace tamsor::cli {

// 0 when the hashes match, 1 when they differ or the image cannot be read
// or stores none.
int RunVerify(const std::string& path);

}  // namespace tamsor::cli
