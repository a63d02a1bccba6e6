/*
 * Passes chunks in order from a helper thread to the caller through two slots used in turn, chunk
 * i in slot i % 2. A slot's full flag, changed under the mutex, says whose it is, so the read
 * itself runs unlocked.
 */
#include "storage/read_ahead.h"

namespace tamsor {

ReadAhead::ReadAhead(size_t count, std::function<void(ReadChunk&)> read) : count_(count), read_(std::move(read)) {
  if (count_ > 0) helper_ = std::thread([this] { Run(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so the helper cannot miss it between testing its condition and going to
    // sleep.
    stop_ = true;
  }
  changed_.notify_all();
  if (helper_.joinable()) helper_.join();
}

void ReadAhead::Run() {
  for (size_t i = 0; i < count_; ++i) {
    Slot& slot = slots_[i % 2];
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || !slot.full; });
      if (stop_) return;
    }
    slot.chunk.index = i;
    slot.chunk.length = 0;
    slot.chunk.ok = false;
    slot.chunk.log.lines.clear();
    read_(slot.chunk);
    {
      std::lock_guard lock(mutex_);
      slot.full = true;
    }
    changed_.notify_all();
  }
}

ReadChunk* ReadAhead::Next() {
  std::unique_lock lock(mutex_);
  if (consumed_ > 0) {
    slots_[(consumed_ - 1) % 2].full = false;  // the caller is done with the previous chunk
    changed_.notify_all();
  }
  if (consumed_ == count_) return nullptr;
  Slot& slot = slots_[consumed_ % 2];
  changed_.wait(lock, [&] { return slot.full; });
  ++consumed_;
  return &slot.chunk;
}

}  // namespace tamsor
