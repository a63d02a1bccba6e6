/*
 * Answers the jobs' requests for dialogs and display by driving the widgets around one tab's tree.
 * Methods that show results run their body through RunOnGui; the Ask methods and a few tree and
 * scan map calls touch widgets directly, so they have to be entered on the GUI thread. A question
 * returns std::nullopt when the user cancels, and the job sees no other reason. Result windows are
 * non-modal and delete themselves on closing, while the single progress dialog is hidden and used
 * again.
 */
#include "app/gui_job_ui.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/right_view.h"
#include "core/format_size.h"
#include "jfs2/extent_tree.h"
#include "views/file_head_dlg.h"
#include "views/journal_dlg.h"
#include "views/option_dlgs.h"
#include "views/output_folder.h"
#include "views/output_refusal.h"
#include "views/progress_dlg.h"
#include "views/raid_form.h"
#include "views/scan_map.h"
#include "views/scan_para_dlg.h"
#include "widgets/gui_thread.h"
#include "widgets/language.h"

namespace tamsor::gui {

namespace {
// The opener sits in a function-local static, built on first use and returned by reference, so
// that SetFolderOpener can replace it by plain assignment. One opener serves every GuiJobUi.
std::function<void(const QUrl&)>& FolderOpener() {
  static std::function<void(const QUrl&)> opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  return opener;
}
}  // namespace

// The button looks the opener up when it is clicked, so a replacement also affects boxes that are
// already open. The function must not be empty, or that click throws.
void GuiJobUi::SetFolderOpener(std::function<void(const QUrl&)> opener) { FolderOpener() = std::move(opener); }

// The tree is the QObject parent and also holds this object as a member. Members are destroyed
// before the base class, so this child has left the parent's list before QObject deletes its
// children.
GuiJobUi::GuiJobUi(CTamsorLeftTreeCtrl* tree) : QObject(tree), tree_(tree) {}

// The dialog is created on the first call and restarted with the new title afterwards. The lambda
// holds references and progress_ is read right after it, so RunOnGui has to finish the work before
// it returns.
ProgressSink* GuiJobUi::ShowProgress(const std::string& title) {
  RunOnGui(tree_, [&] {
    if (!progress_) progress_ = new CMyProgressDlg(tree_);
    progress_->Start(QString::fromStdString(title));
  });
  return progress_;
}

// Hiding instead of deleting keeps the sink that ShowProgress handed out valid, and lets the next
// job reuse the dialog.
void GuiJobUi::CloseProgress() {
  RunOnGui(tree_, [&] {
    if (progress_) progress_->hide();
  });
}

// Without a device there is nothing to ask about, so no dialog opens and the answer equals a
// cancel.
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
  const QString path = AskOutputFile(tree_, Tr(32791), "tamsor.tmscn", "tmscn files(*.tmscn);;All files(*)");
  // RefuseOutput is asked only about a path that was really chosen. A refused path ends like a
  // cancel: the job gets no path and saves nothing.
  if (path.isEmpty() || RefuseOutput(tree_, path)) return std::nullopt;
  return path.toStdString();
}

std::optional<std::string> GuiJobUi::AskExportFolder() {
  const QString folder = AskOutputDirectory(tree_, Tr(kCopyTitle));
  if (folder.isEmpty()) return std::nullopt;  // the export refuses a folder on evidence itself
  return folder.toStdString();
}

// The desktop always asks, whatever the last copy was told.
std::optional<ExistingFile> GuiJobUi::AskEarlierCopy(const std::string& folder, const std::string& manifest,
                                                     ExistingFile /*current*/) {
  QMessageBox box(QMessageBox::Question, Tr(kCopyTitle),
                  Tr(kEarlierCopy).arg(QString::fromStdString(folder), QString::fromStdString(manifest)),
                  QMessageBox::NoButton, tree_);
  QPushButton* resume = box.addButton(Tr(kResumeCopy), QMessageBox::AcceptRole);
  QPushButton* overwrite = box.addButton(Tr(kOverwriteCopy), QMessageBox::DestructiveRole);
  QPushButton* cancel = box.addButton(Tr(336), QMessageBox::RejectRole);
  // Enter picks the resume button, so that a careless key press does not overwrite the earlier
  // copy.
  box.setDefaultButton(resume);
  // Escape or closing the window counts as the cancel button, which falls through both tests below
  // to std::nullopt.
  box.setEscapeButton(cancel);
  box.exec();
  // With buttons of its own the box gives no standard code from exec(), so the clicked button
  // itself is compared.
  if (box.clickedButton() == resume) return ExistingFile::Resume;
  if (box.clickedButton() == overwrite) return ExistingFile::Overwrite;
  return std::nullopt;
}

// Shown without waiting for the user: the next job may start while it is open.
void GuiJobUi::ShowCopyEnded(const std::string& folder, const ExportOutcome& copied, bool cancelled) {
  RunOnGui(tree_, [&] {
    // A failure outranks a cancel: when both are set, the text tells of the failure.
    const bool stopped = !copied.failure.empty();
    QString said = Tr(kCopyDone);
    if (stopped)
      said = Tr(kCopyStopped).arg(QString::fromStdString(copied.failure));
    else if (cancelled)
      said = Tr(kCopyCancelled);
    const ExportTally& complete = copied.Of(ExportStatus::Complete);
    // The manifest path is filled in last, because a later arg() would also replace a place marker
    // such as %1 that happened to stand inside the path.
    const QString counts = Tr(kCopyCounts)
                               .arg(complete.files)
                               .arg(QString::fromStdString(FormatByteCount(complete.bytes)))
                               .arg(copied.Of(ExportStatus::Partial).files)
                               .arg(copied.Of(ExportStatus::Skipped).files)
                               .arg(copied.Of(ExportStatus::Failed).files)
                               .arg(QString::fromStdString(copied.manifestPath));
    // The information icon needs all three: no failure, no cancel and nothing incomplete in the
    // tallies. Otherwise the box is a warning, even where the text says the copy is done.
    const bool whole = !stopped && !cancelled && !copied.Incomplete();
    auto* box = new QMessageBox(whole ? QMessageBox::Information : QMessageBox::Warning, Tr(kCopyTitle), said,
                                QMessageBox::Ok, tree_->Main());
    box->setObjectName("copyEnded");
    box->setInformativeText(counts);
    box->setEscapeButton(QMessageBox::Ok);  // Escape and the title bar's close answer it too
    QPushButton* open = box->addButton(Tr(kOpenFolder), QMessageBox::ActionRole);
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(folder));
    // The URL is captured by value because folder is a reference that is gone by the time of a
    // click. With the box as context the connection ends when the box does.
    connect(open, &QPushButton::clicked, box, [url] { FolderOpener()(url); });
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
  });
}

// Only reading is planned here, so the path does not go through RefuseOutput as a save path does.
std::optional<std::string> GuiJobUi::AskOpenScanInformationPath() {
  const QString path = QFileDialog::getOpenFileName(tree_, Tr(32790), QString(), "tmscn files(*.tmscn);;All files(*)");
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

void GuiJobUi::ShowScanMap() {
  if (tree_->RightView()) tree_->RightView()->ShowScanMapPage();
}

// The selection plays no part: the map is the one in this tab's right pane. A tab without that
// pane gives null, which the caller has to accept.
ScanMapSink* GuiJobUi::BindScanMap(const Selection&) {
  return tree_->RightView() ? tree_->RightView()->ScanMap() : nullptr;
}

void GuiJobUi::FillDeviceTree() {
  RunOnGui(tree_, [&] { tree_->Main()->RefillDeviceTrees(); });
}

void GuiJobUi::FillFileTree() {
  RunOnGui(tree_, [&] { tree_->FillFileTree(); });
}

// False means there is no root row, so nothing was reset. KeepPlace has to come first, since it
// reads the rows that ResetTree deletes; the next FillFileTree uses the place.
bool GuiJobUi::ResetFileTree() {
  if (!tree_->GetRootItem()) return false;
  tree_->KeepPlace();
  tree_->ResetTree(tree_->GetRootItem()->text(0));
  return true;
}

void GuiJobUi::ShowTreeComplete(bool complete) {
  // The flag is turned round: the main frame marks the tab as partial when the tree is not
  // complete.
  RunOnGui(tree_, [&] { tree_->Main()->MarkPartial(tree_, !complete); });
}

void GuiJobUi::ShowFilterMatches(uint64_t count) {
  RunOnGui(tree_, [&] {
    if (tree_->RightView()) tree_->RightView()->ShowMatchCount(count);
  });
}

// Unlike ResetFileTree this keeps no place, because the place consists of node addresses from the
// analysis being dropped. Only viewers parented to the tree are closed; those under the main
// window hold their own bytes.
void GuiJobUi::RestartFileTree(const std::string& root) {
  // A new analysis drops the nodes the viewers read.
  for (CFileHeadDlg* viewer : tree_->findChildren<CFileHeadDlg*>()) viewer->close();
  tree_->ResetTree(QString::fromStdString(root));
  if (tree_->RightView()) tree_->RightView()->HideMatchCount();
}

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

// The viewer keeps the address of node, so the node must outlive it. RestartFileTree closes these
// viewers for that reason, finding them as children of the tree.
void GuiJobUi::ShowFileHeadOfNode(const FileNode& node, std::vector<uint8_t> bytes, bool preview,
                                  const std::string& extension) {
  RunOnGui(tree_, [&] {
    // The tab's window: it pages through the tab's volume and node, and goes
    // with the tab. Its reads are its own, their lines go to the output pane:
    // a job of the tab may be using the tab's engine meanwhile.
    auto reader = std::make_shared<JfsEngine>();
    ShareReading(*reader, tree_->Jobs().engine);
    reader->Run.Output = tree_->Jobs().output;
    // The read callback captures this pointer and so copies an address, not the node. It also
    // holds the shared reader, which therefore lives as long as the callback.
    const FileNode* file = &node;
    auto* dialog = new CFileHeadDlg(
        std::move(bytes), preview, QString::fromStdString(extension), tree_, QString::fromStdString(node.name),
        node.size,
        [reader, file](uint64_t offset, uint64_t length) { return ReadFileRange(*reader, *file, offset, length); });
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
    // The tab takes its copy of the report first, so its timeline has the journal even after this
    // dialog is closed.
    tree_->TakeJournal(report);
    auto* dialog = new CJournalDlg(report, volume, tree_->Main());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
  });
}

}  // namespace tamsor::gui

namespace tamsor::gui {

// Shown without waiting for the user, as the end of a copy is.
void GuiJobUi::ShowMediaHashes(const std::string& device, bool verify, const std::optional<MediaHashes>& hashed,
                               const std::string& failure) {
  RunOnGui(tree_, [&] {
    const QString name = QString::fromStdString(device);
    QString said;
    QStringList lines;
    bool good = false;
    // No hashes means the run did not finish: an empty failure text stands for a cancel, any other
    // text is shown as the reason.
    if (!hashed) {
      said =
          failure.empty() ? Tr(kHashCancelled).arg(name) : Tr(kHashFailed).arg(name, QString::fromStdString(failure));
    } else if (verify) {
      good = hashed->Matches();
      said = Tr(good ? kHashesMatch : kHashesMismatch).arg(name);
      for (const MediaHashes::Hash& h : hashed->hashes)
        lines << Tr(kHashStoredComputed)
                     .arg(QString::fromStdString(h.algorithm), QString::fromStdString(h.stored),
                          QString::fromStdString(h.computed));
    } else {
      // Plain hashing has no stored value to compare with, so finishing is enough for the
      // information icon.
      good = true;
      said = Tr(kDeviceHashed).arg(name).arg(hashed->bytes);
      for (const MediaHashes::Hash& h : hashed->hashes)
        lines << QString::fromStdString(h.algorithm + ": " + h.computed);
    }
    auto* box = new QMessageBox(good ? QMessageBox::Information : QMessageBox::Warning,
                                Tr(verify ? kVerifyHashes : kHashDevice), said, QMessageBox::Ok, tree_->Main());
    box->setObjectName("hashesEnded");
    box->setInformativeText(lines.join('\n'));
    // The hashes are for copying into a report.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setEscapeButton(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
  });
}

}  // namespace tamsor::gui
