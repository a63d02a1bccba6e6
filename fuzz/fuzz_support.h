#pragma once
// Shared by the fuzz targets: the input as a file that the engine opens by
// path like any image, and a log sink that formats every line and keeps none.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/byte_order.h"
#include "core/log.h"

namespace tamsor::fuzz {

class DroppingLogSink : public LogSink {
 public:
  void AddLine(const LogLineRecord& line) override { bytes += line.caption.size() + line.message.size(); }
  size_t bytes = 0;
};

// An in-memory file (memfd) reached through /proc/self/fd/N. Each Put
// replaces its contents; the engine opens, reads and closes it by path.
class InputFile {
 public:
  explicit InputFile(const char* name) {
    fd_ = ::memfd_create(name, MFD_CLOEXEC);
    if (fd_ < 0) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& Put(const uint8_t* data, size_t size) {
    if (::ftruncate(fd_, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    return path_;
  }
  const std::string& Put(Bytes bytes) { return Put(bytes.data(), bytes.size()); }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Takes fixed-size fields off the front of the input; what runs out reads as zero.
class Header {
 public:
  Header(const uint8_t* data, size_t size) : rest_(data, size) {}
  uint64_t Take(size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
      v = (v << 8) | (rest_.empty() ? 0 : rest_.front());
      if (!rest_.empty()) rest_ = rest_.subspan(1);
    }
    return v;
  }
  Bytes rest() const { return rest_; }

 private:
  Bytes rest_;
};

}  // namespace tamsor::fuzz
