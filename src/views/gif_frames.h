#pragma once
// Splitting a GIF stream into one small GIF per frame: the header, the
// logical screen descriptor and the global colour table, then the frame's
// own blocks (its graphic-control extension through its image data), then a
// trailer. Every block is walked within the bytes given.
#include <cstdint>
#include <vector>

namespace tamsor::gui {

struct GifFrame {
  std::vector<uint8_t> gif;  // a complete one-frame GIF
  int left = 0, top = 0, width = 0, height = 0;
  int delay = -1;    // hundredths of a second; -1 without a graphic-control extension
  int disposal = 0;  // 0 to 7
};

struct GifStream {
  bool isGif = false;
  int width = 0, height = 0;  // the logical screen
  std::vector<GifFrame> frames;
};

// The frames of a GIF (none when the bytes are no GIF or hold no frame).
GifStream SplitGif(const std::vector<uint8_t>& bytes);

}  // namespace tamsor::gui
