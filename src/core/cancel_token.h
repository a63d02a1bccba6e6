#pragma once
// Where a long operation learns that it is to stop: a flag its runner owns
// and sets (the job table points it at the job's Cancel flag). An operation
// with no flag is never cancelled, so two can run side by side, each
// stopped on its own.
#include <atomic>

namespace tamsor {

struct CancelToken {
  const std::atomic<int>* flag = nullptr;

  bool Cancelled() const { return flag != nullptr && flag->load(std::memory_order_relaxed) != 0; }
};

}  // namespace tamsor
