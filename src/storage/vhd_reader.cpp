#include "storage/vhd_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "storage/container_readers.h"

namespace tamsor {
namespace {

// The footer, in the last 512 bytes of every VHD (and, in a dynamic one, a
// copy at the start). Fields are big-endian.
struct VhdFooterLayout {
  size_t Cookie;         // "conectix"
  FieldPlace DataOffset;  // the dynamic header; all ones in a fixed image
  FieldPlace CurrentSize;
  FieldPlace DiskType;
  FieldPlace Checksum;   // one's complement of the sum of the other bytes
  size_t Bytes;
};
constexpr VhdFooterLayout kFooter{
    .Cookie = 0, .DataOffset = {16, 8}, .CurrentSize = {48, 8}, .DiskType = {60, 4}, .Checksum = {64, 4}, .Bytes = 512};

struct VhdDynamicHeaderLayout {
  size_t Cookie;  // "cxsparse"
  FieldPlace TableOffset;
  FieldPlace TableEntries;
  FieldPlace BlockSize;
  FieldPlace Checksum;
  size_t Bytes;
};
constexpr VhdDynamicHeaderLayout kDynamicHeader{.Cookie = 0,
                                                .TableOffset = {16, 8},
                                                .TableEntries = {28, 4},
                                                .BlockSize = {32, 4},
                                                .Checksum = {36, 4},
                                                .Bytes = 1024};

enum class VhdDiskType : uint32_t { Fixed = 2, Dynamic = 3 };
constexpr uint32_t kUnallocated = 0xFFFFFFFF;
// 2^24 entries cover the format's 2 TiB in blocks of 128 KiB (2 MiB is usual).
constexpr uint64_t kMaxTableEntries = uint64_t{1} << 24;
constexpr uint64_t kSector = 512;
constexpr ByteOrder kOrder = ByteOrder::Big;

bool ChecksumHolds(Bytes b, FieldPlace field) {
  uint32_t sum = 0;
  for (size_t i = 0; i < b.size(); ++i)
    if (i < field.Offset || i >= field.Offset + field.Width) sum += b[i];
  return static_cast<uint32_t>(ReadField(b, field, kOrder)) == ~sum;
}

bool ReadWhole(const DeviceReader& file, std::vector<uint8_t>& out, uint64_t at) {
  return file.Read(out.data(), static_cast<uint32_t>(out.size()), at, nullptr, nullptr) == out.size();
}

class VhdReader final : public DeviceReader {
 public:
  VhdReader(std::unique_ptr<DeviceReader> file, uint64_t size, uint32_t block, uint64_t bitmap,
            std::vector<uint32_t> table)
      : file_(std::move(file)), size_(size), block_(block), bitmap_(bitmap), table_(std::move(table)) {}

  uint32_t Read(uint8_t* out, uint32_t length, uint64_t offset, LogSink* log, ReadFailure* failure) const override {
    auto fail = [&](ReadFailure::Kind kind, uint64_t at, int os_error) {
      if (failure != nullptr) *failure = {kind, at, os_error, {}};
    };
    if (offset >= size_) {
      if (length > 0) fail(ReadFailure::Kind::PastEnd, size_, 0);
      return 0;
    }
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(length, size_ - offset));
    for (uint32_t done = 0; done < want;) {
      const uint64_t at = offset + done;
      // A fixed image is the disk itself: one stretch of the file.
      const uint64_t within = table_.empty() ? at : at % block_;
      const auto n = static_cast<uint32_t>(table_.empty() ? want - done : std::min<uint64_t>(block_ - within, want - done));
      const uint32_t entry = table_.empty() ? 0 : table_[at / block_];
      if (entry == kUnallocated) {
        std::memset(out + done, 0, n);
      } else {
        const uint64_t from = table_.empty() ? at : entry * kSector + bitmap_ + within;
        ReadFailure inner;
        const uint32_t got = file_->Read(out + done, n, from, log, &inner);
        if (got < n) {
          // The image ending early is damage to it, not the end of the disk.
          fail(ReadFailure::Kind::Failed, at + got, inner.osError);
          return done + got;
        }
      }
      done += n;
    }
    if (want < length) fail(ReadFailure::Kind::PastEnd, size_, 0);
    return want;
  }

  uint64_t Size() const override { return size_; }

 private:
  std::unique_ptr<DeviceReader> file_;
  uint64_t size_;
  uint32_t block_;
  uint64_t bitmap_;
  std::vector<uint32_t> table_;  // empty for a fixed image
};

}  // namespace

std::unique_ptr<DeviceReader> OpenPlainVhd(std::unique_ptr<DeviceReader>& file, ContainerFacts* facts) {
  const uint64_t file_size = file->Size();
  if (file_size < kFooter.Bytes) return nullptr;
  std::vector<uint8_t> footer(kFooter.Bytes);
  if (!ReadWhole(*file, footer, file_size - kFooter.Bytes) || !HasText(footer, kFooter.Cookie, "conectix") ||
      !ChecksumHolds(footer, kFooter.Checksum))
    return nullptr;
  const uint64_t size = ReadField(footer, kFooter.CurrentSize, kOrder);
  const auto type = static_cast<VhdDiskType>(ReadField(footer, kFooter.DiskType, kOrder));
  if (type == VhdDiskType::Fixed) {
    if (size > file_size - kFooter.Bytes) return nullptr;
    if (facts != nullptr) facts->Format = "VHD fixed";
    return std::make_unique<VhdReader>(std::move(file), size, 0, 0, std::vector<uint32_t>{});
  }
  if (type != VhdDiskType::Dynamic) return nullptr;

  const uint64_t header_at = ReadField(footer, kFooter.DataOffset, kOrder);
  std::vector<uint8_t> header(kDynamicHeader.Bytes);
  if (header_at > file_size || !ReadWhole(*file, header, header_at) || !HasText(header, kDynamicHeader.Cookie, "cxsparse") ||
      !ChecksumHolds(header, kDynamicHeader.Checksum))
    return nullptr;
  const uint64_t table_at = ReadField(header, kDynamicHeader.TableOffset, kOrder);
  const uint64_t entries = ReadField(header, kDynamicHeader.TableEntries, kOrder);
  const auto block = static_cast<uint32_t>(ReadField(header, kDynamicHeader.BlockSize, kOrder));
  // Blocks of whole sectors, a power of two; a table that the file holds and
  // that covers the whole disk. A table larger than any real image has is
  // left to the library rather than held in memory.
  uint64_t covered;
  if (block < kSector || (block & (block - 1)) != 0 || entries == 0 || entries > kMaxTableEntries ||
      entries > file_size / 4 || table_at > file_size - entries * 4 ||
      __builtin_mul_overflow(entries, uint64_t{block}, &covered) || size > covered)
    return nullptr;
  std::vector<uint8_t> raw(entries * 4);
  if (!ReadWhole(*file, raw, table_at)) return nullptr;
  std::vector<uint32_t> table(entries);
  for (size_t i = 0; i < entries; ++i) table[i] = static_cast<uint32_t>(ReadField(raw, {4 * i, 4}, kOrder));
  // One bit per sector of the block, in whole sectors.
  const uint64_t bitmap = (block / kSector / 8 + kSector - 1) / kSector * kSector;
  if (facts != nullptr) facts->Format = "VHD dynamic";
  return std::make_unique<VhdReader>(std::move(file), size, block, bitmap, std::move(table));
}

}  // namespace tamsor
