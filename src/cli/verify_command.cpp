/*
 * Recomputes the media hashes stored in an image file, prints each stored and computed pair, and
 * turns the result into an exit code.
 */
#include "cli/verify_command.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "cli/session.h"
#include "storage/media_hashes.h"
#include "open/image_files.h"

namespace tamsor::cli {

int RunVerify(const std::string& path) {
  DeviceList devices;
  std::string why;
  if (!OpenImageFile(path, devices, &why)) {
    fmt::print(stderr, "{}: cannot be opened: {}\n", path, why);
    return kExitFailed;
  }
  const DeviceRecord& image = devices.front();
  // Every hash the acquisition stored is checked, in one read of the media.
  std::vector<std::string> algorithms, stored;
  // Both vectors are filled in step, so one index names the same algorithm in each; the loop below
  // reads computed by that index too.
  for (const auto& [key, value] : StoredMediaHashes(image)) {
    algorithms.push_back(key);
    stored.push_back(value);
  }
  if (algorithms.empty()) {
    fmt::print(stderr, "{}: the {} image stores no MD5 or SHA-1 hash to verify against\n", path, image.Container.Format);
    return kExitFailed;
  }
  std::vector<std::string> computed;
  if (!ComputeMediaHashes(image, algorithms, computed, &why)) {
    fmt::print(stderr, "{}: the media cannot be read whole: {}\n", path, why);
    return kExitFailed;
  }
  bool match = true;
  for (size_t i = 0; i < algorithms.size(); ++i) {
    const std::string& name = algorithms[i];
    fmt::print("stored {0}:   {1}\ncomputed {0}: {2}\n", name, stored[i], computed[i]);
    // The strings are compared character for character, so letter case counts. One difference
    // settles the result, yet the remaining pairs are still printed.
    match = match && computed[i] == stored[i];
  }
  fmt::print("{}\n", match ? "verified" : "MISMATCH");
  return match ? kExitDone : kExitFailed;
}

}  // namespace tamsor::cli
