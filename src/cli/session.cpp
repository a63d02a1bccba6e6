#include "cli/session.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "cli/device_args.h"
#include "core/job_flags.h"

namespace tamsor::cli {

Session::Session(const CommonOptions& o)
    : options(o), log(!o.json), ui(!o.quiet && !o.json && ::isatty(STDERR_FILENO)) {
  jobs.devices = &devices;
  jobs.output = &log;
  jobs.ui = &ui;
  jobs.engine.Output = &log;
}

int Session::Open(const std::string& arg, DeviceRecord*& device) {
  switch (OpenDeviceArgument(arg, devices, &log, device)) {
    case DeviceArgResult::Opened:
      break;
    case DeviceArgResult::OpenFailed:
      return kExitNotFound;
    case DeviceArgResult::BadForm:
      std::fprintf(stderr, "%s: not a device: give a path, drive:N, raid:DEF.tmd:M0,M1,... or lv:D@START+SIZE,...\n",
                   arg.c_str());
      return kExitUsage;
  }
  if (!options.load_info.empty()) {
    ui.open_path = options.load_info;
    Run([&] { return StartOpenScanInformation(jobs, DeviceItem(*device)); });
  }
  return kExitDone;
}

int Session::OpenVolume(const std::string& arg, const std::string& name, DeviceRecord*& device,
                        PartitionRecord*& volume) {
  if (const int rc = Open(arg, device); rc != kExitDone) return rc;
  volume = FindPartition(*device, name);
  if (volume == nullptr) {
    std::fprintf(stderr, "%s: no volume named %s\n", device->DisplayName.c_str(), name.c_str());
    return kExitNotFound;
  }
  return kExitDone;
}

TreeSelection Session::DeviceItem(const DeviceRecord& device) { return {true, false, device.DisplayName, ""}; }

TreeSelection Session::VolumeItem(const DeviceRecord& device, const PartitionRecord& volume) {
  return {true, true, device.DisplayName, volume.Name};
}

namespace {
std::atomic<int> interrupts{0};
void OnInterrupt(int) {
  if (interrupts.fetch_add(1) > 0) ::_exit(130);
  JobCancelFlag.store(1);
}
}  // namespace

void CancelJobsOnInterrupt() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
}

}  // namespace tamsor::cli
