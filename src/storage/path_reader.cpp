// Regular files and block devices, read with positioned reads.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <sys/uio.h>

#include "storage/readers.h"

namespace tamsor {

namespace {

// A regular file or a block device, read with pread on one handle.
class PathReader final : public DeviceReader {
 public:
  explicit PathReader(OsHandle handle) : handle_(handle) {
    // A size that cannot be queried becomes 0, which Size reports as not known and NextDataRun
    // treats as no upper bound.
    if (!QuerySize(handle_, size_)) size_ = 0;
  }
  ~PathReader() override {
    CloseHandle(handle_);
    CloseHandle(uncached_);
  }
  // The reader owns its handles, and a copy would close them a second time.
  PathReader(const PathReader&) = delete;
  PathReader& operator=(const PathReader&) = delete;

  uint32_t Read(uint8_t* out, uint32_t length, uint64_t offset, LogSink*, ReadFailure* failure) const override {
    const int64_t n = PositionedRead(handle_, out, length, offset);
    if (n < 0) {
      // errno must be taken before another call can overwrite it.
      SetReadFailure(failure, ReadFailure::Kind::Failed, offset, errno);
      return 0;
    }
    // A short count is reported as the end of the device, at the first byte not delivered: 24
    // bytes from offset 1000 give 1024. A full read does not touch failure, so the caller should
    // pass a fresh one.
    if (static_cast<uint64_t>(n) < length) SetReadFailure(failure, ReadFailure::Kind::PastEnd, offset + static_cast<uint64_t>(n));
    return static_cast<uint32_t>(n);
  }

  uint64_t ReadParts(const struct iovec* parts, int count, uint64_t offset) const override {
    // The system refuses a vectored read of more than IOV_MAX parts, hence the cap.
    const int64_t n = PositionedReadv(handle_, parts, std::min(count, IOV_MAX), offset);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
  }

  void WillNeed(uint64_t offset, uint64_t length) const override { AdviseWillNeed(handle_, offset, length); }
  uint32_t ReadCached(uint8_t* out, uint32_t length, uint64_t offset) const override {
    return static_cast<uint32_t>(PositionedReadIfCached(handle_, out, length, offset));
  }

  uint32_t ReadPastCache(uint8_t* out, uint32_t length, uint64_t offset) const override {
    // The length is cut to whole alignment units; one shorter than a unit becomes 0 and is left to
    // the usual read.
    const uint32_t whole = length - length % kUncachedAlignment;
    if (whole == 0 || reinterpret_cast<uintptr_t>(out) % kUncachedAlignment != 0 || offset % kUncachedAlignment != 0 ||
        RangeCached(handle_, offset, whole))
      return 0;
    // Several threads may arrive here together, and call_once lets one of them open the handle
    // while the others wait. A failed reopen is remembered too: uncached_ stays kNoHandle and
    // later calls return 0.
    std::call_once(uncached_once_, [this] { uncached_ = ReopenUncached(handle_); });
    if (uncached_ == kNoHandle) return 0;
    const int64_t n = PositionedRead(uncached_, out, whole, offset);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
  }

  DataRun NextDataRun(uint64_t offset) const override {
    const uint64_t end = size_ == 0 ? UINT64_MAX : size_;
    const uint64_t data = NextDataOffset(handle_, offset, end);
    // With data from 4096 to 8192 between holes, offset 0 gives the run 4096 to 8192. When no data
    // is left before the end, the run holds no bytes.
    return {data, data >= end ? end : NextHoleOffset(handle_, data, end)};
  }
  uint64_t Size() const override { return size_; }

 private:
  OsHandle handle_;
  uint64_t size_ = 0;
  // Opened at the first read past the cache.
  mutable std::once_flag uncached_once_;
  // Separate from handle_, so the usual reads go on through the cache.
  mutable OsHandle uncached_ = kNoHandle;
};

}  // namespace

std::unique_ptr<DeviceReader> OpenPlainFileReader(const std::string& path, std::string* why, OpenPurpose purpose) {
  const OsHandle handle = OpenForReading(path, why, purpose);
  if (handle == kNoHandle) return nullptr;
  // The new reader takes over the handle and closes it when destroyed.
  return std::make_unique<PathReader>(handle);
}

}  // namespace tamsor
