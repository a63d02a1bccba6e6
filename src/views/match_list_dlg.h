#pragma once
// CMatchListDlg: what a filter run let through, as one flat list of paths
// with their sizes and times. A click on a column's header sorts by it (again
// the other way); the selected rows can be copied out as the folder tree's
// nodes are.
#include <QDialog>
#include <QString>
#include <QTreeWidget>
#include <functional>
#include <vector>

#include "jfs2/node_map.h"

namespace tamsor::gui {

struct MatchRow {
  const FileNode* node = nullptr;
  QString path;
  QString changed, modified;  // the times as the file list writes them
};

class CMatchListDlg : public QDialog {
  Q_OBJECT
 public:
  using CopyNodes = std::function<void(std::vector<const FileNode*>)>;
  CMatchListDlg(const std::vector<MatchRow>& rows, CopyNodes copy, QWidget* parent);
  QTreeWidget* List() const { return list_; }
  // The nodes of the selected rows, in the order shown.
  std::vector<const FileNode*> SelectedNodes() const;

 private:
  QTreeWidget* list_;
};

}  // namespace tamsor::gui
