#pragma once
// The jobs' user interface in the desktop application: every request of a
// worker is carried out on the GUI thread while the worker waits.
#include <QObject>
#include <QUrl>
#include <functional>

#include "jobs/job_ui.h"

namespace tamsor::gui {

class CMyProgressDlg;
class CTamsorLeftTreeCtrl;

class GuiJobUi : public QObject, public JobUi {
  Q_OBJECT
 public:
  explicit GuiJobUi(CTamsorLeftTreeCtrl* tree);
  ProgressSink* ShowProgress(const std::string& title) override;
  void CloseProgress() override;
  std::optional<DeepScanParameters> AskDeepScanParameters(const Selection& selection) override;
  std::optional<FreeSpaceParameters> AskFreeSpaceParameters() override;
  std::optional<std::string> AskSaveScanInformationPath() override;
  std::optional<std::string> AskOpenScanInformationPath() override;
  std::optional<std::string> AskExportFolder() override;
  std::optional<ExistingFile> AskEarlierCopy(const std::string& folder, const std::string& manifest,
                                             ExistingFile current) override;
  void ShowCopyEnded(const std::string& folder, const ExportOutcome& copied, bool cancelled) override;
  // What the copy's "Open folder" button calls; the desktop's file manager
  // unless replaced (tests replace it, so as not to open one).
  static void SetFolderOpener(std::function<void(const QUrl&)> opener);
  void ShowScanMap() override;
  ScanMapSink* BindScanMap(const Selection& selection) override;
  void FillDeviceTree() override;
  void FillFileTree() override;
  bool ResetFileTree() override;
  void ShowTreeComplete(bool complete) override;
  void ShowFilterMatches(uint64_t count) override;
  void RestartFileTree(const std::string& root) override;
  void ShowFileHead(std::vector<uint8_t> bytes, bool preview, const std::string& extension) override;
  void ShowFileHeadOf(const std::string& name, uint64_t file_size, std::vector<uint8_t> bytes, bool preview,
                      const std::string& extension) override;
  void ShowFileHeadOfNode(const FileNode& node, std::vector<uint8_t> bytes, bool preview,
                          const std::string& extension) override;
  void ShowRaidCandidates(const RaidDetection& found, const std::vector<RaidMember>& rows,
                          const DeviceRecord* raid) override;
  void ShowJournal(const JournalReport& report, const std::string& volume) override;
  void ShowMediaHashes(const std::string& device, bool verify, const std::optional<MediaHashes>& hashed,
                       const std::string& failure) override;

 private:
  CTamsorLeftTreeCtrl* tree_;
  CMyProgressDlg* progress_ = nullptr;
};

}  // namespace tamsor::gui
