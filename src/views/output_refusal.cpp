/*
 * Asks RefuseOutputPath about the path and shows any reason it returns in a warning box; an empty
 * reason means the path is accepted.
 */
#include "views/output_refusal.h"

#include <QMessageBox>

#include "platform/output_file.h"

namespace tamsor::gui {

bool RefuseOutput(QWidget* parent, const QString& path) {
  const std::string why = RefuseOutputPath(path.toStdString(), OutputMode::Replace);
  if (why.empty()) return false;
  QMessageBox::warning(parent, QString(), QString("%1: refused: %2").arg(path, QString::fromStdString(why)));
  return true;
}

}  // namespace tamsor::gui
