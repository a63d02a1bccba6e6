#pragma once
// SHA-256 of a large file computed on a thread of its own while the caller
// goes on reading the next piece and writing this one: hashing then costs
// an export no time of its own on a machine with a second core.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "recover/sha256.h"

namespace tamsor {

class BackgroundSha256 {
 public:
  BackgroundSha256();
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  // Queues `length` bytes (null: that many zeros) to be hashed after those
  // queued before. The bytes must stay as they are until Wait(ticket)
  // returns for the ticket given back.
  uint64_t Add(const uint8_t* bytes, uint64_t length);
  // Returns once everything up to the ticket has been hashed.
  void Wait(uint64_t ticket);
  // Everything queued is hashed: HexDigest would not wait.
  bool Idle();
  // The digest of everything queued since the last digest; the next bytes
  // start a new hash.
  std::string HexDigest();

 private:
  struct Job {
    const uint8_t* bytes;
    uint64_t length;
  };
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  uint64_t queued_ = 0, hashed_ = 0;
  bool stop_ = false;
  std::unique_ptr<Sha256> hash_ = std::make_unique<Sha256>();
  std::thread worker_;
};

}  // namespace tamsor
