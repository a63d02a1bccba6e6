/*
 * Opens the device and volume a command names and turns the outcome of jobs, logged errors and
 * interrupts into messages on stderr and an exit status. A Session holds the device list, the log
 * and the job context, whose pointers lead back into that same Session. OpenVolume calls Open
 * first, so stdout is checked and scan information loaded before a volume is looked up. Ctrl-C
 * sets the job cancel flag and raises a process-wide counter, which FinalStatus reads through
 * Interrupted.
 */
#include "cli/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "core/job_flags.h"
#include "core/text.h"
#include "open/device_description.h"
#include "platform/evidence_registry.h"
#include "platform/output_file.h"

namespace tamsor::cli {

Session::Session(const CommonOptions& o)
    : options(o), log(!o.json), ui(!o.quiet && !o.json && ::isatty(STDERR_FILENO)) {
  // These pointers aim at the session's own members, so a copied Session would still feed the
  // first one; hence the deleted copy operations. Job lines pass through job_lines_ to be counted,
  // while the engine's own output goes straight to the log.
  jobs.devices = &devices;
  jobs.output = &job_lines_;
  jobs.ui = &ui;
  jobs.engine.Run.Output = &log;
}

int Session::Open(const std::string& arg, DeviceRecord*& device, GroupAssembly when, LogSink* lines) {
  DeviceDescription described;
  if (!ParseDeviceDescription(arg, described)) {
    std::fprintf(stderr, "%s: not a device: give a path, drive:N, raid:DEF.tmd:M0,M1,... or lv:D@START+SIZE,...\n",
                 PrintableText(arg).c_str());
    return kExitUsage;
  }
  device = OpenDescribedDevice(described, devices, lines != nullptr ? lines : &log, when);
  if (device == nullptr) return kExitFailed;
  // Whatever the command prints, stdout may not have been sent into what is
  // now open for reading.
  if (!AcceptStdout()) return kExitFailed;
  if (!options.load_info.empty()) {
    ui.open_path = options.load_info;
    Run([&] { return StartOpenScanInformation(jobs, DeviceItem(*device)); });
    // A cancelled load, or one with errors, still counts as opened here; the interrupt counter and
    // the session's error count carry that on to FinalStatus.
    if (JobExitStatus(jobs.outcome, "--load-info: ") == kExitFailed) return kExitFailed;
  }
  return kExitDone;
}

int Session::OpenVolume(const std::string& arg, const std::string& name, DeviceRecord*& device,
                        PartitionRecord*& volume) {
  if (const int rc = Open(arg, device); rc != kExitDone) return rc;
  if (name.empty()) {
    // Without --partition the device's one JFS volume is meant; of several,
    // the user chooses.
    std::vector<PartitionRecord*> jfs;
    for (PartitionRecord& p : device->Partitions)
      if (p.FsType == "JFS") jfs.push_back(&p);
    if (jfs.size() == 1) {
      volume = jfs.front();
      return kExitDone;
    }
    if (jfs.empty()) {
      std::fprintf(stderr, "%s: holds no JFS volume (a scan may find one: tamsor-cli scan)\n",
                   PrintableText(device->DisplayName).c_str());
      return kExitFailed;
    }
    std::string names;
    for (const PartitionRecord* p : jfs) names += (names.empty() ? "" : ", ") + PrintableText(p->Name);
    std::fprintf(stderr, "%s: holds %zu JFS volumes; choose one with --partition: %s\n",
                 PrintableText(device->DisplayName).c_str(), jfs.size(), names.c_str());
    return kExitUsage;
  }
  volume = nullptr;
  // The name alone decides, without a look at FsType, so the volume handed back need not be JFS.
  for (PartitionRecord& p : device->Partitions)
    if (p.Name == name && volume == nullptr) volume = &p;
  if (volume == nullptr) {
    std::fprintf(stderr, "%s: no volume named %s\n", PrintableText(device->DisplayName).c_str(),
                 PrintableText(name).c_str());
    return kExitFailed;
  }
  return kExitDone;
}

TreeSelection Session::DeviceItem(const DeviceRecord& device) { return {true, false, device.DisplayName, ""}; }

TreeSelection Session::VolumeItem(const DeviceRecord& device, const PartitionRecord& volume) {
  return {true, true, device.DisplayName, volume.Name};
}

// An indent of -1 puts everything on one line. Without the replace handler, dump would throw on
// invalid UTF-8.
std::string JsonText(const nlohmann::ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {
// Never reset, so Interrupted stays true for the rest of the process.
std::atomic<int> interrupts{0};
void OnInterrupt(int) {
  // fetch_add returns the old count: the first Ctrl-C sees 0 and goes on to cancel, the second
  // sees 1 and exits. _exit may be called in a signal handler, but leaves stdio buffers unflushed.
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

bool Interrupted() { return interrupts.load() > 0; }

int JobExitStatus(const JobOutcome& outcome, const std::string& lead) {
  switch (outcome.status) {
    case JobOutcome::Done:
      return kExitDone;
    case JobOutcome::DoneWithErrors:
      return kExitWithErrors;
    case JobOutcome::Cancelled:
      return kExitCancelled;
    case JobOutcome::Failed:
      break;
  }
  std::fprintf(stderr, "%s%s\n", lead.c_str(), PrintableText(outcome.reason).c_str());
  return kExitFailed;
}

// An interrupt outranks every other status, even a failure. Errors change just 0 and 3: status 0
// with 2 errors becomes 3, while status 1 with 2 errors stays 1.
int FinalStatus(int status, uint64_t errors) {
  if (Interrupted()) {
    std::fprintf(stderr, "cancelled: what was printed is partial\n");
    return kExitCancelled;
  }
  if ((status == kExitDone || status == kExitWithErrors) && errors > 0) {
    std::fprintf(stderr, "done with %llu error line%s: see the lines above\n", static_cast<unsigned long long>(errors),
                 errors == 1 ? "" : "s");
    return kExitWithErrors;
  }
  return status;
}

bool AcceptOutputPath(const std::string& option, const std::string& path, bool overwrite) {
  const std::string why = RefuseOutputPath(path, overwrite ? OutputMode::Replace : OutputMode::CreateNew);
  if (why.empty()) return true;
  // The hint depends on the word "exists" in the reason, so rewording that in RefuseOutputPath
  // would drop it.
  std::fprintf(stderr, "%s %s: refused: %s%s\n", option.c_str(), PrintableText(path).c_str(), why.c_str(),
               !overwrite && why.find("exists") != std::string::npos ? " (give --overwrite to replace it)" : "");
  return false;
}

bool AcceptStdout() {
  struct stat st {};
  // Terminals, pipes and a stdout that fstat cannot examine are accepted; the evidence check is
  // for regular files.
  if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return true;
  const std::string why = EvidenceConflict(st);
  if (why.empty()) return true;
  std::fprintf(stderr, "stdout: refused: %s\n", why.c_str());
  return false;
}

}  // namespace tamsor::cli
