#pragma once
// The job protocol: one job at a time, each on a worker thread that writes
// its opening and closing lines, runs one engine operation, has the user
// interface refreshed and always clears the busy flag. The same starters
// serve the GUI's tree controls and the command line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "jfs2/engine.h"
#include "jobs/filter.h"
#include "jobs/job_ui.h"
#include "jobs/selection.h"
#include "platform/output_file.h"

namespace tamsor {

struct JobParameters {
  std::string scanInformationPath;
  std::string freeSpacePath;
  uint8_t freeSpaceOption = 0;
  DeepScanParameters deepScan;
  // How the jobs' own files (scan information, sector file) meet a file that
  // exists: the GUI's save dialogs have asked the user; the command line
  // replaces only with --overwrite.
  OutputMode outputMode = OutputMode::Replace;
};

// Everything one tab's jobs share: its engine, parameters and filter.
struct JobContext {
  DeviceList* devices = nullptr;
  LogSink* output = nullptr;  // the output pane
  JobUi* ui = nullptr;
  JfsEngine engine;
  JobParameters parameters;
  FilterSettings filter;
  uint32_t filterMark = 0;
  uint8_t fatOption = 255;
  // A partition tab's device and its own copy of the partition record: a
  // later scan may add or drop records of the device while the tab is open.
  DeviceRecord* tabDevice = nullptr;
  std::optional<PartitionRecord> tabPartition;
  // Why the last job could not do its work (an output refused, a file that
  // is not scan information, a volume that is not JFS); empty when it could.
  std::string failure;
  // The last analysis stopped before its tree was whole.
  bool partialTree = false;
};

// The starters. Each checks, in order, the busy flag, the selection and its
// parameters, then starts a worker and returns at once; true when a worker
// was started.
bool StartAnalyse(JobContext& ctx);
bool RestartAnalyse(JobContext& ctx);
bool StartFilter(JobContext& ctx);
bool StartExtractFreeSpace(JobContext& ctx, const TreeSelection& selected);
bool StartDeepScan(JobContext& ctx, const TreeSelection& selected);
bool StartQuickScan(JobContext& ctx, const TreeSelection& selected);
bool StartSaveScanInformation(JobContext& ctx, const TreeSelection& selected);
bool StartOpenScanInformation(JobContext& ctx, const TreeSelection& selected);
// "Copy to folder...": the nodes (files, folders with all below them) exported
// into the folder the user picks, each as <folder>/<its name>, with the
// manifest beside them; the summary and the manifest's path are logged.
bool StartExport(JobContext& ctx, std::vector<const FileNode*> nodes);
// The file list's jobs: the first 2 MiB of a node for the hex viewer or the preview.
bool StartHexView(JobContext& ctx, const FileNode* node);
bool StartPreview(JobContext& ctx, const FileNode* node);

// Removes the device's records found by an earlier scan (State 8).
void DropScanFoundPartitions(DeviceRecord& device);
// Removes every record whose State is not 0 (clearing scan results).
void ClearScanResults(DeviceRecord& device);

// Blocks until no job runs (the command line waits for its job).
void WaitForJobs();

}  // namespace tamsor
