// The preview's picture decoders against samples written at test time by real
// encoders: the imaging libraries' own, Qt's image writers and ImageMagick.
// Each sample decodes back to the picture it was made from, under its own
// format code and under the unknown one; cut short, damaged or under another
// format's code it gives nothing, and a picture past the size limit is refused.
#include <gtest/gtest.h>

#include <cstdio>  // before jpeglib.h, which uses FILE

#include <gif_lib.h>
#include <jpeglib.h>
#include <openjpeg.h>
#include <png.h>
#include <tiffio.h>

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "views/picture_decoders.h"

namespace tamsor::gui {
namespace {

using ByteVector = std::vector<uint8_t>;

// ---------------------------------------------------------------- source pictures

// At most 256 colours, so that palette formats hold it exactly; neighbours differ.
QImage ColourPicture(QSize size) {
  // Eight reds, eight greens and four blues make at most 256 combinations. The blue steps once per
  // 8 x 8 block: pixel (9, 0) has red 32, green 0 and blue 85.
  QImage image(size, QImage::Format_ARGB32);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x)
      image.setPixel(x, y, qRgb((x % 8) * 32, (y % 8) * 32, ((x / 8 + y / 8) % 4) * 85));
  return image;
}

QImage GreyPicture(QSize size) {
  QImage image(size, QImage::Format_Grayscale8);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) image.scanLine(y)[x] = static_cast<uint8_t>((x * 13 + y * 7) & 0xff);
  return image;
}

// One pixel in three is black, and the pattern shifts from row to row: x = 0, 3, 6 in row 0, x =
// 1, 4, 7 in row 1. A decoder that mixes up rows or bit order therefore shows it.
QImage MonoPicture(QSize size) {
  QImage image(size, QImage::Format_ARGB32);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, (x + 2 * y) % 3 == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
  return image;
}

// What a maker wrote and the picture that the bytes must decode to; skip
// says why there is nothing.
struct Sample {
  ByteVector bytes;
  QImage picture;
  // Empty when the sample is usable; otherwise the test must not look at bytes or picture.
  std::string skip;
};

// ---------------------------------------------------------------- the libraries' encoders

Sample JpegSample(QSize size) {
  const QImage source = ColourPicture(size).convertToFormat(QImage::Format_RGB888);
  jpeg_compress_struct c;
  jpeg_error_mgr errors;
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long length = 0;
  // With out null, libjpeg allocates the buffer and enlarges it as needed; out and length hold
  // their final values once jpeg_finish_compress has run, and the buffer is ours to free.
  jpeg_mem_dest(&c, &out, &length);
  c.image_width = static_cast<JDIMENSION>(size.width());
  c.image_height = static_cast<JDIMENSION>(size.height());
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  // Full resolution for the colour channels. Neighbouring pixels differ sharply, so the usual
  // halved chroma would blur them past the tolerance of 12 in Makers.
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  // Makes a progressive file. The scan script depends on the components, so this comes after
  // jpeg_set_defaults and before jpeg_start_compress.
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(source.constScanLine(static_cast<int>(c.next_scanline)));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Sample s{ByteVector(out, out + length), source, {}};
  std::free(out);
  return s;
}

Sample PngSample(QSize size) {
  QImage source = ColourPicture(size);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) {
      // Alpha varies too: (1, 0) gets 29 and (9, 0) gets 261 & 0xff = 5. Pixel (0, 0) gets 0 and
      // is fully transparent, a case SamePicture treats apart.
      const QRgb p = source.pixel(x, y);
      source.setPixel(x, y, qRgba(qRed(p), qGreen(p), qBlue(p), (x * 29 + y) & 0xff));
    }
  // RGBA8888 fixes the byte order in memory, unlike ARGB32, whose order depends on the machine;
  // PNG_FORMAT_RGBA needs exactly this one.
  const QImage rgba = source.convertToFormat(QImage::Format_RGBA8888);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size.width());
  image.height = static_cast<png_uint_32>(size.height());
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t length = 0;
  // The first pass only measures the encoded size; the second writes into a buffer of that size
  // and sets length to what was used.
  png_image_write_get_memory_size(image, length, 0, rgba.constBits(), static_cast<png_int_32>(rgba.bytesPerLine()), nullptr);
  ByteVector out(length);
  if (!png_image_write_to_memory(&image, out.data(), &length, 0, rgba.constBits(),
                                 static_cast<png_int_32>(rgba.bytesPerLine()), nullptr))
    return {{}, {}, "libpng could not write the sample"};
  out.resize(length);
  return {out, source, {}};
}

Sample TiffSample(QSize size) {
  const QImage source = ColourPicture(size).convertToFormat(QImage::Format_RGB888);
  QTemporaryDir dir;
  const QByteArray path = dir.filePath("sample.tif").toLocal8Bit();
  TIFF* tiff = TIFFOpen(path.constData(), "w");
  if (!tiff) return {{}, {}, "libtiff could not create the sample"};
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(size.width()));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(size.height()));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // At 23 rows this makes six strips, the last with three rows.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);  // several strips
  for (int y = 0; y < size.height(); ++y)
    TIFFWriteScanline(tiff, const_cast<uint8_t*>(source.constScanLine(y)), static_cast<uint32_t>(y), 0);
  TIFFClose(tiff);
  QFile file(QString::fromLocal8Bit(path));
  if (!file.open(QIODevice::ReadOnly)) return {{}, {}, "the TIFF sample is missing"};
  const QByteArray bytes = file.readAll();
  return {ByteVector(bytes.begin(), bytes.end()), source, {}};
}

// giflib's output callback: it appends to the vector passed to EGifOpen. Returning n reports that
// the bytes were all taken; a smaller number would count as a write error.
int GifWrite(GifFileType* gif, const GifByteType* bytes, int n) {
  auto* out = static_cast<ByteVector*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + n);
  return n;
}

// Two frames, the first interlaced and with a transparent colour (the one
// in the top-left corner); the decoder shows the first.
Sample GifSample(QSize size) {
  const QImage source = ColourPicture(size);
  std::vector<QRgb> colours;
  std::vector<GifPixelType> indices;
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) {
      const QRgb p = source.pixel(x, y);
      // Colours are numbered in order of first appearance, so the top-left pixel always has index
      // 0. The transparent index and the expected picture below rely on that.
      auto it = std::find(colours.begin(), colours.end(), p);
      if (it == colours.end()) it = colours.insert(colours.end(), p);
      indices.push_back(static_cast<GifPixelType>(it - colours.begin()));
    }
  // Indices are one byte, so beyond 256 colours they would have wrapped; such a picture is dropped
  // here.
  if (colours.size() > 256) return {{}, {}, "too many colours for GIF"};
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  for (size_t i = 0; i < colours.size(); ++i)
    map->Colors[i] = {static_cast<GifByteType>(qRed(colours[i])), static_cast<GifByteType>(qGreen(colours[i])),
                      static_cast<GifByteType>(qBlue(colours[i]))};
  ByteVector out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifWrite, &error);
  // True selects GIF89a, which the graphics control extension belongs to, and has to be set before
  // the screen descriptor writes the header.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, size.width(), size.height(), 8, 0, map);
  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 10, 0};
  GifByteType extension[4];
  // The extension applies to the image that follows it, so it stands before the first descriptor
  // only and the second frame has no transparent colour.
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(EGifGCBToExtension(&control, extension)), extension);
  EGifPutImageDesc(gif, 0, 0, size.width(), size.height(), true, nullptr);
  // giflib does not reorder rows for an interlaced image, so they are sent in pass order: for 23
  // rows 0, 8, 16, then 4, 12, 20, then 2, 6, 10 and so on to 22, then the odd rows.
  static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = kStart[pass]; y < size.height(); y += kStep[pass])
      EGifPutLine(gif, &indices[static_cast<size_t>(y) * static_cast<size_t>(size.width())], size.width());
  // A plain frame in colour 1: a decoder that returned the last frame instead of the first would
  // fail the comparison.
  std::vector<GifPixelType> second(static_cast<size_t>(size.width()), 1);
  EGifPutImageDesc(gif, 0, 0, size.width(), size.height(), false, nullptr);
  for (int y = 0; y < size.height(); ++y) EGifPutLine(gif, second.data(), size.width());
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  // Transparency belongs to the colour, not to one pixel: (32, 0) has the same black as (0, 0) and
  // must become transparent as well.
  QImage picture = source;
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x)
      if (picture.pixel(x, y) == colours[0]) picture.setPixel(x, y, qRgba(0, 0, 0, 0));
  return {out, picture, {}};
}

// A seekable stream into memory: the JP2 writer goes back to fill in box lengths.
struct MemoryOut {
  ByteVector bytes;
  size_t pos = 0;
};

OPJ_SIZE_T J2kWrite(void* data, OPJ_SIZE_T n, void* user) {
  auto* out = static_cast<MemoryOut*>(user);
  // Grow only when the write passes the end. Writing 4 bytes at 0 into a 100-byte buffer
  // overwrites the first four and keeps the size at 100.
  if (out->bytes.size() < out->pos + n) out->bytes.resize(out->pos + n);
  std::memcpy(out->bytes.data() + out->pos, data, n);
  out->pos += n;
  return n;
}
OPJ_OFF_T J2kSkip(OPJ_OFF_T n, void* user) {
  // Only the position moves; a gap left this way is filled with zeros when the next write enlarges
  // the buffer.
  static_cast<MemoryOut*>(user)->pos += static_cast<size_t>(n);
  return n;
}
OPJ_BOOL J2kSeek(OPJ_OFF_T to, void* user) {
  static_cast<MemoryOut*>(user)->pos = static_cast<size_t>(to);
  return OPJ_TRUE;
}

// Lossless (the reversible wavelet), RGB.
Sample J2kSample(QSize size, OPJ_CODEC_FORMAT codec) {
  const QImage source = ColourPicture(size);
  opj_image_cmptparm_t parts[3];
  std::memset(parts, 0, sizeof parts);
  for (auto& p : parts) {
    p.dx = p.dy = 1;
    p.w = static_cast<OPJ_UINT32>(size.width());
    p.h = static_cast<OPJ_UINT32>(size.height());
    p.prec = 8;
  }
  opj_image_t* image = opj_image_create(3, parts, OPJ_CLRSPC_SRGB);
  // opj_image_create sets up the components but leaves the picture's own extent at zero, so it is
  // set by hand.
  image->x1 = parts[0].w;
  image->y1 = parts[0].h;
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) {
      const QRgb p = source.pixel(x, y);
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(size.width()) + static_cast<size_t>(x);
      image->comps[0].data[i] = qRed(p);
      image->comps[1].data[i] = qGreen(p);
      image->comps[2].data[i] = qBlue(p);
    }
  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.tcp_numlayers = 1;
  // One quality layer with rate 0 means no bytes are thrown away, which is why the Jp2 and Jpc
  // makers need no tolerance.
  parameters.tcp_rates[0] = 0;
  parameters.cp_disto_alloc = 1;
  // More resolutions need a larger picture: 37 x 23 passes 4 <= 23 and 8 <= 23 and gets 3, while a
  // picture 4 pixels high passes only 4 <= 4 and gets 2.
  parameters.numresolution = 1;
  while (parameters.numresolution < 3 && (2 << parameters.numresolution) <= std::min(size.width(), size.height()))
    ++parameters.numresolution;
  opj_codec_t* encoder = opj_create_compress(codec);
  MemoryOut out;
  opj_stream_t* stream = opj_stream_create(64 * 1024, OPJ_FALSE);
  opj_stream_set_write_function(stream, J2kWrite);
  opj_stream_set_skip_function(stream, J2kSkip);
  opj_stream_set_seek_function(stream, J2kSeek);
  // No free function is given because out is a local variable that the stream does not own.
  opj_stream_set_user_data(stream, &out, nullptr);
  const bool ok = opj_setup_encoder(encoder, &parameters, image) && opj_start_compress(encoder, image, stream) &&
                  opj_encode(encoder, stream) && opj_end_compress(encoder, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(encoder);
  opj_image_destroy(image);
  if (!ok) return {{}, {}, "OpenJPEG could not write the sample"};
  return {out.bytes, source, {}};
}

// ---------------------------------------------------------------- Qt's writers and ImageMagick

Sample QtSample(const char* format, QImage source) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  // A Qt installation without the plugin for this format, or one that refuses the picture, leads
  // to a skip instead of a failure.
  if (!writer.canWrite() || !writer.write(source))
    return {{}, {}, std::string("Qt cannot write this as ") + format + ": " + writer.errorString().toStdString()};
  return {ByteVector(bytes.begin(), bytes.end()), source, {}};
}

const char kConvert[] = "/usr/bin/convert";

// ImageMagick writes the source (saved as PNG) as format, with its options.
Sample ConvertSample(const QImage& source, const QStringList& options, const QString& format) {
  if (!QFile::exists(kConvert)) return {{}, {}, "ImageMagick's convert is not installed"};
  QTemporaryDir dir;
  const QString in = dir.filePath("source.png"), out = dir.filePath("sample." + format);
  if (!source.save(in, "png")) return {{}, {}, "could not save the source"};
  QProcess convert;
  // The format prefix names the encoder outright, as in ras:/tmp/x/sample.ras, so the choice does
  // not hang on the file extension.
  convert.start(kConvert, QStringList{in} + options + QStringList{format + ":" + out});
  convert.waitForFinished(60000);
  QFile file(out);
  if (convert.exitCode() != 0 || !file.open(QIODevice::ReadOnly))
    return {{}, {}, "convert failed: " + convert.readAllStandardError().toStdString()};
  const QByteArray bytes = file.readAll();
  return {ByteVector(bytes.begin(), bytes.end()), source, {}};
}

// The same Sun raster with its pixel data byte-encoded (runs of 0x80 n v).
Sample EncodedRasSample(QSize size) {
  Sample s = ConvertSample(ColourPicture(size), {"-type", "TrueColor"}, "ras");
  if (!s.skip.empty() || s.bytes.size() < 32) return s;
  auto be32 = [&](size_t at) {
    return uint32_t{s.bytes[at]} << 24 | uint32_t{s.bytes[at + 1]} << 16 | uint32_t{s.bytes[at + 2]} << 8 | s.bytes[at + 3];
  };
  // Pixels start after the 32-byte header and the colour map, whose length stands at offset 28.
  const size_t data = 32 + be32(28);
  if (be32(12) != 24) return {{}, {}, "ImageMagick wrote other than 24-bit pixels"};
  // Byte-encoded pixels are blue first: swap an RGB type's.
  if (be32(20) == 3) {
    // Rows are padded to an even length: 37 pixels take 111 bytes, stored as 112. The swap below
    // leaves the padding byte alone.
    const size_t rowBytes = (be32(4) * 3 + 1) / 2 * 2;
    for (size_t row = data; row + rowBytes <= s.bytes.size(); row += rowBytes)
      for (size_t p = row; p + 3 <= row + be32(4) * 3; p += 3) std::swap(s.bytes[p], s.bytes[p + 2]);
  }
  ByteVector out(s.bytes.begin(), s.bytes.begin() + static_cast<ptrdiff_t>(data));
  // The type is a big-endian number at offset 20, so its low byte is at 23.
  out[23] = 2;  // type: byte-encoded
  for (size_t i = data; i < s.bytes.size();) {
    // A run stops at 256 bytes, since the count byte holds run - 1 and 255 is its largest value.
    size_t run = 1;
    while (i + run < s.bytes.size() && run < 256 && s.bytes[i + run] == s.bytes[i]) ++run;
    // 0x80 opens a run, so a single 0x80 among the pixels is written as 0x80 0. The sample has
    // such bytes: ColourPicture gives red 128 where x % 8 is 4.
    if (run == 1 && s.bytes[i] == 0x80) {
      out.insert(out.end(), {0x80, 0});
    } else if (run > 2 || s.bytes[i] == 0x80) {
      // Five bytes of 7 become 80 04 07. A pair of 0x80 also comes here and becomes 80 01 80.
      out.insert(out.end(), {0x80, static_cast<uint8_t>(run - 1), s.bytes[i]});
    } else {
      // One or two equal bytes other than 0x80 stay as they are, because a run code takes three
      // bytes.
      out.insert(out.end(), s.bytes.begin() + static_cast<ptrdiff_t>(i), s.bytes.begin() + static_cast<ptrdiff_t>(i + run));
    }
    i += run;
  }
  s.bytes = out;
  return s;
}

// ---------------------------------------------------------------- plain headers

// The smallest files of a format over a flat grey picture, for sizes that the
// encoders above do not write: ImageMagick's policy stops at 16000 pixels a
// side, and Qt's WBMP writer drops the last digit of a width such as 16384.
Sample Flat(QSize size, ByteVector bytes) {
  QImage picture(size, QImage::Format_RGB32);
  picture.fill(qRgb(64, 64, 64));
  return {std::move(bytes), picture, {}};
}

// Unlike the fixture helper of the same name, this one does not grow the vector: at + 1 must lie
// inside it.
void PutLe16(ByteVector& b, size_t at, unsigned v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutBe32(ByteVector& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

size_t Area(QSize size) { return static_cast<size_t>(size.width()) * static_cast<size_t>(size.height()); }

Sample FlatTga(QSize size) {
  ByteVector b(18, 0);
  b[2] = 3;  // grey
  PutLe16(b, 12, static_cast<unsigned>(size.width()));
  PutLe16(b, 14, static_cast<unsigned>(size.height()));
  b[16] = 8;
  b.resize(18 + Area(size), 64);
  return Flat(size, b);
}

Sample FlatPcx(QSize size) {
  // A plane's row is padded to an even length: width 37 gives 38, width 38 stays 38.
  const unsigned rowBytes = static_cast<unsigned>(size.width() + 1) & ~1u;
  ByteVector b(128, 0);
  b[0] = 10, b[1] = 5, b[2] = 1, b[3] = 8, b[65] = 3;
  // The header holds the last column and row, not the width and height, hence the - 1.
  PutLe16(b, 8, static_cast<unsigned>(size.width() - 1));
  PutLe16(b, 10, static_cast<unsigned>(size.height() - 1));
  PutLe16(b, 66, rowBytes);
  // Three planes per row. In PCX run-length coding bytes from 0xC0 up are run counts, and 64 is
  // below that, so the data needs no encoding.
  b.resize(128 + 3 * size_t{rowBytes} * static_cast<size_t>(size.height()), 64);  // all literal bytes
  return Flat(size, b);
}

Sample FlatRas(QSize size) {
  const size_t rowBytes = (static_cast<size_t>(size.width()) + 1) / 2 * 2;
  ByteVector b(32, 0);
  PutBe32(b, 0, 0x59a66a95);
  PutBe32(b, 4, static_cast<uint32_t>(size.width()));
  PutBe32(b, 8, static_cast<uint32_t>(size.height()));
  PutBe32(b, 12, 8);
  PutBe32(b, 16, static_cast<uint32_t>(rowBytes * static_cast<size_t>(size.height())));
  PutBe32(b, 20, 1);
  b.resize(32 + rowBytes * static_cast<size_t>(size.height()), 64);
  return Flat(size, b);
}

Sample FlatPgx(QSize size) {
  // For 37 x 23 the header reads PG ML + 8 37 23: most significant byte first, unsigned, 8 bits
  // per sample, then the sides.
  const std::string header = "PG ML + 8 " + std::to_string(size.width()) + " " + std::to_string(size.height()) + "\n";
  ByteVector b(header.begin(), header.end());
  b.resize(b.size() + Area(size), 64);
  return Flat(size, b);
}

Sample FlatWbmp(QSize size) {
  ByteVector b{0, 0};
  for (int value : {size.width(), size.height()}) {
    // Sizes are stored seven bits per byte, highest first, with the top bit set on bytes that have
    // a successor. 16384 becomes 81 80 00.
    ByteVector digits{static_cast<uint8_t>(value & 0x7f)};
    for (value >>= 7; value != 0; value >>= 7) digits.insert(digits.begin(), static_cast<uint8_t>(0x80 | (value & 0x7f)));
    b.insert(b.end(), digits.begin(), digits.end());
  }
  // One bit per pixel with rows filled up to whole bytes: 37 pixels take 5. The pixel values do
  // not count, as the width test compares sizes only.
  b.resize(b.size() + static_cast<size_t>((size.width() + 7) / 8) * static_cast<size_t>(size.height()), 0);
  return Flat(size, b);
}

// ---------------------------------------------------------------- the table

struct Maker {
  const char* name;
  int format;
  std::function<Sample(QSize)> make;
  int tolerance = 0;  // per channel
  std::function<Sample(QSize)> wide = nullptr;  // for the widest pictures, when make cannot
  bool lastBytesMatter = true;  // false where the end of the file is not needed for the picture
};

const std::vector<Maker>& Makers() {
  // The names become test names, so they must be unique and made of letters and digits. Formats
  // with several encodings, such as Targa, have one row for each under the same code.
  static const std::vector<Maker> makers = {
      {"Jpeg", kPictureJpeg, JpegSample, 12},
      {"Png", kPicturePng, PngSample},
      {"Tiff", kPictureTiff, TiffSample},
      {"Gif", kPictureGif, GifSample, 0, nullptr, false},  // the second frame is not needed
      {"Jp2", kPictureJp2, [](QSize s) { return J2kSample(s, OPJ_CODEC_JP2); }},
      {"Jpc", kPictureJpc, [](QSize s) { return J2kSample(s, OPJ_CODEC_J2K); }},
      {"Bmp", kPictureBmp, [](QSize s) { return QtSample("bmp", ColourPicture(s)); }},
      {"Ico", kPictureIco, [](QSize s) { return QtSample("ico", ColourPicture(s)); }, 0,
       [](QSize) { return Sample{{}, {}, "an icon holds at most 256 x 256 pixels"}; }},
      {"Pnm", kPicturePnm, [](QSize s) { return QtSample("ppm", ColourPicture(s)); }},
      {"Wbmp", kPictureWbmp, [](QSize s) { return QtSample("wbmp", MonoPicture(s)); }, 0, FlatWbmp},
      // ImageMagick writes Targa rows top first, naming that origin only when told
      // to; flipped first, its rows come bottom first as the default origin says.
      {"Tga", kPictureTga,
       [](QSize s) { return ConvertSample(ColourPicture(s), {"-type", "TrueColor", "-orient", "TopLeft"}, "tga"); }, 0, FlatTga},
      {"TgaEncoded", kPictureTga,
       [](QSize s) { return ConvertSample(ColourPicture(s), {"-flip", "-type", "TrueColor", "-compress", "RLE"}, "tga"); }, 0,
       FlatTga},
      {"TgaPalette", kPictureTga,
       [](QSize s) { return ConvertSample(ColourPicture(s), {"-type", "Palette", "-orient", "TopLeft"}, "tga"); }, 0, FlatTga},
      {"PcxTrueColour", kPicturePcx, [](QSize s) { return ConvertSample(ColourPicture(s), {"-type", "TrueColor"}, "pcx"); }, 0, FlatPcx},
      {"PcxPalette", kPicturePcx, [](QSize s) { return ConvertSample(ColourPicture(s), {"-type", "Palette"}, "pcx"); }, 0, FlatPcx},
      {"PcxMono", kPicturePcx, [](QSize s) { return ConvertSample(MonoPicture(s), {"-type", "Bilevel"}, "pcx"); }, 0, FlatPcx},
      {"RasTrueColour", kPictureRas, [](QSize s) { return ConvertSample(ColourPicture(s), {"-type", "TrueColor"}, "ras"); }, 0, FlatRas},
      {"RasPalette", kPictureRas, [](QSize s) { return ConvertSample(ColourPicture(s), {"-type", "Palette"}, "ras"); }, 0, FlatRas},
      {"RasEncoded", kPictureRas, EncodedRasSample, 0, FlatRas},
      // ImageMagick pads 8-bit rows to an even length, which the format does not have.
      {"Pgx8", kPicturePgx, [](QSize s) { return ConvertSample(GreyPicture({s.width() & ~1, s.height()}), {"-depth", "8"}, "pgx"); }, 0, FlatPgx},
      {"Pgx16", kPicturePgx, [](QSize s) { return ConvertSample(GreyPicture(s), {"-depth", "16"}, "pgx"); }, 0, FlatPgx},
  };
  return makers;
}

// GoogleTest finds this by argument lookup and prints the name in its messages instead of the
// bytes of the Maker.
void PrintTo(const Maker& m, std::ostream* os) { *os << m.name; }

// Odd sizes, so that row padding counts.
constexpr QSize kSampleSize(37, 23);

// length is separate from bytes.size() so that a test can pass only the front part of a sample
// without copying it.
QImage Decode(const ByteVector& bytes, size_t length, int format) { return DecodePicture(bytes.data(), length, format); }

::testing::AssertionResult SamePicture(const QImage& decoded, const QImage& expected, int tolerance) {
  if (decoded.isNull()) return ::testing::AssertionFailure() << "nothing decoded";
  if (decoded.size() != expected.size())
    return ::testing::AssertionFailure() << "size " << decoded.width() << "x" << decoded.height() << ", expected "
                                         << expected.width() << "x" << expected.height();
  // The two images may have different pixel formats, so both are brought to ARGB32 and the values
  // can be compared channel by channel.
  const QImage a = decoded.convertToFormat(QImage::Format_ARGB32), b = expected.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      // A fully transparent pixel has no visible colour, so two of them match whatever their red,
      // green and blue are.
      if (qAlpha(p) == 0 && qAlpha(q) == 0) continue;
      const int diff = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                 std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
      if (diff > tolerance)
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex << p << ", expected " << q;
    }
  return ::testing::AssertionSuccess();
}

class PictureSample : public ::testing::TestWithParam<Maker> {};

TEST_P(PictureSample, DecodesToTheEncodedPicture) {
  const Maker& m = GetParam();
  const Sample s = m.make(kSampleSize);
  if (!s.skip.empty()) GTEST_SKIP() << s.skip;
  EXPECT_TRUE(SamePicture(Decode(s.bytes, s.bytes.size(), m.format), s.picture, m.tolerance));
  // The unknown format finds it too, as one of the formats it tries.
  EXPECT_TRUE(SamePicture(Decode(s.bytes, s.bytes.size(), kPictureUnknown), s.picture, m.tolerance));
  // Under any other format's code it is not a picture. JP2 and JPC are one
  // family with one decoder.
  for (int other = kPictureBmp; other <= kPictureRas; ++other) {
    const bool family = (m.format == kPictureJp2 || m.format == kPictureJpc) && (other == kPictureJp2 || other == kPictureJpc);
    if (other == m.format || family) continue;
    EXPECT_TRUE(Decode(s.bytes, s.bytes.size(), other).isNull()) << "as format " << other;
  }
}

TEST_P(PictureSample, CutShortGivesNothing) {
  const Maker& m = GetParam();
  const Sample s = m.make(kSampleSize);
  if (!s.skip.empty()) GTEST_SKIP() << s.skip;
  const size_t n = s.bytes.size();
  // Fixed lengths probe the header, fractions the body. The cut just before the end is left out
  // for GIF, whose first frame is already complete by then.
  std::vector<size_t> lengths{1, 2, 8, 20, n / 4, n / 2, 3 * n / 4};
  if (m.lastBytesMatter) lengths.push_back(n - 2);
  for (size_t length : lengths) {
    EXPECT_TRUE(Decode(s.bytes, length, m.format).isNull()) << length << " of " << n << " bytes";
    EXPECT_TRUE(Decode(s.bytes, length, kPictureUnknown).isNull()) << length << " of " << n << " bytes, unknown format";
  }
}

TEST_P(PictureSample, DamagedBytesNeverPassTheLimits) {
  const Maker& m = GetParam();
  const Sample s = m.make(kSampleSize);
  if (!s.skip.empty()) GTEST_SKIP() << s.skip;
  std::mt19937 random(20240601);
  for (int round = 0; round < 200; ++round) {
    ByteVector damaged = s.bytes;
    // Mostly the headers, where the sizes and counts are.
    const size_t span = round % 2 == 0 ? std::min<size_t>(damaged.size(), 64) : damaged.size();
    // round % 4 gives one to four hits: round 6 changes up to three bytes, all in the first 64
    // because the round is even.
    for (int k = 0; k <= round % 4; ++k) damaged[random() % span] = static_cast<uint8_t>(random());
    const QImage image = Decode(damaged, damaged.size(), m.format);
    // Damage may leave a decodable picture, so a null result is not required; what must hold is
    // that no image exceeds the size limits.
    EXPECT_TRUE(image.isNull() || PictureSizeAllowed(image.width(), image.height())) << "round " << round;
  }
}

TEST_P(PictureSample, RefusesPicturesWiderThanTheLimit) {
  const Maker& m = GetParam();
  const auto& make = m.wide ? m.wide : m.make;
  const Sample widest = make(QSize(kMaxPictureSide, 4));
  if (!widest.skip.empty()) GTEST_SKIP() << widest.skip;
  // The limit itself is still allowed; only the size is compared, so the flat files need not match
  // their source pixel for pixel.
  EXPECT_EQ(Decode(widest.bytes, widest.bytes.size(), m.format).size(), QSize(kMaxPictureSide, 4));
  const Sample wider = make(QSize(kMaxPictureSide + 1, 4));
  // Not a skip: the maker has just written the widest picture, and one more column should not stop
  // it. Skipping here would leave the refusal untested without notice.
  ASSERT_TRUE(wider.skip.empty()) << wider.skip;
  EXPECT_TRUE(Decode(wider.bytes, wider.bytes.size(), m.format).isNull());
}

INSTANTIATE_TEST_SUITE_P(Formats, PictureSample, ::testing::ValuesIn(Makers()),
                         [](const ::testing::TestParamInfo<Maker>& info) { return std::string(info.param.name); });

TEST(Pictures, GarbageGivesNothingInAnyFormat) {
  std::mt19937 random(7);
  std::vector<ByteVector> inputs;
  for (size_t length : {1, 3, 17, 128, 1000, 65536}) {
    ByteVector bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    inputs.push_back(bytes);
  }
  const std::string text = "This is a text file, not a picture.\n";
  ByteVector lines;
  for (int i = 0; i < 100; ++i) lines.insert(lines.end(), text.begin(), text.end());
  inputs.push_back(lines);
  for (int format = kPictureUnknown; format <= kPictureRas; ++format)
    for (const ByteVector& bytes : inputs)
      EXPECT_TRUE(Decode(bytes, bytes.size(), format).isNull()) << "format " << format << ", " << bytes.size() << " bytes";
  EXPECT_TRUE(DecodePicture(nullptr, 0, kPictureUnknown).isNull());
  EXPECT_TRUE(Decode(inputs[5], inputs[5].size(), 16).isNull());
  EXPECT_TRUE(Decode(inputs[5], inputs[5].size(), -1).isNull());
}

TEST(Pictures, ExtensionChoosesTheFormat) {
  // The extension is what follows the first dot and is matched case for case: PHOTO.JPG, a.b.jpg
  // (extension b.jpg) and a.jpg with a trailing space are unknown.
  const struct {
    const char* name;
    int format;
  } cases[] = {
      {"a.bmp", kPictureBmp},    {"photo.jpg", kPictureJpeg}, {"a.jpeg", kPictureJpeg}, {"a.gif", kPictureGif},
      {"a.png", kPicturePng},    {"a.ico", kPictureIco},      {"a.tiff", kPictureTiff}, {"a.tif", kPictureTiff},
      {"a.tga", kPictureTga},    {"a.pcx", kPicturePcx},      {"a.wbmp", kPictureWbmp}, {"a.wmf", kPictureWmf},
      {"a.emf", kPictureWmf},    {"a.jp2", kPictureJp2},      {"a.j2k", kPictureJp2},   {"a.jpc", kPictureJpc},
      {"a.j2c", kPictureJpc},    {"a.pgx", kPicturePgx},      {"a.ras", kPictureRas},   {"a.pnm", kPicturePnm},
      {"a.pgm", kPicturePnm},    {"a.ppm", kPicturePnm},      {"PHOTO.JPG", kPictureUnknown},
      {"a.Png", kPictureUnknown}, {"a.b.jpg", kPictureUnknown}, {"noextension", kPictureUnknown},
      {"a.", kPictureUnknown},   {"a.pbm", kPictureUnknown},  {"a.jpg ", kPictureUnknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PictureFormatForExtension(PictureExtension(c.name)), c.format) << c.name;
  EXPECT_EQ(PictureExtension("a.b.jpg"), "b.jpg");
  EXPECT_EQ(PictureExtension("noextension"), "");
  // Every format of the table has its decoder here, but for the metafiles.
  for (int format = kPictureBmp; format <= kPictureRas; ++format)
    EXPECT_EQ(PictureFormatAvailable(format), format != kPictureWmf) << "format " << format;
}

TEST(Pictures, DrawnCentredOrFromTheCorner) {
  // Each axis is centred on its own, rounding down: (400 - 15) / 2 = 192. Where the picture is
  // larger than the area, that axis starts at 0, as 500 rows in 300 do.
  const struct {
    QSize picture, area;
    QPoint origin;
  } cases[] = {
      {{16, 16}, {400, 300}, {192, 142}},  {{3000, 2000}, {400, 300}, {0, 0}},
      {{15, 15}, {400, 300}, {192, 142}},  {{400, 300}, {400, 300}, {0, 0}},
      {{100, 500}, {400, 300}, {150, 0}},  {{500, 100}, {400, 301}, {0, 100}},
      {{0, 0}, {10, 10}, {5, 5}},
  };
  for (const auto& c : cases) EXPECT_EQ(PictureOrigin(c.picture, c.area), c.origin) << c.picture.width() << "x" << c.picture.height();
}

TEST(Pictures, SizeLimits) {
  // rows is the greatest height at full width: side * rows stays within the pixel limit and side *
  // (rows + 1) goes past it.
  constexpr int64_t side = kMaxPictureSide, rows = kMaxPicturePixels / kMaxPictureSide;
  const struct {
    int64_t width, height;
    bool allowed;
  } cases[] = {
      {1, 1, true},      {side, rows, true}, {side + 1, 1, false},           {1, side + 1, false},
      {side, rows + 1, false}, {0, 10, false}, {10, -1, false}, {int64_t{1} << 40, 1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(PictureSizeAllowed(c.width, c.height), c.allowed) << c.width << "x" << c.height;
}

}  // namespace
}  // namespace tamsor::gui

int main(int argc, char** argv) {
  // Has to be set before QGuiApplication is built, which loads the platform plugin; offscreen
  // needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
