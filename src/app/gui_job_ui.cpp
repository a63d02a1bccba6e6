#include "app/gui_job_ui.h"

#include <QFileDialog>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/right_view.h"
#include "views/file_head_dlg.h"
#include "views/journal_dlg.h"
#include "views/option_dlgs.h"
#include "views/output_refusal.h"
#include "views/progress_dlg.h"
#include "views/raid_form.h"
#include "views/scan_map.h"
#include "views/scan_para_dlg.h"
#include "widgets/gui_thread.h"
#include "widgets/language.h"

namespace tamsor::gui {

GuiJobUi::GuiJobUi(CTamsorLeftTreeCtrl* tree) : QObject(tree), tree_(tree) {}

ProgressSink* GuiJobUi::ShowProgress(const std::string& title) {
  RunOnGui(tree_, [&] {
    if (!progress_) progress_ = new CMyProgressDlg(tree_);
    progress_->Start(QString::fromStdString(title));
  });
  return progress_;
}

void GuiJobUi::CloseProgress() {
  RunOnGui(tree_, [&] {
    if (progress_) progress_->hide();
  });
}

std::optional<DeepScanParameters> GuiJobUi::AskDeepScanParameters(const Selection& selection) {
  if (!selection.device) return std::nullopt;
  CScanParaDlg dialog(*selection.device, selection.partition, tree_);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Parameters();
}

std::optional<FreeSpaceParameters> GuiJobUi::AskFreeSpaceParameters() {
  CFreeSpaceDlg dialog(tree_);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return FreeSpaceParameters{dialog.Path().toStdString(), dialog.Option()};
}

std::optional<std::string> GuiJobUi::AskSaveScanInformationPath() {
  const QString path = QFileDialog::getSaveFileName(tree_, Tr(32791), "tamsor.tmscn",
                                                    "tmscn files(*.tmscn);;All files(*)");
  if (path.isEmpty() || RefuseOutput(tree_, path)) return std::nullopt;
  return path.toStdString();
}

std::optional<std::string> GuiJobUi::AskExportFolder() {
  const QString folder = QFileDialog::getExistingDirectory(tree_, "Copy to folder");
  if (folder.isEmpty()) return std::nullopt;  // the export refuses a folder on evidence itself
  return folder.toStdString();
}

std::optional<std::string> GuiJobUi::AskOpenScanInformationPath() {
  const QString path = QFileDialog::getOpenFileName(tree_, Tr(32790), QString(), "tmscn files(*.tmscn);;All files(*)");
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

void GuiJobUi::ShowScanMap() {
  if (tree_->RightView()) tree_->RightView()->ShowScanMapPage();
}

ScanMapSink* GuiJobUi::BindScanMap(const Selection&) {
  return tree_->RightView() ? tree_->RightView()->ScanMap() : nullptr;
}

void GuiJobUi::FillDeviceTree() {
  RunOnGui(tree_, [&] { tree_->Main()->RefillDeviceTrees(); });
}

void GuiJobUi::FillFileTree() {
  RunOnGui(tree_, [&] { tree_->FillFileTree(); });
}

bool GuiJobUi::ResetFileTree() {
  if (!tree_->GetRootItem()) return false;
  tree_->ResetTree(tree_->GetRootItem()->text(0));
  return true;
}

void GuiJobUi::RestartFileTree(const std::string& root) { tree_->ResetTree(QString::fromStdString(root)); }

void GuiJobUi::ShowFileHead(std::vector<uint8_t> bytes, bool preview, const std::string& extension) {
  ShowFileHeadOf(std::string(), 0, std::move(bytes), preview, extension);
}

void GuiJobUi::ShowFileHeadOf(const std::string& name, uint64_t file_size, std::vector<uint8_t> bytes, bool preview,
                              const std::string& extension) {
  RunOnGui(tree_, [&] {
    // The viewer owns the bytes and frees them when it closes.
    auto* dialog = new CFileHeadDlg(std::move(bytes), preview, QString::fromStdString(extension), tree_->Main(),
                                    QString::fromStdString(name), file_size);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
  });
}

void GuiJobUi::ShowRaidCandidates(const RaidDetection& found, const std::vector<RaidMember>& rows,
                                  const DeviceRecord* raid) {
  RunOnGui(tree_, [&] { tree_->Main()->RaidForm()->ShowCandidates(found, rows, raid); });
}

void GuiJobUi::ShowJournal(const JournalReport& report, const std::string& volume) {
  RunOnGui(tree_, [&] {
    auto* dialog = new CJournalDlg(report, volume, tree_->Main());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
  });
}

}  // namespace tamsor::gui
