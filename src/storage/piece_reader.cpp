// Pieces of other readers joined end to end: a logic volume, or the
// segments of a split image.
#include <algorithm>
#include <cstring>
#include <map>

#include "storage/readers.h"

namespace tamsor {

namespace {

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
        SetReadFailure(failure, ReadFailure::Kind::NotOpen, offset + done);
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
        SetReadFailure(failure, kind, offset + done + n, inner.osError);
        if (failure != nullptr) failure->reason = inner.reason;
        return n == 0 ? 0 : static_cast<uint32_t>(done + n);
      }
      done += n;
    }
    if (done < length) SetReadFailure(failure, ReadFailure::Kind::PastEnd, offset + done);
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

}  // namespace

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

std::unique_ptr<DeviceReader> OpenLogicVolumeReader(const DeviceRecord& lv, const InnerReaderOpener& open,
                                                    std::string* why) {
  auto reader = std::make_unique<LogicVolumeReader>();
  std::map<const DeviceRecord*, const DeviceReader*> opened;
  uint64_t end = 0;
  for (const VolumePiece& piece : lv.Volume.Pieces) {
    if (__builtin_add_overflow(end, piece.PieceSize, &end)) end = UINT64_MAX;
    reader->ends_.push_back(end);
    LogicVolumeReader::Piece p{nullptr, piece.Start, piece.PieceSize, piece.Device == nullptr};
    // A logic volume is never read through another logic volume: a volume
    // naming itself would recurse without end.
    if (piece.Device != nullptr && piece.Device->Kind != DeviceKind::LogicVolume) {
      auto [it, first] = opened.emplace(piece.Device, nullptr);
      if (first) {
        auto inner = open(*piece.Device, why);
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

}  // namespace tamsor
