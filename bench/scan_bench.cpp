// Quick and deep scan throughput against the physical limit measured in the
// same run: a plain pread loop in 1 MiB chunks over the same range.
//
//   scan_bench IMAGE [--runs N] [--sectors FILE]
//
// The image's page cache is warmed first, so every side reads from memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scan/deep_scan.h"
#include "scan/quick_scan.h"
#include "storage/image_file.h"

using namespace tamsor;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

template <typename F>
double Best(int runs, F f) {
  double best = 1e9;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, Seconds(t0, Clock::now()));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scan_bench IMAGE [--runs N] [--sectors FILE]\n");
    return 2;
  }
  const std::string image = argv[1];
  std::string sectors = "/tmp/scan_bench.sectors";
  int runs = 3;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--sectors") sectors = argv[i + 1];
  }
  DeviceList devices;
  if (!OpenImageFile(image, devices)) return 1;
  DeviceRecord& device = devices.back();
  const double mib = device.Size / 1048576.0;

  std::vector<uint8_t> buf(1 << 20);
  const int fd = open(image.c_str(), O_RDONLY);
  auto plain = [&] {
    for (uint64_t off = 0; off < device.Size; off += buf.size())
      if (pread(fd, buf.data(), buf.size(), static_cast<off_t>(off)) < 0) break;
  };
  plain();  // warm
  const double t_plain = Best(runs, plain);
  close(fd);

  size_t found = 0;
  const double t_quick = Best(runs, [&] {
    device.Partitions.clear();
    JfsEngine e;
    e.Device = &device;
    QuickScan(e);
    found = device.Partitions.size();
  });
  // Each deep scan writes a new sector file, as a user's does; the previous
  // run's file is removed before the clock starts.
  double t_deep = 1e9;
  for (int r = 0; r < runs; ++r) {
    device.Partitions.clear();
    unlink(sectors.c_str());
    JfsEngine e;
    e.Device = &device;
    const auto t0 = Clock::now();
    DeepScan(e, sectors, 0, device.Size);
    t_deep = std::min(t_deep, Seconds(t0, Clock::now()));
  }
  struct stat st {};
  const double written = stat(sectors.c_str(), &st) == 0 ? st.st_size / 1048576.0 : 0;
  std::printf("image                 %.0f MiB, %zu volumes found\n", mib, found);
  std::printf("plain pread, 1 MiB    %.3f s  %.0f MiB/s\n", t_plain, mib / t_plain);
  std::printf("quick scan            %.3f s  %.0f MiB/s  ratio %.2f (target at least 0.8)\n", t_quick, mib / t_quick,
              t_plain / t_quick);
  std::printf("deep scan             %.3f s  %.0f MiB/s  ratio %.2f (target at least 0.8), %.1f MiB of sectors written\n",
              t_deep, mib / t_deep, t_plain / t_deep, written);
  return 0;
}
