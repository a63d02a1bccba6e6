#pragma once
// Where tamsor-cli's log lines go: stderr as "caption: message" for people,
// and kept in order for the "log" array of --json.
#include <nlohmann/json.hpp>

#include "core/log.h"

namespace tamsor::cli {

class CliLogSink : public LogSink {
 public:
  explicit CliLogSink(bool echo_to_stderr) : echo_(echo_to_stderr) {}
  void AddLine(const LogLineRecord& line) override;
  nlohmann::ordered_json ToJson() const;

 private:
  bool echo_;
  std::vector<LogLineRecord> lines_;
};

}  // namespace tamsor::cli
