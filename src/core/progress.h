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

// The deep scan's map: one cell per 100 MiB of the range.
class ScanMapSink {
 public:
  virtual ~ScanMapSink() = default;
  // The map is reset and sized: the range's full 1 MiB chunks / 100.
  virtual void Start(uint32_t cells) = 0;
  // One more cell; marked when sectors were written to the sector file for it.
  virtual void Step(uint64_t sectors_written) = 0;
};

}  // namespace tamsor
