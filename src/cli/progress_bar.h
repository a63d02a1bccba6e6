#pragma once
// A progress bar on stderr for long work: percentage, rate and time left.
#include <chrono>
#include <cstdint>
#include <string>

#include "core/progress.h"

namespace tamsor::cli {

class ProgressBar : public ProgressSink {
 public:
  // unit names what the positions count ("extents", "MiB"); a disabled bar prints nothing.
  ProgressBar(std::string unit, bool enabled);
  ~ProgressBar() override;
  void SetRange(uint32_t range) override;
  void SetPosition(uint32_t position) override;

 private:
  void Draw(bool force);
  std::string unit_;
  bool enabled_;
  uint32_t range_ = 0;
  uint32_t position_ = 0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, last_draw_;
};

}  // namespace tamsor::cli
