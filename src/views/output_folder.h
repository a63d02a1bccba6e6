#pragma once
// Where the dialogs that name our own output (a copy's folder, a saved
// definition or log, a sector file, free space) start: the folder the last
// output went to, else the home folder, and never the folder the evidence
// was opened from, so that nothing is written beside it by accident.
#include <QString>

class QWidget;

namespace tamsor::gui {

QString OutputFolder();
// The folder of a file just chosen for output, or that folder itself.
void RememberOutputFile(const QString& path);
void RememberOutputFolder(const QString& folder);
// Forgets the last one: the next dialog starts in the home folder.
void ForgetOutputFolder();

// A save dialog in OutputFolder() with `name` offered and selected whole, so
// that what is typed (a full path among it) replaces it; the chosen path, or
// empty when cancelled. Its folder becomes the next dialog's.
QString AskOutputFile(QWidget* parent, const QString& title, const QString& name, const QString& filter);
// A folder dialog in OutputFolder(); the chosen folder, or empty.
QString AskOutputDirectory(QWidget* parent, const QString& title);

}  // namespace tamsor::gui
