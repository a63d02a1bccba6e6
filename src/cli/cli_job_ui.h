#pragma once
// The jobs' user interface on the command line: parameters come from the
// arguments, progress goes to a bar on stderr, the file head is kept to print.
#include <memory>
#include <optional>
#include <vector>

#include "cli/progress_bar.h"
#include "jobs/job_ui.h"

namespace tamsor::cli {

class CliJobUi : public JobUi {
 public:
  explicit CliJobUi(bool show_progress) : show_progress_(show_progress) {}

  ProgressSink* ShowProgress(const std::string& title) override;
  void CloseProgress() override {
    bar_.reset();
    map_.reset();
  }
  std::optional<DeepScanParameters> AskDeepScanParameters(const Selection&) override { return deep_scan; }
  std::optional<FreeSpaceParameters> AskFreeSpaceParameters() override { return free_space; }
  std::optional<std::string> AskSaveScanInformationPath() override { return save_path; }
  std::optional<std::string> AskOpenScanInformationPath() override { return open_path; }
  std::optional<std::string> AskExportFolder() override { return export_folder; }
  void ShowScanMap() override {}
  ScanMapSink* BindScanMap(const Selection&) override;
  void FillDeviceTree() override {}
  void FillFileTree() override {}
  bool ResetFileTree() override { return true; }
  void RestartFileTree(const std::string&) override {}
  void ShowFileHead(std::vector<uint8_t> bytes, bool, const std::string&) override { file_head = std::move(bytes); }

  // What the dialogs would have asked, from the command line.
  std::optional<DeepScanParameters> deep_scan;
  std::optional<FreeSpaceParameters> free_space;
  std::optional<std::string> save_path, open_path, export_folder;
  std::optional<std::vector<uint8_t>> file_head;

 private:
  // The deep scan's map as a bar: 100 MiB a cell.
  class MapBar : public ScanMapSink {
   public:
    explicit MapBar(bool enabled) : bar_("MiB", enabled) {}
    void Start(const ScanMapRange& range) override { bar_.SetRange(range.cells * 100); }
    void Step(uint64_t) override { bar_.SetPosition(done_ += 100); }

   private:
    ProgressBar bar_;
    uint32_t done_ = 0;
  };

  bool show_progress_;
  std::unique_ptr<ProgressBar> bar_;
  std::unique_ptr<MapBar> map_;
};

}  // namespace tamsor::cli
