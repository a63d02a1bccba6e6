/*
 * Log lines enter by AddLine or AddJobLine, and both pass through Show, which caps the error
 * lines, and Keep, which stores and echoes what is let through; AddLine alone also counts an error
 * as sent outside jobs.
 */
#include "cli/cli_log.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>

#include "core/text.h"

namespace tamsor::cli {

void CliLogSink::Keep(const LogLineRecord& line) {
  lines_.push_back(line);
  if (echo_)
    std::fprintf(stderr, "%s: %s\n", PrintableText(line.caption).c_str(), PrintableText(line.message).c_str());
}

void CliLogSink::AddLine(const LogLineRecord& line) {
  if (line.kind == LogKind::Error) outside_jobs_.fetch_add(1);
  Show(line);
}

void CliLogSink::AddJobLine(const LogLineRecord& line) { Show(line); }

void CliLogSink::Show(const LogLineRecord& line) {
  if (line.kind == LogKind::Error) {
    const uint64_t n = ++shown_errors_;
    // Tested for equality so that the warning is kept once: error 1000 is kept, error 1001 puts
    // the warning in its place, and 1002 onward only raise the count.
    if (n == kShownErrorLines + 1)
      Keep({LogKind::Warning, "warning",
            fmt::format("more than {} error lines: the rest are counted, not shown", kShownErrorLines)});
    if (n > kShownErrorLines) return;
  }
  Keep(line);
}

nlohmann::ordered_json CliLogSink::ToJson() const {
  auto out = nlohmann::ordered_json::array();
  for (const auto& l : lines_)
    out.push_back({{"kind", static_cast<int>(l.kind)}, {"caption", l.caption}, {"message", l.message}});
  return out;
}

}  // namespace tamsor::cli
