// Quick and deep scan throughput against the physical limit measured in the
// same run: a plain pread loop in 1 MiB chunks over the same range.
//
//   scan_bench IMAGE [--runs N] [--sectors FILE] [--cold]
//
// The image's page cache is warmed first, so every side reads from memory.
// With --cold (root only), it is dropped before every run instead, and N
// rounds of the pread loop, a read past the cache in 8 MiB requests (the
// scans read so when cold), the quick scan and the deep scan, each round in
// another order, give medians.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cold.h"
#include "platform/file_handle.h"
#include "platform/output_file.h"
#include "scan/deep_scan.h"
#include "scan/quick_scan.h"
#include "open/image_files.h"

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
    std::fprintf(stderr, "usage: scan_bench IMAGE [--runs N] [--sectors FILE] [--cold]\n");
    return 2;
  }
  const std::string image = argv[1];
  std::string sectors = "/tmp/scan_bench.sectors";
  int runs = 3;
  bool cold = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--cold") cold = true;
    if (arg == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    if (arg == "--sectors" && i + 1 < argc) sectors = argv[++i];
  }
  DeviceList devices;
  if (!OpenImageFile(image, devices)) return 1;
  // The image is evidence now: a sector file on it, or on a file system it
  // holds, is refused, as the scan itself refuses it.
  if (const std::string why = RefuseOutputPath(sectors, OutputMode::Replace); !why.empty()) {
    std::fprintf(stderr, "%s: %s\n", sectors.c_str(), why.c_str());
    return 2;
  }
  DeviceRecord& device = devices.back();
  const double mib = device.Size / 1048576.0;

  std::vector<uint8_t> buf(1 << 20);
  const int fd = open(image.c_str(), O_RDONLY);
  auto plain = [&] {
    for (uint64_t off = 0; off < device.Size; off += buf.size())
      if (pread(fd, buf.data(), buf.size(), static_cast<off_t>(off)) < 0) break;
  };
  // Cold, the scans read past the OS's cache; the device's own speed that
  // way is `dd iflag=direct bs=8M`.
  constexpr size_t kDirect = 8 << 20;
  std::unique_ptr<void, decltype(&std::free)> direct_buf(nullptr, &std::free);
  int direct_fd = -1;
  auto direct = [&] {
    for (uint64_t off = 0; off < device.Size; off += kDirect)
      if (pread(direct_fd, direct_buf.get(), kDirect, static_cast<off_t>(off)) <= 0) break;
  };
  size_t found = 0;
  auto quick = [&] {
    device.Partitions.clear();
    JfsEngine e;
    e.Volume.Device = &device;
    QuickScan(e);
    found = device.Partitions.size();
  };
  // Each deep scan writes a new sector file, as a user's does; the previous
  // run's file is removed before the clock starts.
  bool deep_failed = false;
  auto deep = [&] {
    device.Partitions.clear();
    unlink(sectors.c_str());
    JfsEngine e;
    e.Volume.Device = &device;
    const auto t0 = Clock::now();
    deep_failed = !DeepScan(e, sectors, 0, device.Size) || deep_failed;
    return Seconds(t0, Clock::now());
  };
  double t_plain = 1e9, t_direct = 0, t_quick = 1e9, t_deep = 1e9;
  if (cold) {
    if (!bench::DropCaches()) {
      std::printf("cold runs skipped: dropping the page cache needs root\n");
      return 0;
    }
    direct_buf.reset(std::aligned_alloc(kUncachedAlignment, kDirect));
    direct_fd = open(image.c_str(), O_RDONLY | O_DIRECT);
    if (!direct_buf || direct_fd < 0) {
      std::printf("%s: cannot be read past the cache (O_DIRECT)\n", image.c_str());
      return 1;
    }
    std::vector<double> p, q, d, x;
    auto timed = [](auto f) {
      bench::DropCaches();
      const auto t0 = Clock::now();
      f();
      return Seconds(t0, Clock::now());
    };
    // Each round takes the four in another order, rotated and, every other
    // round, reversed, so that none always follows the same one (the
    // storage below this machine has caches of its own, and warms to
    // whatever ran just before).
    for (int r = 0; r < runs; ++r)
      for (int k = 0; k < 4; ++k) switch ((r + (r % 2 == 0 ? k : 3 - k)) % 4) {
          case 0:
            p.push_back(timed(plain));
            break;
          case 1:
            x.push_back(timed(direct));
            break;
          case 2:
            q.push_back(timed(quick));
            break;
          default:
            bench::DropCaches();
            d.push_back(deep());
        }
    t_plain = bench::Median(p);
    t_direct = bench::Median(x);
    t_quick = bench::Median(q);
    t_deep = bench::Median(d);
    for (int r = 0; r < runs; ++r)
      std::printf("round %d               pread %.3f s, past the cache %.3f s, quick %.3f s, deep %.3f s\n", r + 1, p[r],
                  x[r], q[r], d[r]);
  } else {
    plain();  // warm
    t_plain = Best(runs, plain);
    t_quick = Best(runs, quick);
    for (int r = 0; r < runs; ++r) t_deep = std::min(t_deep, deep());
  }
  close(fd);
  if (direct_fd >= 0) close(direct_fd);
  if (deep_failed) {
    std::fprintf(stderr, "a deep scan failed: its sector file could not be written\n");
    return 1;
  }
  struct stat st {};
  const double written = stat(sectors.c_str(), &st) == 0 ? st.st_size / 1048576.0 : 0;
  std::printf("image                 %.0f MiB, %zu volumes found\n", mib, found);
  std::printf("plain pread, 1 MiB    %.3f s  %.0f MiB/s\n", t_plain, mib / t_plain);
  if (cold) std::printf("past the cache, 8 MiB %.3f s  %.0f MiB/s\n", t_direct, mib / t_direct);
  const char* target = cold ? "0.95" : "0.8";
  std::printf("%s\n", cold ? "cold: the page cache dropped before each run; medians" : "warm: best runs");
  auto against_direct = [&](double t) {
    return cold ? fmt::format(", {:.2f} of the read past the cache", t_direct / t) : std::string();
  };
  std::printf("quick scan            %.3f s  %.0f MiB/s  ratio %.2f (target at least %s)%s\n", t_quick, mib / t_quick,
              t_plain / t_quick, target, against_direct(t_quick).c_str());
  std::printf("deep scan             %.3f s  %.0f MiB/s  ratio %.2f (target at least %s)%s, %.1f MiB of sectors written\n",
              t_deep, mib / t_deep, t_plain / t_deep, target, against_direct(t_deep).c_str(), written);
  return 0;
}
