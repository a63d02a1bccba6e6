#pragma once
// Reading many scattered ranges of a device the way storage likes them:
// sorted by offset, near ones merged into one request, the OS told of every
// request before the first is made (so that it keeps many in flight), and
// read by a few threads at once for readers the OS cannot read ahead for.
// A cold disk answers many requests in flight, in device order, far sooner
// than one at a time in the order a reader happens to meet them. What the
// OS's cache holds already is taken at once, without any of that.
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "storage/device.h"

namespace tamsor {

struct PlannedRead {
  uint64_t offset = 0;  // device byte offset
  uint32_t length = 0;
  uint8_t* destination = nullptr;  // length bytes
  bool ok = false;                 // set by ReadPlanned: every byte came
};

struct ReadPlanSettings {
  // Ranges less than this far apart are read as one request; the bytes
  // between them are read and dropped.
  uint64_t mergeGap = 64 << 10;
  // A merged request grows no longer than this (a longer range is one request).
  uint64_t maxRequest = 8 << 20;
  // Requests start at a multiple of this and end at one (or at a range's end).
  uint32_t align = 512;
  // Requests read at once.
  unsigned inFlight = 4;
};

// The requests a reader made, in the order it made them: how many, how many
// bytes, and how often and how far a request went back from the end of the
// one before (a seek a spinning disk pays for). Shared by threads.
struct ReadCounts {
  uint64_t requests = 0, bytes = 0, backwardSeeks = 0, backwardBytes = 0;
};

class ReadTally {
 public:
  void Count(uint64_t offset, uint64_t length);
  ReadCounts Counts() const;

 private:
  mutable std::mutex mutex_;
  ReadCounts counts_;
  uint64_t end_ = 0;  // where the last request ended
};

// One request of a plan: a device range and the reads it serves, which are
// order[first] .. order[last - 1] of the reads sorted by offset.
struct ReadRun {
  uint64_t offset = 0;
  uint64_t length = 0;
  size_t first = 0, last = 0;
};

// The requests that serve the reads, in device order; `order` receives the
// reads' indices sorted by offset. Empty reads are left out.
std::vector<ReadRun> PlanRuns(std::span<const PlannedRead> reads, const ReadPlanSettings& settings,
                              std::vector<size_t>& order);

// Tells the device that the reads' requests will be made soon.
void AdviseReads(const DeviceAccess& access, std::span<const PlannedRead> reads, const ReadPlanSettings& settings);

// Reads every read's bytes into its destination and sets its ok. A read
// whose request failed or ended early is left to the caller (its
// destination may hold part of its bytes): it reads those again on its own,
// so that the failure is reported where and as a single read reports it.
// Lines the device writes (blocks a RAID rebuilt) go to `log`, from the
// calling thread, in device order. True when some request had to wait for
// the device (the OS's cache did not hold it).
bool ReadPlanned(const DeviceAccess& access, std::span<PlannedRead> reads, const ReadPlanSettings& settings,
                 ReadTally* tally = nullptr, LogSink* log = nullptr);

}  // namespace tamsor
