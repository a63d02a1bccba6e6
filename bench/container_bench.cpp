// Reads through one image as the scans do, and quick-scans it: the figures
// that bench/containers sets side by side for a raw file and the same media
// in each evidence container.
//
//   container_bench IMAGE [--runs N] [--cold]
//
// Warm: the files are read once first and the best of N runs counts. Cold
// (root only): the page cache is dropped before each run and the median
// counts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cold.h"
#include "scan/quick_scan.h"
#include "open/image_files.h"

using namespace tamsor;
using Clock = std::chrono::steady_clock;

namespace {

template <typename F>
double Measure(int runs, bool cold, F f) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    if (cold && !bench::DropCaches()) return -1;
    const auto t0 = Clock::now();
    f();
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return cold ? bench::Median(times) : *std::min_element(times.begin(), times.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: container_bench IMAGE [--runs N] [--cold]\n");
    return 2;
  }
  int runs = 3;
  bool cold = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    if (arg == "--cold") cold = true;
  }
  DeviceList devices;
  std::string why;
  if (!OpenImageFile(argv[1], devices, &why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  DeviceRecord& device = devices.front();
  DeviceAccess access{&device};
  if (!OpenDevice(access)) return 1;
  // The scans read 1 MiB at a time.
  std::vector<uint8_t> buffer(1 << 20);
  bool whole = true;
  auto read_all = [&] {
    for (uint64_t at = 0; at < device.Size; at += buffer.size()) {
      const auto want = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), device.Size - at));
      whole = whole && ReadDevice(access, buffer.data(), want, at) == want;
    }
  };
  if (!cold) read_all();
  const double t_read = Measure(runs, cold, read_all);
  const double t_quick = Measure(runs, cold, [&] {
    device.Partitions.clear();
    JfsEngine engine;
    engine.Volume.Device = &device;
    QuickScan(engine);
  });
  if (t_read < 0) {
    std::fprintf(stderr, "the page cache cannot be dropped here (root only)\n");
    return 3;
  }
  const double mib = static_cast<double>(device.Size) / 1048576.0;
  // format, MiB, read s, read MiB/s, quick s, quick MiB/s
  std::printf("%s\t%.0f\t%.3f\t%.0f\t%.3f\t%.0f%s\n", device.Container.Format.c_str(), mib, t_read, mib / t_read, t_quick,
              mib / t_quick, whole ? "" : "\tSHORT READS");
  return whole ? 0 : 1;  // a reader that stops early is broken, not fast
}
