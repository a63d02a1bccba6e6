/*
 * Composes log lines and hands each to the caller's sink. The composed forms fetch a lead-in by
 * number from one table shared by the whole process, add their details and go through Send, which
 * drops the line when there is no sink. The mutex guards the table alone and is released before a
 * sink runs, so a slow sink does not hold up other threads' lookups.
 */
#include "core/log.h"

#include <fmt/format.h>

#include <mutex>

namespace tamsor {

namespace {

std::map<uint32_t, std::string> DefaultLeadIns() {
  return {
      {10074, "Can not open"},
      {10075, "Read failed on"},
      {10076, "Start and size"},
      {10080, "Failed to build the virtual raid"},
      {10081, "There is no virtual raid to build"},
      {10083, "Invalid inode at"},
  };
}

std::mutex lead_in_mutex;
std::map<uint32_t, std::string>& LeadIns() {
  // Built on first use, so even a call during static initialisation finds the defaults. Callers
  // hold lead_in_mutex while they use the returned reference.
  static std::map<uint32_t, std::string> texts = DefaultLeadIns();
  return texts;
}

void Send(LogSink* sink, const std::string& caption, std::string message, LogKind kind) {
  if (sink == nullptr) return;
  LogLineRecord line{kind, caption, std::move(message)};
  sink->AddLine(line);
}

}  // namespace

std::string LogLeadIn(uint32_t id) {
  std::lock_guard lock(lead_in_mutex);
  auto it = LeadIns().find(id);
  // Returns a copy, because the stored text may be replaced once the lock is released. An unknown
  // number gives an empty string.
  return it == LeadIns().end() ? std::string() : it->second;
}

void SetLogLeadIns(const std::map<uint32_t, std::string>& texts) {
  std::lock_guard lock(lead_in_mutex);
  // The texts are merged in: numbers missing from the argument keep their current wording.
  for (const auto& [id, text] : texts) LeadIns()[id] = text;
}

void AddLogLine(LogSink* sink, const std::string& caption, const std::string& message, LogKind kind) {
  Send(sink, caption, message, kind);
}

void AddLogLineColon(LogSink* sink, const std::string& caption, const std::string& detail, LogKind kind) {
  Send(sink, caption, fmt::format("{}:{}", LogLeadIn(10074), detail), kind);
}

void AddLogLineNumber(LogSink* sink, const std::string& caption, const std::string& detail, LogKind kind,
                      int64_t number) {
  Send(sink, caption, fmt::format("{} {},{}", LogLeadIn(10075), detail, number), kind);
}

void AddLogLinePair(LogSink* sink, const std::string& caption, const std::string& first,
                    const std::string& second, LogKind kind) {
  Send(sink, caption, fmt::format("{}: {} {}", LogLeadIn(10076), first, second), kind);
}

void AddLogLineOutcome(LogSink* sink, const std::string& caption, uint8_t outcome, LogKind kind) {
  // Only outcomes 0 and 1 have a text; others send nothing.
  if (outcome > 1) return;
  Send(sink, caption, LogLeadIn(outcome == 0 ? 10080 : 10081), kind);
}

void AddLogLineCount(LogSink* sink, const std::string& caption, LogKind kind, uint64_t number) {
  Send(sink, caption, fmt::format("{} {}", LogLeadIn(10083), number), kind);
}

}  // namespace tamsor
