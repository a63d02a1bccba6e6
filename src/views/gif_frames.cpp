/*
 * Cuts a GIF into frames by stepping from block to block. Walker works out a block's length from
 * its leading bytes, and PassFrame strings such steps together until an image or plain-text block
 * is passed. SplitGif repeats this from the end of the global colour table and copies the bytes
 * from start to at for each frame. The walk ends at the first block that fits no frame, be it the
 * trailer, damage or the end of the data, and the frames found so far are kept.
 */
#include "views/gif_frames.h"

#include <cstddef>
#include <cstring>

namespace tamsor::gui {

namespace {

enum class Block { AppExtension, Comment, GraphicControl, PlainText, Image, Trailer, Invalid };

class Walker {
 public:
  explicit Walker(const std::vector<uint8_t>& b) : b_(b) {}

  // Reading past the end gives 0, so a descriptor cut short yields zeros; whether the block fits
  // is settled in Advance.
  uint8_t At(size_t i) const { return i < b_.size() ? b_[i] : 0; }
  uint16_t Le16(size_t i) const { return static_cast<uint16_t>(At(i) | (At(i + 1) << 8)); }

  Block Kind(size_t at) const {
    if (at >= b_.size()) return Block::Invalid;
    if (b_[at] == 0x2C) return Block::Image;
    if (b_[at] == 0x3B) return Block::Trailer;
    if (b_[at] != 0x21 || at + 1 >= b_.size()) return Block::Invalid;
    switch (b_[at + 1]) {
      case 0xFF: return Block::AppExtension;
      case 0xFE: return Block::Comment;
      case 0xF9: return Block::GraphicControl;
      case 0x01: return Block::PlainText;
      default: return Block::Invalid;
    }
  }

  // Bytes of a sub-block chain from `at`, the terminator included; 0 when it runs off the end.
  size_t Chain(size_t at) const {
    size_t n = 0;
    for (;;) {
      if (at + n >= b_.size()) return 0;
      const size_t len = b_[at + n];
      // A chain 03 a b c 00 counts 1 + 3, then 1 for the terminator: 5 bytes.
      n += 1 + len;
      if (len == 0) return n;
    }
  }

  size_t Size(size_t at) const {
    auto with_chain = [&](size_t head) -> size_t {
      // A broken chain makes the whole size 0, which Advance takes as a failure; head alone would
      // let a cut block pass.
      const size_t chain = Chain(at + head);
      return chain ? head + chain : 0;
    };
    switch (Kind(at)) {
      case Block::AppExtension: return with_chain(14);
      case Block::Comment: return with_chain(2);
      case Block::GraphicControl: return 8;
      case Block::PlainText: return with_chain(15);
      case Block::Image: {
        const uint8_t p = At(at + 9);
        // Three bytes a colour: a packed byte of 0x82 gives 3 << 3 = 24, so the chain starts 35
        // bytes into the block.
        const size_t local = (p & 0x80) ? 3u << ((p & 7) + 1) : 0;
        return with_chain(11 + local);
      }
      case Block::Trailer: return 1;
      case Block::Invalid: return 0;
    }
    return 0;
  }

  // Moves past the block at `at`; false when it has no size or would pass the end.
  bool Advance(size_t& at) const {
    const size_t n = Size(at);
    // A size above 0 means that Kind found a byte at `at`, so the subtraction cannot wrap.
    if (n == 0 || n > b_.size() - at) return false;
    at += n;
    return true;
  }

  // Passes one frame from `at`: its first block (returned in `start`), the
  // image descriptor (returned in `image`), and the end of the frame.
  bool PassFrame(size_t& at, size_t& start, size_t& image, bool& control) const {
    while (Kind(at) == Block::AppExtension || Kind(at) == Block::Comment)
      if (!Advance(at)) return false;
    // Blocks before start are left out of the frame; those between the control block and the image
    // stay in it.
    start = at;
    control = Kind(at) == Block::GraphicControl;
    if (control) {
      if (!Advance(at)) return false;
      while (Kind(at) == Block::AppExtension || Kind(at) == Block::Comment)
        if (!Advance(at)) return false;
    }
    const Block k = Kind(at);
    if (k != Block::Image && k != Block::PlainText) return false;
    image = at;
    return Advance(at);
  }

 private:
  const std::vector<uint8_t>& b_;
};

}  // namespace

GifStream SplitGif(const std::vector<uint8_t>& bytes) {
  GifStream s;
  if (bytes.size() < 13 || std::memcmp(bytes.data(), "GIF", 3) != 0) return s;
  s.isGif = true;
  const Walker w(bytes);
  s.width = w.Le16(6);
  s.height = w.Le16(8);
  const uint8_t flags = bytes[10];
  const size_t global = (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0;
  const size_t first = 13 + global;
  // A colour table cut short leaves isGif true with no frames.
  if (first > bytes.size()) return s;

  size_t at = first, start = 0, image = 0;
  bool control = false;
  while (w.PassFrame(at, start, image, control)) {
    GifFrame f;
    if (control) {
      f.delay = w.Le16(start + 4);
      f.disposal = (w.At(start + 3) >> 2) & 7;
    }
    if (w.Kind(image) == Block::Image) {
      f.left = w.Le16(image + 1);
      f.top = w.Le16(image + 3);
      f.width = w.Le16(image + 5);
      f.height = w.Le16(image + 7);
    }
    f.gif.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(first));
    f.gif.insert(f.gif.end(), bytes.begin() + static_cast<ptrdiff_t>(start), bytes.begin() + static_cast<ptrdiff_t>(at));
    f.gif.push_back(0x3B);
    s.frames.push_back(std::move(f));
  }
  return s;
}

}  // namespace tamsor::gui
