// OpenScanInformation over a fuzzed file. Whatever it loads, saving the
// scan-found records and loading that file onto a fresh device gives the
// same records back.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fuzz_support.h"
#include "scan/scan_info.h"

using namespace tamsor;

namespace {

bool Same(const PartitionRecord& a, const PartitionRecord& b) {
  return a.DevicePath == b.DevicePath && a.Name == b.Name && a.Label == b.Label && a.FsType == b.FsType &&
         a.Flag == b.Flag && a.State == b.State && a.MetaSize == b.MetaSize && a.BlockSize == b.BlockSize &&
         a.MetaLength1 == b.MetaLength1 && a.SectorSize == b.SectorSize && a.MetaLength2 == b.MetaLength2 &&
         a.DataOrigin == b.DataOrigin && a.Start == b.Start && a.Length == b.Length &&
         a.MetaOffset1 == b.MetaOffset1 && a.MetaOffset2 == b.MetaOffset2;
}

// The saved file: a regular file in a folder of its own (outputs are never
// written through links such as /proc/self/fd/N), removed at exit.
std::string SavedPath() {
  std::string dir = (std::filesystem::temp_directory_path() / "tamsor-fuzz-scan-info.XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  static std::string kept;
  kept = dir;
  std::atexit([] { std::filesystem::remove_all(kept); });
  return dir + "/saved.tmscn";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::InputFile in("scan_info");
  static const std::string saved = SavedPath();
  static fuzz::DroppingLogSink log;

  DeviceRecord device;
  device.Path = device.DisplayName = "fuzz";
  JfsEngine engine;
  engine.Run.Output = &log;
  engine.Volume.Device = &device;
  OpenScanInformation(engine, in.Put(data, size));

  SaveScanInformation(engine, saved);
  DeviceRecord again;
  again.Path = again.DisplayName = "fuzz";
  engine.Volume.Device = &again;
  OpenScanInformation(engine, saved);
  size_t k = 0;
  for (const PartitionRecord& p : device.Partitions) {
    if (p.State == 0) continue;
    if (k >= again.Partitions.size() || !Same(again.Partitions[k], p)) std::abort();
    ++k;
  }
  if (k != again.Partitions.size()) std::abort();
  return 0;
}
