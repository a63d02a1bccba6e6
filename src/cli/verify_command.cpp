#include "cli/verify_command.h"

#include <fmt/format.h>

#include "cli/session.h"
#include "storage/container_readers.h"
#include "storage/image_file.h"

namespace tamsor::cli {

int RunVerify(const std::string& path) {
  DeviceList devices;
  std::string why;
  if (!OpenImageFile(path, devices, &why)) {
    fmt::print(stderr, "{}: cannot be opened: {}\n", path, why);
    return kExitFailed;
  }
  const DeviceRecord& image = devices.front();
  std::string stored;
  for (const auto& [key, value] : image.Properties)
    if (key == "MD5") stored = value;
  if (stored.empty()) {
    fmt::print(stderr, "{}: the {} image stores no MD5 hash to verify against\n", path, image.Format);
    return kExitFailed;
  }
  std::string computed;
  if (!ComputeMediaMd5(image, computed, &why)) {
    fmt::print(stderr, "{}: the media cannot be read whole: {}\n", path, why);
    return kExitFailed;
  }
  const bool match = computed == stored;
  fmt::print("stored MD5:   {}\ncomputed MD5: {}\n{}\n", stored, computed, match ? "verified" : "MISMATCH");
  return match ? kExitDone : kExitFailed;
}

}  // namespace tamsor::cli
