// ScanChunk over a fuzzed buffer, with and without a sector file, at a
// fuzzed device position and sector size. A second pass over the same
// buffer must find nothing new: every volume is already there.
//
// Input: 2 bytes sector size, 1 byte options, 4 bytes position (in sectors),
// then the chunk. The buffer is the chunk followed by 36 KiB of zeros, as a
// read at the end of a device leaves it.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "scan/deep_scan.h"

using namespace tamsor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::DroppingLogSink log;
  static std::FILE* sink = std::fopen("/dev/null", "wb");
  if (sink == nullptr) std::abort();
  fuzz::Header h(data, size);
  uint32_t sector = static_cast<uint32_t>(h.Take(2));
  if (sector == 0) sector = 512;  // no device has sectors of no bytes
  const bool with_file = h.Take(1) & 1;
  const uint64_t position = h.Take(4) * 512;
  const Bytes chunk = h.rest();

  std::vector<uint8_t> buffer(chunk.begin(), chunk.end());
  buffer.resize(chunk.size() + (kScanRead - kScanChunk), 0);
  DeviceRecord device;
  device.Path = device.DisplayName = "fuzz";
  device.SectorSize = static_cast<int32_t>(sector);
  JfsEngine engine;
  engine.Run.Output = &log;
  engine.Volume.Device = &device;
  ScanCounters counters;
  const auto count = static_cast<uint32_t>(chunk.size());
  ScanChunk(engine, with_file ? sink : nullptr, buffer, count, position, counters);
  const size_t found = device.Partitions.size();
  if (counters.partitions != found) std::abort();
  for (const PartitionRecord& p : device.Partitions)
    if (p.State != 8 || p.FsType != "JFS" || p.Start < position || (p.Start - position) % sector != 0 ||
        p.Start - position >= count)
      std::abort();
  ScanChunk(engine, with_file ? sink : nullptr, buffer, count, position, counters);
  if (device.Partitions.size() != found) std::abort();
  return 0;
}
