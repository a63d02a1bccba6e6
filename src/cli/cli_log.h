#pragma once
// Where tamsor-cli's log lines go: stderr as "caption: message" for people,
// and kept in order for the "log" array of --json. Past the first thousand
// error lines the rest are only counted, so a device that fails every read
// cannot fill memory or the terminal. The error lines a job sends are its
// outcome's to count; those sent outside jobs are counted here.
#include <nlohmann/json.hpp>

#include <atomic>

#include "core/log.h"

namespace tamsor::cli {

class CliLogSink : public LogSink {
 public:
  explicit CliLogSink(bool echo_to_stderr) : echo_(echo_to_stderr) {}
  void AddLine(const LogLineRecord& line) override;
  // A line that a job sent, counted by the job.
  void AddJobLine(const LogLineRecord& line);
  nlohmann::ordered_json ToJson() const;
  // The error lines sent outside jobs, shown or only counted.
  uint64_t ErrorsOutsideJobs() const { return outside_jobs_.load(); }

 private:
  void Show(const LogLineRecord& line);
  void Keep(const LogLineRecord& line);
  bool echo_;
  std::vector<LogLineRecord> lines_;
  std::atomic<uint64_t> shown_errors_{0};
  std::atomic<uint64_t> outside_jobs_{0};
};

constexpr uint64_t kShownErrorLines = 1000;


}  // namespace tamsor::cli
