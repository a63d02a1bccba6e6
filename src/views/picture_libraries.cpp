// The formats that the imaging libraries decode: JPEG, PNG, TIFF, GIF and
// JPEG 2000, each read from memory, with the library's errors turned into a
// failed decode (never a message, never exit) and the picture size checked
// before the picture is allocated.
//
// Two of the libraries report errors by longjmp. The functions that call
// setjmp keep every object that lives across it in a job structure owned by
// their caller and reached through a pointer that is not changed after
// setjmp, so nothing is lost or left half-destroyed when a decode fails.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>
#include <openjpeg.h>
#include <png.h>
#include <tiffio.h>

#include "views/picture_codecs.h"
#include "views/picture_decoders.h"

namespace tamsor::gui::picture {
namespace {

// A read position in the input, shared by the libraries' read callbacks.
struct Reader {
  Bytes data;
  size_t pos = 0;

  size_t Left() const { return data.size() - pos; }
  size_t Take(void* out, size_t n) {
    n = std::min(n, Left());
    if (n != 0) std::memcpy(out, data.data() + pos, n);
    pos += n;
    return n;
  }
};

// ---------------------------------------------------------------- JPEG

// A hostile progressive file can hold thousands of tiny scans, each a pass
// over the whole picture.
constexpr int kMaxJpegScans = 256;
// Whole-picture coefficient buffers (progressive files) come out of this.
constexpr long kMaxJpegMemory = 256L << 20;

struct JpegJob {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf failed{};
  bool created = false;
  QImage image;
  std::vector<uint8_t> cmyk;  // one row, when the file holds CMYK or YCCK
};

JpegJob* JobOf(j_common_ptr info) { return static_cast<JpegJob*>(info->client_data); }

[[noreturn]] void JpegFail(j_common_ptr info) { std::longjmp(JobOf(info)->failed, 1); }

void JpegMessage(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace messages
  // A warning is damage in the data (a premature end, a bad code, bytes
  // between markers), except these few about harmless header oddities.
  const int code = info->err->msg_code;
  if (code == JWRN_ADOBE_XFORM || code == JWRN_JFIF_MAJOR || code == JWRN_BOGUS_ICC) return;
  JpegFail(info);
}

void JpegQuiet(j_common_ptr) {}

void JpegProgress(j_common_ptr info) {
  if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans)
    JpegFail(info);
}

bool RunJpeg(JpegJob* job, Bytes data) {
  if (setjmp(job->failed) != 0) return false;
  jpeg_decompress_struct& info = job->info;
  jpeg_create_decompress(&info);
  job->created = true;
  info.mem->max_memory_to_use = kMaxJpegMemory;
  info.progress = &job->progress;
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  if (!PictureSizeAllowed(info.image_width, info.image_height)) return false;
  QImage::Format format;
  switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      info.out_color_space = JCS_GRAYSCALE;
      format = QImage::Format_Grayscale8;
      break;
    case JCS_YCbCr:
    case JCS_RGB:
      info.out_color_space = JCS_RGB;
      format = QImage::Format_RGB888;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      info.out_color_space = JCS_CMYK;
      format = QImage::Format_RGB888;
      break;
    default:
      return false;
  }
  if (!jpeg_start_decompress(&info)) return false;
  if (info.output_width != info.image_width || info.output_height != info.image_height) return false;
  job->image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height), format);
  if (job->image.isNull()) return false;
  const bool cmyk = info.out_color_space == JCS_CMYK;
  if (cmyk) job->cmyk.resize(size_t{info.output_width} * 4);
  // Adobe's writers store CMYK inverted; they are the ones that mark their files.
  const bool inverted = info.saw_Adobe_marker;
  while (info.output_scanline < info.output_height) {
    const int y = static_cast<int>(info.output_scanline);
    JSAMPROW row = cmyk ? job->cmyk.data() : job->image.scanLine(y);
    if (jpeg_read_scanlines(&info, &row, 1) != 1) return false;
    if (cmyk) {
      uint8_t* out = job->image.scanLine(y);
      for (size_t x = 0; x < info.output_width; ++x) {
        const uint8_t* p = &job->cmyk[4 * x];
        const unsigned k = inverted ? p[3] : 255u - p[3];
        for (int c = 0; c < 3; ++c) {
          const unsigned v = inverted ? p[c] : 255u - p[c];
          out[3 * x + c] = static_cast<uint8_t>(v * k / 255);
        }
      }
    }
  }
  return jpeg_finish_decompress(&info) != 0;
}

// ---------------------------------------------------------------- PNG

constexpr png_alloc_size_t kMaxPngChunk = 8u << 20;  // text and profile chunks, inflated

struct PngJob {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Reader reader;
  QImage image;
  std::vector<png_bytep> rows;
};

void PngRead(png_structp png, png_bytep out, size_t n) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  if (reader->Take(out, n) != n) png_error(png, "truncated");
}

[[noreturn]] void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngQuiet(png_structp, png_const_charp) {}

bool RunPng(PngJob* job) {
  png_structp png = job->png;
  png_infop info = job->info;
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
  png_set_chunk_cache_max(png, 1000);
  png_set_chunk_malloc_max(png, kMaxPngChunk);
  png_set_read_fn(png, &job->reader, PngRead);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (!PictureSizeAllowed(width, height)) return false;
  // Everything becomes 8-bit RGBA.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t{width} * 4) return false;
  job->image = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGBA8888);
  if (job->image.isNull()) return false;
  job->rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) job->rows[y] = job->image.scanLine(static_cast<int>(y));
  png_read_image(png, job->rows.data());
  png_read_end(png, nullptr);
  return true;
}

// ---------------------------------------------------------------- TIFF

// Strip and tile buffers, and everything else libtiff allocates in one piece.
constexpr tmsize_t kMaxTiffAllocation = tmsize_t{128} << 20;

tmsize_t TiffRead(thandle_t handle, void* out, tmsize_t n) {
  if (n <= 0) return 0;
  return static_cast<tmsize_t>(static_cast<Reader*>(handle)->Take(out, static_cast<size_t>(n)));
}
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto* reader = static_cast<Reader*>(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = reader->pos;
  if (whence == SEEK_END) base = reader->data.size();
  // Offsets are unsigned here; a "negative" one wraps and lands far past the end.
  const uint64_t target = base + offset;
  if (target < base || target > reader->data.size()) return static_cast<toff_t>(-1);
  reader->pos = static_cast<size_t>(target);
  return target;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return static_cast<Reader*>(handle)->data.size(); }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}
int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// ---------------------------------------------------------------- GIF

int GifRead(GifFileType* gif, GifByteType* out, int n) {
  if (n <= 0) return 0;
  return static_cast<int>(static_cast<Reader*>(gif->UserData)->Take(out, static_cast<size_t>(n)));
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// ---------------------------------------------------------------- JPEG 2000

// Every tile carries per-component coding state that the library allocates
// while it reads the header; limit the two together.
constexpr uint64_t kMaxJ2kTileComponents = 16384;
constexpr uint32_t kMaxJ2kComponents = 4;

OPJ_SIZE_T J2kRead(void* out, OPJ_SIZE_T n, void* user) {
  auto* reader = static_cast<Reader*>(user);
  if (reader->Left() == 0) return static_cast<OPJ_SIZE_T>(-1);
  return reader->Take(out, n);
}
OPJ_OFF_T J2kSkip(OPJ_OFF_T n, void* user) {
  auto* reader = static_cast<Reader*>(user);
  if (n < 0 || static_cast<uint64_t>(n) > reader->Left()) return -1;
  reader->pos += static_cast<size_t>(n);
  return n;
}
OPJ_BOOL J2kSeek(OPJ_OFF_T to, void* user) {
  auto* reader = static_cast<Reader*>(user);
  if (to < 0 || static_cast<uint64_t>(to) > reader->data.size()) return OPJ_FALSE;
  reader->pos = static_cast<size_t>(to);
  return OPJ_TRUE;
}
void J2kQuiet(const char*, void*) {}

constexpr uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0d, 0x0a, 0x87, 0x0a};

// The offset of the codestream: 0 for a bare one, the contents of the first
// top-level "jp2c" box of a JP2 file; -1 when neither is there.
int64_t FindCodestream(Bytes data, bool* jp2) {
  *jp2 = false;
  if (be32(data, 0) == 0xff4fff51) return 0;  // SOC then SIZ
  if (!InBounds(data, 0, sizeof kJp2Signature) || std::memcmp(data.data(), kJp2Signature, sizeof kJp2Signature) != 0)
    return -1;
  *jp2 = true;
  size_t at = 0;
  while (InBounds(data, at, 8)) {
    uint64_t length = be32(data, at);
    const uint32_t type = be32(data, at + 4);
    size_t header = 8;
    if (length == 1) {
      if (!InBounds(data, at, 16)) return -1;
      length = be64(data, at + 8);
      header = 16;
    } else if (length == 0) {
      length = data.size() - at;
    }
    if (type == 0x6a703263) return static_cast<int64_t>(at + header);  // "jp2c"
    if (length < header || length > data.size() - at) return -1;
    at += static_cast<size_t>(length);
  }
  return -1;
}

// Checks the codestream's size marker before the library reads it.
bool J2kHeaderAllowed(Bytes data, size_t at) {
  if (be32(data, at) != 0xff4fff51 || !InBounds(data, at + 4, 38)) return false;
  const size_t siz = at + 4;  // Lsiz
  const uint64_t xsiz = be32(data, siz + 4), ysiz = be32(data, siz + 8);
  const uint64_t x0 = be32(data, siz + 12), y0 = be32(data, siz + 16);
  const uint64_t xt = be32(data, siz + 20), yt = be32(data, siz + 24);
  const uint64_t xt0 = be32(data, siz + 28), yt0 = be32(data, siz + 32);
  const uint32_t components = be16(data, siz + 36);
  if (x0 >= xsiz || y0 >= ysiz || xt == 0 || yt == 0 || xt0 > x0 || yt0 > y0) return false;
  if (!PictureSizeAllowed(static_cast<int64_t>(xsiz - x0), static_cast<int64_t>(ysiz - y0))) return false;
  if (components == 0 || components > kMaxJ2kComponents) return false;
  const uint64_t across = (xsiz - xt0 + xt - 1) / xt, down = (ysiz - yt0 + yt - 1) / yt;
  if (across > kMaxJ2kTileComponents || down > kMaxJ2kTileComponents) return false;
  return across * down * components <= kMaxJ2kTileComponents;
}

struct J2kJob {
  opj_stream_t* stream = nullptr;
  opj_codec_t* codec = nullptr;
  opj_image_t* image = nullptr;
  ~J2kJob() {
    if (image) opj_image_destroy(image);
    if (codec) opj_destroy_codec(codec);
    if (stream) opj_stream_destroy(stream);
  }
};

// A component sample scaled to 8 bits.
uint8_t J2kSample(const opj_image_comp_t& c, int x, int y) {
  const uint32_t cx = std::min<uint32_t>(static_cast<uint32_t>(x) / c.dx, c.w - 1);
  const uint32_t cy = std::min<uint32_t>(static_cast<uint32_t>(y) / c.dy, c.h - 1);
  int64_t v = c.data[size_t{cy} * c.w + cx];
  if (c.sgnd) v += int64_t{1} << (c.prec - 1);
  const int64_t top = (int64_t{1} << c.prec) - 1;
  v = std::clamp<int64_t>(v, 0, top);
  return static_cast<uint8_t>(v * 255 / top);
}

}  // namespace

QImage DecodeJpeg(Bytes data) {
  if (be16(data, 0) != 0xffd8) return {};
  JpegJob job;
  job.info.err = jpeg_std_error(&job.errors);
  job.errors.error_exit = JpegFail;
  job.errors.emit_message = JpegMessage;
  job.errors.output_message = JpegQuiet;
  job.info.client_data = &job;
  job.progress.progress_monitor = JpegProgress;
  const bool ok = RunJpeg(&job, data);
  if (job.created) jpeg_destroy_decompress(&job.info);
  return ok ? job.image : QImage();
}

QImage DecodePng(Bytes data) {
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) return {};
  PngJob job;
  job.reader.data = data;
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
  if (!job.png) return {};
  job.info = png_create_info_struct(job.png);
  const bool ok = job.info && RunPng(&job);
  png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr, nullptr);
  return ok ? job.image : QImage();
}

QImage DecodeTiff(Bytes data) {
  const uint32_t magic = be32(data, 0);
  if (magic != 0x49492a00 && magic != 0x4d4d002a && magic != 0x49492b00 && magic != 0x4d4d002b) return {};
  // Some codecs still report through the global handlers.
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  Reader reader{data};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return {};
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxTiffAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffQuiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuiet, nullptr);
  TIFF* tiff = TIFFClientOpenExt("picture", "rm", &reader, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                                 TiffMap, TiffUnmap, options);
  TIFFOpenOptionsFree(options);
  if (!tiff) return {};
  QImage image;
  uint32_t width = 0, height = 0;
  char message[1024];
  if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) == 1 && TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) == 1 &&
      PictureSizeAllowed(width, height) && TIFFRGBAImageOK(tiff, message)) {
    image = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    // The rows are exactly width 32-bit pixels long, so the picture takes the raster as it is.
    if (!image.isNull() && image.bytesPerLine() == qsizetype{width} * 4 &&
        TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<uint32_t*>(image.bits()), ORIENTATION_TOPLEFT,
                                  1) == 1) {
      // libtiff packs A, B, G, R from the top byte down; the picture wants A, R, G, B.
      for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
          const uint32_t p = row[x];
          row[x] = (p & 0xff00ff00u) | ((p & 0xffu) << 16) | ((p >> 16) & 0xffu);
        }
      }
    } else {
      image = QImage();
    }
  }
  TIFFClose(tiff);
  return image;
}

QImage DecodeGif(Bytes data) {
  if (!HasText(data, 0, "GIF87a") && !HasText(data, 0, "GIF89a")) return {};
  Reader reader{data};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, GifRead, &error));
  if (!gif) return {};
  // Records up to the first picture; a graphic control block before it may
  // name its transparent colour.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return {};
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    if (type != EXTENSION_RECORD_TYPE) return {};  // the end, with no picture
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return {};
    if (code == GRAPHICS_EXT_FUNC_CODE && block) {
      GraphicsControlBlock control;
      if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
    }
    while (block)
      if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return {};
  }
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return {};
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!colours || !colours->Colors || frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0)
    return {};
  // The frame on the logical screen, which grows to hold a frame that sticks out.
  const int64_t width = std::max<int64_t>(gif->SWidth, int64_t{frame.Left} + frame.Width);
  const int64_t height = std::max<int64_t>(gif->SHeight, int64_t{frame.Top} + frame.Height);
  if (!PictureSizeAllowed(width, height)) return {};
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
  if (image.isNull()) return {};
  image.fill(Qt::transparent);
  std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
  // An interlaced frame comes in four passes over the rows.
  static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  const int passes = frame.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int step = frame.Interlace ? kStep[pass] : 1;
    for (int y = frame.Interlace ? kStart[pass] : 0; y < frame.Height; y += step) {
      if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return {};
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(frame.Top + y)) + frame.Left;
      for (int x = 0; x < frame.Width; ++x) {
        const int index = line[static_cast<size_t>(x)];
        if (index == transparent) continue;
        if (index >= colours->ColorCount) {
          row[x] = qRgb(0, 0, 0);
          continue;
        }
        const GifColorType& c = colours->Colors[index];
        row[x] = qRgb(c.Red, c.Green, c.Blue);
      }
    }
  }
  return image;
}

QImage DecodeJpeg2000(Bytes data) {
  bool jp2 = false;
  const int64_t codestream = FindCodestream(data, &jp2);
  if (codestream < 0 || !J2kHeaderAllowed(data, static_cast<size_t>(codestream))) return {};
  Reader reader{data};
  J2kJob job;
  job.stream = opj_stream_create(64 * 1024, OPJ_TRUE);
  job.codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  if (!job.stream || !job.codec) return {};
  opj_stream_set_read_function(job.stream, J2kRead);
  opj_stream_set_skip_function(job.stream, J2kSkip);
  opj_stream_set_seek_function(job.stream, J2kSeek);
  opj_stream_set_user_data(job.stream, &reader, nullptr);
  opj_stream_set_user_data_length(job.stream, data.size());
  opj_set_info_handler(job.codec, J2kQuiet, nullptr);
  opj_set_warning_handler(job.codec, J2kQuiet, nullptr);
  opj_set_error_handler(job.codec, J2kQuiet, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(job.codec, &parameters) || !opj_decoder_set_strict_mode(job.codec, OPJ_TRUE) ||
      !opj_codec_set_threads(job.codec, 0))
    return {};
  if (!opj_read_header(job.stream, job.codec, &job.image) || !job.image) return {};
  if (!opj_decode(job.codec, job.stream, job.image) || !opj_end_decompress(job.codec, job.stream)) return {};

  // A palette box can change the components, so everything is checked again.
  const opj_image_t& decoded = *job.image;
  if (decoded.x1 <= decoded.x0 || decoded.y1 <= decoded.y0) return {};
  const int64_t width = int64_t{decoded.x1} - decoded.x0, height = int64_t{decoded.y1} - decoded.y0;
  if (!PictureSizeAllowed(width, height) || decoded.numcomps == 0 || decoded.numcomps > kMaxJ2kComponents ||
      !decoded.comps)
    return {};
  for (uint32_t i = 0; i < decoded.numcomps; ++i) {
    const opj_image_comp_t& c = decoded.comps[i];
    if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0 || c.prec == 0 || c.prec > 31) return {};
  }
  const bool colour = decoded.numcomps >= 3;
  const bool alpha = decoded.numcomps == 2 || decoded.numcomps == 4;
  const bool ycc = colour && decoded.color_space == OPJ_CLRSPC_SYCC;
  if (decoded.color_space == OPJ_CLRSPC_CMYK || decoded.color_space == OPJ_CLRSPC_EYCC) return {};
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
  if (image.isNull()) return {};
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const uint8_t a = alpha ? J2kSample(decoded.comps[decoded.numcomps - 1], x, y) : 255;
      const int v0 = J2kSample(decoded.comps[0], x, y);
      if (!colour) {
        row[x] = qRgba(v0, v0, v0, a);
        continue;
      }
      const int v1 = J2kSample(decoded.comps[1], x, y), v2 = J2kSample(decoded.comps[2], x, y);
      if (ycc) {
        const double cb = v1 - 128.0, cr = v2 - 128.0;
        auto clamp = [](double v) { return static_cast<int>(std::clamp(v + 0.5, 0.0, 255.0)); };
        row[x] = qRgba(clamp(v0 + 1.402 * cr), clamp(v0 - 0.344136 * cb - 0.714136 * cr), clamp(v0 + 1.772 * cb), a);
      } else {
        row[x] = qRgba(v0, v1, v2, a);
      }
    }
  }
  return image;
}

}  // namespace tamsor::gui::picture
