#pragma once
// The journal's pages: 4 KiB each, a header and a trailer that both give the
// page's sequence number and the end of the last record that ends in it,
// records packed between them. Pages 2 to size-1 are used in turn, then
// page 2 again; the sequence number only grows, so it tells one pass over
// the log from the one before.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "jfs2/log_superblock.h"

namespace tamsor {

struct LogPageLayout {
  FieldPlace HeaderNumber;
  FieldPlace HeaderEnd;
  FieldPlace TrailerNumber;
  FieldPlace TrailerEnd;
  uint32_t DataStart;  // the first byte a record may use
  uint32_t DataEnd;    // one past the last
};
constexpr LogPageLayout kLogPage{.HeaderNumber = {0, 4},
                                 .HeaderEnd = {6, 2},
                                 .TrailerNumber = {4088, 4},
                                 .TrailerEnd = {4094, 2},
                                 .DataStart = 8,
                                 .DataEnd = 4088};

struct LogPage {
  uint32_t Number = 0, End = 0;                // header
  uint32_t TrailerNumber = 0, TrailerEnd = 0;  // trailer
  // A write cut short by power loss leaves the two apart.
  bool Torn() const { return Number != TrailerNumber || End != TrailerEnd; }
  // The end a reader may trust: the smaller of the two, never outside the record area.
  uint32_t SafeEnd() const;
};
LogPage ReadLogPage(Bytes page, ByteOrder order);

// A whole log read into memory: the pages from page 0 on, as many as the
// superblock's size names and the device holds.
struct LogImage {
  std::vector<uint8_t> Bytes;
  ByteOrder Order = ByteOrder::Little;
  uint32_t Pages = 0;  // whole pages held, at most the superblock's size
  tamsor::Bytes PageBytes(uint32_t page) const;
  LogPage Page(uint32_t page) const { return ReadLogPage(PageBytes(page), Order); }
  // The record pages run from 2 to Pages-1.
  bool HasRecordPages() const { return Pages > kLogFirstRecordPage; }
  // The page written before `page`: page 2 follows the last.
  uint32_t PageBefore(uint32_t page) const { return page <= kLogFirstRecordPage ? Pages - 1 : page - 1; }
};

// The log address of a byte: page × 4096 + offset in the page.
inline uint32_t LogAddress(uint32_t page, uint32_t offset) { return page * kLogPageBytes + offset; }

// The end of the last record written, from the pages alone: the page of the
// highest sequence number and its end. None when no page holds a record.
struct PagesEnd {
  std::optional<uint32_t> Address;
  uint32_t Page = 0, Sequence = 0;
};
PagesEnd FindEndFromPages(const LogImage& log);

// One line per torn record page: its number, header and trailer.
std::vector<std::string> DescribeTornPages(const LogImage& log);

}  // namespace tamsor
