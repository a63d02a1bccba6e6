// The job protocol under real threads: one job at a time, refusals, the
// order of each job's lines, cancel, and the busy flag always cleared.
#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "aix_disk.h"
#include "core/job_flags.h"
#include "jfs2/analysis.h"
#include "jfs2/tree_walk.h"
#include "jfs2_builder.h"
#include "jobs/jobs.h"
#include "open/image_files.h"
#include "raid_members.h"
#include "scan/deep_scan.h"
#include "scan/quick_scan.h"
#include "scan/scan_info.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

// Lines may come from the worker while the test thread logs a refusal.
class LockedLog : public LogSink {
 public:
  // The lock covers the append because a refusal logged by the test thread can meet a line from
  // the worker.
  void AddLine(const LogLineRecord& l) override {
    std::lock_guard lock(m);
    lines.push_back(l);
  }
  // Returns a copy taken under the lock, so a test can go through it while a job may still be
  // logging.
  std::vector<std::string> Messages() {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.message);
    return out;
  }
  std::mutex m;
  // Tests also read and clear this directly, without the lock. That holds only while no job runs,
  // so they do it before a start or after WaitForJobs.
  std::vector<LogLineRecord> lines;
};

// A user interface that records what it was asked and can hold a job at its
// first progress step until the test lets it go.
class TestUi : public JobUi, public ProgressSink {
 public:
  // The object is its own progress sink, so a job's positions arrive in SetPosition below, where a
  // test can hold or cancel it.
  ProgressSink* ShowProgress(const std::string& title) override {
    titles.push_back(title);
    return this;
  }
  void CloseProgress() override { ++closed; }
  std::optional<DeepScanParameters> AskDeepScanParameters(const Selection&) override { return deep; }
  // An unset path plays the part of a dialog the user dismissed. The same member answers the save,
  // open and export questions, so a test must set it anew before a job that needs a different
  // file.
  std::optional<FreeSpaceParameters> AskFreeSpaceParameters() override {
    if (!path) return std::nullopt;
    return FreeSpaceParameters{*path, 1};
  }
  std::optional<std::string> AskSaveScanInformationPath() override { return path; }
  std::optional<std::string> AskOpenScanInformationPath() override { return path; }
  std::optional<std::string> AskExportFolder() override { return path; }
  void ShowScanMap() override { ++scan_map_shown; }
  // No map is bound, so a deep scan in these tests has to run without a map sink.
  ScanMapSink* BindScanMap(const Selection&) override { return nullptr; }
  void FillDeviceTree() override { ++device_tree_fills; }
  void FillFileTree() override { ++file_tree_fills; }
  bool ResetFileTree() override { return true; }
  void RestartFileTree(const std::string& root) override { restarted = root; }
  void ShowFileHead(std::vector<uint8_t> bytes, bool preview, const std::string& ext) override {
    head = std::move(bytes);
    was_preview = preview;
    extension = ext;
  }

  void ShowRaidCandidates(const RaidDetection& found, const std::vector<RaidMember>& rows,
                          const DeviceRecord* raid) override {
    // Counting the calls lets a test prove that a cancelled or failed detection handed nothing
    // over: the count stays where the last good run left it.
    ++candidate_lists;
    candidates = found;
    candidate_rows = rows;
    candidates_of = raid;
  }

  void SetRange(uint32_t) override {}
  // Runs on the thread that reports progress. The cancel needs an exact match, so a job whose
  // positions skip cancel_at is not cancelled. When hold is set, the caller announces that it has
  // arrived and sleeps until Release; after that hold is false and later positions pass straight
  // through.
  void SetPosition(uint32_t p) override {
    if (p == cancel_at) JobCancelFlag.store(1);
    std::unique_lock lock(m);
    if (hold) {
      held = true;
      changed.notify_all();
      changed.wait(lock, [&] { return !hold; });
    }
  }
  // Returns once a job has reached a progress step with hold set. Without this wait a test could
  // not be sure that the job is running when it tries to start another. held is not reset
  // afterwards, so one TestUi serves for one hold.
  void WaitUntilHeld() {
    std::unique_lock lock(m);
    changed.wait(lock, [&] { return held; });
  }
  // Must come before WaitForJobs when a job is held, or the worker would sleep on the condition
  // and the wait would not end.
  void Release() {
    std::lock_guard lock(m);
    hold = false;
    changed.notify_all();
  }

  std::vector<std::string> titles;
  int closed = 0, scan_map_shown = 0, device_tree_fills = 0, file_tree_fills = 0;
  std::optional<DeepScanParameters> deep;
  std::optional<std::string> path;
  std::string restarted, extension;
  std::vector<uint8_t> head;
  bool was_preview = false;
  int candidate_lists = 0;
  RaidDetection candidates;
  std::vector<RaidMember> candidate_rows;
  const DeviceRecord* candidates_of = nullptr;
  // The largest 32-bit value stands for no cancel, as it is far above the positions these jobs
  // report.
  uint32_t cancel_at = ~0u;
  bool hold = false, held = false;
  std::mutex m;
  std::condition_variable changed;
};

// Keeps the whole setting of a job in one place. ctx points at devices, log and ui, and since
// members are destroyed in reverse order, ctx goes before them and the temporary folder goes last.
// Tests call WaitForJobs before the Bench leaves scope, because a worker still uses what ctx
// points to.
struct Bench {
  test::TempDir dir;
  DeviceList devices;
  LockedLog log;
  TestUi ui;
  JobContext ctx;
  DeviceRecord* device = nullptr;

  explicit Bench(jfs2fix::Volume volume) {
    volume.write(dir.File("v.img"));
    Open(dir.File("v.img"));
  }
  Bench() = default;
  // device is the record the open has just appended. The check does not stop the test, so a failed
  // open on an empty list would leave back() without an element.
  void Open(const std::string& path) {
    EXPECT_TRUE(OpenImageFile(path, devices));
    device = &devices.back();
    ctx.devices = &devices;
    ctx.output = &log;
    ctx.ui = &ui;
  }
  // Selects the volume that StartAnalyse works on. The partition record is copied into the
  // context, so it does not follow later changes to the device's list. If no name matches,
  // tabPartition stays as it was.
  void Tab(const std::string& partition) {
    ctx.tabDevice = device;
    for (const auto& p : device->Partitions)
      if (p.Name == partition) ctx.tabPartition = p;
  }
  // The two flags tell a device item from a volume item: both carry the device's display name, but
  // only the volume item sets the second flag and names a partition.
  TreeSelection DeviceItem() const { return {true, false, device->DisplayName, ""}; }
  TreeSelection VolumeItem(const std::string& name) const { return {true, true, device->DisplayName, name}; }
};

// Puts the files into one folder, "data". Every third one, starting with f0, is a .jpg and the
// others are .txt, so 30 files hold ten pictures: f0, f3 and so on up to f27. The filter test
// counts on this.
jfs2fix::Volume Tree(int files) {
  jfs2fix::Volume v;
  const auto d = v.add_dir(jfs2fix::kRoot, "data");
  for (int i = 0; i < files; ++i) v.add_text(d, "f" + std::to_string(i) + (i % 3 ? ".txt" : ".jpg"), "x");
  return v;
}

TEST(Jobs, AnalyseWritesItsLinesInOrderAndFillsTheTree) {
  Bench b(Tree(50));
  b.Tab("Partition0");
  ASSERT_TRUE(StartAnalyse(b.ctx));
  WaitForJobs();
  const std::string d = b.device->DisplayName;
  EXPECT_EQ(b.log.Messages(), (std::vector<std::string>{"Analyse: " + d + ": Partition0,please wait...",
                                                        "Mount: " + d + ": Partition0 files,please wait...",
                                                        d + ": Partition0 Analyse and Mount completed"}));
  EXPECT_EQ(b.log.lines[0].caption, "File System");
  EXPECT_EQ(b.ui.titles, std::vector<std::string>{"Analyse File system"});
  EXPECT_EQ(b.ui.closed, 1);
  EXPECT_EQ(b.ui.file_tree_fills, 1);
  // The root's one child is the "data" folder; the 50 files hang below that.
  EXPECT_EQ(FirstNode(b.ctx.engine.Nodes, 2)->children.size(), 1u);
  EXPECT_EQ(JobBusyFlag.load(), 0);
}

TEST(Jobs, OneJobAtATime) {
  Bench b(Tree(400));
  b.Tab("Partition0");
  // Set before the start, so the worker sees it at its first progress step. Setting it later would
  // race with the job.
  b.ui.hold = true;
  ASSERT_TRUE(StartAnalyse(b.ctx));
  b.ui.WaitUntilHeld();  // the analysis is running, held at its first extent
  // Both starts are refused while the first job is held, and each logs one line. That gives the
  // count of 2 checked below.
  EXPECT_FALSE(StartQuickScan(b.ctx, b.DeviceItem()));
  EXPECT_FALSE(StartAnalyse(b.ctx));
  // A second context that started nothing. JobRunsOn must tell whose job is running, not merely
  // that the shared busy flag is set.
  JobContext other;
  EXPECT_TRUE(JobRunsOn(b.ctx));
  EXPECT_FALSE(JobRunsOn(other));
  b.ui.Release();
  WaitForJobs();
  EXPECT_FALSE(JobRunsOn(b.ctx));
  const auto messages = b.log.Messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "The other threads is working,please wait..."), 2);
  EXPECT_EQ(messages.back(), b.device->DisplayName + ": Partition0 Analyse and Mount completed");
  EXPECT_EQ(FirstNode(b.ctx.engine.Nodes, 2)->children[0]->children.size(), 400u);  // undisturbed
}

TEST(Jobs, ACancelledAnalysisMountsWhatItRead) {
  Bench b(Tree(300));
  b.Tab("Partition0");
  b.ui.cancel_at = 1;
  ASSERT_TRUE(StartAnalyse(b.ctx));
  WaitForJobs();
  // The cancel flag is global and outlives this test, so it is put back to 0 for whatever runs
  // next.
  JobCancelFlag.store(0);
  const std::string d = b.device->DisplayName;
  const auto messages = b.log.Messages();
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[1], "Analyse: " + d + ": Partition0 is canceled");
  // Inodes whose directories were never read are not passed off as orphans.
  EXPECT_EQ(messages[2].rfind("Analyse: " + d + ": Partition0: the tree is partial: ", 0), 0u) << messages[2];
  EXPECT_EQ(messages[3], "Mount: " + d + ": Partition0 files,please wait...");
  EXPECT_EQ(b.ctx.outcome.status, JobOutcome::Cancelled);
  // Bounds, not an exact number: something was read beyond the two top nodes, but fewer nodes than
  // the volume has files. How far the analysis gets before it notices the cancel is left open.
  EXPECT_GT(b.ctx.engine.Nodes.size(), 2u);
  EXPECT_LT(b.ctx.engine.Nodes.size(), 300u);
  EXPECT_TRUE(FirstNode(b.ctx.engine.Nodes, kExtraFoundFilesKey)->children.empty());
  EXPECT_EQ(b.ui.file_tree_fills, 1);
}

// A cancel that comes as soon as the starter has returned, before the worker
// has begun, stops the job: the flag is cleared before the worker exists.
TEST(Jobs, ACancelRightAfterTheStartIsKept) {
  Bench b(Tree(50));
  b.Tab("Partition0");
  // The free-space and deep-scan starters ask the user interface for their parameters. Both
  // answers are prepared here, since a starter that got none would not start a job to cancel.
  b.ui.path = b.dir.File("free.bin");
  b.ui.deep = DeepScanParameters{b.dir.File("x.sec"), 0, b.device->Size};
  const std::string d = b.device->DisplayName;
  const struct {
    std::function<bool()> start;
    std::string cancelled;
  } cases[] = {
      {[&] { return StartAnalyse(b.ctx); }, "Analyse: " + d + ": Partition0 is canceled"},
      {[&] { return StartQuickScan(b.ctx, b.DeviceItem()); }, "Quick scan: " + d + " is canceled"},
      {[&] { return StartDeepScan(b.ctx, b.DeviceItem()); }, "Scan: " + d + " is canceled"},
      {[&] { return StartExtractFreeSpace(b.ctx, b.VolumeItem("Partition0")); },
       "Extract: " + d + ": Partition0 free space is canceled"},
  };
  for (const auto& c : cases) {
    // The user interface and the log are shared by the four cases. Clearing the lines is needed so
    // that a cancel line can come only from the job just started.
    b.log.lines.clear();
    ASSERT_TRUE(c.start()) << c.cancelled;
    JobCancelFlag.store(1);
    WaitForJobs();
    JobCancelFlag.store(0);
    const auto messages = b.log.Messages();
    // Searches for the line and does not compare the whole log, because a job may add lines after
    // its cancel. An analysis, for one, still mounts what it has read.
    EXPECT_NE(std::find(messages.begin(), messages.end(), c.cancelled), messages.end()) << c.cancelled;
    EXPECT_EQ(b.ctx.outcome.status, JobOutcome::Cancelled) << c.cancelled;
  }
}

// Copy to folder: the chosen nodes exported as one job, its lines, the summary
// and the manifest's path in the log.
TEST(Jobs, CopyToFolderExportsTheChosenNodes) {
  jfs2fix::Volume v;
  const auto docs = v.add_dir(jfs2fix::kRoot, "docs");
  v.add_text(docs, "a.txt", "alpha\n");
  v.add_file(docs, "b.bin", 70000);
  Bench b(std::move(v));
  b.Tab("Partition0");
  ASSERT_TRUE(StartAnalyse(b.ctx));
  WaitForJobs();
  // Points into the engine's node map, which the analysis filled. The exports below take this
  // pointer, so no new analysis may run in between.
  FileNode* docs_node = FirstNode(b.ctx.engine.Nodes, 2)->children.at(0);
  ASSERT_EQ(docs_node->name, "docs");

  b.ui.path.reset();  // the folder picker cancelled: no job
  // This refused start comes before the log is cleared, so the three-line count below covers just
  // the export that ran.
  EXPECT_FALSE(StartExport(b.ctx, {docs_node}));
  const std::string out = b.dir.File("out");
  std::filesystem::create_directory(out);
  b.ui.path = out;
  b.log.lines.clear();
  ASSERT_TRUE(StartExport(b.ctx, {docs_node}));
  WaitForJobs();
  EXPECT_EQ(test::ReadAt(out + "/docs/a.txt", 0, 100), (std::vector<uint8_t>{'a', 'l', 'p', 'h', 'a', '\n'}));
  EXPECT_EQ(std::filesystem::file_size(out + "/docs/b.bin"), 70000u);
  const auto messages = b.log.Messages();
  ASSERT_EQ(messages.size(), 3u);
  const std::string d = b.device->DisplayName;
  EXPECT_EQ(messages[0], "Copy: " + d + ": Partition0 to " + out + ",please wait...");
  // The byte total is the 6 bytes of "alpha\n" plus the 70000 of b.bin. The one folder counted is
  // "docs" itself.
  EXPECT_EQ(messages[1], "2 files complete (70006 bytes), 0 partial, 0 skipped, 0 failed, 1 folders; manifest " + out +
                             "/tamsor-manifest.csv");
  EXPECT_EQ(messages[2], "Copy: " + d + ": Partition0 completed");
  EXPECT_EQ(b.ui.titles.back(), "Copy to folder");

  ASSERT_TRUE(b.ctx.outcome.exported.has_value());
  // The outcome carries the same figures as the summary line, so a caller need not parse the log.
  EXPECT_EQ(b.ctx.outcome.exported->Of(ExportStatus::Complete).files, 2u);

  // Again into the same folder: the manifest exists, so the job stops and
  // says why, and its last line is that reason, not "completed".
  b.log.lines.clear();
  ASSERT_TRUE(StartExport(b.ctx, {docs_node}));
  WaitForJobs();
  EXPECT_EQ(b.ctx.outcome.status, JobOutcome::Failed);
  EXPECT_NE(b.ctx.outcome.reason.find("exists already"), std::string::npos) << b.ctx.outcome.reason;
  ASSERT_FALSE(b.log.Messages().empty());
  EXPECT_EQ(b.log.Messages().back().rfind("Copy stopped: ", 0), 0u) << b.log.Messages().back();
}

TEST(Jobs, RefusalsAndSilentEnds) {
  Bench b;
  // An image with no recognised file system. It still gets a "Partition0" entry, which lets the
  // free-space starter find the volume and then refuse it for its type.
  test::MakeSparseFile(b.dir.File("plain.img"), 4 << 20);
  b.Open(b.dir.File("plain.img"));
  const TreeSelection none{};
  const TreeSelection unknown_device{true, false, "no such device", ""};
  EXPECT_FALSE(StartQuickScan(b.ctx, none));
  EXPECT_FALSE(StartQuickScan(b.ctx, unknown_device));
  EXPECT_FALSE(StartSaveScanInformation(b.ctx, b.VolumeItem("Partition0")));
  EXPECT_FALSE(StartOpenScanInformation(b.ctx, none));
  EXPECT_FALSE(StartExtractFreeSpace(b.ctx, b.DeviceItem()));
  EXPECT_FALSE(StartExtractFreeSpace(b.ctx, b.VolumeItem("Partition0")));  // "Unknown", not JFS
  EXPECT_FALSE(StartDeepScan(b.ctx, none));
  EXPECT_FALSE(StartAnalyse(b.ctx));  // no tab partition: nothing at all
  // The lines stand in the order of the calls. The last is the file-system refusal of the
  // free-space starter, so the deep scan and the analysis after it were refused without a word.
  EXPECT_EQ(b.log.Messages(), (std::vector<std::string>{"Please select correct device", "Please select correct device",
                                                        "Please select correct device",
                                                        "Please select correct partition ", "The filesystem error"}));
  for (const auto& l : b.log.lines) {
    EXPECT_EQ(l.caption, "warning");
    EXPECT_EQ(l.kind, LogKind::Warning);
  }
  EXPECT_EQ(b.ui.scan_map_shown, 1);  // shown before the selection is looked at
  EXPECT_EQ(JobBusyFlag.load(), 0);
}

TEST(Jobs, ScanJobsTheirLinesAndScanInformation) {
  Bench b;
  // The manifest returned by the builder is the yardstick: it lists the volumes that the scans
  // have to find in the image.
  const aixfix::DiskManifest m = aixfix::build(aixfix::preset_small(2, 2), b.dir.File("aix.img"));
  b.Open(b.dir.File("aix.img"));
  const std::string d = b.device->DisplayName;

  ASSERT_TRUE(StartQuickScan(b.ctx, b.DeviceItem()));
  WaitForJobs();
  EXPECT_EQ(b.log.Messages().front(), "Quick scan: " + d + ",please wait...");
  EXPECT_EQ(b.log.Messages().back(), "Quick scan: " + d + " completed");
  // The 1 is the partition entry the device has from being opened; the scan adds one per volume.
  // Dropping the earlier results keeps that first entry, as the failed open further down shows
  // when it leaves exactly 1.
  EXPECT_EQ(b.device->Partitions.size(), 1 + m.volumes.size());
  ASSERT_TRUE(StartQuickScan(b.ctx, b.DeviceItem()));  // earlier results are dropped first: no duplicates
  WaitForJobs();
  EXPECT_EQ(b.device->Partitions.size(), 1 + m.volumes.size());

  // The save writes to this path and the open reads the same one, so the pair makes a round trip.
  b.ui.path = b.dir.File("s.tmscn");
  ASSERT_TRUE(StartSaveScanInformation(b.ctx, b.DeviceItem()));
  WaitForJobs();
  b.log.lines.clear();
  ASSERT_TRUE(StartOpenScanInformation(b.ctx, b.DeviceItem()));
  WaitForJobs();
  // The loaded volumes replace those of the quick scan. Had they been added to them, the count
  // would be 1 plus twice the number of volumes.
  EXPECT_EQ(b.device->Partitions.size(), 1 + m.volumes.size());
  EXPECT_EQ(b.log.Messages(), (std::vector<std::string>{"Open scan information: " + d + ",please wait...",
                                                        "Open scan information: " + d + " completed"}));

  // Opening a file that cannot be read still clears the earlier scan results.
  b.ui.path = b.dir.File("missing.tmscn");
  // The start itself succeeds because the user interface supplied a path. That the file is
  // unreadable is found by the job, so it shows in the outcome and not in the return value.
  ASSERT_TRUE(StartOpenScanInformation(b.ctx, b.DeviceItem()));
  WaitForJobs();
  EXPECT_EQ(b.device->Partitions.size(), 1u);
  EXPECT_EQ(b.ctx.outcome.status, JobOutcome::Failed);
  EXPECT_EQ(b.ctx.outcome.reason, b.ui.path.value() + " is not a readable scan-information file");

  // The next job's outcome is its own; the deep scan ends its map as other jobs close their dialog.
  b.log.lines.clear();
  b.ui.deep = DeepScanParameters{b.dir.File("x.sec"), 0, m.disk_bytes};
  // Earlier jobs in this test have closed dialogs too, so the deep scan is measured against the
  // count before it.
  const int closed = b.ui.closed;
  ASSERT_TRUE(StartDeepScan(b.ctx, b.DeviceItem()));
  WaitForJobs();
  EXPECT_EQ(b.ctx.outcome.status, JobOutcome::Done);
  EXPECT_EQ(b.ui.closed, closed + 1);
  EXPECT_EQ(b.log.Messages().front(), "Scan: " + d + ",please wait...");
  const auto messages = b.log.Messages();
  // Compares just the end of the log, since the lines between the first and these depend on what
  // the scan reports. It also fixes the order: the scan is completed before the mount begins.
  EXPECT_EQ(std::vector<std::string>(messages.end() - 3, messages.end()),
            (std::vector<std::string>{"Scan: " + d + " completed", "Mount: " + d + " ,please wait...",
                                      "Mount: " + d + " completed"}));
  EXPECT_EQ(b.device->Partitions.size(), 1 + m.volumes.size());
}

TEST(Jobs, TheBusyFlagIsClearedWhenTheDeviceIsGone) {
  Bench b(Tree(10));
  b.Tab("Partition0");
  // A copy of the device record whose path leads to no file. It keeps the display name, so the log
  // lines still read as usual, and it stays alive until WaitForJobs has returned.
  DeviceRecord gone = *b.device;
  gone.Path = b.dir.File("gone.img");
  b.ctx.tabDevice = &gone;
  // The starter does not notice that the device is gone. The worker does, logs one error line and
  // goes on to its normal last line, which is why the outcome is done with errors and not failed.
  ASSERT_TRUE(StartAnalyse(b.ctx));
  WaitForJobs();
  const auto messages = b.log.Messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1], LogLeadIn(10074) + ":" + gone.DisplayName);
  EXPECT_EQ(messages.back(), gone.DisplayName + ": Partition0 Analyse and Mount completed");
  EXPECT_EQ(b.ctx.outcome.status, JobOutcome::DoneWithErrors);
  EXPECT_EQ(b.ctx.outcome.errors, 1u);
  EXPECT_EQ(JobBusyFlag.load(), 0);
}

// Every operation counts the error lines it logs through the run's output
// and gives that output back; its failure says why it could not do its work.
TEST(Operations, CountTheErrorLinesTheyLog) {
  Bench b(Tree(3));
  b.Tab("Partition0");
  DeviceRecord gone = *b.device;
  gone.Path = b.dir.File("gone.img");
  const std::string folder = b.dir.File("a-folder");
  std::filesystem::create_directory(folder);
  // A device that went away costs a line and no more; an output that is a
  // folder, or scan information that is not there, fails the operation.
  struct Case {
    const char* name;
    DeviceRecord* device;
    std::function<OperationOutcome(JfsEngine&)> run;
    bool fails;
  };
  const Case cases[] = {
      {"analysis", &gone, [](JfsEngine& e) -> OperationOutcome { return AnalyseAndMount(e); }, false},
      {"quick scan", &gone, [](JfsEngine& e) { return QuickScan(e); }, false},
      {"deep scan", b.device, [&](JfsEngine& e) { return DeepScan(e, folder, 0, 1 << 20); }, true},
      {"saving scan information", b.device, [&](JfsEngine& e) { return SaveScanInformation(e, folder); }, true},
      {"opening scan information", b.device,
       [&](JfsEngine& e) { return OpenScanInformation(e, b.dir.File("none")); }, true},
  };
  // The operations are called directly on this thread, without a starter. Each case gets a fresh
  // engine and log, so its error count starts at zero.
  for (const Case& c : cases) {
    CollectingLogSink lines;
    JfsEngine engine;
    engine.Volume.Device = c.device;
    engine.Volume.Partition = &*b.ctx.tabPartition;
    engine.Run.Output = &lines;
    const OperationOutcome out = c.run(engine);
    const auto errors = std::count_if(lines.lines.begin(), lines.lines.end(),
                                      [](const LogLineRecord& l) { return l.kind == LogKind::Error; });
    // Asked for separately, because the next comparison would also pass if the operation had
    // logged and counted nothing.
    EXPECT_GT(errors, 0) << c.name;
    EXPECT_EQ(out.errors, static_cast<uint64_t>(errors)) << c.name;
    EXPECT_EQ(static_cast<bool>(out), !c.fails) << c.name << ": " << out.failure;
    EXPECT_FALSE(out.cancelled) << c.name;
    // An operation may put its own output in front of this one to count lines. If it did not
    // restore the pointer, the engine would be left holding an object that may be gone.
    EXPECT_EQ(engine.Run.Output, &lines) << c.name;
  }
}

TEST(Jobs, FileHeadGoesToTheViewerWithItsExtension) {
  jfs2fix::Volume v;
  v.add_text(jfs2fix::kRoot, "photo.2012.jpg", "not really a picture");
  Bench b(std::move(v));
  b.Tab("Partition0");
  StartAnalyse(b.ctx);
  WaitForJobs();
  const FileNode* file = FirstNode(b.ctx.engine.Nodes, 2)->children.at(0);
  ASSERT_TRUE(StartPreview(b.ctx, file));
  WaitForJobs();
  EXPECT_EQ(std::string(b.ui.head.begin(), b.ui.head.end()), "not really a picture");
  EXPECT_TRUE(b.ui.was_preview);
  EXPECT_EQ(b.ui.extension, "2012.jpg");  // everything after the first "."
  EXPECT_EQ(b.ui.titles.back(), "File preview");
}

// Detect layout over the RAID form's rows: members given in a shuffled order
// and a placeholder for a lost one. The candidates go to the user interface
// with the rows they count; a cancel at a progress step hands nothing over;
// a member that cannot be read ends the job on its line.
TEST(Jobs, DetectLayoutHandsTheCandidatesToTheUserInterface) {
  Bench b;
  jfs2fix::VolumeParams params;
  params.size_bytes = 32 << 20;
  params.allocation_groups = 8;
  jfs2fix::Volume v(params);
  for (int d = 0; d < 12; ++d) {
    const auto folder = v.add_dir(jfs2fix::kRoot, "dept" + std::to_string(d));
    // Twelve folders of 50 files make 600 files, with sizes from 20480 to 33024 bytes, so that the
    // members hold varied content for the detection to compare.
    for (int f = 0; f < 50; ++f) v.add_file(folder, "f" + std::to_string(f) + ".dat", 20480 + 256 * f);
  }
  const std::string source = b.dir.File("source.img");
  // The inner call runs first: it writes the volume at 1 MiB and returns its size, which the
  // partition table then records.
  test::WriteMbr(source, 1 << 20, v.write(source, 1 << 20).aggregate_bytes);
  // Rotating parity, left-symmetric, over five members; the one of column 3 is lost.
  RaidForm layout;
  layout.members.resize(5);
  layout.level = 2;
  // Fills the grid from the level and the number of members, so both must be set before this call.
  // CutMembers reads the grid's rows.
  RegenerateRaidLayout(layout);
  std::vector<std::string> columns;
  for (int c = 0; c < 5; ++c) columns.push_back(b.dir.File("m" + std::to_string(c)));
  raidfix::CutMembers(source, {layout.grid.rows, 65536, 0}, columns);
  // The member is cut like the others and deleted afterwards, so the remaining four are exactly
  // what a five-member set would hold.
  std::filesystem::remove(columns[3]);

  // raid stays in use while four more images are opened into the same list, so the list has to
  // keep its elements in place as it grows.
  DeviceRecord& raid = NewVirtualRaid(b.devices);
  b.ctx.devices = &b.devices;
  b.ctx.output = &b.log;
  b.ctx.ui = &b.ui;
  RaidForm rows;
  for (const int c : {2, 4, 0, 1}) {
    ASSERT_TRUE(OpenImageFile(columns[c], b.devices));
    AddRaidMember(rows, b.devices.back());
  }
  // The placeholder goes in at index 1, which makes the rows m2, missing, m4, m0, m1. It has a row
  // but no file, so row numbers and member numbers differ from here on.
  rows.members.insert(rows.members.begin() + 1, RaidMember{"(missing)", "", "", 0, true});

  ASSERT_TRUE(StartDetectRaidLayout(b.ctx, &raid, rows.members));
  WaitForJobs();
  const std::string d = raid.DisplayName;
  auto messages = b.log.Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Detect layout: " + d + ",please wait...");
  // The text before " layouts fit" must be one character long, so the number of layouts found is a
  // single digit.
  EXPECT_EQ(messages[1].find(" layouts fit; the best confidently, from "), 1u) << messages[1];
  EXPECT_EQ(messages[2], "Detect layout: " + d + " completed");
  EXPECT_EQ(b.ui.titles.back(), "Detect layout");
  EXPECT_EQ(b.ctx.outcome.status, JobOutcome::Done);
  ASSERT_TRUE(b.ctx.outcome.detected.has_value());
  ASSERT_EQ(b.ui.candidate_lists, 1);
  EXPECT_EQ(b.ui.candidates_of, &raid);
  ASSERT_EQ(b.ui.candidate_rows.size(), 5u);
  EXPECT_EQ(b.ui.candidate_rows[1].displayName, "(missing)");
  EXPECT_EQ(b.ui.candidate_rows[4].path, columns[1]);
  ASSERT_EQ(b.ui.candidates.verdict, RaidVerdict::Confident) << b.ui.candidates.reason;
  // Its member numbers count the rows read: m2, m4, m0, m1.
  EXPECT_EQ(b.ui.candidates.candidates.front().order, (std::vector<int>{2, 3, 0, -1, 1}));

  b.log.lines.clear();
  b.ui.cancel_at = 3;  // while the members are read
  ASSERT_TRUE(StartDetectRaidLayout(b.ctx, &raid, rows.members));
  WaitForJobs();
  JobCancelFlag.store(0);
  // Cancelling is switched off again, or the next run would stop at the same step before it could
  // fail on the unreadable member.
  b.ui.cancel_at = ~0u;
  EXPECT_EQ(b.ctx.outcome.status, JobOutcome::Cancelled);
  EXPECT_EQ(b.log.Messages().back(), "Detect layout: " + d + " is canceled");
  EXPECT_EQ(b.ui.candidate_lists, 1);

  b.log.lines.clear();
  // Only the path changes. The error line is expected to start with the row's display name, which
  // still names the original member.
  rows.members[0].path = b.dir.File("gone.img");
  ASSERT_TRUE(StartDetectRaidLayout(b.ctx, &raid, rows.members));
  WaitForJobs();
  EXPECT_EQ(b.ctx.outcome.status, JobOutcome::Failed);
  messages = b.log.Messages();
  // Just the opening line and the error: a failed job writes no "completed" line after its reason.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].rfind(rows.members[0].displayName + ": cannot be read: ", 0), 0u) << messages[1];
  EXPECT_EQ(b.log.lines[1].kind, LogKind::Error);
  EXPECT_EQ(b.ui.candidate_lists, 1);
  EXPECT_EQ(JobBusyFlag.load(), 0);
}

TEST(Filter, MarksPassingNodesAndTheFoldersAboveThem) {
  // The rows show the modes at work. Mode 1 takes the pattern as an extension, so "a.b.jpg" passes
  // and a bare "jpg" does not; mode 3 looks for the pattern anywhere in the name. Case does not
  // matter. Mode 0 lets every name through, while the undefined mode 7 lets none.
  const struct { int mode; const char* pattern; const char* name; bool passes; } names[] = {
      {1, "JPG", "a.b.jpg", true}, {1, "JPG", "jpg", false}, {2, "README", "readme", true},
      {3, "Rep", "monthly_report.txt", true}, {3, "xyz", "monthly_report.txt", false}, {0, "", "anything", true},
      {7, "", "anything", false}};
  for (const auto& c : names) {
    FilterSettings f;
    f.nameMode = c.mode;
    f.pattern = c.pattern;
    EXPECT_EQ(MatchesName(f, c.name), c.passes) << c.mode << " " << c.pattern << " " << c.name;
  }

  Bench b(Tree(30));
  b.Tab("Partition0");
  StartAnalyse(b.ctx);
  WaitForJobs();
  // Runs one filter job and counts the nodes that show. Raising filterMark first makes the marks
  // of earlier runs stale, so the old ones need not be wiped: a node shows only if it carries the
  // current number.
  auto run = [&](FilterSettings f) {
    b.ctx.filter = f;
    ++b.ctx.filterMark;
    StartFilter(b.ctx);
    WaitForJobs();
    size_t shown = 0;
    ForEachNodeDepthFirst(b.ctx.engine.Nodes, [&](FileNode& n, const std::string&) { shown += n.filterMark == b.ctx.filterMark; });
    return shown;
  };
  FilterSettings jpg;
  jpg.nameMode = 1;
  jpg.pattern = "jpg";
  // The upper time limit is opened fully so that the name alone decides. The filters copied from
  // this one inherit it unless they set their own.
  jpg.timeMaximum = 0xFFFFFFFF;
  EXPECT_EQ(run(jpg), 10u + 2);  // ten pictures, "data" and "Root"
  FilterSettings off = jpg;
  off.flags = 0xEF;  // bit 0x10 clear: nothing passes
  EXPECT_EQ(run(off), 0u);
  FilterSettings recent = jpg;
  recent.nameMode = 0;
  recent.timeMaximum = 1;  // older than every file
  EXPECT_EQ(run(recent), 0u);
  // Re-analysing shows everything again.
  RestartAnalyse(b.ctx);
  WaitForJobs();
  EXPECT_EQ(b.ctx.filterMark, 0u);
  EXPECT_EQ(b.ui.restarted, "Partition0");
}

// A folder shows only for what it holds: one whose own time passes but whose
// files do not would be an empty folder in the filtered tree.
TEST(Filter, FoldersAreMarkedByTheirMatchesAloneAndTheMatchesListedWithPaths) {
  NodeMap nodes;
  // Returns the address of the stored node, which the test uses after inserting more. The map must
  // therefore keep its nodes in place when it grows.
  auto add = [&](uint64_t key, const char* name, NodeKind kind, uint32_t mtime, uint64_t size = 0) {
    FileNode n;
    n.name = name;
    n.kind = kind;
    n.modifyTime = mtime;
    n.size = size;
    n.inode = static_cast<uint32_t>(key);
    return &nodes.emplace(key, std::move(n))->second;
  };
  FileNode* extra = add(kExtraFoundFilesKey, "Extra Found Files", kDirectoryNode, 0);
  FileNode* root = add(kRootKey, "Root", kDirectoryNode, 0);
  FileNode* recent_folder = add(10, "recent-folder", kDirectoryNode, 500);
  FileNode* old_file = add(11, "old.txt", kFileNode, 10, 7);
  FileNode* deep = add(12, "deep", kDirectoryNode, 10);
  FileNode* inner = add(13, "inner", kDirectoryNode, 10);
  FileNode* recent_file = add(14, "recent.txt", kFileNode, 600, 30);
  FileNode* lost = add(15, "lost.bin", kFileNode, 700, 5);
  FileNode* empty_recent = add(16, "empty-recent", kDirectoryNode, 800);
  root->children = {recent_folder, deep, empty_recent};
  recent_folder->children = {old_file};
  deep->children = {inner};
  inner->children = {recent_file, deep};  // entries that loop back up
  extra->children = {lost};

  FilterSettings recent;
  recent.timeMinimum = 400;
  recent.timeMaximum = 1000;
  // The return value counts matching files, not marked folders. With limits of 400 and 1000,
  // recent.txt at 600 and lost.bin at 700 pass. The folders at 500 and 800 lie inside the limits
  // too but are not counted.
  EXPECT_EQ(ApplyFilter(nodes, recent, 1), 2u);
  EXPECT_NE(recent_folder->filterMark, 1u);  // its own time passes, its one file does not
  EXPECT_NE(empty_recent->filterMark, 1u);
  EXPECT_NE(old_file->filterMark, 1u);
  // The folders in this list have times of 0 or 10, outside the limits, and are marked solely for
  // the file below them. deep and inner form a loop, so the walk must also come to an end.
  for (const FileNode* n : {root, deep, inner, recent_file, extra, lost}) EXPECT_EQ(n->filterMark, 1u) << n->name;
  // Lists by mark, so it must be given the number that ApplyFilter used. Each match appears once
  // despite the loop, with its path from the top node down, and those under "Extra Found Files"
  // come first.
  const std::vector<FilterMatch> listed = ListMatches(nodes, 1);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].node, lost);
  EXPECT_EQ(listed[0].path, "Extra Found Files/lost.bin");
  EXPECT_EQ(listed[1].node, recent_file);
  EXPECT_EQ(listed[1].path, "Root/deep/inner/recent.txt");

  // By name: a folder whose name passes holds nothing that does.
  FilterSettings named;
  named.timeMaximum = 0xFFFFFFFF;
  named.nameMode = 3;
  named.pattern = "recent";
  // Three names contain "recent", but two belong to folders, so the count is 1. The new mark of 2
  // separates this result from the nodes still marked 1.
  EXPECT_EQ(ApplyFilter(nodes, named, 2), 1u);
  EXPECT_NE(recent_folder->filterMark, 2u);
  EXPECT_NE(empty_recent->filterMark, 2u);
  EXPECT_EQ(recent_file->filterMark, 2u);
  EXPECT_NE(extra->filterMark, 2u);  // a top holding no match is not marked
  // No run has used mark 3, so nothing is listed, although nodes still carry 1 and 2.
  EXPECT_TRUE(ListMatches(nodes, 3).empty());
}

}  // namespace
}  // namespace tamsor
