// Pictures: 24-bit BMP, RGB PNG with stored (uncompressed) deflate blocks, binary PGM.
#include "pictures.h"

#include <array>
#include <string>

namespace jfs2fix {
namespace {

// Draws one seeded test image and encodes it in three formats. Each make_ function walks the rows,
// asks pixel for every colour and appends the bytes to a vector in the order its format demands.
// The helpers differ in byte order: le16 and le32 serve BMP fields and deflate block lengths, be32
// serves PNG fields and the zlib checksum. Nothing is kept between calls except the CRC table, so
// equal arguments give equal bytes.
struct Rgb {
  std::uint8_t r, g, b;
};

// A gradient with a disc, different for every seed.
Rgb pixel(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  // The seed moves the disc 0 to 6 pixels to the right. The arithmetic is signed because dx and dy
  // are negative left of and above the centre.
  const int cx = static_cast<int>(w / 2 + seed % 7), cy = static_cast<int>(h / 2);
  const int dx = static_cast<int>(x) - cx, dy = static_cast<int>(y) - cy;
  const int rad = static_cast<int>(std::min(w, h) / 3);
  const bool disc = dx * dx + dy * dy <= rad * rad;
  // x stops at w - 1, so the ramp ends just short of 255: with w = 32, x = 31 gives 7905 / 32 =
  // 247.
  const auto r = static_cast<std::uint8_t>(x * 255 / (w ? w : 1));
  const auto g = static_cast<std::uint8_t>(y * 255 / (h ? h : 1));
  // Wraps modulo 256: seed 5 gives 265, stored as 9.
  const auto b = static_cast<std::uint8_t>(seed * 53);
  // Inside the disc red is inverted and green and blue change places, which keeps it visible
  // against the gradient.
  return disc ? Rgb{static_cast<std::uint8_t>(255 - r), b, g} : Rgb{r, g, b};
}

void le16(std::vector<std::uint8_t>& v, std::uint32_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void le32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  le16(v, x & 0xFFFF);
  le16(v, x >> 16);
}
void be32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  // Built once, on the first call. The polynomial is in its bit-reversed form, which is why the
  // shifts go right.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void png_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  be32(out, static_cast<std::uint32_t>(data.size()));
  // Marked after the length field, because a PNG chunk's CRC covers the type and the data but not
  // the length.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  be32(out, crc32(out.data() + start, out.size() - start));
}

}  // namespace

std::vector<std::uint8_t> make_bmp(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  // BMP rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and become 16.
  const std::uint32_t row = (w * 3 + 3) / 4 * 4;
  const std::uint32_t data = row * h;
  std::vector<std::uint8_t> v{'B', 'M'};
  // 54 is the 14-byte file header plus the 40-byte info header; the pixels follow directly.
  le32(v, 54 + data);
  le32(v, 0);
  le32(v, 54);
  le32(v, 40);
  le32(v, w);
  le32(v, h);
  le16(v, 1);
  le16(v, 24);
  le32(v, 0);
  le32(v, data);
  le32(v, 2835);
  le32(v, 2835);
  le32(v, 0);
  le32(v, 0);
  // Testing before the decrement lets the unsigned y reach row 0 and stop, and runs no row when h
  // is 0.
  for (std::uint32_t y = h; y-- > 0;) {  // bottom-up
    std::uint32_t n = 0;
    for (std::uint32_t x = 0; x < w; ++x, n += 3) {
      const Rgb p = pixel(x, y, w, h, seed);
      v.insert(v.end(), {p.b, p.g, p.r});
    }
    for (; n < row; ++n) v.push_back(0);
  }
  return v;
}

std::vector<std::uint8_t> make_png(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::vector<std::uint8_t> raw;  // filter byte 0, then RGB per row
  for (std::uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb p = pixel(x, y, w, h, seed);
      raw.insert(raw.end(), {p.r, p.g, p.b});
    }
  }
  std::vector<std::uint8_t> z{0x78, 0x01};
  std::size_t at = 0;
  // A do loop, because a deflate stream needs a final block even when there is no data.
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    // The low bit marks the last block and the type bits stay 0 for stored. A stored block holds
    // at most 65535 bytes.
    z.push_back(at + n == raw.size() ? 1 : 0);
    le16(z, static_cast<std::uint32_t>(n));
    // The length is repeated as its complement: 4840 is 0x12E8, followed by 0xED17.
    le16(z, static_cast<std::uint32_t>(~n & 0xFFFF));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  // Adler-32 of the uncompressed bytes, which closes the zlib stream. It must include the filter
  // bytes.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  be32(z, (b << 16) | a);

  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter, no interlace
  png_chunk(out, "IHDR", ihdr);
  png_chunk(out, "IDAT", z);
  png_chunk(out, "IEND", {});
  return out;
}

std::vector<std::uint8_t> make_pgm(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  const std::string head = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<std::uint8_t> v(head.begin(), head.end());
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb p = pixel(x, y, w, h, seed);
      // The weights add up to 100, so the grey value stays within 0 to 255.
      v.push_back(static_cast<std::uint8_t>((p.r * 30 + p.g * 59 + p.b * 11) / 100));
    }
  return v;
}

}  // namespace jfs2fix
