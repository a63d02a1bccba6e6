#include "views/picture_decoders.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <climits>
#include <initializer_list>

#include "views/picture_codecs.h"

namespace tamsor::gui {

namespace picture {

bool QtReads(const char* format) { return QImageReader::supportedImageFormats().contains(QByteArray(format)); }

QImage DecodeWithQt(Bytes data, const char* format) {
  if (data.empty() || data.size() > static_cast<size_t>(INT_MAX)) return {};
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer, format);
  reader.setAutoDetectImageFormat(false);  // this format's reader and no other
  if (!reader.canRead()) return {};
  const QSize declared = reader.size();
  if (declared.isValid() && !PictureSizeAllowed(declared.width(), declared.height())) return {};
  QImage image;
  if (!reader.read(&image) || !PictureSizeAllowed(image.width(), image.height())) return {};
  return image;
}

}  // namespace picture

namespace {

using picture::DecodeWithQt;

// Qt's bitmap reader shows whatever rows a cut-off file still has; here a
// file must hold all the bytes that its header declares, and an uncompressed
// one all its rows.
bool BmpComplete(Bytes data) {
  if (!HasText(data, 0, "BM")) return false;
  const uint32_t fileSize = le32(data, 2), pixelsAt = le32(data, 10), headerSize = le32(data, 14);
  if (fileSize > data.size()) return false;
  int64_t width = 0, height = 0;
  uint32_t bits = 0, compression = 0;
  if (headerSize == 12) {  // the old core header
    width = le16(data, 18);
    height = le16(data, 20);
    bits = le16(data, 24);
  } else {
    width = static_cast<int32_t>(le32(data, 18));
    height = static_cast<int32_t>(le32(data, 22));
    bits = le16(data, 28);
    compression = le32(data, 30);
  }
  const int64_t rows = height < 0 ? -height : height;
  if (!PictureSizeAllowed(width, rows) || bits == 0 || bits > 64) return false;
  if (compression != 0 && compression != 3 && compression != 6) return true;  // run-length and embedded data
  const uint64_t rowBytes = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  return pixelsAt <= data.size() && rowBytes * static_cast<uint64_t>(rows) <= data.size() - pixelsAt;
}

// Every picture that an icon's directory lists must lie within the bytes.
bool IcoComplete(Bytes data) {
  const unsigned type = le16(data, 2), count = le16(data, 4);
  if (le16(data, 0) != 0 || (type != 1 && type != 2) || count == 0 || !InBounds(data, 6, size_t{count} * 16)) return false;
  for (size_t entry = 6; entry < 6 + size_t{count} * 16; entry += 16) {
    const uint32_t size = le32(data, entry + 8), offset = le32(data, entry + 12);
    if (size == 0 || !InBounds(data, offset, size)) return false;
  }
  return true;
}

QImage DecodeKnown(Bytes data, int format) {
  switch (format) {
    case kPictureBmp: return BmpComplete(data) ? DecodeWithQt(data, "bmp") : QImage();
    case kPictureGif: return picture::DecodeGif(data);
    case kPictureJpeg: return picture::DecodeJpeg(data);
    case kPicturePng: return picture::DecodePng(data);
    case kPictureIco: return IcoComplete(data) ? DecodeWithQt(data, "ico") : QImage();
    case kPictureTiff: return picture::DecodeTiff(data);
    case kPictureTga: return picture::DecodeTga(data);
    case kPicturePcx: return picture::DecodePcx(data);
    case kPictureWbmp: return DecodeWithQt(data, "wbmp");
    // The JPEG 2000 decoder takes the container from the signature, so a
    // bare codestream named .j2k shows as well as a JP2 file named .jpc.
    case kPictureJp2:
    case kPictureJpc: return picture::DecodeJpeg2000(data);
    case kPicturePgx: return picture::DecodePgx(data);
    case kPicturePnm: return DecodeWithQt(data, "ppm");  // Qt's PNM reader takes P1 to P6 under any of its names
    case kPictureRas: return picture::DecodeSunRaster(data);
    default: return {};  // WMF and EMF have no decoder here
  }
}

// The order in which an unknown format is tried: formats with a signature
// first, the ones that a few chance bytes could pass for last.
constexpr int kTryOrder[] = {kPictureJpeg, kPicturePng, kPictureGif, kPictureBmp,  kPictureTiff,
                             kPictureJp2,  kPicturePgx, kPictureRas, kPicturePnm,  kPictureIco,
                             kPicturePcx,  kPictureTga, kPictureWbmp};

}  // namespace

bool PictureSizeAllowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
         width * height <= kMaxPicturePixels;
}

QImage DecodePicture(const uint8_t* bytes, size_t length, int format) {
  if (!bytes || length == 0) return {};
  const Bytes data(bytes, length);
  if (format != kPictureUnknown) return DecodeKnown(data, format);
  for (int candidate : kTryOrder) {
    QImage image = DecodeKnown(data, candidate);
    if (!image.isNull()) return image;
  }
  return {};
}

int PictureFormatForExtension(const QString& extension) {
  struct Entry {
    const char* extension;
    int format;
  };
  static constexpr Entry kTable[] = {
      {"bmp", kPictureBmp},  {"jpg", kPictureJpeg}, {"jpeg", kPictureJpeg}, {"gif", kPictureGif},
      {"png", kPicturePng},  {"ico", kPictureIco},  {"tiff", kPictureTiff}, {"tif", kPictureTiff},
      {"tga", kPictureTga},  {"pcx", kPicturePcx},  {"wbmp", kPictureWbmp}, {"wmf", kPictureWmf},
      {"emf", kPictureWmf},  {"jp2", kPictureJp2},  {"j2k", kPictureJp2},   {"jpc", kPictureJpc},
      {"j2c", kPictureJpc},  {"pgx", kPicturePgx},  {"ras", kPictureRas},   {"pnm", kPicturePnm},
      {"pgm", kPicturePnm},  {"ppm", kPicturePnm},
  };
  for (const Entry& e : kTable)
    if (extension == QLatin1String(e.extension)) return e.format;
  return kPictureUnknown;
}

QString PictureExtension(const QString& fileName) {
  const qsizetype dot = fileName.indexOf('.');
  return dot < 0 ? QString() : fileName.mid(dot + 1);
}

QPoint PictureOrigin(QSize picture, QSize area) {
  const int x = picture.width() < area.width() ? (area.width() - picture.width()) / 2 : 0;
  const int y = picture.height() < area.height() ? (area.height() - picture.height()) / 2 : 0;
  return {x, y};
}

bool PictureFormatAvailable(int format) {
  switch (format) {
    case kPictureBmp: return picture::QtReads("bmp");
    case kPictureIco: return picture::QtReads("ico");
    case kPictureWbmp: return picture::QtReads("wbmp");
    case kPicturePnm: return picture::QtReads("ppm");
    case kPictureWmf: return false;
    default: return format > kPictureUnknown && format <= kPictureRas;
  }
}

}  // namespace tamsor::gui
