/*
 * Keeps one folder for the whole process, the last one used for output, and opens the save and
 * folder dialogs there. Both dialogs read it through OutputFolder and store the user's choice
 * back.
 */
#include "views/output_folder.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

namespace tamsor::gui {

namespace {
QString& LastFolder() {
  static QString folder;
  return folder;
}
}  // namespace

QString OutputFolder() {
  const QString& last = LastFolder();
  // The folder is tested at each use because it may have been removed since; the home folder then
  // stands in.
  return !last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath();
}

void RememberOutputFile(const QString& path) { RememberOutputFolder(QFileInfo(path).absolutePath()); }

void RememberOutputFolder(const QString& folder) {
  // An empty folder, as from a cancelled dialog, keeps the earlier one. Making it absolute
  // protects it from a later change of working directory.
  if (!folder.isEmpty()) LastFolder() = QFileInfo(folder).absoluteFilePath();
}

void ForgetOutputFolder() { LastFolder().clear(); }

QString AskOutputFile(QWidget* parent, const QString& title, const QString& name, const QString& filter) {
  QFileDialog dialog(parent, title, OutputFolder(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.selectFile(QDir(OutputFolder()).filePath(name));
  // The offered name is selected whole once the dialog shows, so that typing replaces it.
  QTimer::singleShot(0, &dialog, [&dialog] {
    // This object name belongs to Qt's own file dialog; a native dialog has no such child, and the
    // selection is skipped.
    if (auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit")) edit->selectAll();
  });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  const QString path = dialog.selectedFiles().first();
  RememberOutputFile(path);
  return path;
}

QString AskOutputDirectory(QWidget* parent, const QString& title) {
  const QString folder = QFileDialog::getExistingDirectory(parent, title, OutputFolder());
  RememberOutputFolder(folder);
  return folder;
}

}  // namespace tamsor::gui
