// DecodeDescriptorText over outside text: the result is printable, trimmed
// and never longer than the text.
#include <cstdlib>
#include <string>

#include "storage/drives.h"

using namespace tamsor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool swap : {false, true}) {
    const std::string out = DecodeDescriptorText(text, swap);
    if (out.size() > text.size()) std::abort();
    for (char c : out)
      if (c < 0x20 || c > 0x7E) std::abort();
    if (!out.empty() && (out.front() == ' ' || out.back() == ' ')) std::abort();
  }
  return 0;
}
