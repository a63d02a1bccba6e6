// Sequential 1 MiB reads through a 5-member rotating-parity array of image
// files, against reading the same members directly in the same run; and the
// same through one missing member, rebuilt by parity. Then the same source
// in a 5-member array with P and Q: whole, with one member missing (rebuilt
// from P), and with two (rebuilt from P and Q where both were data, from Q
// where one held P).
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
  // The members of a 5-member array of `level` whose files begin with
  // `prefix`, cut from one random source the first time.
  struct Members {
    RaidForm form;
    std::vector<std::string> paths;
    uint64_t bytes = 0;
  };
  const std::string source = dir + "/source.img";
  auto members = [&](int level, const std::string& prefix) {
    Members m;
    m.form.members.resize(5);
    m.form.level = level;
    m.form.blockSizeIndex = 7;  // 64 KB
    RegenerateRaidLayout(m.form);
    for (int i = 0; i < 5; ++i) m.paths.push_back(dir + "/" + prefix + std::to_string(i) + ".img");
    if (!std::ifstream(m.paths[0]).good()) {
      if (!std::ifstream(source).good()) {
        std::ofstream out(source, std::ios::binary);
        std::mt19937_64 rng(1);
        std::vector<uint64_t> chunk(1 << 17);
        for (uint64_t mb = 0; mb < mib; ++mb) {
          for (auto& w : chunk) w = rng();
          out.write(reinterpret_cast<const char*>(chunk.data()), 1 << 20);
        }
      }
      raidfix::CutMembers(source, {m.form.grid.rows, 65536, 0}, m.paths);
    }
    for (int i = 0; i < 5; ++i) {
      m.form.members[i].path = m.paths[i];
      m.form.members[i].size = m.bytes = std::ifstream(m.paths[i], std::ios::ate | std::ios::binary).tellg();
    }
    return m;
  };
  const Members p_only = members(2, "member"), p_and_q = members(3, "pq-member");
  std::remove(source.c_str());

  std::vector<uint8_t> buf(1 << 20);
  // A reader that stops early would look fast: every run must read it all.
  bool short_read = false;
  auto direct = [&](const Members& m) {
    uint64_t total = 0;
    for (const auto& p : m.paths) {
      const int fd = open(p.c_str(), O_RDONLY);
      for (uint64_t off = 0; off < m.bytes; off += buf.size()) {
        const ssize_t n = pread(fd, buf.data(), buf.size(), static_cast<off_t>(off));
        if (n <= 0) break;
        total += static_cast<uint64_t>(n);
      }
      close(fd);
    }
    short_read = short_read || total != m.paths.size() * m.bytes;
    return total;
  };
  auto through = [&](const Members& m, const std::vector<int>& missing) {
    DeviceList devices;
    DeviceRecord& raid = NewVirtualRaid(devices);
    RaidForm f = m.form;
    for (int i : missing) f.members[i].missing = true;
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
  if (!cold) direct(p_only);  // warm
  const double r_direct = rate([&] { return direct(p_only); });
  const double r_array = rate([&] { return through(p_only, {}); });
  const double r_missing = rate([&] { return through(p_only, {2}); });
  std::printf("members read directly  %.0f MiB/s\n", r_direct);
  std::printf("through the array      %.0f MiB/s  ratio %.2f (target at least 0.7)\n", r_array, r_array / r_direct);
  std::printf("one member missing     %.0f MiB/s  ratio %.2f\n", r_missing, r_missing / r_direct);
  if (!cold) direct(p_and_q);
  const double q_direct = rate([&] { return direct(p_and_q); });
  const double q_array = rate([&] { return through(p_and_q, {}); });
  const double q_one = rate([&] { return through(p_and_q, {2}); });
  const double q_two = rate([&] { return through(p_and_q, {1, 2}); });
  std::printf("with P and Q:\n");
  std::printf("members read directly  %.0f MiB/s\n", q_direct);
  std::printf("through the array      %.0f MiB/s  ratio %.2f\n", q_array, q_array / q_direct);
  std::printf("one member missing     %.0f MiB/s  ratio %.2f\n", q_one, q_one / q_direct);
  std::printf("two members missing    %.0f MiB/s  ratio %.2f\n", q_two, q_two / q_direct);
  if (short_read) {
    std::fprintf(stderr, "a run read less than the whole array or its members\n");
    return 1;
  }
  return 0;
}
