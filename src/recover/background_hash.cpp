#include "recover/background_hash.h"

namespace tamsor {

BackgroundSha256::BackgroundSha256() : worker_([this] { Run(); }) {}

BackgroundSha256::~BackgroundSha256() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

uint64_t BackgroundSha256::Add(const uint8_t* bytes, uint64_t length) {
  std::lock_guard lock(mutex_);
  jobs_.push_back({bytes, length});
  const uint64_t ticket = ++queued_;
  changed_.notify_all();
  return ticket;
}

void BackgroundSha256::Wait(uint64_t ticket) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return hashed_ >= ticket; });
}

bool BackgroundSha256::Idle() {
  std::lock_guard lock(mutex_);
  return hashed_ == queued_;
}

std::string BackgroundSha256::HexDigest() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return hashed_ == queued_; });
  std::string digest = hash_->HexDigest();
  hash_ = std::make_unique<Sha256>();
  return digest;
}

void BackgroundSha256::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopped with nothing left to hash
    const Job job = jobs_.front();
    jobs_.pop_front();
    // The hash object is touched only here and, once the queue is empty,
    // by HexDigest: hashing can run without the lock.
    lock.unlock();
    if (job.bytes != nullptr) hash_->Update(job.bytes, job.length);
    else hash_->UpdateZeros(job.length);
    lock.lock();
    ++hashed_;
    changed_.notify_all();
  }
}

}  // namespace tamsor
