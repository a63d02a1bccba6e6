// The small raster formats that we decode ourselves: PCX, Sun raster, PGX and
// Targa (Qt's Targa reader takes only uncompressed true-colour files that end
// in the version 2 footer, and most files have neither).
// Every field is checked before it drives a loop or an allocation; pixel data
// is unpacked one row at a time, and a picture whose data ends early fails.
#include <QColor>
#include <algorithm>
#include <array>
#include <vector>

#include "views/picture_codecs.h"
#include "views/picture_decoders.h"

namespace tamsor::gui::picture {
namespace {

// Bits [bit, bit + width) of a row packed from the most significant bit down.
unsigned PackedBits(const uint8_t* row, size_t index, unsigned width) {
  const size_t bit = index * width;
  return (row[bit / 8] >> (8 - width - bit % 8)) & ((1u << width) - 1);
}

// ---------------------------------------------------------------- PCX

// Run-length data read into rows, for PCX and Sun raster. `next` decodes one
// run at `pos` (its byte and count) and moves past it; it returns false when
// the data ends inside the run. Runs may cross rows.
template <typename NextRun>
class Runs {
 public:
  Runs(Bytes data, NextRun next) : data_(data), next_(next) {}

  bool Fill(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n;) {
      if (repeat_ == 0 && !next_(data_, pos_, repeat_, value_)) return false;
      const size_t take = std::min<size_t>(repeat_, n - i);
      std::fill_n(out + i, take, value_);
      i += take;
      repeat_ -= static_cast<unsigned>(take);
    }
    return true;
  }

 private:
  Bytes data_;
  NextRun next_;
  size_t pos_ = 0;
  unsigned repeat_ = 0;
  uint8_t value_ = 0;
};

// PCX runs: a byte with its two top bits set repeats the next byte (its low
// six bits) times; any other byte stands for itself.
auto PcxRuns(Bytes data, bool encoded) {
  return Runs(data, [encoded](Bytes d, size_t& pos, unsigned& repeat, uint8_t& value) {
    if (pos >= d.size()) return false;
    const uint8_t b = d[pos++];
    repeat = 1;
    if (encoded && (b & 0xc0) == 0xc0) {
      if (pos >= d.size()) return false;
      repeat = b & 0x3f;
      value = d[pos++];
      return true;
    }
    value = b;
    return true;
  });
}

constexpr size_t kPcxHeader = 128;
constexpr size_t kPcxVgaPalette = 769;  // 0x0c, then 256 RGB triples, at the very end

}  // namespace

QImage DecodePcx(Bytes data) {
  if (data.size() <= kPcxHeader || u8(data, 0) != 0x0a) return {};
  const unsigned version = u8(data, 1), encoding = u8(data, 2), bits = u8(data, 3);
  const unsigned planes = u8(data, 65), rowBytes = le16(data, 66);
  const uint16_t xmin = le16(data, 4), ymin = le16(data, 6), xmax = le16(data, 8), ymax = le16(data, 10);
  if (version > 5 || version == 1 || encoding > 1 || xmax < xmin || ymax < ymin) return {};
  const int64_t width = int64_t{xmax} - xmin + 1, height = int64_t{ymax} - ymin + 1;
  if (!PictureSizeAllowed(width, height) || rowBytes == 0 || uint64_t{rowBytes} * 8 < uint64_t(width) * bits) return {};

  // The colours: the header's sixteen, or the 256 at the end.
  std::array<QRgb, 256> palette{};
  for (size_t i = 0; i < 16; ++i) palette[i] = qRgb(u8(data, 16 + 3 * i), u8(data, 17 + 3 * i), u8(data, 18 + 3 * i));
  Bytes pixels = data.subspan(kPcxHeader);
  enum { kIndexed, kPlanar, kTrueColour } layout;
  if (planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) {
    layout = kIndexed;
    if (bits == 1 && palette[0] == palette[1]) {
      palette[0] = qRgb(0, 0, 0);
      palette[1] = qRgb(255, 255, 255);
    }
    if (bits == 8) {
      if (pixels.size() < kPcxVgaPalette || pixels[pixels.size() - kPcxVgaPalette] != 0x0c) return {};
      const Bytes vga = pixels.last(kPcxVgaPalette - 1);
      for (size_t i = 0; i < 256; ++i) palette[i] = qRgb(vga[3 * i], vga[3 * i + 1], vga[3 * i + 2]);
      pixels = pixels.first(pixels.size() - kPcxVgaPalette);
    }
  } else if (bits == 1 && planes >= 2 && planes <= 4) {
    layout = kPlanar;
  } else if (bits == 8 && (planes == 3 || planes == 4)) {
    layout = kTrueColour;
  } else {
    return {};
  }

  QImage image(static_cast<int>(width), static_cast<int>(height), planes == 4 && bits == 8 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (image.isNull()) return {};
  std::vector<uint8_t> row(size_t{planes} * rowBytes);
  auto runs = PcxRuns(pixels, encoding == 1);
  for (int y = 0; y < image.height(); ++y) {
    if (!runs.Fill(row.data(), row.size())) return {};
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const size_t i = static_cast<size_t>(x);
      if (layout == kIndexed) {
        out[x] = palette[PackedBits(row.data(), i, bits)];
      } else if (layout == kPlanar) {
        unsigned index = 0;
        for (unsigned p = 0; p < planes; ++p) index |= PackedBits(row.data() + size_t{p} * rowBytes, i, 1) << p;
        out[x] = palette[index];
      } else {
        const uint8_t* r = row.data() + i;
        out[x] = qRgba(r[0], r[rowBytes], r[2 * size_t{rowBytes}], planes == 4 ? r[3 * size_t{rowBytes}] : 255);
      }
    }
  }
  return image;
}

// ---------------------------------------------------------------- Sun raster

namespace {

constexpr uint32_t kSunMagic = 0x59a66a95;
constexpr size_t kSunHeader = 32;
enum SunType : uint32_t { kSunOld = 0, kSunStandard = 1, kSunEncoded = 2, kSunRgb = 3 };

// Sun runs: 0x80 0 is one 0x80; 0x80 n v is n + 1 copies of v; any other
// byte stands for itself.
auto SunRuns(Bytes data, bool encoded) {
  return Runs(data, [encoded](Bytes d, size_t& pos, unsigned& repeat, uint8_t& value) {
    if (pos >= d.size()) return false;
    uint8_t b = d[pos++];
    repeat = 1;
    if (encoded && b == 0x80) {
      if (pos >= d.size()) return false;
      const uint8_t count = d[pos++];
      if (count != 0) {
        if (pos >= d.size()) return false;
        repeat = count + 1u;
        b = d[pos++];
      }
    }
    value = b;
    return true;
  });
}

}  // namespace

QImage DecodeSunRaster(Bytes data) {
  if (data.size() < kSunHeader || be32(data, 0) != kSunMagic) return {};
  const uint32_t width = be32(data, 4), height = be32(data, 8), depth = be32(data, 12);
  const uint32_t type = be32(data, 20), mapType = be32(data, 24), mapLength = be32(data, 28);
  if (!PictureSizeAllowed(width, height)) return {};
  if (depth != 1 && depth != 8 && depth != 24 && depth != 32) return {};
  if (type > kSunRgb || mapType > 1 || (mapType == 0 && mapLength != 0)) return {};
  if (!InBounds(data, kSunHeader, mapLength)) return {};

  // An equal-RGB colour map: all reds, then all greens, then all blues.
  const size_t entries = mapLength / 3;
  if (mapType == 1 && (mapLength % 3 != 0 || entries == 0 || entries > 256)) return {};
  std::array<QRgb, 256> palette{};
  for (size_t i = 0; i < 256; ++i) palette[i] = qRgb(static_cast<int>(i), static_cast<int>(i), static_cast<int>(i));
  if (depth == 1) {  // without a map, a set bit is black
    palette[0] = qRgb(255, 255, 255);
    palette[1] = qRgb(0, 0, 0);
  }
  if (entries != 0) {
    palette.fill(qRgb(0, 0, 0));
    for (size_t i = 0; i < entries; ++i)
      palette[i] = qRgb(data[kSunHeader + i], data[kSunHeader + entries + i], data[kSunHeader + 2 * entries + i]);
  }

  // Rows are padded to 16 bits.
  const size_t rowBytes = (size_t{width} * depth + 15) / 16 * 2;
  std::vector<uint8_t> row(rowBytes);
  auto runs = SunRuns(data.subspan(kSunHeader + mapLength), type == kSunEncoded);
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
  if (image.isNull()) return {};
  // Pixels of 24 and 32 bits are blue first, unless the type says RGB; a
  // 32-bit pixel starts with a pad byte.
  const bool rgb = type == kSunRgb;
  const size_t step = depth / 8, skip = depth == 32 ? 1 : 0;
  for (int y = 0; y < image.height(); ++y) {
    if (!runs.Fill(row.data(), row.size())) return {};
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const size_t i = static_cast<size_t>(x);
      if (depth <= 8) {
        out[x] = palette[PackedBits(row.data(), i, depth)];
      } else {
        const uint8_t* p = row.data() + i * step + skip;
        out[x] = rgb ? qRgb(p[0], p[1], p[2]) : qRgb(p[2], p[1], p[0]);
      }
    }
  }
  return image;
}

// ---------------------------------------------------------------- PGX

namespace {

// A PGX header: "PG", blanks, "ML" (big-endian samples) or "LM" (little-endian),
// blanks, an optional sign ("+" unsigned, "-" signed), the bit depth, the width
// and the height, separated by blanks, and one end-of-line character.
struct PgxHeader {
  bool bigEndian = true;
  bool sign = false;
  uint32_t depth = 0, width = 0, height = 0;
  size_t size = 0;  // bytes up to the samples
};

constexpr size_t kMaxPgxHeader = 128;

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t'; }

bool ParsePgxHeader(Bytes data, PgxHeader* header) {
  if (!HasText(data, 0, "PG")) return false;
  size_t at = 2;
  auto blanks = [&] {
    const size_t from = at;
    while (at < data.size() && at < kMaxPgxHeader && IsBlank(data[at])) ++at;
    return at > from;
  };
  auto number = [&](uint32_t* value) {
    const size_t from = at;
    uint64_t v = 0;
    while (at < data.size() && data[at] >= '0' && data[at] <= '9' && at - from < 9) v = v * 10 + (data[at++] - '0');
    *value = static_cast<uint32_t>(v);
    return at > from && (at >= data.size() || data[at] < '0' || data[at] > '9');
  };
  if (!blanks()) return false;
  if (HasText(data, at, "ML")) {
    header->bigEndian = true;
  } else if (HasText(data, at, "LM")) {
    header->bigEndian = false;
  } else {
    return false;
  }
  at += 2;
  blanks();
  if (at < data.size() && (data[at] == '+' || data[at] == '-')) header->sign = data[at++] == '-';
  blanks();
  if (!number(&header->depth) || !blanks() || !number(&header->width) || !blanks() || !number(&header->height))
    return false;
  while (at < data.size() && at < kMaxPgxHeader && IsBlank(data[at])) ++at;
  if (at >= data.size() || (data[at] != '\n' && data[at] != '\r')) return false;
  header->size = at + 1;
  if (data[at] == '\r' && at + 1 < data.size() && data[at + 1] == '\n') header->size = at + 2;
  return true;
}

}  // namespace

QImage DecodePgx(Bytes data) {
  PgxHeader header;
  if (!ParsePgxHeader(data, &header)) return {};
  if (header.depth == 0 || header.depth > 16 || !PictureSizeAllowed(header.width, header.height)) return {};
  const size_t sampleBytes = header.depth <= 8 ? 1 : 2;
  const uint64_t samples = uint64_t{header.width} * header.height;
  if ((data.size() - header.size) / sampleBytes < samples) return {};

  QImage image(static_cast<int>(header.width), static_cast<int>(header.height), QImage::Format_Grayscale8);
  if (image.isNull()) return {};
  const int64_t top = (int64_t{1} << header.depth) - 1;
  const Bytes pixels = data.subspan(header.size);
  size_t at = 0;
  for (int y = 0; y < image.height(); ++y) {
    uint8_t* out = image.scanLine(y);
    for (int x = 0; x < image.width(); ++x, at += sampleBytes) {
      int64_t v = sampleBytes == 1 ? pixels[at] : header.bigEndian ? be16(pixels, at) : le16(pixels, at);
      // Signed samples are two's complement in the sample's bytes; they are
      // shifted up by half the range to show as grey levels.
      if (header.sign) {
        const int64_t bitsStored = int64_t{8} * static_cast<int64_t>(sampleBytes);
        if (v >= int64_t{1} << (bitsStored - 1)) v -= int64_t{1} << bitsStored;
        v += int64_t{1} << (header.depth - 1);
      }
      out[x] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, top) * 255 / top);
    }
  }
  return image;
}

// ---------------------------------------------------------------- Targa

namespace {

constexpr size_t kTgaHeader = 18;
enum TgaType : unsigned { kTgaMapped = 1, kTgaTrueColour = 2, kTgaGrey = 3, kTgaEncoded = 8 };

// Pixels of any size, one packet header byte per run or literal stretch:
// the top bit set repeats the one pixel that follows (low seven bits + 1)
// times, else that many pixels follow as they are. Packets may cross rows.
class TgaPixels {
 public:
  TgaPixels(Bytes data, size_t pixelBytes, bool encoded) : data_(data), size_(pixelBytes), encoded_(encoded) {}

  bool Fill(uint8_t* out, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, out += size_) {
      if (left_ == 0) {
        if (!encoded_) {
          left_ = 1;
          repeat_ = false;
        } else {
          if (pos_ >= data_.size()) return false;
          const uint8_t packet = data_[pos_++];
          left_ = (packet & 0x7fu) + 1;
          repeat_ = (packet & 0x80) != 0;
          if (repeat_) {
            if (!InBounds(data_, pos_, size_)) return false;
            value_ = data_.data() + pos_;
            pos_ += size_;
          }
        }
      }
      if (!repeat_) {
        if (!InBounds(data_, pos_, size_)) return false;
        value_ = data_.data() + pos_;
        pos_ += size_;
      }
      std::copy_n(value_, size_, out);
      --left_;
    }
    return true;
  }

 private:
  Bytes data_;
  size_t size_;
  bool encoded_;
  size_t pos_ = 0;
  unsigned left_ = 0;
  bool repeat_ = false;
  const uint8_t* value_ = nullptr;
};

// A 15- or 16-bit pixel: five bits each of red, green and blue, the top bit
// the alpha bit when the picture has one.
QRgb Tga16(const uint8_t* p, bool alpha) {
  const unsigned v = p[0] | unsigned{p[1]} << 8;
  auto five = [](unsigned c) { return static_cast<int>((c << 3) | (c >> 2)); };
  return qRgba(five((v >> 10) & 31), five((v >> 5) & 31), five(v & 31), alpha && !(v & 0x8000) ? 0 : 255);
}

QRgb TgaColour(const uint8_t* p, unsigned bits, bool alpha) {
  switch (bits) {
    case 15:
    case 16: return Tga16(p, alpha);
    case 24: return qRgb(p[2], p[1], p[0]);
    default: return qRgba(p[2], p[1], p[0], alpha ? p[3] : 255);
  }
}

}  // namespace

QImage DecodeTga(Bytes data) {
  // There is no signature: every field must make sense.
  if (data.size() < kTgaHeader) return {};
  const unsigned idLength = u8(data, 0), mapType = u8(data, 1), type = u8(data, 2);
  const unsigned mapFirst = le16(data, 3), mapLength = le16(data, 5), mapBits = u8(data, 7);
  const unsigned width = le16(data, 12), height = le16(data, 14), bits = u8(data, 16), descriptor = u8(data, 17);
  const unsigned alphaBits = descriptor & 15;
  const unsigned kind = type & ~unsigned{kTgaEncoded};
  if (mapType > 1 || (type & ~unsigned{kTgaEncoded | 3}) != 0 || kind == 0 || (descriptor & 0xc0) != 0) return {};
  if (!PictureSizeAllowed(width, height)) return {};
  switch (kind) {
    case kTgaMapped:
      if (mapType != 1 || bits != 8 || mapLength == 0) return {};
      break;
    case kTgaTrueColour:
      if (bits != 15 && bits != 16 && bits != 24 && bits != 32) return {};
      break;
    default:  // grey
      if (bits != 8) return {};
  }
  if (mapType == 1 && mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) return {};
  const size_t mapAt = kTgaHeader + idLength;
  const size_t mapBytes = mapType == 1 ? size_t{mapLength} * ((mapBits + 7) / 8) : 0;
  if (!InBounds(data, mapAt, mapBytes)) return {};
  const bool alpha = alphaBits != 0;

  std::array<QRgb, 256> palette{};
  if (kind == kTgaMapped) {
    const size_t entryBytes = (mapBits + 7) / 8;
    for (unsigned i = 0; i < 256; ++i) {
      const unsigned entry = i - mapFirst;  // wraps for indices below the first entry
      palette[i] = i >= mapFirst && entry < mapLength ? TgaColour(&data[mapAt + entry * entryBytes], mapBits, alpha)
                                                      : qRgb(0, 0, 0);
    }
  }

  const size_t pixelBytes = (bits + 7) / 8;
  std::vector<uint8_t> row(size_t{width} * pixelBytes);
  TgaPixels pixels(data.subspan(mapAt + mapBytes), pixelBytes, (type & kTgaEncoded) != 0);
  QImage image(static_cast<int>(width), static_cast<int>(height), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (image.isNull()) return {};
  // Rows run from the bottom up and left to right unless the descriptor says otherwise.
  const bool topDown = (descriptor & 0x20) != 0, rightToLeft = (descriptor & 0x10) != 0;
  for (unsigned r = 0; r < height; ++r) {
    if (!pixels.Fill(row.data(), width)) return {};
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(topDown ? r : height - 1 - r)));
    for (unsigned x = 0; x < width; ++x) {
      const uint8_t* p = &row[size_t{x} * pixelBytes];
      const QRgb colour = kind == kTgaMapped ? palette[p[0]] : kind == kTgaGrey ? qRgb(p[0], p[0], p[0]) : TgaColour(p, bits, alpha);
      out[rightToLeft ? width - 1 - x : x] = colour;
    }
  }
  return image;
}

}  // namespace tamsor::gui::picture
