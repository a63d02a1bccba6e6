/*
 * Draws one line on stderr and rewrites it in place as the position advances, at most about five
 * times a second.
 */
#include "cli/progress_bar.h"

#include <fmt/format.h>

#include <cstdio>

namespace tamsor::cli {

ProgressBar::ProgressBar(std::string unit, bool enabled)
    : unit_(std::move(unit)), enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

// The last position may have been held back by the time limit, so it is drawn by force before the
// line is ended. A bar that never drew leaves no empty line.
ProgressBar::~ProgressBar() {
  if (drawn_) {
    Draw(true);
    std::fputc('\n', stderr);
  }
}

// Restarts the clock too, so rate and time left cover this range only.
void ProgressBar::SetRange(uint32_t range) {
  range_ = range;
  position_ = 0;
  start_ = std::chrono::steady_clock::now();
}

void ProgressBar::SetPosition(uint32_t position) {
  position_ = position;
  Draw(false);
}

void ProgressBar::Draw(bool force) {
  // A zero range also stops here, before the division by it.
  if (!enabled_ || range_ == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn_ && now - last_draw_ < std::chrono::milliseconds(200)) return;
  last_draw_ = now;
  drawn_ = true;
  // At 50 of 200 after 10 seconds: a quarter done, 7 of 30 marks, 5 per second, 30 seconds left.
  const double done = static_cast<double>(position_) / range_;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? position_ / seconds : 0;
  const double left = rate > 0 ? (range_ - position_) / rate : 0;
  constexpr int kWidth = 30;
  const int filled = static_cast<int>(done * kWidth);
  fmt::print(stderr, "\r[{}{}] {:5.1f}%  {}/{} {}  {:.1f} {}/s  {:.0f} s left ", std::string(filled, '#'),
             std::string(kWidth - filled, ' '), done * 100, position_, range_, unit_, rate, unit_, left);
  std::fflush(stderr);
}

}  // namespace tamsor::cli
