#pragma once
// Reading one chunk ahead: while the caller decodes chunk i, a helper thread
// reads chunk i + 1, so that copying bytes off the device and working on
// them overlap. Chunks arrive in order. Only the helper reads while it
// runs, and what it logs is kept with its chunk for the caller to pass on,
// so lines still come in order from one thread.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/read_buffer.h"

namespace tamsor {

struct ReadChunk {
  size_t index = 0;
  ReadBuffer bytes;
  size_t start = 0;     // where the chunk begins in `bytes` (padding may align it for reads past the cache)
  uint32_t length = 0;  // bytes from `start` on that hold the chunk
  bool ok = false;
  CollectingLogSink log;  // lines the read wrote, for the caller to pass on
};

class ReadAhead {
 public:
  // read(chunk) fills the chunk whose index is set, on the helper thread.
  ReadAhead(size_t count, std::function<void(ReadChunk&)> read);
  ~ReadAhead();  // stops the helper (after the read it is doing) and waits for it
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next chunk, once read; null after the last. The chunk stays valid
  // until the next call.
  ReadChunk* Next();

 private:
  void Run();

  struct Slot {
    ReadChunk chunk;
    bool full = false;
  };
  size_t count_;
  std::function<void(ReadChunk&)> read_;
  Slot slots_[2];
  size_t consumed_ = 0;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread helper_;
};

}  // namespace tamsor
