#include "jfs2/log_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

namespace tamsor {

namespace {

constexpr uint32_t kDataStart = kLogPage.DataStart, kDataEnd = kLogPage.DataEnd;
constexpr uint32_t kPageData = kDataEnd - kDataStart;

// A byte boundary in the log's record area: the offset lies in
// [kDataStart, kDataEnd] of the page.
struct Place {
  uint32_t page = 0, offset = 0;
};

uint32_t Sequence(const LogPage& page) { return std::min(page.Number, page.TrailerNumber); }

// Reads the log backwards over the record areas of its pages.
class BackReader {
 public:
  explicit BackReader(const LogImage& log) : log_(log) {}

  // Copies the n bytes that end at `at` into out and moves `at` to their
  // start. A page's record area used up, the reading goes on in the page
  // written before it, which must be of the same pass over the log (its
  // sequence number one less); false with `why` when it is not.
  bool Read(Place& at, uint32_t n, uint8_t* out, std::string& why) {
    while (n > 0) {
      if (at.offset <= kDataStart) {
        if (!StepBack(at, why)) return false;
        continue;
      }
      const uint32_t take = std::min(n, at.offset - kDataStart);
      at.offset -= take;
      n -= take;
      const Bytes page = log_.PageBytes(at.page);
      std::copy_n(page.data() + at.offset, take, out + n);
    }
    return true;
  }

  // The place that ends just before `at` as a record's address: a place at
  // the start of a page's record area is the end of the page before.
  bool Settle(Place& at, std::string& why) {
    if (at.offset > kDataStart) return true;
    return StepBack(at, why);
  }

 private:
  bool StepBack(Place& at, std::string& why) {
    const uint32_t before = log_.PageBefore(at.page);
    const uint32_t sequence = Sequence(log_.Page(at.page)), earlier = Sequence(log_.Page(before));
    if (earlier + 1 != sequence) {
      why = fmt::format("log page {} before page {} is of another pass over the log (sequence {}, not {})", before,
                        at.page, earlier, sequence - 1);
      return false;
    }
    at = {before, kDataEnd};
    return true;
  }

  const LogImage& log_;
};

bool IsKnownType(uint16_t type) {
  switch (type) {
    case kLogCommit:
    case kLogSyncPoint:
    case kLogMount:
    case kLogRedoPage:
    case kLogNoRedoPage:
    case kLogNoRedoInodeExtent:
    case kLogUpdateMap:
    case kLogNoRedoFile:
      return true;
    default:
      return false;
  }
}

LogRecord DecodeDescriptor(Bytes d, ByteOrder order) {
  const LogRecordLayout& l = kLogRecord;
  auto f = [&](FieldPlace p) { return static_cast<uint32_t>(ReadField(d, p, order)); };
  LogRecord r;
  r.Tid = f(l.Tid);
  r.Backchain = f(l.Backchain);
  r.Type = static_cast<uint16_t>(f(l.Type));
  r.Length = static_cast<uint16_t>(f(l.Length));
  r.Aggregate = f(l.Aggregate);
  switch (r.Type) {
    case kLogRedoPage:
    case kLogNoRedoPage:
    case kLogUpdateMap:
      r.Fileset = f(l.Fileset);
      r.Inode = f(l.Inode);
      r.DataType = static_cast<uint16_t>(f(l.DataType));
      r.LineSize = static_cast<uint16_t>(f(l.LineSize));
      r.Extent = ReadExtentDescriptor(d, l.Extent, order);
      break;
    case kLogNoRedoFile:
      r.Fileset = f(l.Fileset);
      r.Inode = f(l.Inode);
      break;
    case kLogNoRedoInodeExtent:
      r.Fileset = f(l.Fileset);
      r.AllocationPage = f(l.AllocationPage);
      r.ExtentIndex = f(l.ExtentIndex);
      r.Extent = ReadExtentDescriptor(d, l.InodeExtent, order);
      break;
    case kLogSyncPoint:
      r.Sync = f(l.Sync);
      break;
    default:
      break;
  }
  return r;
}

// Says once that a back-chain points at its own record or a newer one: a
// transaction's records lie one before the other, so such a chain loops.
void CheckBackchains(LogReading& reading) {
  std::unordered_map<uint32_t, size_t> index;
  for (size_t i = 0; i < reading.Records.size(); ++i) index.emplace(reading.Records[i].Address, i);
  size_t loops = 0;
  const LogRecord* first = nullptr;
  for (size_t i = 0; i < reading.Records.size(); ++i) {
    const LogRecord& r = reading.Records[i];
    if (r.Backchain == 0) continue;
    const auto it = index.find(r.Backchain);
    if (it == index.end() || it->second > i) continue;
    if (loops++ == 0) first = &r;
  }
  if (loops > 0)
    reading.Faults.push_back(
        fmt::format("the back-chain of the record at {:#x} points to {:#x}, itself or a newer "
                    "record: the chain loops ({} record{} like it); the records are read in log "
                    "order regardless",
                    first->Address, first->Backchain, loops, loops == 1 ? "" : "s"));
}

}  // namespace

LogReading ReadLogRecords(const LogImage& log, uint32_t end) {
  LogReading reading;
  if (!log.HasRecordPages()) {
    reading.Faults.push_back(fmt::format("the log holds {} pages: no record page", log.Pages));
    return reading;
  }
  Place at{end / kLogPageBytes, end % kLogPageBytes};
  if (at.page < kLogFirstRecordPage || at.page >= log.Pages || at.offset < kDataStart || at.offset > kDataEnd) {
    reading.Faults.push_back(
        fmt::format("the end {:#x} lies outside the log's record pages 2 to {}", end, log.Pages - 1));
    return reading;
  }
  BackReader reader(log);
  std::string why;
  if (!reader.Settle(at, why)) {
    reading.Faults.push_back(fmt::format("the end {:#x} begins a page: {}", end, why));
    return reading;
  }
  // Every record takes at least its descriptor, so no more records than
  // that fit in the record pages; the bytes walked say a log read all round.
  const uint64_t capacity = uint64_t{log.Pages - kLogFirstRecordPage} * kPageData;
  uint64_t walked = 0;
  uint8_t descriptor[kLogRecord.Bytes];
  while (true) {
    const uint32_t address = LogAddress(at.page, at.offset);
    const LogPage page = log.Page(at.page);
    if (at.offset > page.SafeEnd()) {
      // Past the last record end its page names: nothing of this pass
      // ends here. Only the newest record may not say so.
      if (reading.Records.empty())
        reading.Faults.push_back(fmt::format("the end {:#x} lies past the last record end of its page ({:#x})", address,
                                             LogAddress(at.page, page.SafeEnd())));
      break;
    }
    Place start = at;
    if (!reader.Read(start, kLogRecord.Bytes, descriptor, why)) {
      reading.Notes.push_back(
          fmt::format("the record ending at {:#x} was overwritten when the log wrapped: {}", address, why));
      break;
    }
    LogRecord r = DecodeDescriptor(Bytes(descriptor, sizeof descriptor), log.Order);
    r.Address = address;
    if (!IsKnownType(r.Type)) {
      reading.Faults.push_back(
          fmt::format("the descriptor ending at {:#x} is of no record type ({:#06x}): the older "
                      "records are not read",
                      address, r.Type));
      break;
    }
    if (r.Length > kLogMaxRecordData || r.Length % 4 != 0) {
      reading.Faults.push_back(
          fmt::format("the record at {:#x} claims {} bytes of data, more than a record holds or "
                      "not whole words: the older records are not read",
                      address, r.Length));
      break;
    }
    r.Data.resize(r.Length);
    if (!reader.Read(start, r.Length, r.Data.data(), why)) {
      reading.Notes.push_back(
          fmt::format("the {} bytes of data of the record at {:#x} were overwritten when the log wrapped: {}", r.Length,
                      address, why));
      break;
    }
    // The record before ends where this one's data begins; at a page's
    // start that is the end of the page before, whatever pass it is of.
    const uint32_t began = start.page;
    const bool page_start = start.offset <= kDataStart;
    if (page_start) start = {log.PageBefore(began), kDataEnd};
    r.Previous = LogAddress(start.page, start.offset);
    walked += kLogRecord.Bytes + r.Length;
    reading.Records.push_back(std::move(r));
    // Only a page of the same pass can hold the record before.
    if (page_start && Sequence(log.Page(start.page)) + 1 != Sequence(log.Page(began))) {
      reading.Notes.push_back(
          fmt::format("log page {} before the record at {:#x} is of another pass over the log: "
                      "the older records were overwritten when the log wrapped",
                      start.page, reading.Records.back().Address));
      break;
    }
    // Pages of one pass cannot lead round the ring back to the newest, so
    // this only bounds a log that defeats the checks above.
    if (walked >= capacity) {
      reading.Faults.push_back(
          fmt::format("the records run all the way round the log back to {:#x}: the log's "
                      "history before them is not its own, and is not read",
                      reading.Records.front().Address));
      break;
    }
    at = start;
  }
  CheckBackchains(reading);
  return reading;
}

std::vector<LogLines> SplitLogLines(const LogRecord& record, ByteOrder order, std::string& fault) {
  std::vector<LogLines> lines;
  if (record.LineSize > 12) {
    fault = fmt::format("lines of 2^{} bytes are larger than a page", record.LineSize);
    return {};
  }
  const Bytes data(record.Data);
  size_t end = data.size();
  while (end > 0) {
    if (end < kLogVector.Bytes) {
      fault = fmt::format("{} bytes are left before the first line vector", end);
      return {};
    }
    const Bytes vector = data.subspan(end - kLogVector.Bytes, kLogVector.Bytes);
    const uint32_t offset = static_cast<uint32_t>(ReadField(vector, kLogVector.Offset, order)) << record.LineSize;
    const size_t bytes = static_cast<size_t>(ReadField(vector, kLogVector.Lines, order)) << record.LineSize;
    end -= kLogVector.Bytes;
    if (bytes == 0 || bytes > end) {
      fault = fmt::format("a line vector names {} bytes where {} are left", bytes, end);
      return {};
    }
    lines.push_back({offset, data.subspan(end - bytes, bytes)});
    end -= bytes;
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}

std::string LogRecordTypeName(uint16_t type) {
  switch (type) {
    case kLogCommit:
      return "COMMIT";
    case kLogSyncPoint:
      return "SYNCPT";
    case kLogMount:
      return "MOUNT";
    case kLogRedoPage:
      return "REDOPAGE";
    case kLogNoRedoPage:
      return "NOREDOPAGE";
    case kLogNoRedoInodeExtent:
      return "NOREDOINOEXT";
    case kLogUpdateMap:
      return "UPDATEMAP";
    case kLogNoRedoFile:
      return "NOREDOFILE";
    default:
      return fmt::format("type {:#06x}", type);
  }
}

std::string LogDataTypeNames(uint16_t type) {
  static constexpr std::pair<uint16_t, const char*> kNames[] = {{kLogInode, "INODE"},
                                                                {kLogExtentTree, "XTREE"},
                                                                {kLogDirectoryTree, "DTREE"},
                                                                {kLogTreeRoot, "BTROOT"},
                                                                {kLogExtendedAttributes, "EA"},
                                                                {kLogAccessControl, "ACL"},
                                                                {kLogData, "DATA"},
                                                                {kLogNewPage, "NEW"},
                                                                {kLogExtend, "EXTEND"},
                                                                {kLogRelocate, "RELOCATE"},
                                                                {kLogDirectoryExtentTree, "DIR_XTREE"}};
  std::string names;
  uint16_t rest = type;
  for (const auto& [bit, name] : kNames)
    if (type & bit) {
      names += (names.empty() ? "" : "|") + std::string(name);
      rest &= static_cast<uint16_t>(~bit);
    }
  if (rest != 0) names += (names.empty() ? "" : "|") + fmt::format("{:#x}", rest);
  return names;
}

}  // namespace tamsor
