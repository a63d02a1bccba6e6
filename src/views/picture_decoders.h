#pragma once
// The picture decoders of the file preview. The bytes are the head of a file
// recovered from a damaged disk, so every decoder reads them as hostile:
// bounds-checked, with the decoded size limited before anything is allocated,
// and a null image for anything it cannot decode in full.
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace tamsor::gui {

// Format codes. kPictureUnknown tries the formats in turn.
enum PictureFormat : int {
  kPictureUnknown = 0,
  kPictureBmp = 1,
  kPictureGif = 2,
  kPictureJpeg = 3,
  kPicturePng = 4,
  kPictureIco = 5,
  kPictureTiff = 6,
  kPictureTga = 7,
  kPicturePcx = 8,
  kPictureWbmp = 9,
  kPictureWmf = 10,  // also EMF
  kPictureJp2 = 11,
  kPictureJpc = 12,
  kPicturePgx = 13,
  kPicturePnm = 14,
  kPictureRas = 15,
};

// No decoded picture is wider or taller than this, nor has more pixels in all.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr int64_t kMaxPicturePixels = int64_t{1} << 25;  // 32 Mi pixels: 128 MiB at 32 bits

// True when a picture of width x height may be allocated.
bool PictureSizeAllowed(int64_t width, int64_t height);

// Decodes the picture in bytes[0, length) as the given format; kPictureUnknown
// tries every format in turn. Returns a null image when nothing decodes, for a
// format code outside the table, and for a format this build cannot decode.
QImage DecodePicture(const uint8_t* bytes, size_t length, int format);

// The format for a file name's extension: case-sensitive, compared with the
// whole extension. Anything not in the table is kPictureUnknown.
int PictureFormatForExtension(const QString& extension);

// The extension of a file name: everything after its first ".", empty when
// there is none ("a.b.jpg" gives "b.jpg").
QString PictureExtension(const QString& fileName);

// Where a picture is drawn 1:1 in an area: centred along each axis where it is
// smaller than the area, else at 0 (cut off at the right and bottom).
QPoint PictureOrigin(QSize picture, QSize area);

// True when this build can decode the format at all (WMF and EMF need an
// optional library).
bool PictureFormatAvailable(int format);

}  // namespace tamsor::gui
