#pragma once
// Cold measurements: the page cache dropped before each run, and the block
// layer's own count of the read requests a run made to the disk that holds
// the image.
//
// On a virtual machine that hands free pages back to its host, refilling the
// cache costs a fault on the host for each page handed back, and how many
// were handed back depends on how long ago the cache was dropped: runs that
// read through the cache vary several-fold from one to the next (the
// kernel's own time, not the disk's, grows). Reads past the cache do not
// pay it; medians over interleaved rounds still compare like with like.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// Empties the page cache (root only); false when not permitted.
inline bool DropCaches() {
  ::sync();
  std::ofstream drop("/proc/sys/vm/drop_caches");
  return static_cast<bool>(drop << "3\n") && static_cast<bool>(drop.flush());
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The block device a file lives on (a partition's own, so that its counts
// leave out the rest of the disk), as its /sys/dev/block directory. Empty
// when not found.
inline std::string BlockDirOf(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  const dev_t dev = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
  std::string dir = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  if (::access((dir + "/stat").c_str(), R_OK) != 0) return {};
  return dir;
}

// Reads completed and sectors read on that device so far.
struct BlockReads {
  uint64_t requests = 0, sectors = 0;
};

inline BlockReads ReadBlockStat(const std::string& dir) {
  BlockReads r;
  std::ifstream in(dir + "/stat");
  uint64_t merges = 0;
  in >> r.requests >> merges >> r.sectors;
  return r;
}

// The largest request the device takes, in bytes (512 KiB when not known);
// a partition takes its disk's.
inline uint64_t MaxRequestBytes(const std::string& dir) {
  const bool partition = ::access((dir + "/partition").c_str(), R_OK) == 0;
  std::ifstream in(dir + (partition ? "/../queue/max_sectors_kb" : "/queue/max_sectors_kb"));
  uint64_t kib = 0;
  in >> kib;
  return (kib == 0 ? 512 : kib) * 1024;
}

}  // namespace bench
