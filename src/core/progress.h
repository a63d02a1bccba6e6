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
