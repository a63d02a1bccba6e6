#pragma once
// Log lines: every job and most commands report what they do as a caption, a
// message and a kind. A LogSink receives each line synchronously, in order; the
// GUI's output pane, the command line and the tests each implement one.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tamsor {

enum class LogKind : uint8_t { Normal = 0, Good = 1, Warning = 2, Error = 3 };

struct LogLineRecord {
  LogKind kind = LogKind::Normal;
  std::string caption;
  std::string message;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Returns once the line is shown or stored; the record is the caller's.
  virtual void AddLine(const LogLineRecord& line) = 0;
};

// Keeps the lines in the order they arrived.
class CollectingLogSink : public LogSink {
 public:
  void AddLine(const LogLineRecord& line) override { lines.push_back(line); }
  std::vector<LogLineRecord> lines;
};

// Sends every line on to `to` (none when null) and counts the error lines
// among them. Lines may come from several threads at once.
class ErrorCountingSink : public LogSink {
 public:
  explicit ErrorCountingSink(LogSink* to) : to_(to) {}
  void AddLine(const LogLineRecord& line) override {
    if (line.kind == LogKind::Error) errors_.fetch_add(1);
    if (to_) to_->AddLine(line);
  }
  LogSink* Target() const { return to_; }
  uint64_t Errors() const { return errors_.load(); }

 private:
  LogSink* to_;
  std::atomic<uint64_t> errors_{0};
};

// Lead-in texts of the composed line forms, keyed by their string numbers
// (10074, 10075, 10076, 10080, 10081, 10083). English by default; a language
// pack replaces them. Read at every call.
std::string LogLeadIn(uint32_t id);
void SetLogLeadIns(const std::map<uint32_t, std::string>& texts);

// Each function sends one line to the sink; a null sink drops it.
void AddLogLine(LogSink* sink, const std::string& caption, const std::string& message, LogKind kind);
void AddLogLineColon(LogSink* sink, const std::string& caption, const std::string& detail, LogKind kind);
void AddLogLineNumber(LogSink* sink, const std::string& caption, const std::string& detail, LogKind kind,
                      int64_t number);
void AddLogLinePair(LogSink* sink, const std::string& caption, const std::string& first,
                    const std::string& second, LogKind kind);
void AddLogLineOutcome(LogSink* sink, const std::string& caption, uint8_t outcome, LogKind kind);
void AddLogLineCount(LogSink* sink, const std::string& caption, LogKind kind, uint64_t number);

}  // namespace tamsor
