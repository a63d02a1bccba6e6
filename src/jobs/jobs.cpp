#include "jobs/jobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "core/job_flags.h"
#include "jfs2/analysis.h"
#include "jfs2/extent_tree.h"
#include "recover/export.h"
#include "recover/free_space.h"
#include "scan/deep_scan.h"
#include "scan/quick_scan.h"
#include "scan/scan_info.h"

namespace tamsor {

namespace {

constexpr uint64_t kFileHeadBytes = 2097152;

void Warn(JobContext& ctx, const std::string& text) { AddLogLine(ctx.output, "warning", text, LogKind::Warning); }

bool RefuseWhenBusy(JobContext& ctx) {
  if (JobBusyFlag.load() == 0) return false;
  Warn(ctx, "The other threads is working,please wait...");
  return true;
}

void Line(JobContext& ctx, const std::string& caption, const std::string& text) {
  AddLogLine(ctx.output, caption, text, LogKind::Normal);
}

// The cancel flag is cleared here, before the worker exists, and never by
// the worker: a cancel that comes as soon as the starter has returned is kept.
void ShowProgress(JobContext& ctx, const std::string& title) {
  JobCancelFlag.store(0);
  ctx.engine.Progress = ctx.ui ? ctx.ui->ShowProgress(title) : nullptr;
}

void CloseProgress(JobContext& ctx) {
  if (ctx.ui) ctx.ui->CloseProgress();
  ctx.engine.Progress = nullptr;
}

// The last shared-state change of every worker.
void EndJob() {
  JobBusyFlag.store(0);
  JobBusyFlag.notify_all();
}

// Sets the busy flag before the worker exists, then runs it on a detached
// thread; the starter returns at once.
template <typename Work>
bool Launch(Work work) {
  JobBusyFlag.store(1);
  std::thread([work]() mutable {
    JobBusyFlag.store(1);
    work();
  }).detach();
  return true;
}

const std::string& DeviceName(JobContext& ctx) { return ctx.engine.Device->DisplayName; }
std::string PartitionName(JobContext& ctx) { return ctx.engine.Partition ? ctx.engine.Partition->Name : ""; }

}  // namespace

void DropScanFoundPartitions(DeviceRecord& device) {
  std::erase_if(device.Partitions, [](const PartitionRecord& p) { return p.State == 8; });
}

void ClearScanResults(DeviceRecord& device) {
  std::erase_if(device.Partitions, [](const PartitionRecord& p) { return p.State != 0; });
}

void WaitForJobs() {
  for (int busy = JobBusyFlag.load(); busy != 0; busy = JobBusyFlag.load()) JobBusyFlag.wait(busy);
}

bool StartAnalyse(JobContext& ctx) {
  if (ctx.tabDevice == nullptr || !ctx.tabPartition) return false;
  if (RefuseWhenBusy(ctx)) return false;
  ctx.filter.flags = 255;
  ctx.engine.Device = ctx.tabDevice;
  ctx.engine.Partition = &*ctx.tabPartition;
  ctx.engine.Output = ctx.output;
  ShowProgress(ctx, "Analyse File system");
  ctx.failure.clear();
  ctx.partialTree = false;
  return Launch([&ctx] {
    const std::string device = DeviceName(ctx), partition = PartitionName(ctx);
    const char* caption = "File System";
    Line(ctx, caption, fmt::format("Analyse: {}: {},please wait...", device, partition));
    AnalysisOutcome outcome;
    if (ctx.engine.Partition->FsType == "JFS") {
      outcome = AnalyseAndMount(ctx.engine);
    } else {
      ctx.failure = fmt::format("{} is not a JFS volume (its type is \"{}\"): there is nothing to analyse", partition,
                                ctx.engine.Partition->FsType);
      AddLogLine(ctx.output, "error", ctx.failure, LogKind::Error);
    }
    if (JobCancelFlag.load() != 0) Line(ctx, caption, fmt::format("Analyse: {}: {} is canceled", device, partition));
    if (!outcome.complete && outcome.unreached > 0) {
      ctx.partialTree = true;
      AddLogLine(ctx.output, "warning",
                 fmt::format("Analyse: {}: {}: the tree is partial: {} inodes that the directory walk did not "
                             "reach are not shown",
                             device, partition, outcome.unreached),
                 LogKind::Warning);
    }
    Line(ctx, caption, fmt::format("Mount: {}: {} files,please wait...", device, partition));
    ApplyFilter(ctx.engine.Nodes, ctx.filter, ctx.filterMark);
    if (ctx.ui) ctx.ui->FillFileTree();
    Line(ctx, caption, fmt::format("{}: {} Analyse and Mount completed", device, partition));
    CloseProgress(ctx);
    EndJob();
  });
}

bool RestartAnalyse(JobContext& ctx) {
  if (!ctx.tabPartition) return false;
  ctx.filterMark = 0;
  if (ctx.ui) ctx.ui->RestartFileTree(ctx.tabPartition->Name);
  return StartAnalyse(ctx);
}

bool StartFilter(JobContext& ctx) {
  if (RefuseWhenBusy(ctx)) return false;
  if (ctx.ui && !ctx.ui->ResetFileTree()) return false;
  return Launch([&ctx] {
    const std::string device = DeviceName(ctx), partition = PartitionName(ctx);
    Line(ctx, "Select", fmt::format("filter: {}: {} files,please wait...", device, partition));
    ApplyFilter(ctx.engine.Nodes, ctx.filter, ctx.filterMark);
    if (ctx.ui) ctx.ui->FillFileTree();
    Line(ctx, "Select", fmt::format("filter: {}: {} files completed", device, partition));
    EndJob();
  });
}

bool StartExtractFreeSpace(JobContext& ctx, const TreeSelection& selected) {
  if (RefuseWhenBusy(ctx) || !selected.any) return false;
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
  ctx.engine.Device = s.device;
  ctx.engine.Partition = s.partition;
  ctx.engine.Output = ctx.output;
  ctx.failure.clear();
  ShowProgress(ctx, "Extract free space");
  return Launch([&ctx] {
    const std::string device = DeviceName(ctx), partition = PartitionName(ctx);
    Line(ctx, "free space", fmt::format("Extract: {}: {} free space ,please wait...", device, partition));
    const FreeSpaceOutcome out =
        ExtractFreeSpace(ctx.engine, ctx.parameters.freeSpacePath,
                         ctx.parameters.freeSpaceOption == 0 ? FreeSpaceForm::KeepPositions : FreeSpaceForm::Packed,
                         ctx.parameters.outputMode);
    if (!out.failure.empty()) {
      ctx.failure = out.failure;
      AddLogLine(ctx.output, "error", out.failure, LogKind::Error);
    } else if (!out.cancelled) {
      Line(ctx, "free space",
           fmt::format("{} bytes of free space in {} runs written to {}", out.freeBytes, out.runs,
                       ctx.parameters.freeSpacePath));
    }
    Line(ctx, "free space",
         JobCancelFlag.load() != 0 ? fmt::format("Extract: {}: {} free space is canceled", device, partition)
                                   : fmt::format("Extract: {}: {} free space completed", device, partition));
    CloseProgress(ctx);
    EndJob();
  });
}

bool StartDeepScan(JobContext& ctx, const TreeSelection& selected) {
  if (RefuseWhenBusy(ctx)) return false;
  if (ctx.ui) ctx.ui->ShowScanMap();
  if (!selected.any) return false;
  const Selection s = ResolveSelection(*ctx.devices, selected.device_text, selected.partition_text);
  const auto asked = ctx.ui ? ctx.ui->AskDeepScanParameters(s) : std::nullopt;
  if (!asked || s.device == nullptr) return false;
  ctx.parameters.deepScan = *asked;
  ctx.engine.ScanMap = ctx.ui->BindScanMap(s);
  ctx.engine.Device = s.device;
  ctx.engine.Partition = s.partition;
  ctx.engine.Output = ctx.output;
  ctx.failure.clear();
  JobCancelFlag.store(0);
  return Launch([&ctx] {
    const std::string device = DeviceName(ctx);
    Line(ctx, "Scan Partition", fmt::format("Scan: {},please wait...", device));
    const DeepScanParameters& p = ctx.parameters.deepScan;
    if (!DeepScan(ctx.engine, p.sectorFile, p.start, p.length, ctx.parameters.outputMode))
      ctx.failure = fmt::format("the sector file {} could not be written", p.sectorFile);
    Line(ctx, "Scan Partition", JobCancelFlag.load() != 0 ? fmt::format("Scan: {} is canceled", device)
                                                          : fmt::format("Scan: {} completed", device));
    Line(ctx, "Mount Partition", fmt::format("Mount: {} ,please wait...", device));
    if (ctx.ui) ctx.ui->FillDeviceTree();
    Line(ctx, "Mount Partition", fmt::format("Mount: {} completed", device));
    // Its progress, the scan map, ends with it as every other job's does.
    if (ctx.ui) ctx.ui->CloseProgress();
    ctx.engine.ScanMap = nullptr;
    EndJob();
  });
}

bool StartQuickScan(JobContext& ctx, const TreeSelection& selected) {
  if (RefuseWhenBusy(ctx) || !selected.any) return false;
  const Selection s = ResolveSelection(*ctx.devices, selected.device_text, selected.partition_text);
  if (s.device == nullptr) {
    Warn(ctx, "Please select correct device");
    return false;
  }
  DropScanFoundPartitions(*s.device);
  // A partition that was itself found by a scan is gone now: scan the device.
  ctx.engine.Device = s.device;
  ctx.engine.Partition = selected.partition_text.empty()
                             ? nullptr
                             : ResolveSelection(*ctx.devices, selected.device_text, selected.partition_text).partition;
  ctx.engine.Output = ctx.output;
  ShowProgress(ctx, "Scan partition");
  return Launch([&ctx] {
    const std::string device = DeviceName(ctx);
    Line(ctx, "Quick Scan", fmt::format("Quick scan: {},please wait...", device));
    QuickScan(ctx.engine);
    if (ctx.ui) ctx.ui->FillDeviceTree();
    // A scan that did not cover the device is not reported as complete.
    Line(ctx, "Quick Scan", JobCancelFlag.load() != 0 ? fmt::format("Quick scan: {} is canceled", device)
                                                      : fmt::format("Quick scan: {} completed", device));
    CloseProgress(ctx);
    EndJob();
  });
}

namespace {

// The checks of the two scan-information jobs: a device item must be selected.
DeviceRecord* SelectedDevice(JobContext& ctx, const TreeSelection& selected) {
  if (RefuseWhenBusy(ctx)) return nullptr;
  if (!selected.any || selected.has_parent) {
    Warn(ctx, "Please select correct device");
    return nullptr;
  }
  return ResolveSelection(*ctx.devices, selected.device_text, "").device;
}

}  // namespace

bool StartSaveScanInformation(JobContext& ctx, const TreeSelection& selected) {
  DeviceRecord* device = SelectedDevice(ctx, selected);
  if (device == nullptr) return false;
  const auto path = ctx.ui ? ctx.ui->AskSaveScanInformationPath() : std::nullopt;
  if (!path) return false;
  ctx.parameters.scanInformationPath = *path;
  ctx.failure.clear();
  ctx.engine.Device = device;
  ctx.engine.Partition = nullptr;
  ctx.engine.Output = ctx.output;
  ShowProgress(ctx, "Save Scan Information");
  return Launch([&ctx] {
    const std::string name = DeviceName(ctx);
    Line(ctx, "Save scan information", fmt::format("Save scan information: {},please wait...", name));
    if (!SaveScanInformation(ctx.engine, ctx.parameters.scanInformationPath, ctx.parameters.outputMode))
      ctx.failure = fmt::format("{} could not be written", ctx.parameters.scanInformationPath);
    Line(ctx, "Save scan information", fmt::format("Save scan information: {} completed", name));
    CloseProgress(ctx);
    EndJob();
  });
}

bool StartOpenScanInformation(JobContext& ctx, const TreeSelection& selected) {
  DeviceRecord* device = SelectedDevice(ctx, selected);
  if (device == nullptr) return false;
  const auto path = ctx.ui ? ctx.ui->AskOpenScanInformationPath() : std::nullopt;
  if (!path) return false;
  ctx.parameters.scanInformationPath = *path;
  ctx.failure.clear();
  ctx.engine.Device = device;
  ctx.engine.Partition = nullptr;
  ctx.engine.Output = ctx.output;
  ClearScanResults(*device);
  ShowProgress(ctx, "Open Scan Information");
  return Launch([&ctx] {
    const std::string name = DeviceName(ctx);
    Line(ctx, "Open scan information", fmt::format("Open scan information: {},please wait...", name));
    if (!OpenScanInformation(ctx.engine, ctx.parameters.scanInformationPath))
      ctx.failure = fmt::format("{} is not a readable scan-information file", ctx.parameters.scanInformationPath);
    if (ctx.ui) ctx.ui->FillDeviceTree();
    Line(ctx, "Open scan information", fmt::format("Open scan information: {} completed", name));
    CloseProgress(ctx);
    EndJob();
  });
}

bool StartExport(JobContext& ctx, std::vector<const FileNode*> nodes) {
  if (RefuseWhenBusy(ctx) || nodes.empty() || ctx.engine.Device == nullptr || ctx.engine.Partition == nullptr)
    return false;
  const auto folder = ctx.ui ? ctx.ui->AskExportFolder() : std::nullopt;
  if (!folder) return false;
  ctx.engine.Output = ctx.output;
  ctx.failure.clear();
  ShowProgress(ctx, "Copy to folder");
  return Launch([&ctx, nodes = std::move(nodes), folder = *folder] {
    const std::string device = DeviceName(ctx), partition = PartitionName(ctx);
    const char* caption = "Copy to folder";
    Line(ctx, caption, fmt::format("Copy: {}: {} to {},please wait...", device, partition, folder));
    ExportRequest request;
    request.nodes = nodes;
    request.destination = folder;
    const ExportOutcome out = ExportNodes(ctx.engine, request);
    const ExportTally &partial = out.Of(ExportStatus::Partial), &failed = out.Of(ExportStatus::Failed);
    const bool whole = out.failure.empty() && partial.files + failed.files == 0;
    AddLogLine(ctx.output, caption,
               fmt::format("{} files complete ({} bytes), {} partial, {} skipped, {} failed, {} folders; manifest {}",
                           out.Of(ExportStatus::Complete).files, out.Of(ExportStatus::Complete).bytes, partial.files,
                           out.Of(ExportStatus::Skipped).files, failed.files, out.folders, out.manifestPath),
               whole ? LogKind::Good : LogKind::Error);
    if (!out.failure.empty()) {
      ctx.failure = out.failure;
      AddLogLine(ctx.output, "error", fmt::format("Copy stopped: {}", out.failure), LogKind::Error);
    }
    Line(ctx, caption, out.cancelled ? fmt::format("Copy: {}: {} is canceled", device, partition)
                                     : fmt::format("Copy: {}: {} completed", device, partition));
    CloseProgress(ctx);
    EndJob();
  });
}

namespace {

bool StartFileHead(JobContext& ctx, const FileNode* node, bool preview) {
  if (RefuseWhenBusy(ctx)) return false;
  ShowProgress(ctx, preview ? "File preview" : "Hex view");
  return Launch([&ctx, node, preview] {
    if (node == nullptr) {
      CloseProgress(ctx);
      EndJob();
      return;
    }
    auto head = ReadFileHead(ctx.engine, *node, kFileHeadBytes);
    const size_t dot = node->name.find('.');
    const std::string extension = dot == std::string::npos ? "" : node->name.substr(dot + 1);
    CloseProgress(ctx);
    // The viewer takes the bytes and opens without waiting for the user, so
    // it is handed them before the job ends: whoever waits for the job then
    // finds the viewer holding them, and other jobs may start while it is open.
    if (head && ctx.ui) ctx.ui->ShowFileHeadOf(node->name, node->size, std::move(*head), preview, extension);
    EndJob();
  });
}

}  // namespace

bool StartHexView(JobContext& ctx, const FileNode* node) { return StartFileHead(ctx, node, false); }
bool StartPreview(JobContext& ctx, const FileNode* node) { return StartFileHead(ctx, node, true); }

}  // namespace tamsor
