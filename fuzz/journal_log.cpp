// The journal's page, record and event readers over a log image. The first
// byte picks the byte order (bit 0) and the end the records are read from
// (bits 1-2: the superblock's, the pages', or the 4 bytes that follow, big-endian);
// the rest is the log from its page 0, at most 64 pages.
#include <algorithm>
#include <cstdlib>

#include "fuzz_support.h"
#include "jfs2/journal_events.h"
#include "jfs2/log_pages.h"
#include "jfs2/log_records.h"
#include "jfs2/log_superblock.h"

using namespace tamsor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Header header(data, size);
  const auto flags = static_cast<uint8_t>(header.Take(1));
  const auto given = static_cast<uint32_t>(header.Take(4));
  const Bytes rest = header.rest();

  LogImage log;
  log.Order = (flags & 1) ? ByteOrder::Big : ByteOrder::Little;
  log.Pages = static_cast<uint32_t>(std::min<size_t>(rest.size() / kLogPageBytes, 64));
  log.Bytes.assign(rest.begin(), rest.begin() + size_t{log.Pages} * kLogPageBytes);
  const LogSuperblock sb = ReadLogSuperblock(log.PageBytes(kLogSuperblockPage), log.Order);
  const PagesEnd pages = FindEndFromPages(log);
  if (pages.Address && (*pages.Address / kLogPageBytes >= log.Pages || *pages.Address / kLogPageBytes < 2))
    std::abort();
  const std::vector<std::string> torn = DescribeTornPages(log);
  if (torn.size() > log.Pages) std::abort();

  const int choice = (flags >> 1) % 3;
  const uint32_t end = choice == 0 ? sb.End : choice == 1 ? pages.Address.value_or(0) : given;
  const LogReading reading = ReadLogRecords(log, end);
  // Every record holds what its descriptor claims, and together they never
  // take more than one round of the record pages and one record more.
  const uint64_t capacity = log.Pages > 2 ? uint64_t{log.Pages - 2} * (kLogPage.DataEnd - kLogPage.DataStart) : 0;
  uint64_t taken = 0;
  for (const LogRecord& r : reading.Records) {
    if (r.Data.size() != r.Length || r.Length > kLogMaxRecordData) std::abort();
    taken += kLogRecord.Bytes + r.Length;
    std::string fault;
    const std::vector<LogLines> lines = SplitLogLines(r, log.Order, fault);
    size_t bytes = 0;
    for (const LogLines& l : lines) bytes += l.Data.size() + kLogVector.Bytes;
    if (fault.empty() && bytes != r.Length) std::abort();
    if (!fault.empty() && !lines.empty()) std::abort();
  }
  if (taken > capacity + kLogRecord.Bytes + kLogMaxRecordData) std::abort();

  const JournalEvents events = ReconstructJournalEvents(reading.Records, log.Order);
  if (events.Transactions > reading.Records.size()) std::abort();
  for (const JournalEvent& e : events.Events)
    if (e.Name.empty() || (e.Kind == JournalEventKind::Renamed && e.OldName.empty())) std::abort();
  return 0;
}
