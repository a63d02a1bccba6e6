// raid-detect over arrays cut from real-content disks: for each source image
// and each layout (level, rotation, members, block size, start, absent
// columns), the members are cut, given in a shuffled order, and the layout is
// inferred; the array the best candidate names is read whole and compared
// with the source. Prints one line per source: how many were reassembled
// exactly, how many answered confidently yet wrong, the bytes the inference
// read against the members' bytes, and its time against one warm read of
// every member.
//
//   raid_detect_bench DIR SOURCE...
//
// Members are written into DIR (replaced for every layout).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "open/image_files.h"
#include "open/raid_detect.h"
#include "open/virtual_raids.h"
#include "raid_members.h"

using namespace tamsor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kKiB = 1024, kMiB = 1024 * kKiB;

struct Layout {
  int columns, level, rotation, blockIndex;
  uint64_t start;
  std::vector<int> absent;
  int delay = 0;
};

// Every level, blocks of 4 KiB to 1 MiB, starts of 0, 63 sectors, 64 KiB and 1 MiB, none to two columns absent.
const Layout kLayouts[] = {
    {3, 0, 0, 3, 0, {}},          {4, 0, 0, 7, 64 * kKiB, {}},     {5, 0, 0, 11, kMiB, {}},
    {3, 1, 0, 7, 63 * 512, {}},   {4, 1, 0, 5, 0, {1}},            {3, 2, 0, 6, 0, {2}},
    {4, 2, 1, 7, kMiB, {}},       {5, 2, 3, 3, 63 * 512, {4}},     {4, 2, 2, 11, 0, {}},
    {4, 3, 0, 7, 0, {}},          {5, 3, 1, 5, 64 * kKiB, {1}},    {5, 3, 2, 9, kMiB, {0, 3}},
    {4, 4, 0, 7, 0, {}, 16},      {5, 4, 1, 5, kMiB, {2}, 4},      {3, 4, 2, 11, 64 * kKiB, {}, 2},
};

struct Outcome {
  bool exact = false, confident = false;
  uint64_t readBytes = 0, memberBytes = 0;
  double seconds = 0, readSeconds = 0;
};

// Bytes this process has read so far, by the kernel's count.
uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// Seconds to read every member once, the page cache warm (the best of two).
double ReadAll(const std::vector<std::string>& paths) {
  std::vector<char> buffer(4 * kMiB);
  double best = 1e9;
  for (int round = 0; round < 2; ++round) {
    const auto t0 = Clock::now();
    for (const std::string& p : paths) {
      std::ifstream in(p, std::ios::binary);
      while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      }
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

bool SameAsSource(const RaidForm& form, const std::string& source) {
  DeviceList devices;
  DeviceRecord* raid = &NewVirtualRaid(devices);
  CollectingLogSink log;
  const uint64_t size = std::filesystem::file_size(source);
  if (!BuildVirtualRaid(raid, form, &log) || raid->Size < size) return false;
  DeviceAccess a{raid};
  if (!OpenDevice(a)) return false;
  std::ifstream in(source, std::ios::binary);
  std::vector<uint8_t> want(4 * kMiB), got(4 * kMiB);
  bool same = true;
  for (uint64_t at = 0; at < size && same; at += want.size()) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(want.size(), size - at));
    in.read(reinterpret_cast<char*>(want.data()), n);
    same = ReadDevice(a, got.data(), n, at) == n && std::equal(got.begin(), got.begin() + n, want.begin());
  }
  CloseDevice(a);
  return same;
}

Outcome Run(const std::string& source, const Layout& l, const std::string& dir, uint32_t seed) {
  RaidForm f;
  f.members.resize(static_cast<size_t>(l.columns));
  f.level = l.level;
  f.rotation = l.rotation;
  f.delayText = std::to_string(l.delay);
  RegenerateRaidLayout(f);
  std::vector<std::string> paths;
  for (int i = 0; i < l.columns; ++i) paths.push_back(dir + "/member" + std::to_string(i) + ".img");
  raidfix::CutMembers(source, {f.grid.rows, uint64_t{512} << l.blockIndex, l.start}, paths);
  std::vector<int> columns;
  for (int c = 0; c < l.columns; ++c)
    if (std::find(l.absent.begin(), l.absent.end(), c) == l.absent.end()) columns.push_back(c);
  std::shuffle(columns.begin(), columns.end(), std::mt19937(seed));
  std::vector<std::string> given;
  for (const int c : columns) given.push_back(paths[static_cast<size_t>(c)]);

  Outcome out;
  for (const std::string& p : given) out.memberBytes += std::filesystem::file_size(p);
  out.readSeconds = ReadAll(given);
  DeviceList devices;
  std::vector<DeviceAccess> access;
  for (const std::string& p : given) {
    const size_t before = devices.size();
    OpenImageFile(p, devices);
    devices.erase(std::next(devices.begin(), static_cast<std::ptrdiff_t>(before + 1)), devices.end());
  }
  for (DeviceRecord& d : devices) {
    access.emplace_back(&d);
    OpenDevice(access.back());
  }
  const uint64_t read_before = BytesRead();
  const auto t0 = Clock::now();
  const RaidDetection found = DetectRaidLayout(access, l.columns, CancelToken{});
  out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  out.readBytes = BytesRead() - read_before;
  for (DeviceAccess& a : access) CloseDevice(a);
  out.confident = found.verdict == RaidVerdict::Confident;
  if (out.confident) {
    std::vector<uint64_t> sizes;
    for (const std::string& p : given) sizes.push_back(std::filesystem::file_size(p));
    out.exact = SameAsSource(RaidFormOfCandidate(found.candidates.front(), given, sizes), source);
  }
  for (const std::string& p : paths) std::filesystem::remove(p);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: raid_detect_bench DIR SOURCE...\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  std::printf("%-22s %8s %11s %11s %8s %9s %9s\n", "source", "layouts", "reassembled", "wrong", "read", "time",
              "of read");
  for (int i = 2; i < argc; ++i) {
    const std::string source = argv[i];
    int exact = 0, wrong = 0, n = 0;
    uint64_t read = 0, members = 0;
    double seconds = 0, read_seconds = 0, worst_share = 0, worst_time = 0;
    for (const Layout& l : kLayouts) {
      const Outcome o = Run(source, l, dir, static_cast<uint32_t>(17 * n + i));
      ++n;
      exact += o.exact;
      wrong += o.confident && !o.exact;
      read += o.readBytes;
      members += o.memberBytes;
      seconds += o.seconds;
      read_seconds += o.readSeconds;
      worst_share = std::max(worst_share, double(o.readBytes) / double(o.memberBytes));
      worst_time = std::max(worst_time, o.seconds / o.readSeconds);
    }
    std::printf("%-22s %8d %5d/%-5d %5d/%-5d %7.1f%% %8.2fs %8.2fx   (worst: %.1f%% read, %.2fx)\n",
                std::filesystem::path(source).filename().c_str(), n, exact, n, wrong, n,
                100.0 * double(read) / double(members), seconds, seconds / read_seconds, 100.0 * worst_share,
                worst_time);
    std::fflush(stdout);
  }
  return 0;
}
