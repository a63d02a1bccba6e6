// Analysis of a JFS2 volume against the physical limit measured in the same
// run: reading the same inode extents and directory pages with plain pread
// in 1 MiB chunks. Also reports the memory the node map takes per node.
//
//   analysis_bench IMAGE [--partition NAME] [--runs N] [--cold]
//
// The image's page cache is warmed first, so both sides read from memory.
// With --cold (root only), the page cache is dropped before every run
// instead, and N interleaved rounds compare the analysis with a sequential
// read of exactly the byte ranges it reads, sorted and merged; the block
// layer's request count is set against one request per merged range.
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
#include "cold.h"
#include "open/image_files.h"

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

// The cold comparison; returns the exit status.
int RunCold(const std::string& image, DeviceRecord& device, PartitionRecord& part, int rounds) {
  const std::string block = bench::BlockDirOf(image);
  if (!bench::DropCaches()) {
    std::printf("cold runs skipped: dropping the page cache needs root\n");
    return 0;
  }
  if (block.empty()) {
    std::fprintf(stderr, "%s: the block device that holds it cannot be found, so its requests cannot be counted\n",
                 image.c_str());
    return 1;
  }
  // What the analysis reads, on the device, sorted and merged where ranges touch.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  {
    JfsEngine engine;
    engine.Volume.Device = &device;
    engine.Volume.Partition = &part;
    engine.Run.ReadRanges = &ranges;
    if (!AnalyseAndMount(engine).complete || ranges.empty()) {
      std::fprintf(stderr, "%s: the analysis did not complete\n", image.c_str());
      return 1;
    }
  }
  std::sort(ranges.begin(), ranges.end());
  std::vector<Span> merged;
  uint64_t needed = 0;
  for (const auto& [offset, length] : ranges) {
    const uint64_t at = part.Start + offset;
    if (!merged.empty() && at <= merged.back().offset + merged.back().length) {
      merged.back().length = std::max(merged.back().length, at + length - merged.back().offset);
    } else {
      merged.push_back({at, length});
    }
  }
  const uint64_t max_request = bench::MaxRequestBytes(block);
  uint64_t bound = 0;
  for (const Span& s : merged) {
    bound += (s.length + max_request - 1) / max_request;
    needed += s.length;
  }

  std::vector<double> analysis, sequential, requests, engine_requests, engine_bytes, backward, backward_bytes;
  const int fd = open(image.c_str(), O_RDONLY);
  if (fd < 0) {
    std::perror(image.c_str());
    return 1;
  }
  for (int r = 0; r < rounds; ++r) {
    auto analyse = [&] {
      bench::DropCaches();
      JfsEngine engine;
      engine.Volume.Device = &device;
      engine.Volume.Partition = &part;
      ReadTally tally;
      engine.Run.Tally = &tally;
      const bench::BlockReads before = bench::ReadBlockStat(block);
      const auto t0 = Clock::now();
      AnalyseAndMount(engine);
      analysis.push_back(Seconds(t0, Clock::now()));
      requests.push_back(static_cast<double>(bench::ReadBlockStat(block).requests - before.requests));
      const ReadCounts counts = tally.Counts();
      engine_requests.push_back(static_cast<double>(counts.requests));
      engine_bytes.push_back(static_cast<double>(counts.bytes));
      backward.push_back(static_cast<double>(counts.backwardSeeks));
      backward_bytes.push_back(static_cast<double>(counts.backwardBytes));
    };
    auto read_in_order = [&] {
      bench::DropCaches();
      const auto t0 = Clock::now();
      ReadSpans(fd, merged);
      sequential.push_back(Seconds(t0, Clock::now()));
    };
    // Every other round the other way round: the storage below this
    // machine has caches of its own, warmed by whatever ran just before.
    if (r % 2 == 0) {
      analyse();
      read_in_order();
    } else {
      read_in_order();
      analyse();
    }
  }
  close(fd);
  const double a = bench::Median(analysis), q = bench::Median(sequential), n = bench::Median(requests);
  std::printf("metadata              %zu ranges read, %zu after sorting and merging, %.1f MiB\n", ranges.size(),
              merged.size(), needed / 1048576.0);
  std::printf("cold analysis         %.3f s (median of %d)\n", a, rounds);
  std::printf("cold sequential read  %.3f s of the merged ranges, in order\n", q);
  std::printf("ratio                 %.2f (target at most 1.3)\n", a / q);
  std::printf("block-layer requests  %.0f, lower bound %llu (one per merged range, %llu KiB at most): %.2fx (target "
              "at most 1.5)\n",
              n, static_cast<unsigned long long>(bound), static_cast<unsigned long long>(max_request / 1024),
              n / static_cast<double>(bound));
  std::printf("engine requests       %.0f, %.1f MiB; %.0f backward seeks over %.1f GiB in all\n",
              bench::Median(engine_requests), bench::Median(engine_bytes) / 1048576.0, bench::Median(backward),
              bench::Median(backward_bytes) / 1073741824.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: analysis_bench IMAGE [--partition NAME] [--runs N] [--cold]\n");
    return 2;
  }
  std::string image = argv[1], partition = "Partition0";
  int runs = 3;
  bool cold = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--cold") cold = true;
    if (arg == "--partition" && i + 1 < argc) partition = argv[++i];
    if (arg == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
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
  if (cold) return RunCold(image, device, *part, runs);

  // The spans the analysis reads in bulk: the fileset inode extents, and the
  // pages of every paged directory (one block each, as the analysis reads them).
  JfsEngine probe;
  probe.Volume.Device = &device;
  probe.Volume.Partition = part;
  probe.Volume.Geometry = DecodeJfs2Geometry(*part);
  DeviceAccess access{&device};
  OpenDevice(access);
  ReadAggregateInodeMap(probe, access);
  ReadFilesetInodeMap(probe, access);
  CloseDevice(access);
  const uint64_t bs = part->BlockSize;
  std::vector<Span> spans;
  for (const Extent& e : probe.Volume.FilesetInodeExtents)
    spans.push_back({part->Start + e.Address * bs, e.Length * bs});

  // Each run analyses with a fresh engine, as a new partition tab does; the
  // first run also pays for the memory the process gets from the kernel.
  const long rss_before = CurrentRssKiB();
  double first = 0, best = 1e9;
  long rss_with_map = 0;
  size_t nodes = 0;
  size_t page_blocks = 0;
  for (int r = 0; r < runs; ++r) {
    JfsEngine engine;
    engine.Volume.Device = &device;
    engine.Volume.Partition = part;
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
    e.Volume.Device = &device;
    e.Volume.Partition = part;
    e.Volume.Geometry = DecodeJfs2Geometry(*part);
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
              probe.Volume.FilesetInodeExtents.size(), page_blocks, bytes / 1048576.0);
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
