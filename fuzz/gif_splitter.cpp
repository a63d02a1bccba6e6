// SplitGif over outside bytes: every frame is a GIF of its own, made of the
// input's header and colour table, one frame's blocks and a trailer, so no
// frame is longer than the input and one byte.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "views/gif_frames.h"

using namespace tamsor::gui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const GifStream stream = SplitGif(bytes);
  if (!stream.isGif && !stream.frames.empty()) std::abort();
  for (const GifFrame& f : stream.frames) {
    if (f.gif.size() < 7 || f.gif.size() > size + 1) std::abort();
    if (std::memcmp(f.gif.data(), "GIF", 3) != 0 || f.gif.back() != 0x3B) std::abort();
    if (f.disposal < 0 || f.disposal > 7 || f.delay < -1) std::abort();
  }
  return 0;
}
