#pragma once
#include <cstdint>

namespace tamsor {

// Receives a job's progress synchronously: a range, then positions in it.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void SetRange(uint32_t range) = 0;
  virtual void SetPosition(uint32_t position) = 0;
};

}  // namespace tamsor

namespace tamsor {

// What a scan's map covers: `cells` cells of `cellBytes` device bytes each
// from `firstByte`, the last one possibly shorter; `volumes`: the scan finds
// volumes (the quick scan) rather than inode-like sectors (the deep scan).
struct ScanMapRange {
  uint32_t cells = 0;
  uint64_t firstByte = 0;
  uint64_t cellBytes = 0;
  uint64_t lastByte = 0;  // one past the range
  bool volumes = false;
};

// A scan's map: one cell per 100 MiB of the range.
class ScanMapSink {
 public:
  virtual ~ScanMapSink() = default;
  // The map is reset and sized.
  virtual void Start(const ScanMapRange& range) = 0;
  // One more cell read; marked when something was found in it (sectors
  // written to the sector file, or volumes).
  virtual void Step(uint64_t found) = 0;
  // The scan has ended, done or cancelled: no cell is being read any more.
  virtual void End() {}
};

}  // namespace tamsor
