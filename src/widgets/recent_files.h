#pragma once
// The images and array files opened last, newest first, at most eight, kept
// in a small file of the user's configuration folder
// ($XDG_CONFIG_HOME/tamsor/recent-files): never beside the evidence.
#include <QString>
#include <vector>

namespace tamsor::gui {

struct RecentFile {
  enum Kind { Image, Array };
  Kind kind = Image;
  QString path;
};

constexpr size_t kRecentFileCount = 8;

QString RecentFilesPath();
std::vector<RecentFile> ReadRecentFiles();
// The path goes first (once); the oldest beyond eight are dropped. False
// when the file cannot be written.
bool RememberRecentFile(RecentFile::Kind kind, const QString& path);

}  // namespace tamsor::gui
