#include "widgets/recent_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

#include "platform/output_file.h"

namespace tamsor::gui {

namespace {
// One line a file: its kind, a tab, its path.
constexpr const char* kImage = "image";
constexpr const char* kArray = "array";
}  // namespace

QString RecentFilesPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/tamsor/recent-files";
}

std::vector<RecentFile> ReadRecentFiles() {
  std::vector<RecentFile> files;
  QFile file(RecentFilesPath());
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return files;
  QTextStream in(&file);
  in.setEncoding(QStringConverter::Utf8);
  while (!in.atEnd() && files.size() < kRecentFileCount) {
    const QString line = in.readLine();
    const qsizetype tab = line.indexOf('\t');
    if (tab <= 0 || tab + 1 == line.size()) continue;
    const QString kind = line.left(tab);
    if (kind != kImage && kind != kArray) continue;
    files.push_back({kind == kArray ? RecentFile::Array : RecentFile::Image, line.mid(tab + 1)});
  }
  return files;
}

bool RememberRecentFile(RecentFile::Kind kind, const QString& path) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  std::vector<RecentFile> files = ReadRecentFiles();
  std::erase_if(files, [&](const RecentFile& f) { return f.kind == kind && f.path == absolute; });
  files.insert(files.begin(), {kind, absolute});
  if (files.size() > kRecentFileCount) files.resize(kRecentFileCount);
  // One line a path: a name holding a line break is not kept.
  if (absolute.contains('\n') || absolute.contains('\r')) return false;
  const QString where = RecentFilesPath();
  if (!QDir().mkpath(QFileInfo(where).absolutePath())) return false;
  // Like every file the workbench writes, never onto what it examines.
  if (!RefuseOutputPath(where.toStdString(), OutputMode::Replace).empty()) return false;
  // A new file renamed over the old one: a crash leaves one or the other whole.
  QSaveFile out(where);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
  QTextStream text(&out);
  text.setEncoding(QStringConverter::Utf8);
  for (const RecentFile& f : files) text << (f.kind == RecentFile::Array ? kArray : kImage) << '\t' << f.path << '\n';
  text.flush();
  return out.commit();
}

}  // namespace tamsor::gui
