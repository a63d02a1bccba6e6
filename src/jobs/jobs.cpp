#include "jobs/jobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <thread>

#include "core/format_size.h"
#include "core/job_flags.h"
#include "jfs2/analysis.h"
#include "jfs2/extent_tree.h"
#include "jfs2/layout.h"
#include "open/volume_groups.h"
#include "recover/export.h"
#include "recover/free_space.h"
#include "recover/sha256.h"
#include "scan/deep_scan.h"
#include "scan/quick_scan.h"
#include "scan/scan_info.h"
#include "storage/media_hashes.h"

namespace tamsor {

namespace {

constexpr uint64_t kFileHeadBytes = 2097152;
constexpr const char* kBusy = "The other threads is working,please wait...";

// The context whose job runs, so that its owner keeps it until the job ends.
std::atomic<const JobContext*> running_context{nullptr};

// The deep scan reports only to its map: each step of the map moves the
// progress dialog's bar too, so both show the same.
class MapAndBar : public ScanMapSink {
 public:
  MapAndBar(ScanMapSink* map, ProgressSink* bar) : map_(map), bar_(bar) {}
  void Start(const ScanMapRange& range) override {
    cells_ = range.cells;
    steps_ = 0;
    if (map_) map_->Start(range);
    bar_->SetRange(range.cells);
  }
  // A step past the map's cells leaves the bar full.
  void Step(uint64_t found) override {
    if (map_) map_->Step(found);
    steps_ = std::min(steps_ + 1, cells_);
    bar_->SetPosition(steps_);
  }
  void End() override {
    if (map_) map_->End();
  }

 private:
  ScanMapSink* map_;
  ProgressSink* bar_;
  uint32_t cells_ = 0, steps_ = 0;
};

// What one worker needs, owned by it: copies of the names, parameters and
// filter it was started with. Of its context it borrows only the engine (an
// analysis fills its node map), the user interface and the outcome it fills
// in at its end; JobRunsOn tells the context's owner to keep them until then.
struct JobRun {
  explicit JobRun(LogSink* output) : output(output) {}
  JobKind kind = JobKind::Analyse;
  JfsEngine* engine = nullptr;
  JobUi* ui = nullptr;
  JobOutcome* outcome = nullptr;
  // Every line of the job on its way to the output pane, its error lines
  // counted; lines may come from the engine's reader threads too.
  ErrorCountingSink output;
  LogSink* engineOutput = nullptr;  // where the engine's lines went before the job, and go after it
  bool progress = false;  // a progress dialog or the scan map was shown
  std::string device, partition;
  JobParameters parameters;
  FilterSettings filter;
  uint32_t filterMark = 0;
  std::vector<const FileNode*> nodes;
  // The engine call's own lines, written after the job's line that follows the call.
  std::vector<LogLineRecord> report;
  std::optional<std::vector<uint8_t>> head;  // for the viewer
  std::optional<MapAndBar> mapAndBar;        // the deep scan's progress
};

enum class Refresh : uint8_t { None, DeviceTree, FilteredFileTree };

// One row of the job table. Line texts name the device {d}, the partition {p}
// and the export folder {f}; a null text is a line the job does not write.
struct JobSpec {
  JobKind kind;
  // Checked before the busy refusal; false ends the command silently.
  bool (*ready)(const JobContext&) = nullptr;
  // On the user-interface thread after the busy refusal: the selection and
  // parameter checks with their refusal lines, the dialog, and the steps
  // before the start (the engine's device and partition among them); false
  // when no job starts.
  bool (*prepare)(JobContext&, const JobRequest&) = nullptr;
  const char* progressTitle = nullptr;  // the progress dialog's; null: none
  bool scanMap = false;                 // the progress goes to the scan map instead
  bool clearsCancel = true;             // the starter clears the cancel flag
  // The engine operation, on the worker; null: none.
  JobOutcome (*call)(JobRun&) = nullptr;
  Refresh refresh = Refresh::None;
  // Once the progress is closed: the result handed to the user interface.
  void (*handOver)(JobRun&, const JobOutcome&) = nullptr;
  const char* caption = nullptr;
  const char* opening = nullptr;
  const char* cancelledAfterCall = nullptr;  // right after the call, when it was cancelled
  const char* doneAfterCall = nullptr;       // right after the call otherwise
  const char* laterCaption = nullptr;        // of the lines from here on; null: caption
  const char* refreshing = nullptr;          // before the refresh
  const char* closing = nullptr;
  const char* closingCancelled = nullptr;  // the closing line when cancelled; null: closing
  bool closesWhenFailed = true;            // false: a job that failed ends on its failure's line
};

void Warn(const JobContext& ctx, const std::string& text) {
  AddLogLine(ctx.output, "warning", text, LogKind::Warning);
}

bool CancelAsked() { return JobCancelFlag.load() != 0; }

// A job the user stopped is reported as stopped, with what else went wrong.
JobOutcome EndedBy(bool cancelled, std::string failure, uint64_t errors = 0) {
  JobOutcome out;
  out.reason = std::move(failure);
  out.errors = errors;
  if (cancelled) out.status = JobOutcome::Cancelled;
  else if (!out.reason.empty()) out.status = JobOutcome::Failed;
  return out;
}

// The job's outcome of an operation's: cancelled as the job counts it.
JobOutcome EndedBy(bool cancelled, const OperationOutcome& operation) {
  return EndedBy(cancelled, operation.failure, operation.errors);
}

// ---- checks and steps before the start, on the user-interface thread ----

bool HasTab(const JobContext& ctx) { return ctx.tabDevice != nullptr && ctx.tabPartition.has_value(); }

bool PrepareAnalyse(JobContext& ctx, const JobRequest&) {
  ctx.filter.flags = 255;
  ctx.engine.Volume.Device = ctx.tabDevice;
  ctx.engine.Volume.Partition = &*ctx.tabPartition;
  return true;
}

// A tree that was never analysed has nothing to filter.
bool PrepareFilter(JobContext& ctx, const JobRequest&) {
  return ctx.engine.Volume.Device != nullptr && (ctx.ui == nullptr || ctx.ui->ResetFileTree());
}

bool PrepareFreeSpace(JobContext& ctx, const JobRequest& request) {
  const TreeSelection& selected = request.selected;
  if (!selected.any) return false;
  if (!selected.has_parent) {
    Warn(ctx, "Please select correct partition ");
    return false;
  }
  const Selection s = ResolveSelection(*ctx.devices, selected.device_text, selected.partition_text);
  if (s.device == nullptr || s.partition == nullptr) return false;
  if (s.partition->FsType != "JFS") {
    Warn(ctx, "The filesystem error");
    return false;
  }
  const auto asked = ctx.ui ? ctx.ui->AskFreeSpaceParameters() : std::nullopt;
  if (!asked) return false;
  ctx.parameters.freeSpacePath = asked->path;
  ctx.parameters.freeSpaceOption = asked->option;
  ctx.engine.Volume.Device = s.device;
  ctx.engine.Volume.Partition = s.partition;
  return true;
}

bool PrepareDeepScan(JobContext& ctx, const JobRequest& request) {
  if (ctx.ui) ctx.ui->ShowScanMap();
  const TreeSelection& selected = request.selected;
  if (!selected.any) return false;
  const Selection s = ResolveSelection(*ctx.devices, selected.device_text, selected.partition_text);
  const auto asked = ctx.ui ? ctx.ui->AskDeepScanParameters(s) : std::nullopt;
  if (!asked || s.device == nullptr) return false;
  ctx.parameters.deepScan = *asked;
  ctx.engine.Run.ScanMap = ctx.ui->BindScanMap(s);
  ctx.engine.Volume.Device = s.device;
  ctx.engine.Volume.Partition = s.partition;
  return true;
}

bool PrepareQuickScan(JobContext& ctx, const JobRequest& request) {
  const TreeSelection& selected = request.selected;
  if (!selected.any) return false;
  const Selection s = ResolveSelection(*ctx.devices, selected.device_text, selected.partition_text);
  if (s.device == nullptr) {
    Warn(ctx, "Please select correct device");
    return false;
  }
  DropScanFoundPartitions(*s.device);
  if (ctx.ui) {
    ctx.ui->ShowScanMap();
    ctx.engine.Run.ScanMap = ctx.ui->BindScanMap(s);
  }
  // A partition that was itself found by a scan is gone now: scan the device.
  ctx.engine.Volume.Device = s.device;
  ctx.engine.Volume.Partition = selected.partition_text.empty()
                             ? nullptr
                             : ResolveSelection(*ctx.devices, selected.device_text, selected.partition_text).partition;
  return true;
}

// The scan-information jobs: a device item must be selected, then a path.
DeviceRecord* SelectedDevice(JobContext& ctx, const TreeSelection& selected) {
  if (!selected.any || selected.has_parent) {
    Warn(ctx, "Please select correct device");
    return nullptr;
  }
  return ResolveSelection(*ctx.devices, selected.device_text, "").device;
}

bool PrepareScanInformation(JobContext& ctx, const JobRequest& request, bool open) {
  DeviceRecord* device = SelectedDevice(ctx, request.selected);
  if (device == nullptr) return false;
  std::optional<std::string> path;
  if (ctx.ui) path = open ? ctx.ui->AskOpenScanInformationPath() : ctx.ui->AskSaveScanInformationPath();
  if (!path) return false;
  ctx.parameters.scanInformationPath = *path;
  ctx.engine.Volume.Device = device;
  ctx.engine.Volume.Partition = nullptr;
  if (open) ClearScanResults(*device);
  return true;
}

bool PrepareSave(JobContext& ctx, const JobRequest& request) { return PrepareScanInformation(ctx, request, false); }
bool PrepareOpen(JobContext& ctx, const JobRequest& request) { return PrepareScanInformation(ctx, request, true); }

bool PrepareExport(JobContext& ctx, const JobRequest& request) {
  if (request.nodes.empty() || ctx.engine.Volume.Device == nullptr || ctx.engine.Volume.Partition == nullptr)
    return false;
  const auto folder = ctx.ui ? ctx.ui->AskExportFolder() : std::nullopt;
  if (!folder) return false;
  // An earlier copy left its manifest, which a new copy may replace only
  // when the user says how to meet the files it wrote.
  const std::string manifest =
      ctx.parameters.exportManifest.empty() ? *folder + "/tamsor-manifest.csv" : ctx.parameters.exportManifest;
  if (!RefuseOutputPath(manifest, OutputMode::CreateNew).empty() &&
      RefuseOutputPath(manifest, OutputMode::Replace).empty()) {
    const auto asked = ctx.ui->AskEarlierCopy(*folder, manifest, ctx.parameters.exportExisting);
    if (!asked) return false;
    ctx.parameters.exportExisting = *asked;
  }
  ctx.parameters.exportFolder = *folder;
  return true;
}

void ReportCopyEnd(JobRun& run, const JobOutcome& outcome) {
  if (run.ui != nullptr && outcome.exported)
    run.ui->ShowCopyEnded(run.parameters.exportFolder, *outcome.exported, outcome.status == JobOutcome::Cancelled);
}

// The rows' members become devices the worker opens: a row read through a
// device of the list takes a copy of its record, an image or disk a record of
// its path. The job is named after the RAID.
bool PrepareDetectLayout(JobContext& ctx, const JobRequest& request) {
  if (request.raid == nullptr) return false;
  ctx.parameters.raidRows = request.raidRows;
  ctx.parameters.raid = request.raid;
  ctx.parameters.raidMemberDevices.clear();
  for (const RaidMember& row : request.raidRows) {
    if (row.missing) continue;
    DeviceRecord record;
    if (row.device != nullptr) {
      record = *row.device;
    } else {
      record.Path = row.path;
      record.DisplayName = row.displayName.empty() ? row.path : row.displayName;
      record.Size = row.size;
    }
    ctx.parameters.raidMemberDevices.push_back(std::move(record));
  }
  ctx.engine.Volume.Device = request.raid;
  ctx.engine.Volume.Partition = nullptr;
  return true;
}

// ---- engine calls, on the worker ----

JobOutcome Analyse(JobRun& run) {
  const PartitionRecord& partition = *run.engine->Volume.Partition;
  if (partition.FsType != "JFS") {
    std::string why = fmt::format("{} is not a JFS volume (its type is \"{}\"): there is nothing to analyse",
                                  run.partition, partition.FsType);
    run.report.push_back({LogKind::Error, "error", why});
    return EndedBy(CancelAsked(), std::move(why));
  }
  const AnalysisOutcome analysed = AnalyseAndMount(*run.engine);
  if (!analysed.complete && analysed.unreached > 0)
    run.report.push_back({LogKind::Warning, "warning",
                          fmt::format("Analyse: {}: {}: the tree is partial: {} inodes that the directory walk did "
                                      "not reach are not shown",
                                      run.device, run.partition, analysed.unreached)});
  return EndedBy(CancelAsked(), analysed);
}

JobOutcome ExtractFreeSpaceCall(JobRun& run) {
  const JobParameters& p = run.parameters;
  const FreeSpaceOutcome out =
      ExtractFreeSpace(*run.engine, p.freeSpacePath,
                       p.freeSpaceOption == 0 ? FreeSpaceForm::KeepPositions : FreeSpaceForm::Packed, p.outputMode);
  if (!out.failure.empty())
    run.report.push_back({LogKind::Error, "error", out.failure});
  else if (!out.cancelled)
    run.report.push_back({LogKind::Normal, "free space",
                          fmt::format("{} bytes of free space in {} runs written to {}", out.freeBytes, out.runs,
                                      p.freeSpacePath)});
  return EndedBy(CancelAsked(), out);
}

JobOutcome DeepScanCall(JobRun& run) {
  const DeepScanParameters& p = run.parameters.deepScan;
  return EndedBy(CancelAsked(), DeepScan(*run.engine, p.sectorFile, p.start, p.length, run.parameters.outputMode));
}

JobOutcome QuickScanCall(JobRun& run) { return EndedBy(CancelAsked(), QuickScan(*run.engine)); }

// Saving and opening scan information do not stop for a cancel.
JobOutcome SaveCall(JobRun& run) {
  return EndedBy(false,
                 SaveScanInformation(*run.engine, run.parameters.scanInformationPath, run.parameters.outputMode));
}

JobOutcome OpenCall(JobRun& run) {
  return EndedBy(false, OpenScanInformation(*run.engine, run.parameters.scanInformationPath));
}

JobOutcome ExportCall(JobRun& run) {
  ExportRequest request;
  request.nodes = run.nodes;
  request.destination = run.parameters.exportFolder;
  request.manifestPath = run.parameters.exportManifest;
  request.existing = run.parameters.exportExisting;
  const ExportOutcome out = ExportNodes(*run.engine, request);
  const ExportTally &partial = out.Of(ExportStatus::Partial), &failed = out.Of(ExportStatus::Failed);
  const bool whole = out.failure.empty() && !out.Incomplete();
  // A copy refused before its first file has no tally to tell: its stop is its last line.
  const bool began =
      out.folders + out.foldersFailed > 0 ||
      std::any_of(std::begin(out.byStatus), std::end(out.byStatus), [](const ExportTally& t) { return t.files > 0; });
  if (began || out.failure.empty())
    run.report.push_back(
        {whole ? LogKind::Good : LogKind::Error, "Copy to folder",
         fmt::format("{} files complete ({} bytes), {} partial, {} skipped, {} failed, {} folders; manifest {}",
                     out.Of(ExportStatus::Complete).files, out.Of(ExportStatus::Complete).bytes, partial.files,
                     out.Of(ExportStatus::Skipped).files, failed.files, out.folders, out.manifestPath)});
  if (out.foldersFailed > 0)
    run.report.push_back({LogKind::Error, "Copy to folder",
                          fmt::format("{} folders could not be written, nor anything below them", out.foldersFailed)});
  if (!out.failure.empty())
    run.report.push_back({LogKind::Error, "error", fmt::format("Copy stopped: {}", out.failure)});
  JobOutcome ended = EndedBy(out.cancelled, out);
  ended.exported = out;
  return ended;
}

JobOutcome DetectLayoutCall(JobRun& run) {
  std::vector<DeviceAccess> members;
  std::string failure;
  for (DeviceRecord& device : run.parameters.raidMemberDevices) {
    DeviceAccess access{&device};
    std::string why;
    if (!OpenDevice(access, &why)) {
      failure = fmt::format("{}: cannot be read: {}", device.DisplayName, why);
      break;
    }
    members.push_back(access);
  }
  RaidDetection found;
  if (failure.empty())
    found = DetectRaidLayout(members, static_cast<int>(run.parameters.raidRows.size()), run.engine->Run.Cancel,
                             run.engine->Run.Progress);
  for (DeviceAccess& access : members) CloseDevice(access);
  if (!failure.empty()) {
    run.report.push_back({LogKind::Error, "error", failure});
    return EndedBy(CancelAsked(), failure);
  }
  JobOutcome ended;
  switch (found.verdict) {
    case RaidVerdict::Cancelled:
      ended = EndedBy(true, "");
      break;
    case RaidVerdict::NoFit:
      run.report.push_back({LogKind::Warning, "warning", fmt::format("no layout fits: {}", found.reason)});
      ended = EndedBy(false, found.reason);
      break;
    case RaidVerdict::Weak:
      run.report.push_back(
          {LogKind::Warning, "warning",
           fmt::format("{} layouts fit, none confidently: {}", found.candidates.size(), found.reason)});
      break;
    case RaidVerdict::Confident:
      run.report.push_back({LogKind::Good, "Detect layout",
                            fmt::format("{} layouts fit; the best confidently, from {} self-placed sectors in {} "
                                        "of each member",
                                        found.candidates.size(), found.anchors, FormatByteCount(found.sampledBytes))});
      break;
  }
  ended.detected = std::move(found);
  return ended;
}

// Read with an engine of its own on the tab's volume; the tab's tree names
// the events' paths.
// An AIX aggregate's log lives on a log volume of its group.
bool PrepareReadJournal(JobContext& ctx, const JobRequest&) {
  ctx.parameters.journalLog = nullptr;
  if (ctx.devices != nullptr && DecodeJfs2Geometry(*ctx.tabPartition).Order == kAixByteOrder)
    ctx.parameters.journalLog = FindAixLogVolume(*ctx.devices, *ctx.tabDevice, ctx.output);
  return true;
}

JobOutcome ReadJournalCall(JobRun& run) {
  JfsEngine reader;
  ShareReading(reader, *run.engine);
  reader.Run.Output = run.engine->Run.Output;
  JournalReport report;
  if (!ReadJournalReport(reader, run.parameters.journalLog, &run.engine->Nodes, report))
    return EndedBy(CancelAsked(), fmt::format("{}: {}: no journal could be read", run.device, run.partition));
  JobOutcome ended = EndedBy(false, "");
  ended.journal = std::move(report);
  return ended;
}

void ShowJournalReport(JobRun& run, const JobOutcome& outcome) {
  if (run.ui != nullptr && outcome.journal) run.ui->ShowJournal(*outcome.journal, run.device + ": " + run.partition);
}

const FileNode* RequestedNode(const JobRun& run) { return run.nodes.empty() ? nullptr : run.nodes.front(); }

JobOutcome ReadHeadCall(JobRun& run) {
  const FileNode* node = RequestedNode(run);
  if (node == nullptr) return EndedBy(false, "no file is selected");
  run.head = ReadFileHead(*run.engine, *node, kFileHeadBytes);
  return EndedBy(false, run.head ? "" : fmt::format("{}: its first bytes could not be read", node->name));
}

// The viewer takes the bytes and opens without waiting for the user, so it is
// handed them before the job ends: whoever waits for the job then finds the
// viewer holding them, and other jobs may start while it is open.
void ShowHead(JobRun& run, const JobOutcome&) {
  const FileNode* node = RequestedNode(run);
  if (!run.head || run.ui == nullptr) return;
  const size_t dot = node->name.find('.');
  const std::string extension = dot == std::string::npos ? "" : node->name.substr(dot + 1);
  run.ui->ShowFileHeadOfNode(*node, std::move(*run.head), run.kind == JobKind::Preview, extension);
}

// The candidates go to the user interface, which lets the user choose
// without holding the job; where none fits the job's line said so.
void ShowCandidates(JobRun& run, const JobOutcome& outcome) {
  const std::optional<RaidDetection>& found = outcome.detected;
  if (run.ui == nullptr || !found) return;
  if (found->verdict == RaidVerdict::Confident || found->verdict == RaidVerdict::Weak)
    run.ui->ShowRaidCandidates(*found, run.parameters.raidRows, run.parameters.raid);
}

// The device item of the device tab; a volume's row hashes the device it is on.
bool PrepareHash(JobContext& ctx, const JobRequest& request, bool verify) {
  const TreeSelection& selected = request.selected;
  if (!selected.any) return false;
  DeviceRecord* device = FindDeviceByDisplayName(*ctx.devices, selected.device_text);
  if (device == nullptr) {
    Warn(ctx, "Please select correct device");
    return false;
  }
  if (verify && StoredMediaHashes(*device).empty()) {
    Warn(ctx, fmt::format("{}: the image stores no MD5 or SHA-1 hash to verify against", device->DisplayName));
    return false;
  }
  ctx.engine.Volume.Device = device;
  ctx.engine.Volume.Partition = nullptr;
  return true;
}

bool PrepareVerify(JobContext& ctx, const JobRequest& request) { return PrepareHash(ctx, request, true); }
bool PrepareHashDevice(JobContext& ctx, const JobRequest& request) { return PrepareHash(ctx, request, false); }

// Every byte of the device read once, for all of its algorithms together.
JobOutcome HashCall(JobRun& run) {
  const DeviceRecord& device = *run.engine->Volume.Device;
  MediaHashes found;
  std::vector<std::string> algorithms;
  if (run.kind == JobKind::VerifyHashes) {
    for (const auto& [algorithm, stored] : StoredMediaHashes(device)) {
      found.hashes.push_back({algorithm, stored, ""});
      algorithms.push_back(algorithm);
    }
  } else {
    found.hashes.push_back({"SHA-256", "", ""});
    algorithms.push_back("SHA-256");
  }
  std::vector<std::string> computed;
  std::string why;
  if (!ComputeMediaHashes(device, algorithms, computed, &why, run.engine->Run.Progress, run.engine->Run.Cancel)) {
    if (CancelAsked()) return EndedBy(true, "");
    run.report.push_back({LogKind::Error, "error", why});
    return EndedBy(false, why);
  }
  for (size_t i = 0; i < computed.size(); ++i) {
    MediaHashes::Hash& h = found.hashes[i];
    h.computed = computed[i];
    run.report.push_back({LogKind::Normal, "Hash",
                          h.stored.empty()
                              ? fmt::format("{}: {}", h.algorithm, h.computed)
                              : fmt::format("{}: stored {}, computed {}", h.algorithm, h.stored, h.computed)});
  }
  if (run.kind == JobKind::VerifyHashes)
    run.report.push_back(found.Matches() ? LogLineRecord{LogKind::Good, "Verify", "verified"}
                                         : LogLineRecord{LogKind::Warning, "warning", "MISMATCH"});
  found.bytes = device.Size;
  JobOutcome ended = EndedBy(false, "");
  ended.hashed = std::move(found);
  return ended;
}

void ShowHashes(JobRun& run, const JobOutcome& outcome) {
  if (run.ui == nullptr) return;
  run.ui->ShowMediaHashes(run.device, run.kind == JobKind::VerifyHashes, outcome.hashed,
                          outcome.status == JobOutcome::Cancelled ? "" : outcome.reason);
}

void SayWhetherComplete(JobRun& run, const JobOutcome& outcome) {
  if (run.ui != nullptr) run.ui->ShowTreeComplete(outcome.status != JobOutcome::Cancelled);
}

// The job table, in JobKind order.
constexpr JobSpec kJobs[] = {
    {.kind = JobKind::Analyse,
     .ready = HasTab,
     .prepare = PrepareAnalyse,
     .progressTitle = "Analyse File system",
     .call = Analyse,
     .refresh = Refresh::FilteredFileTree,
     .handOver = SayWhetherComplete,
     .caption = "File System",
     .opening = "Analyse: {d}: {p},please wait...",
     .cancelledAfterCall = "Analyse: {d}: {p} is canceled",
     .refreshing = "Mount: {d}: {p} files,please wait...",
     .closing = "{d}: {p} Analyse and Mount completed"},
    {.kind = JobKind::Filter,
     .prepare = PrepareFilter,
     .clearsCancel = false,
     .refresh = Refresh::FilteredFileTree,
     .caption = "Select",
     .opening = "filter: {d}: {p} files,please wait...",
     .closing = "filter: {d}: {p} files completed"},
    {.kind = JobKind::ExtractFreeSpace,
     .prepare = PrepareFreeSpace,
     .progressTitle = "Extract free space",
     .call = ExtractFreeSpaceCall,
     .caption = "free space",
     .opening = "Extract: {d}: {p} free space ,please wait...",
     .closing = "Extract: {d}: {p} free space completed",
     .closingCancelled = "Extract: {d}: {p} free space is canceled"},
    {.kind = JobKind::DeepScan,
     .prepare = PrepareDeepScan,
     .progressTitle = "Deep scan",
     .scanMap = true,
     .call = DeepScanCall,
     .refresh = Refresh::DeviceTree,
     .caption = "Scan Partition",
     .opening = "Scan: {d},please wait...",
     .cancelledAfterCall = "Scan: {d} is canceled",
     .doneAfterCall = "Scan: {d} completed",
     .laterCaption = "Mount Partition",
     .refreshing = "Mount: {d} ,please wait...",
     .closing = "Mount: {d} completed"},
    // A scan that did not cover the device is not reported as complete.
    {.kind = JobKind::QuickScan,
     .prepare = PrepareQuickScan,
     .progressTitle = "Scan partition",
     .scanMap = true,
     .call = QuickScanCall,
     .refresh = Refresh::DeviceTree,
     .caption = "Quick Scan",
     .opening = "Quick scan: {d},please wait...",
     .closing = "Quick scan: {d} completed",
     .closingCancelled = "Quick scan: {d} is canceled"},
    {.kind = JobKind::SaveScanInformation,
     .prepare = PrepareSave,
     .progressTitle = "Save Scan Information",
     .call = SaveCall,
     .caption = "Save scan information",
     .opening = "Save scan information: {d},please wait...",
     .closing = "Save scan information: {d} completed"},
    {.kind = JobKind::OpenScanInformation,
     .prepare = PrepareOpen,
     .progressTitle = "Open Scan Information",
     .call = OpenCall,
     .refresh = Refresh::DeviceTree,
     .caption = "Open scan information",
     .opening = "Open scan information: {d},please wait...",
     .closing = "Open scan information: {d} completed"},
    {.kind = JobKind::Export,
     .prepare = PrepareExport,
     .progressTitle = "Copy to folder",
     .call = ExportCall,
     .handOver = ReportCopyEnd,
     .caption = "Copy to folder",
     .opening = "Copy: {d}: {p} to {f},please wait...",
     .closing = "Copy: {d}: {p} completed",
     .closingCancelled = "Copy: {d}: {p} is canceled",
     .closesWhenFailed = false},
    {.kind = JobKind::HexView, .progressTitle = "Hex view", .call = ReadHeadCall, .handOver = ShowHead},
    {.kind = JobKind::Preview, .progressTitle = "File preview", .call = ReadHeadCall, .handOver = ShowHead},
    {.kind = JobKind::DetectRaidLayout,
     .prepare = PrepareDetectLayout,
     .progressTitle = "Detect layout",
     .call = DetectLayoutCall,
     .handOver = ShowCandidates,
     .caption = "Detect layout",
     .opening = "Detect layout: {d},please wait...",
     .closing = "Detect layout: {d} completed",
     .closingCancelled = "Detect layout: {d} is canceled",
     .closesWhenFailed = false},
    {.kind = JobKind::ReadJournal,
     .ready = HasTab,
     .prepare = PrepareReadJournal,
     .progressTitle = "What happened last",
     .call = ReadJournalCall,
     .handOver = ShowJournalReport,
     .caption = "Journal",
     .opening = "Journal: {d}: {p},please wait...",
     .closing = "Journal: {d}: {p} completed",
     .closesWhenFailed = false},
    {.kind = JobKind::VerifyHashes,
     .prepare = PrepareVerify,
     .progressTitle = "Verify stored hashes",
     .call = HashCall,
     .handOver = ShowHashes,
     .caption = "Verify",
     .opening = "Verify: {d},please wait...",
     .closing = "Verify: {d} completed",
     .closingCancelled = "Verify: {d} is canceled",
     .closesWhenFailed = false},
    {.kind = JobKind::HashDevice,
     .prepare = PrepareHashDevice,
     .progressTitle = "Hash the whole device",
     .call = HashCall,
     .handOver = ShowHashes,
     .caption = "Hash",
     .opening = "Hash: {d},please wait...",
     .closing = "Hash: {d} completed",
     .closingCancelled = "Hash: {d} is canceled",
     .closesWhenFailed = false},
};

constexpr bool OneRowPerKindInOrder() {
  for (size_t i = 0; i < std::size(kJobs); ++i)
    if (kJobs[i].kind != static_cast<JobKind>(i)) return false;
  return std::size(kJobs) == static_cast<size_t>(JobKind::HashDevice) + 1;
}
static_assert(OneRowPerKindInOrder(), "the job table has one row per JobKind, in its order");

const JobSpec& SpecOf(JobKind kind) { return kJobs[static_cast<size_t>(kind)]; }

void Line(JobRun& run, const char* caption, const char* text) {
  if (text == nullptr) return;
  AddLogLine(&run.output, caption,
             fmt::format(fmt::runtime(text), fmt::arg("d", run.device), fmt::arg("p", run.partition),
                         fmt::arg("f", run.parameters.exportFolder)),
             LogKind::Normal);
}

void RefreshAfter(JobRun& run, Refresh refresh) {
  switch (refresh) {
    case Refresh::None:
      break;
    case Refresh::DeviceTree:
      if (run.ui) run.ui->FillDeviceTree();
      break;
    case Refresh::FilteredFileTree: {
      const uint64_t matched = ApplyFilter(run.engine->Nodes, run.filter, run.filterMark);
      if (run.ui == nullptr) break;
      run.ui->FillFileTree();
      if (run.kind == JobKind::Filter) run.ui->ShowFilterMatches(matched);
      break;
    }
  }
}

// The worker: the job's lines around its engine call and refresh, the
// progress closed, the result handed over, the outcome filled in and, as the
// last change of shared state, the busy flag cleared.
void Work(JobRun& run) {
  const JobSpec& spec = SpecOf(run.kind);
  Line(run, spec.caption, spec.opening);
  JobOutcome outcome = spec.call ? spec.call(run) : JobOutcome{};
  const bool cancelled = outcome.status == JobOutcome::Cancelled;
  Line(run, spec.caption, cancelled ? spec.cancelledAfterCall : spec.doneAfterCall);
  for (const LogLineRecord& line : run.report) run.output.AddLine(line);
  const char* later = spec.laterCaption ? spec.laterCaption : spec.caption;
  Line(run, later, spec.refreshing);
  RefreshAfter(run, spec.refresh);
  if (outcome.status != JobOutcome::Failed || spec.closesWhenFailed)
    Line(run, later, cancelled && spec.closingCancelled ? spec.closingCancelled : spec.closing);
  // Done or cancelled, the map no longer shows a cell as being read; closing
  // the progress may take the map with it.
  if (run.engine->Run.ScanMap) run.engine->Run.ScanMap->End();
  if (run.progress && run.ui) run.ui->CloseProgress();
  run.engine->Run.Progress = nullptr;
  run.engine->Run.ScanMap = nullptr;
  if (spec.handOver) spec.handOver(run, outcome);

  // The operation counted its own error lines; the job adds those of its
  // report. Every line the job sent was counted on its way too, the job's
  // steps around the operation included, so that count can only be larger:
  // when it is, the outcome takes it, and no error line goes uncounted.
  for (const LogLineRecord& line : run.report) outcome.errors += line.kind == LogKind::Error ? 1 : 0;
  outcome.errors = std::max(outcome.errors, run.output.Errors());
  if (outcome.status == JobOutcome::Done && outcome.errors > 0) outcome.status = JobOutcome::DoneWithErrors;
  run.engine->Run.Output = run.engineOutput;
  *run.outcome = std::move(outcome);
  ReleaseHashingThreadState();
  running_context.store(nullptr);
  JobBusyFlag.store(0);
  JobBusyFlag.notify_all();
}

}  // namespace

bool StartJob(JobContext& ctx, JobKind kind, JobRequest request) {
  const JobSpec& spec = SpecOf(kind);
  if (spec.ready && !spec.ready(ctx)) return false;
  if (JobBusyFlag.load() != 0) {
    Warn(ctx, kBusy);
    return false;
  }
  if (spec.prepare && !spec.prepare(ctx, request)) return false;

  auto run = std::make_unique<JobRun>(ctx.output);
  run->kind = kind;
  run->engine = &ctx.engine;
  run->ui = ctx.ui;
  run->outcome = &ctx.outcome;
  if (ctx.engine.Volume.Device) run->device = ctx.engine.Volume.Device->DisplayName;
  if (ctx.engine.Volume.Partition) run->partition = ctx.engine.Volume.Partition->Name;
  run->parameters = ctx.parameters;
  run->filter = ctx.filter;
  run->filterMark = ctx.filterMark;
  run->nodes = std::move(request.nodes);

  ctx.outcome = {};
  run->engineOutput = ctx.engine.Run.Output;
  ctx.engine.Run.Output = &run->output;
  // Cleared here, before the worker exists: a cancel that comes as soon as
  // the starter has returned is not lost.
  if (spec.clearsCancel) JobCancelFlag.store(0);
  ctx.engine.Run.Progress = spec.progressTitle && ctx.ui ? ctx.ui->ShowProgress(spec.progressTitle) : nullptr;
  run->progress = spec.progressTitle != nullptr || spec.scanMap;
  if (spec.scanMap && ctx.engine.Run.Progress) {
    run->mapAndBar.emplace(ctx.engine.Run.ScanMap, ctx.engine.Run.Progress);
    ctx.engine.Run.ScanMap = &*run->mapAndBar;
  }

  // The busy flag is set before the worker exists; the starter returns at once.
  running_context.store(&ctx);
  JobBusyFlag.store(1);
  std::thread([run = std::move(run)] {
    JobBusyFlag.store(1);
    Work(*run);
  }).detach();
  return true;
}

bool MediaHashes::Matches() const {
  return std::all_of(hashes.begin(), hashes.end(), [](const Hash& h) { return h.stored == h.computed; });
}

void DropScanFoundPartitions(DeviceRecord& device) {
  std::erase_if(device.Partitions, [](const PartitionRecord& p) { return p.State == kPartitionFoundByScan; });
}

void ClearScanResults(DeviceRecord& device) {
  std::erase_if(device.Partitions, [](const PartitionRecord& p) { return p.State != 0; });
}

void WaitForJobs() {
  for (int busy = JobBusyFlag.load(); busy != 0; busy = JobBusyFlag.load()) JobBusyFlag.wait(busy);
}

bool JobRunsOn(const JobContext& ctx) { return running_context.load() == &ctx; }

bool StartAnalyse(JobContext& ctx) { return StartJob(ctx, JobKind::Analyse); }

bool RestartAnalyse(JobContext& ctx) {
  if (!ctx.tabPartition) return false;
  ctx.filterMark = 0;
  if (ctx.ui) ctx.ui->RestartFileTree(ctx.tabPartition->Name);
  return StartAnalyse(ctx);
}

bool StartFilter(JobContext& ctx) { return StartJob(ctx, JobKind::Filter); }

bool StartExtractFreeSpace(JobContext& ctx, const TreeSelection& selected) {
  return StartJob(ctx, JobKind::ExtractFreeSpace, {selected, {}});
}

bool StartDeepScan(JobContext& ctx, const TreeSelection& selected) {
  return StartJob(ctx, JobKind::DeepScan, {selected, {}});
}

bool StartQuickScan(JobContext& ctx, const TreeSelection& selected) {
  return StartJob(ctx, JobKind::QuickScan, {selected, {}});
}

bool StartSaveScanInformation(JobContext& ctx, const TreeSelection& selected) {
  return StartJob(ctx, JobKind::SaveScanInformation, {selected, {}});
}

bool StartOpenScanInformation(JobContext& ctx, const TreeSelection& selected) {
  return StartJob(ctx, JobKind::OpenScanInformation, {selected, {}});
}

bool StartExport(JobContext& ctx, std::vector<const FileNode*> nodes) {
  return StartJob(ctx, JobKind::Export, {{}, std::move(nodes)});
}

bool StartHexView(JobContext& ctx, const FileNode* node) { return StartJob(ctx, JobKind::HexView, {{}, {node}}); }
bool StartPreview(JobContext& ctx, const FileNode* node) { return StartJob(ctx, JobKind::Preview, {{}, {node}}); }

bool StartReadJournal(JobContext& ctx) { return StartJob(ctx, JobKind::ReadJournal); }

bool StartVerifyHashes(JobContext& ctx, const TreeSelection& selected) {
  return StartJob(ctx, JobKind::VerifyHashes, {selected, {}});
}

bool StartHashDevice(JobContext& ctx, const TreeSelection& selected) {
  return StartJob(ctx, JobKind::HashDevice, {selected, {}});
}

bool StartDetectRaidLayout(JobContext& ctx, DeviceRecord* raid, std::vector<RaidMember> rows) {
  return StartJob(ctx, JobKind::DetectRaidLayout, {{}, {}, raid, std::move(rows)});
}

}  // namespace tamsor
