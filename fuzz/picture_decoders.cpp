// The preview's picture decoders over outside bytes. The first byte chooses
// the format code (0 tries every decoder in turn), the rest is the file head.
// A decode either fails or gives a picture within the size limits.
#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>

#include "views/picture_decoders.h"

using namespace tamsor::gui;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Qt's image readers come as plugins, which want an application object.
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int format = data[0] % (kPictureRas + 1);
  const QImage image = DecodePicture(data + 1, size - 1, format);
  if (!image.isNull() && !PictureSizeAllowed(image.width(), image.height())) std::abort();
  return 0;
}
