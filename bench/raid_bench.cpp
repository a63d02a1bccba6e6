// Sequential 1 MiB reads through a 5-member rotating-parity array of image
// files, against reading the same members directly in the same run; and the
// same through one missing member, rebuilt by parity.
//
//   raid_bench DIR [--mib N] [--runs N] [--cold]
//
// Members are written into DIR once (N MiB of source, default 2048). With
// --cold (root only), the page cache is dropped before every run and the
// medians are compared, else the best warm runs.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cold.h"
#include "raid_members.h"
#include "open/virtual_raids.h"

using namespace tamsor;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: raid_bench DIR [--mib N] [--runs N] [--cold]\n");
    return 2;
  }
  const std::string dir = argv[1];
  uint64_t mib = 2048;
  int runs = 3;
  bool cold = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--cold") cold = true;
    if (arg == "--mib" && i + 1 < argc) mib = std::strtoull(argv[++i], nullptr, 10);
    if (arg == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
  }
  if (cold && !bench::DropCaches()) {
    std::printf("cold runs skipped: dropping the page cache needs root\n");
    return 0;
  }
  RaidForm form;
  form.members.resize(5);
  form.level = 2;
  form.blockSizeIndex = 7;  // 64 KB
  RegenerateRaidLayout(form);
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) paths.push_back(dir + "/member" + std::to_string(i) + ".img");
  if (!std::ifstream(paths[0]).good()) {
    const std::string source = dir + "/source.img";
    {
      std::ofstream out(source, std::ios::binary);
      std::mt19937_64 rng(1);
      std::vector<uint64_t> chunk(1 << 17);
      for (uint64_t m = 0; m < mib; ++m) {
        for (auto& w : chunk) w = rng();
        out.write(reinterpret_cast<const char*>(chunk.data()), 1 << 20);
      }
    }
    raidfix::CutMembers(source, {form.grid.rows, 65536, 0}, paths);
    std::remove(source.c_str());
  }
  uint64_t member_bytes = 0;
  for (int i = 0; i < 5; ++i) {
    form.members[i].path = paths[i];
    form.members[i].size = member_bytes = std::ifstream(paths[i], std::ios::ate | std::ios::binary).tellg();
  }

  std::vector<uint8_t> buf(1 << 20);
  // A reader that stops early would look fast: every run must read it all.
  bool short_read = false;
  auto direct = [&] {
    uint64_t total = 0;
    for (const auto& p : paths) {
      const int fd = open(p.c_str(), O_RDONLY);
      for (uint64_t off = 0; off < member_bytes; off += buf.size()) {
        const ssize_t n = pread(fd, buf.data(), buf.size(), static_cast<off_t>(off));
        if (n <= 0) break;
        total += static_cast<uint64_t>(n);
      }
      close(fd);
    }
    short_read = short_read || total != paths.size() * member_bytes;
    return total;
  };
  auto through = [&](bool missing) {
    DeviceList devices;
    DeviceRecord& raid = NewVirtualRaid(devices);
    RaidForm f = form;
    f.members[2].missing = missing;
    BuildVirtualRaid(&raid, f, nullptr);
    DeviceAccess a{&raid};
    OpenDevice(a);
    uint64_t total = 0;
    for (uint64_t off = 0; off < raid.Size; off += buf.size()) {
      const uint32_t n = ReadDevice(a, buf.data(), static_cast<uint32_t>(buf.size()), off);
      if (n == 0) break;
      total += n;
    }
    CloseDevice(a);
    short_read = short_read || total != raid.Size;
    return total;
  };
  auto rate = [&](auto f) {
    std::vector<double> times;
    uint64_t bytes = 0;
    for (int r = 0; r < runs; ++r) {
      if (cold) bench::DropCaches();
      const auto t0 = Clock::now();
      bytes = f();
      times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return bytes / 1048576.0 / (cold ? bench::Median(times) : *std::min_element(times.begin(), times.end()));
  };
  if (!cold) direct();  // warm
  const double r_direct = rate(direct);
  const double r_array = rate([&] { return through(false); });
  const double r_missing = rate([&] { return through(true); });
  std::printf("members read directly  %.0f MiB/s\n", r_direct);
  std::printf("through the array      %.0f MiB/s  ratio %.2f (target at least 0.7)\n", r_array, r_array / r_direct);
  std::printf("one member missing     %.0f MiB/s  ratio %.2f\n", r_missing, r_missing / r_direct);
  if (short_read) {
    std::fprintf(stderr, "a run read less than the whole array or its members\n");
    return 1;
  }
  return 0;
}
