#pragma once
// Where tamsor-cli's log lines go: stderr as "caption: message" for people,
// and kept in order for the "log" array of --json. Error lines are counted
// for the exit status; past the first thousand they are only counted, so a
// device that fails every read cannot fill memory or the terminal.
#include <nlohmann/json.hpp>

#include "core/log.h"

namespace tamsor::cli {

class CliLogSink : public LogSink {
 public:
  explicit CliLogSink(bool echo_to_stderr) : echo_(echo_to_stderr) {}
  void AddLine(const LogLineRecord& line) override;
  nlohmann::ordered_json ToJson() const;

 private:
  void Keep(const LogLineRecord& line);
  bool echo_;
  std::vector<LogLineRecord> lines_;
};

constexpr uint64_t kShownErrorLines = 1000;

// Error lines logged by every sink of this run.
uint64_t ErrorLinesLogged();

}  // namespace tamsor::cli
