#pragma once
// One run of tamsor-cli: its devices, its log, and the job context through
// which every long operation runs as in the desktop application.
#include <string>

#include "cli/cli_job_ui.h"
#include "cli/cli_log.h"
#include "jobs/jobs.h"

namespace tamsor::cli {

constexpr int kExitDone = 0;      // done; engine failures are in the log
constexpr int kExitNotFound = 1;  // a device could not be opened, or a volume or path does not exist
constexpr int kExitUsage = 2;     // the command line was wrong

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
  int Open(const std::string& arg, DeviceRecord*& device);
  // Open, then the volume named `name` (the first of that name).
  int OpenVolume(const std::string& arg, const std::string& name, DeviceRecord*& device, PartitionRecord*& volume);

  // A device item or a partition item of the device tree, for the starters.
  static TreeSelection DeviceItem(const DeviceRecord& device);
  static TreeSelection VolumeItem(const DeviceRecord& device, const PartitionRecord& volume);

  // Runs a starter and waits for its job to end.
  template <typename Start>
  bool Run(Start start) {
    const bool started = start();
    WaitForJobs();
    return started;
  }

  const CommonOptions options;
  DeviceList devices;
  CliLogSink log;
  CliJobUi ui;
  JobContext jobs;
};

// Ctrl-C cancels the running job as its Cancel button does; a second one ends the program.
void CancelJobsOnInterrupt();

}  // namespace tamsor::cli
