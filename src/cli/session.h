#pragma once
// One run of tamsor-cli: its devices, its log, and the job context through
// which every long operation runs as in the desktop application.
#include <algorithm>
#include <atomic>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli_job_ui.h"
#include "cli/cli_log.h"
#include "jobs/jobs.h"
#include "open/discovered.h"

namespace tamsor::cli {

constexpr int kExitDone = 0;        // done, and no error line was logged
constexpr int kExitFailed = 1;      // the command could not do its job (a device, volume or path not found,
                                    // an output refused or not writable, a bad --load-info file)
constexpr int kExitUsage = 2;       // the command line was wrong
constexpr int kExitWithErrors = 3;  // done, but error lines were logged (unreadable sectors, invalid inodes …)
constexpr int kExitCancelled = 130; // stopped with Ctrl-C; what was printed is partial

// JSON text for scripts: bytes that are not valid UTF-8 (a path or a name
// from a damaged disk) become U+FFFD instead of failing the output.
std::string JsonText(const nlohmann::ordered_json& value, int indent = 2);

struct CommonOptions {
  bool json = false;
  bool quiet = false;
  std::string load_info;
};

class Session {
 public:
  explicit Session(const CommonOptions& options);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens a DEVICE argument as the device creators do and, with
  // --load-info, loads the scan information onto it. Returns an exit status.
  // With AfterTheBatch the disks of an AIX volume group of several disks
  // wait for the caller's AssembleVolumeGroups.
  // `lines`, when given, takes the lines of opening instead of the log.
  int Open(const std::string& arg, DeviceRecord*& device, GroupAssembly when = GroupAssembly::Now,
           LogSink* lines = nullptr);
  // Open, then the volume named `name` (the first of that name).
  int OpenVolume(const std::string& arg, const std::string& name, DeviceRecord*& device, PartitionRecord*& volume);

  // A device item or a partition item of the device tree, for the starters.
  static TreeSelection DeviceItem(const DeviceRecord& device);
  static TreeSelection VolumeItem(const DeviceRecord& device, const PartitionRecord& volume);

  // Runs a starter and waits for its job to end; the job's error lines
  // join the session's.
  template <typename Start>
  bool Run(Start start) {
    const uint64_t before = job_lines_.Errors();
    const bool started = start();
    WaitForJobs();
    // A job that did not start has no outcome of its own: its refusals count
    // as lines. Of one that ran, the outcome counts; the lines cross-check it.
    const uint64_t sent = job_lines_.Errors() - before;
    job_errors_ += started ? std::max(jobs.outcome.errors, sent) : sent;
    return started;
  }

  // Error lines of the whole run: its jobs' and those sent outside them.
  uint64_t Errors() const { return job_errors_ + log.ErrorsOutsideJobs(); }

  const CommonOptions options;
  DeviceList devices;
  CliLogSink log;
  CliJobUi ui;
  JobContext jobs;

 private:
  // The jobs' lines on their way to the log, counted as they pass.
  class JobLines : public LogSink {
   public:
    explicit JobLines(CliLogSink& log) : log_(log) {}
    void AddLine(const LogLineRecord& line) override {
      if (line.kind == LogKind::Error) errors_.fetch_add(1);
      log_.AddJobLine(line);
    }
    uint64_t Errors() const { return errors_.load(); }

   private:
    CliLogSink& log_;
    std::atomic<uint64_t> errors_{0};
  };
  JobLines job_lines_{log};
  uint64_t job_errors_ = 0;
};

// Ctrl-C cancels the running job as its Cancel button does; a second one ends the program.
void CancelJobsOnInterrupt();
// True once Ctrl-C was pressed.
bool Interrupted();

// The exit status of a job's outcome: 1 for a failed job, whose reason goes
// to stderr after `lead`; 130 cancelled, 3 done with errors, else 0.
int JobExitStatus(const JobOutcome& outcome, const std::string& lead = "");

// The exit status of a command that returned `status` after its session
// logged `errors` error lines: cancelled and error-logging runs say so on
// stderr and get 130 and 3.
int FinalStatus(int status, uint64_t errors);

// The refusal of an output path (a file being read, a device, an existing
// file without --overwrite), printed; false when refused.
bool AcceptOutputPath(const std::string& option, const std::string& path, bool overwrite);
// False, with a line, when stdout was redirected into a file that is
// evidence or lies on a file system stored on it; Session::Open checks it
// once the device is open, before any command writes there.
bool AcceptStdout();

}  // namespace tamsor::cli
