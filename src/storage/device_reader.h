#pragma once
// The reader interface every kind of device is read through, and why a read
// came short.
#include <cstdint>
#include <memory>
#include <string>

struct iovec;

namespace tamsor {

class LogSink;

// Why a read delivered fewer bytes than it was asked for.
struct ReadFailure {
  enum class Kind : uint8_t {
    None,     // every byte came
    PastEnd,  // the device ends at `at`
    Failed,   // the device failed the read of the byte at `at`
    NotOpen,  // no open access, or nothing there to read through
  };
  Kind kind = Kind::None;
  uint64_t at = 0;  // device offset of the first byte not delivered
  int osError = 0;  // the OS's error number for a failed read, when it gave one
  // A container library's own account of a failed read, when it gave one.
  std::string reason;

  // "failed at offset X: <the OS error or the library's reason>", "past the
  // end of the device at offset X" …
  std::string Describe() const;
};

// Bytes [start, end) of a device.
struct DataRun {
  uint64_t start = 0, end = 0;
};

// One open access to a device. It owns every handle it reads through (a
// RAID's members, a logic volume's pieces) and closes them when it goes, so
// accesses never disturb each other. Reads are positioned and may come from
// several threads at once.
class DeviceReader {
 public:
  virtual ~DeviceReader() = default;
  // Reads up to length bytes at the byte offset; returns the count
  // delivered, short where the device ends or a read failed, and says which
  // in `failure` when given. Lines about member blocks a RAID rebuilt go to `log`.
  virtual uint32_t Read(uint8_t* out, uint32_t length, uint64_t offset, LogSink* log,
                        ReadFailure* failure) const = 0;
  // Reads the parts one after another from the offset, in one request where
  // the reader allows; the count delivered, short at the end or a failure.
  virtual uint64_t ReadParts(const struct iovec* parts, int count, uint64_t offset) const;
  // Says that the range will be read soon: a reader over files or devices
  // has the OS read it in meanwhile; others ignore it.
  virtual void WillNeed(uint64_t offset, uint64_t length) const;
  // Reads what is at hand at once (in the OS's cache) from the offset on,
  // without waiting for the device: the count delivered, 0 when nothing is
  // or the reader cannot tell.
  virtual uint32_t ReadCached(uint8_t* out, uint32_t length, uint64_t offset) const;
  // Reads bytes that are read once (a scan) straight from the device, past
  // the OS's cache: a disk larger than memory gains nothing from the cache,
  // and filling it costs time and evicts everything else. The buffer and
  // offset must be multiples of kUncachedAlignment; the length is cut down to
  // one. The count delivered, short at a failure or the end; 0 when the
  // reader cannot, or when the cache holds the whole range already (the
  // usual read is then the fast one).
  virtual uint32_t ReadPastCache(uint8_t* out, uint32_t length, uint64_t offset) const;
  // The next run of bytes at or after `offset` that may hold anything but
  // zeros: a sparse image's data between its holes. From `offset` on without
  // end when the reader cannot tell, as most cannot.
  virtual DataRun NextDataRun(uint64_t offset) const;
  // The size the open access sees: a file's or block device's current size;
  // 0 when not known.
  virtual uint64_t Size() const = 0;
};

// Fills `failure`, when given.
inline void SetReadFailure(ReadFailure* failure, ReadFailure::Kind kind, uint64_t at, int os_error = 0) {
  if (failure != nullptr) *failure = {kind, at, os_error, {}};
}

// `reader`, with every read that fails (not one that meets the end) told to
// `log` as the read-failure line of `device` at the offset where it failed.
// Discovery reads without asking why a read came short: through this, a
// device it could not read is never listed as one that holds no volumes.
std::unique_ptr<DeviceReader> LogFailedReads(std::unique_ptr<DeviceReader> reader, const std::string& device,
                                             LogSink* log);

}  // namespace tamsor
