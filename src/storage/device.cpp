#include "storage/device.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/uio.h>

#include <fmt/format.h>

#include "core/log.h"
#include "storage/readers.h"
#include "storage/vhd_reader.h"

namespace tamsor {

DeviceRecord* FindDeviceByDisplayName(DeviceList& devices, const std::string& display_name) {
  for (auto& d : devices)
    if (d.DisplayName == display_name) return &d;
  return nullptr;
}

DeviceRecord* FindDeviceByPath(DeviceList& devices, const std::string& path) {
  for (auto& d : devices)
    if (d.Path == path) return &d;
  return nullptr;
}

std::string ReadFailure::Describe() const {
  switch (kind) {
    case Kind::None:
      return "";
    case Kind::PastEnd:
      return fmt::format("past the end of the device at offset {}", at);
    case Kind::Failed:
      return osError != 0 ? fmt::format("failed at offset {}: {}", at, std::strerror(osError))
                          : fmt::format("failed at offset {}", at);
    case Kind::NotOpen:
      return fmt::format("nothing to read at offset {}: the device is not open", at);
  }
  return "";
}

void DeviceReader::WillNeed(uint64_t, uint64_t) const {}

uint32_t DeviceReader::ReadCached(uint8_t*, uint32_t, uint64_t) const { return 0; }

uint32_t DeviceReader::ReadPastCache(uint8_t*, uint32_t, uint64_t) const { return 0; }

uint64_t DeviceReader::ReadParts(const struct iovec* parts, int count, uint64_t offset) const {
  uint64_t done = 0;
  for (int i = 0; i < count; ++i) {
    const auto n = static_cast<uint32_t>(parts[i].iov_len);
    const uint32_t got = Read(static_cast<uint8_t*>(parts[i].iov_base), n, offset + done, nullptr, nullptr);
    done += got;
    if (got < n) break;
  }
  return done;
}

namespace {

void Fail(ReadFailure* failure, ReadFailure::Kind kind, uint64_t at, int os_error = 0) {
  if (failure != nullptr) *failure = {kind, at, os_error};
}

// A regular file or a block device, read with pread on one handle.
class PathReader final : public DeviceReader {
 public:
  explicit PathReader(OsHandle handle) : handle_(handle) {
    if (!QuerySize(handle_, size_)) size_ = 0;
  }
  ~PathReader() override {
    CloseHandle(handle_);
    CloseHandle(uncached_);
  }
  PathReader(const PathReader&) = delete;
  PathReader& operator=(const PathReader&) = delete;

  uint32_t Read(uint8_t* out, uint32_t length, uint64_t offset, LogSink*, ReadFailure* failure) const override {
    const int64_t n = PositionedRead(handle_, out, length, offset);
    if (n < 0) {
      Fail(failure, ReadFailure::Kind::Failed, offset, errno);
      return 0;
    }
    if (static_cast<uint64_t>(n) < length) Fail(failure, ReadFailure::Kind::PastEnd, offset + static_cast<uint64_t>(n));
    return static_cast<uint32_t>(n);
  }

  uint64_t ReadParts(const struct iovec* parts, int count, uint64_t offset) const override {
    const int64_t n = PositionedReadv(handle_, parts, std::min(count, IOV_MAX), offset);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
  }

  void WillNeed(uint64_t offset, uint64_t length) const override { AdviseWillNeed(handle_, offset, length); }
  uint32_t ReadCached(uint8_t* out, uint32_t length, uint64_t offset) const override {
    return static_cast<uint32_t>(PositionedReadIfCached(handle_, out, length, offset));
  }

  uint32_t ReadPastCache(uint8_t* out, uint32_t length, uint64_t offset) const override {
    const uint32_t whole = length - length % kUncachedAlignment;
    if (whole == 0 || reinterpret_cast<uintptr_t>(out) % kUncachedAlignment != 0 || offset % kUncachedAlignment != 0 ||
        RangeCached(handle_, offset, whole))
      return 0;
    std::call_once(uncached_once_, [this] { uncached_ = ReopenUncached(handle_); });
    if (uncached_ == kNoHandle) return 0;
    const int64_t n = PositionedRead(uncached_, out, whole, offset);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
  }

  uint64_t Size() const override { return size_; }

 private:
  OsHandle handle_;
  uint64_t size_ = 0;
  // Opened at the first read past the cache.
  mutable std::once_flag uncached_once_;
  mutable OsHandle uncached_ = kNoHandle;
};

// Pieces of devices joined end to end. Pieces of one device share one
// reader of it (an LV of thousands of pieces would otherwise run out of
// descriptors), and a read finds its piece by binary search over where each
// piece ends, so a volume of 100,000 pieces reads as fast as one of a single piece.
class LogicVolumeReader final : public DeviceReader {
 public:
  struct Piece {
    const DeviceReader* reader = nullptr;  // null: a piece that cannot be read through (another LV)
    uint64_t start = 0, size = 0;
    bool zeros = false;  // a stretch that no device holds any more: it reads as zeros
  };

  uint32_t Read(uint8_t* out, uint32_t length, uint64_t offset, LogSink* log, ReadFailure* failure) const override {
    const size_t first = PieceHolding(offset);
    uint64_t done = 0;
    for (size_t i = first; i < pieces_.size() && done < length; ++i) {
      const Piece& piece = pieces_[i];
      const uint64_t inside = i == first ? offset - PieceStart(i) : 0;
      const uint64_t want = std::min<uint64_t>(length - done, piece.size - inside);
      if (want == 0) continue;
      if (piece.zeros) {
        std::memset(out + done, 0, want);
        done += want;
        continue;
      }
      if (piece.reader == nullptr) {
        Fail(failure, ReadFailure::Kind::NotOpen, offset + done);
        return static_cast<uint32_t>(done);
      }
      ReadFailure inner;
      const uint32_t n = piece.reader->Read(out + done, static_cast<uint32_t>(want), piece.start + inside, log, &inner);
      // A piece that fails fails the whole request, as a disk fails a read
      // over a bad sector; a short one stops it at the bytes delivered so
      // far, so nothing after it lands at the wrong place. A piece whose
      // device ends before the piece does is damage inside the volume, not
      // the volume's end.
      if (n < want) {
        const auto kind = inner.kind == ReadFailure::Kind::NotOpen ? inner.kind : ReadFailure::Kind::Failed;
        Fail(failure, kind, offset + done + n, inner.osError);
        return n == 0 ? 0 : static_cast<uint32_t>(done + n);
      }
      done += n;
    }
    if (done < length) Fail(failure, ReadFailure::Kind::PastEnd, offset + done);
    return static_cast<uint32_t>(done);
  }

  void WillNeed(uint64_t offset, uint64_t length) const override {
    const size_t first = PieceHolding(offset);
    for (size_t i = first; i < pieces_.size() && length > 0; ++i) {
      const Piece& piece = pieces_[i];
      const uint64_t inside = i == first ? offset - PieceStart(i) : 0;
      const uint64_t n = std::min(length, piece.size - inside);
      if (piece.reader != nullptr) piece.reader->WillNeed(piece.start + inside, n);
      length -= n;
    }
  }

  uint32_t ReadCached(uint8_t* out, uint32_t length, uint64_t offset) const override {
    return InsideOnePiece(length, offset,
                          [&](const DeviceReader& r, uint64_t at) { return r.ReadCached(out, length, at); });
  }

  uint32_t ReadPastCache(uint8_t* out, uint32_t length, uint64_t offset) const override {
    return InsideOnePiece(length, offset,
                          [&](const DeviceReader& r, uint64_t at) { return r.ReadPastCache(out, length, at); });
  }

  uint64_t Size() const override { return ends_.empty() ? 0 : ends_.back(); }

  // Only a read inside one piece is tried, on that piece's reader; others are
  // read the usual way (0).
  template <typename Read>
  uint32_t InsideOnePiece(uint32_t length, uint64_t offset, Read read) const {
    const size_t i = PieceHolding(offset);
    if (i == pieces_.size() || pieces_[i].reader == nullptr) return 0;
    const uint64_t inside = offset - PieceStart(i);
    if (length > pieces_[i].size - inside) return 0;
    return read(*pieces_[i].reader, pieces_[i].start + inside);
  }

  // The first piece that ends after the offset holds it (pieces_.size() when none does).
  size_t PieceHolding(uint64_t offset) const {
    return static_cast<size_t>(std::upper_bound(ends_.begin(), ends_.end(), offset) - ends_.begin());
  }
  uint64_t PieceStart(size_t i) const { return ends_[i] - pieces_[i].size; }

  std::vector<Piece> pieces_;
  std::vector<uint64_t> ends_;
  std::vector<std::unique_ptr<DeviceReader>> readers_;
};

// Reads passed through to the reader within, their failures logged.
class FailureLoggingReader final : public DeviceReader {
 public:
  FailureLoggingReader(std::unique_ptr<DeviceReader> inner, std::string device, LogSink* log)
      : inner_(std::move(inner)), device_(std::move(device)), log_(log) {}

  uint32_t Read(uint8_t* out, uint32_t length, uint64_t offset, LogSink* log, ReadFailure* failure) const override {
    ReadFailure inner;
    const uint32_t n = inner_->Read(out, length, offset, log, &inner);
    // Discovery's probes read the first sectors several times: each place once.
    if (inner.kind == ReadFailure::Kind::Failed && last_failed_.exchange(inner.at) != inner.at)
      AddLogLineNumber(log_, "error", device_, LogKind::Error, static_cast<int64_t>(inner.at));
    if (failure != nullptr) *failure = inner;
    return n;
  }

  uint64_t Size() const override { return inner_->Size(); }

 private:
  std::unique_ptr<DeviceReader> inner_;
  std::string device_;
  LogSink* log_;
  mutable std::atomic<uint64_t> last_failed_{UINT64_MAX};
};

}  // namespace

std::unique_ptr<DeviceReader> LogFailedReads(std::unique_ptr<DeviceReader> reader, const std::string& device,
                                             LogSink* log) {
  if (reader == nullptr) return nullptr;
  return std::make_unique<FailureLoggingReader>(std::move(reader), device, log);
}

std::unique_ptr<DeviceReader> OpenPlainFileReader(const std::string& path, std::string* why, OpenPurpose purpose) {
  const OsHandle handle = OpenForReading(path, why, purpose);
  if (handle == kNoHandle) return nullptr;
  return std::make_unique<PathReader>(handle);
}

std::unique_ptr<DeviceReader> OpenPathReader(const std::string& path, std::string* why, OpenPurpose purpose,
                                             ContainerFacts* facts) {
  const OsHandle handle = OpenForReading(path, why, purpose);
  if (handle == kNoHandle) return nullptr;
  auto file = std::make_unique<PathReader>(handle);
  const ContainerKind kind = IdentifyContainer(path, *file);
  if (kind == ContainerKind::None) {
    if (facts != nullptr) facts->Format = "raw";
    return file;
  }
  std::unique_ptr<DeviceReader> file_reader = std::move(file);
  if (kind == ContainerKind::Vhd)
    if (auto vhd = OpenPlainVhd(file_reader, facts)) return vhd;
  return OpenContainerReader(kind, path, why, purpose, facts);
}

std::unique_ptr<DeviceReader> JoinReaders(std::vector<std::unique_ptr<DeviceReader>> parts) {
  auto reader = std::make_unique<LogicVolumeReader>();
  uint64_t end = 0;
  for (auto& part : parts) {
    const uint64_t size = part->Size();
    if (__builtin_add_overflow(end, size, &end)) end = UINT64_MAX;
    reader->ends_.push_back(end);
    reader->pieces_.push_back({part.get(), 0, size, false});
    reader->readers_.push_back(std::move(part));
  }
  return reader;
}

std::unique_ptr<DeviceReader> OpenLogicVolumeReader(const DeviceRecord& lv, std::string* why) {
  auto reader = std::make_unique<LogicVolumeReader>();
  std::map<const DeviceRecord*, const DeviceReader*> opened;
  uint64_t end = 0;
  for (const VolumePiece& piece : lv.Pieces) {
    if (__builtin_add_overflow(end, piece.PieceSize, &end)) end = UINT64_MAX;
    reader->ends_.push_back(end);
    LogicVolumeReader::Piece p{nullptr, piece.Start, piece.PieceSize, piece.Device == nullptr};
    // A logic volume is never read through another logic volume: a volume
    // naming itself would recurse without end.
    if (piece.Device != nullptr && piece.Device->Kind != DeviceKind::LogicVolume) {
      auto [it, first] = opened.emplace(piece.Device, nullptr);
      if (first) {
        auto inner = OpenDeviceReader(*piece.Device, why);
        if (inner == nullptr) return nullptr;
        it->second = inner.get();
        reader->readers_.push_back(std::move(inner));
      }
      p.reader = it->second;
    }
    reader->pieces_.push_back(p);
  }
  return reader;
}

std::unique_ptr<DeviceReader> OpenDeviceReader(const DeviceRecord& device, std::string* why, OpenPurpose purpose) {
  switch (device.Kind) {
    case DeviceKind::Disk:
    case DeviceKind::ImageFile:
      return OpenPathReader(device.Path, why, purpose);
    case DeviceKind::VirtualRaid:
      return OpenRaidReader(device, why);
    case DeviceKind::LogicVolume:
      return OpenLogicVolumeReader(device, why);
  }
  if (why != nullptr) *why = "not a kind of device that can be read";
  return nullptr;
}

bool OpenDevice(DeviceAccess& access, std::string* why, OpenPurpose purpose) {
  access.Reader.reset();
  if (access.Device == nullptr) return false;
  access.Reader = OpenDeviceReader(*access.Device, why, purpose);
  return access.Reader != nullptr;
}

bool CloseDevice(DeviceAccess& access) {
  if (access.Device == nullptr) return false;
  access.Reader.reset();
  return true;
}

uint32_t ReadDevice(const DeviceAccess& access, void* buffer, uint32_t length, uint64_t offset,
                    ReadFailure* failure) {
  if (access.Reader == nullptr || buffer == nullptr) {
    Fail(failure, ReadFailure::Kind::NotOpen, offset);
    return 0;
  }
  if (failure != nullptr) *failure = {};
  return access.Reader->Read(static_cast<uint8_t*>(buffer), length, offset, access.Log, failure);
}

void ResetDevice(DeviceRecord& device) {
  device.Partitions.clear();
  device.Rows.clear();
  device.CycleBytes = 0;
  device.RowBytes = 0;
  device.BlockSize = 0;
  device.DataStart = 0;
  device.Size = 0;
}

}  // namespace tamsor
