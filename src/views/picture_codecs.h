#pragma once
// One decoder per picture format, each over the whole byte range it is given.
// Each returns a null image unless the bytes hold a complete picture of its
// format within the size limits of picture_decoders.h. Used by DecodePicture.
#include <QImage>

#include "core/byte_order.h"

namespace tamsor::gui::picture {

// Through the imaging libraries (picture_libraries.cpp).
QImage DecodeJpeg(Bytes data);
QImage DecodePng(Bytes data);
QImage DecodeTiff(Bytes data);
QImage DecodeGif(Bytes data);  // the first frame
QImage DecodeJpeg2000(Bytes data);  // a JP2 file or a bare codestream

// Through Qt's image readers, with no guessing of the format: "bmp", "ico",
// "ppm" (any PNM), "wbmp".
QImage DecodeWithQt(Bytes data, const char* format);
bool QtReads(const char* format);

// Our own (picture_rasters.cpp).
QImage DecodePcx(Bytes data);
QImage DecodeSunRaster(Bytes data);
QImage DecodePgx(Bytes data);
QImage DecodeTga(Bytes data);

}  // namespace tamsor::gui::picture
