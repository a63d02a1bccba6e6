#pragma once
// Where tamsor-cli's log lines go: stderr as "caption: message" for people,
// and kept in order for the "log" array of --json. Error lines are counted
// for the exit status; past the first thousand they are only counted, so a
// device that fails every read cannot fill memory or the terminal.
#include <nlohmann/json.hpp>

#include <atomic>

#include "core/log.h"

namespace tamsor::cli {

class CliLogSink : public LogSink {
 public:
  explicit CliLogSink(bool echo_to_stderr) : echo_(echo_to_stderr) {}
  void AddLine(const LogLineRecord& line) override;
  nlohmann::ordered_json ToJson() const;
  // The error lines logged, shown or only counted.
  uint64_t Errors() const { return errors_.load(); }

 private:
  void Keep(const LogLineRecord& line);
  bool echo_;
  std::vector<LogLineRecord> lines_;
  std::atomic<uint64_t> errors_{0};
};

constexpr uint64_t kShownErrorLines = 1000;


}  // namespace tamsor::cli
