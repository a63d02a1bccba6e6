/*
 * Gives device readers their shared base behaviour and wraps a reader so that its failed reads
 * reach the log. The base versions of the optional calls give the answer of a reader that cannot
 * tell or cannot help, so a concrete reader must supply just Read and Size. LogFailedReads puts a
 * FailureLoggingReader in front of another reader; a read passes to the inner one, and the failure
 * it reports is logged and then handed back to the caller.
 */
#include "storage/device_reader.h"

#include <atomic>
#include <cstring>
#include <sys/uio.h>

#include <fmt/format.h>

#include "core/log.h"

namespace tamsor {

std::string ReadFailure::Describe() const {
  switch (kind) {
    case Kind::None:
      return "";
    case Kind::PastEnd:
      return fmt::format("past the end of the device at offset {}", at);
    case Kind::Failed:
      // The system's error number wins over the library's reason when both are set.
      if (osError != 0) return fmt::format("failed at offset {}: {}", at, std::strerror(osError));
      return reason.empty() ? fmt::format("failed at offset {}", at) : fmt::format("failed at offset {}: {}", at, reason);
    case Kind::NotOpen:
      return fmt::format("nothing to read at offset {}: the device is not open", at);
  }
  return "";
}

void DeviceReader::WillNeed(uint64_t, uint64_t) const {}

uint32_t DeviceReader::ReadCached(uint8_t*, uint32_t, uint64_t) const { return 0; }

uint32_t DeviceReader::ReadPastCache(uint8_t*, uint32_t, uint64_t) const { return 0; }

DataRun DeviceReader::NextDataRun(uint64_t offset) const { return {offset, UINT64_MAX}; }

uint64_t DeviceReader::ReadParts(const struct iovec* parts, int count, uint64_t offset) const {
  uint64_t done = 0;
  for (int i = 0; i < count; ++i) {
    const auto n = static_cast<uint32_t>(parts[i].iov_len);
    const uint32_t got = Read(static_cast<uint8_t*>(parts[i].iov_base), n, offset + done, nullptr, nullptr);
    done += got;
    // A short part ends the loop, since going on would leave a gap in the bytes counted. Parts of
    // 512 and 512 that deliver 512 and 100 give 612.
    if (got < n) break;
  }
  return done;
}

namespace {

// Reads passed through to the reader within, their failures logged.
class FailureLoggingReader final : public DeviceReader {
 public:
  FailureLoggingReader(std::unique_ptr<DeviceReader> inner, std::string device, LogSink* log)
      : inner_(std::move(inner)), device_(std::move(device)), log_(log) {}

  uint32_t Read(uint8_t* out, uint32_t length, uint64_t offset, LogSink* log, ReadFailure* failure) const override {
    // A local record lets the failure be seen and logged even when the caller passed null.
    ReadFailure inner;
    const uint32_t n = inner_->Read(out, length, offset, log, &inner);
    // Discovery's probes read the first sectors several times: each place once.
    if (inner.kind == ReadFailure::Kind::Failed && last_failed_.exchange(inner.at) != inner.at)
      AddLogLineNumber(log_, "error", device_, LogKind::Error, static_cast<int64_t>(inner.at));
    if (failure != nullptr) *failure = inner;
    return n;
  }

  DataRun NextDataRun(uint64_t offset) const override { return inner_->NextDataRun(offset); }
  uint64_t Size() const override { return inner_->Size(); }

 private:
  std::unique_ptr<DeviceReader> inner_;
  std::string device_;
  LogSink* log_;
  // Holds the offset of the latest logged failure, so failures at 0, 0 and 512 give two lines. It
  // starts at UINT64_MAX so that a first failure at offset 0 is still logged, and is atomic
  // because reads may come from several threads.
  mutable std::atomic<uint64_t> last_failed_{UINT64_MAX};
};

}  // namespace

std::unique_ptr<DeviceReader> LogFailedReads(std::unique_ptr<DeviceReader> reader, const std::string& device,
                                             LogSink* log) {
  // Null stays null, so a caller can wrap the result of an open directly and test for failure
  // once, as OpenDiskPath does.
  if (reader == nullptr) return nullptr;
  return std::make_unique<FailureLoggingReader>(std::move(reader), device, log);
}

}  // namespace tamsor
