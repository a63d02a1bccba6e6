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

QImage DecodeKnown(Bytes data, int format) {
  switch (format) {
    case kPictureBmp: return DecodeWithQt(data, "bmp");
    case kPictureGif: return picture::DecodeGif(data);
    case kPictureJpeg: return picture::DecodeJpeg(data);
    case kPicturePng: return picture::DecodePng(data);
    case kPictureIco: return DecodeWithQt(data, "ico");
    case kPictureTiff: return picture::DecodeTiff(data);
    case kPictureTga: return DecodeWithQt(data, "tga");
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
    case kPictureTga: return picture::QtReads("tga");
    case kPictureWbmp: return picture::QtReads("wbmp");
    case kPicturePnm: return picture::QtReads("ppm");
    case kPictureWmf: return false;
    default: return format > kPictureUnknown && format <= kPictureRas;
  }
}

}  // namespace tamsor::gui
