// Analysis of a JFS2 volume against the physical limit measured in the same
// run: reading the same inode extents and directory pages with plain pread
// in 1 MiB chunks. Also reports the memory the node map takes per node.
//
//   analysis_bench IMAGE [--partition NAME] [--runs N]
//
// The image's page cache is warmed first, so both sides read from memory.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jfs2/analysis.h"
#include "jfs2/directory.h"
#include "jfs2/file_tree.h"
#include "jfs2/inode_map.h"
#include "storage/image_file.h"

using namespace tamsor;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

long PeakRssKiB() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

long CurrentRssKiB() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Span {
  uint64_t offset, length;
};

// pread of every span in 1 MiB chunks; returns the bytes read.
uint64_t ReadSpans(int fd, const std::vector<Span>& spans) {
  static std::vector<uint8_t> buf(1 << 20);
  uint64_t total = 0;
  for (const Span& s : spans)
    for (uint64_t off = 0; off < s.length; off += buf.size()) {
      const size_t n = std::min<uint64_t>(buf.size(), s.length - off);
      const ssize_t got = pread(fd, buf.data(), n, static_cast<off_t>(s.offset + off));
      if (got > 0) total += static_cast<uint64_t>(got);
    }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: analysis_bench IMAGE [--partition NAME] [--runs N]\n");
    return 2;
  }
  std::string image = argv[1], partition = "Partition0";
  int runs = 3;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--partition") partition = argv[i + 1];
    if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);
  }
  DeviceList devices;
  if (!OpenImageFile(image, devices)) return 1;
  DeviceRecord& device = devices.back();
  PartitionRecord* part = nullptr;
  for (auto& p : device.Partitions)
    if (p.Name == partition) part = &p;
  if (part == nullptr || part->FsType != "JFS") {
    std::fprintf(stderr, "%s: no JFS2 volume %s\n", image.c_str(), partition.c_str());
    return 1;
  }

  // The spans the analysis reads in bulk: the fileset inode extents, and the
  // pages of every paged directory (one block each, as the analysis reads them).
  JfsEngine probe;
  probe.Device = &device;
  probe.Partition = part;
  probe.Geometry = DecodeJfs2Geometry(*part);
  DeviceAccess access{&device};
  OpenDevice(access);
  ReadAggregateInodeMap(probe, access);
  ReadFilesetInodeMap(probe, access);
  CloseDevice(access);
  const uint64_t bs = part->BlockSize;
  std::vector<Span> spans;
  for (const Extent& e : probe.FilesetInodeExtents) spans.push_back({part->Start + e.Address * bs, e.Length * bs});

  // Each run analyses with a fresh engine, as a new partition tab does; the
  // first run also pays for the memory the process gets from the kernel.
  const long rss_before = CurrentRssKiB();
  double first = 0, best = 1e9;
  long rss_with_map = 0;
  size_t nodes = 0;
  size_t page_blocks = 0;
  for (int r = 0; r < runs; ++r) {
    JfsEngine engine;
    engine.Device = &device;
    engine.Partition = part;
    const auto t0 = Clock::now();
    AnalyseAndMount(engine);
    const double took = Seconds(t0, Clock::now());
    if (r == 0) {
      first = took;
      rss_with_map = CurrentRssKiB();
      nodes = engine.Nodes.size();
      for (const auto& [key, node] : engine.Nodes)
        if (node.kind == kDirectoryNode && node.form == kTreePages)
          for (const Extent& e : node.extents)
            for (uint64_t b = 0; b < e.Length; ++b, ++page_blocks)
              spans.push_back({part->Start + (e.Address + b) * bs, bs});
    }
    best = std::min(best, took);
  }

  // Where the time goes, step by step, on a separate run.
  double steps[4] = {};
  {
    JfsEngine e;
    e.Device = &device;
    e.Partition = part;
    e.Geometry = DecodeJfs2Geometry(*part);
    DeviceAccess a{&device};
    OpenDevice(a);
    auto t = Clock::now();
    auto lap = [&](int i) {
      const auto now = Clock::now();
      steps[i] = Seconds(t, now);
      t = now;
    };
    ReadAggregateInodeMap(e, a);
    ReadFilesetInodeMap(e, a);
    lap(0);
    CollectInodes(e, a);
    lap(1);
    ReadDirectories(e, a);
    lap(2);
    BuildFileTree(e);
    lap(3);
    CloseDevice(a);
  }

  const int fd = open(image.c_str(), O_RDONLY);
  ReadSpans(fd, spans);  // warm
  double base = 1e9;
  uint64_t bytes = 0;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    bytes = ReadSpans(fd, spans);
    base = std::min(base, Seconds(t0, Clock::now()));
  }
  close(fd);

  const double per_node = nodes ? (rss_with_map - rss_before) * 1024.0 / nodes : 0;
  std::printf("nodes                 %zu\n", nodes);
  std::printf("inode extents         %zu, directory pages %zu, %.1f MiB read by plain pread\n",
              probe.FilesetInodeExtents.size(), page_blocks, bytes / 1048576.0);
  std::printf("plain pread, 1 MiB    %.4f s\n", base);
  std::printf("analysis              %.4f s (first run %.4f s)\n", best, first);
  std::printf("ratio analysis/pread  %.2f (target at most 2)\n", best / base);
  std::printf("per node              %.0f ns\n", nodes ? best * 1e9 / nodes : 0);
  std::printf("steps                 maps %.4f s, inodes %.4f s, directories %.4f s, tree %.4f s\n", steps[0],
              steps[1], steps[2], steps[3]);
  std::printf("node map memory       %.0f bytes per node (resident growth), peak RSS %ld MiB (target at most 300)\n",
              per_node, PeakRssKiB() / 1024);
  return 0;
}
