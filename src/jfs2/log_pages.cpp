#include "jfs2/log_pages.h"

#include <fmt/format.h>

#include <algorithm>

namespace tamsor {

uint32_t LogPage::SafeEnd() const {
  const uint32_t end = std::min(End, TrailerEnd);
  return std::clamp(end, kLogPage.DataStart, kLogPage.DataEnd);
}

LogPage ReadLogPage(Bytes page, ByteOrder order) {
  const LogPageLayout& l = kLogPage;
  auto field = [&](FieldPlace f) { return static_cast<uint32_t>(ReadField(page, f, order)); };
  return {field(l.HeaderNumber), field(l.HeaderEnd), field(l.TrailerNumber), field(l.TrailerEnd)};
}

Bytes LogImage::PageBytes(uint32_t page) const {
  if (page >= Pages) return {};
  return tamsor::Bytes(Bytes).subspan(static_cast<size_t>(page) * kLogPageBytes, kLogPageBytes);
}

PagesEnd FindEndFromPages(const LogImage& log) {
  PagesEnd best;
  if (!log.HasRecordPages()) return best;
  // The newest page has the highest sequence number; a torn one counts by
  // the smaller of its two numbers, as its write may not have ended.
  bool found = false;
  for (uint32_t p = kLogFirstRecordPage; p < log.Pages; ++p) {
    const LogPage page = log.Page(p);
    const uint32_t sequence = std::min(page.Number, page.TrailerNumber);
    if (!found || sequence > best.Sequence) {
      found = true;
      best.Page = p;
      best.Sequence = sequence;
    }
  }
  const LogPage page = log.Page(best.Page);
  const uint32_t end = page.SafeEnd();
  if (end > kLogPage.DataStart) {
    best.Address = LogAddress(best.Page, end);
    return best;
  }
  // A page begun but holding no record end yet: the last record ended the
  // page before, when that page is the one written just before.
  const uint32_t before = log.PageBefore(best.Page);
  const LogPage previous = log.Page(before);
  if (previous.Number + 1 == page.Number && previous.SafeEnd() > kLogPage.DataStart)
    best.Address = LogAddress(before, previous.SafeEnd());
  return best;
}

std::vector<std::string> DescribeTornPages(const LogImage& log) {
  std::vector<std::string> lines;
  for (uint32_t p = kLogFirstRecordPage; p < log.Pages; ++p) {
    const LogPage page = log.Page(p);
    if (page.Torn())
      lines.push_back(
          fmt::format("log page {} is torn: its header says sequence {} and end {}, its trailer {} and {}; "
                      "it is read up to {}",
                      p, page.Number, page.End, page.TrailerNumber, page.TrailerEnd, page.SafeEnd()));
  }
  return lines;
}

}  // namespace tamsor
