#pragma once
// The job protocol: one job at a time, each on a worker thread that writes
// its opening and closing lines, runs one engine operation, has the user
// interface refreshed and always clears the busy flag. Every job is a row of
// one table run by one runner, for the GUI's tree controls and the command
// line alike.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/job_flags.h"
#include "core/log.h"
#include "jfs2/engine.h"
#include "jfs2/journal.h"
#include "jobs/filter.h"
#include "jobs/job_ui.h"
#include "jobs/selection.h"
#include "open/raid_detect.h"
#include "platform/output_file.h"
#include "recover/export.h"
#include "storage/virtual_raid.h"

namespace tamsor {

struct JobParameters {
  std::string scanInformationPath;
  std::string freeSpacePath;
  uint8_t freeSpaceOption = 0;
  DeepScanParameters deepScan;
  std::string exportFolder;  // where "Copy to folder..." writes
  std::string exportManifest;  // empty: FOLDER/tamsor-manifest.csv
  ExistingFile exportExisting = ExistingFile::Keep;
  // How the jobs' own files (scan information, sector file) meet a file that
  // exists: the GUI's save dialogs have asked the user; the command line
  // replaces only with --overwrite.
  OutputMode outputMode = OutputMode::Replace;
  // "Detect layout": the RAID form's member rows, one per column of the
  // array, and the devices of the rows that are read (those not missing),
  // copies made before the start so the worker owns what it opens.
  std::vector<RaidMember> raidRows;
  std::vector<DeviceRecord> raidMemberDevices;
  const DeviceRecord* raid = nullptr;  // the array whose form the rows are
  // "What happened last...": the log volume of an AIX LV's journal, when its
  // volume group holds one; null reads the log the volume itself places.
  DeviceRecord* journalLog = nullptr;
};

// How a job ended. Its lines tell the user as they always have; the outcome
// is what each program decides from: the command line's exit status and
// message, the viewer that opens or not, the closing line.
struct JobOutcome {
  enum Status : uint8_t { Done, DoneWithErrors, Cancelled, Failed };
  Status status = Done;
  uint64_t errors = 0;  // error lines the job logged
  // Why it could not do its work (an output refused, a file that is not scan
  // information, a volume that is not JFS); kept when it was also cancelled.
  std::string reason;
  // What an export wrote, file by file and folder by folder.
  std::optional<ExportOutcome> exported;
  // The layouts a detection found, ranked, with its verdict.
  std::optional<RaidDetection> detected;
  // What the journal of the tab's volume remembers.
  std::optional<JournalReport> journal;
  // The hashes of a device's media, once every byte was read.
  std::optional<MediaHashes> hashed;
};

// Everything one tab's jobs share: its engine, parameters and filter.
struct JobContext {
  JobContext() { engine.Run.Cancel.flag = &JobCancelFlag; }

  DeviceList* devices = nullptr;
  LogSink* output = nullptr;  // the output pane
  JobUi* ui = nullptr;
  // Its operations stop when the job's Cancel flag is set.
  JfsEngine engine;
  JobParameters parameters;
  FilterSettings filter;
  uint32_t filterMark = 0;
  uint8_t fatOption = 255;
  // A partition tab's device and its own copy of the partition record: a
  // later scan may add or drop records of the device while the tab is open.
  DeviceRecord* tabDevice = nullptr;
  std::optional<PartitionRecord> tabPartition;
  // The last job's outcome, once it has ended (WaitForJobs).
  JobOutcome outcome;
};

// Every job there is; each is one row of the job table.
enum class JobKind : uint8_t {
  Analyse,
  Filter,
  ExtractFreeSpace,
  DeepScan,
  QuickScan,
  SaveScanInformation,
  OpenScanInformation,
  Export,
  HexView,
  Preview,
  DetectRaidLayout,
  ReadJournal,
  VerifyHashes,
  HashDevice,
};

// What a command hands its job: the tree's selected item, or the nodes chosen
// in the folder tree or the file list.
struct JobRequest {
  TreeSelection selected;
  std::vector<const FileNode*> nodes;
  // Layout detection: the RAID the form builds and the form's member rows.
  DeviceRecord* raid = nullptr;
  std::vector<RaidMember> raidRows{};
};

// Starts the job of that kind as its row says: the busy refusal, its checks
// and dialog, then a worker that owns what it needs and returns at once;
// true when a worker was started.
bool StartJob(JobContext& ctx, JobKind kind, JobRequest request = {});

// The starters of the commands, one job each.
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
// "Detect layout" in the RAID form: the array's layout inferred from the
// rows' members, read in any order; a missing row (a placeholder or one
// ticked as lost) is an absent column. A confident or weak answer goes to
// the user interface with the rows; one where none fits is a line.
bool StartDetectRaidLayout(JobContext& ctx, DeviceRecord* raid, std::vector<RaidMember> rows);
// "What happened last...": the journal of the tab's analysed volume read, its
// events named by the tab's tree, and shown.
bool StartReadJournal(JobContext& ctx);

// The device tab's "Verify stored hashes": the selected image's media hashed
// with the algorithms its container stored hashes for, and compared; and
// "Hash the whole device": the SHA-256 of every byte of the selected
// device. Either ends in the user interface's ShowMediaHashes.
bool StartVerifyHashes(JobContext& ctx, const TreeSelection& selected);
bool StartHashDevice(JobContext& ctx, const TreeSelection& selected);

// True while a job started from ctx runs: its worker uses ctx's engine and
// user interface, so whatever owns ctx keeps it until then.
bool JobRunsOn(const JobContext& ctx);

// Removes the device's records found by an earlier scan (State 8).
void DropScanFoundPartitions(DeviceRecord& device);
// Removes every record whose State is not 0 (clearing scan results).
void ClearScanResults(DeviceRecord& device);

// Blocks until no job runs (the command line waits for its job).
void WaitForJobs();

}  // namespace tamsor
