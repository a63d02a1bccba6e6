#pragma once
// CTamsorRightView: the right pane of a tab. In the device tab a property
// list of the selected device or volume; in a partition tab the file list
// (CTamsorRightListCtrl) of the clicked folder, with hex view, preview and
// statistics.
#include <QPointer>
#include <QWidget>

#include "jfs2/node_map.h"
#include "views/match_list_dlg.h"
#include "widgets/tree_list_ctrl.h"

class QLabel;
class QPushButton;
class QTabWidget;

namespace tamsor::gui {

class CTamsorLeftTreeCtrl;
class CScanDlg;

class CTamsorRightListCtrl : public CTamsorCtrlCtrl {
  Q_OBJECT
 public:
  CTamsorRightListCtrl(CTamsorLeftTreeCtrl* tree, bool file_list, QWidget* parent);
  void Statistics(bool checked);
  QString StatisticsText(bool checked);
  // The checked rows, or the selected ones.
  std::vector<const FileNode*> ChosenNodes(bool checked);
  // A click on a column's header sorts the file list by it, again the other
  // way; folders stay first either way. -1: the volume's own order.
  void SortBy(int column);
  int SortColumn() const { return sort_column_; }
  // Puts the rows in the order chosen; run after each filling of the list.
  void ApplySort();

 protected:
  void contextMenuEvent(QContextMenuEvent* e) override;
  // A folder row opens that folder in the folder tree.
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  // Enter on the current row: a folder opens, a file's hex view opens.
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  CTamsorLeftTreeCtrl* tree_;
  bool file_list_;
  int sort_column_ = -1;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};

// The file list's columns after its first seven (0 to 6): whether an
// entry is deleted, and its inode number.
constexpr int kDeletedColumnIndex = 7;
constexpr int kInodeColumnIndex = 8;
// After them, what is known of the node (NodeNotes).
constexpr int kNotesColumnIndex = 9;

// Deleted entries (a removed name, or an inode whose link count is 0) have a
// colour of their own in the folder tree and the file list, and the
// "Show deleted files" switch hides them in both.
bool ShownAsDeleted(const FileNode& node);
QColor DeletedTextColor();

// What is known of a node, comma-separated: deleted or name only, a hard link
// with its count of names (`names`), an orphan (listed under Extra Found
// Files), its name or inode from the journal, partial (an extent reaching
// past the volume's `volume_blocks`, so that some of its blocks cannot be read).
QString NodeNotes(const FileNode& node, size_t names, bool orphan, uint64_t volume_blocks);

class CTamsorRightView : public QWidget {
  Q_OBJECT
 public:
  CTamsorRightView(CTamsorLeftTreeCtrl* tree, bool device_tab, QWidget* parent);
  void ClearProperties();
  void AddProperty(const QString& name, const QString& value);
  // A bold row that heads the properties after it.
  void AddHeading(const QString& name);
  void ClearFiles();
  void FillFileList(const FileNode& folder, uint32_t filter_mark);
  // Hides or shows the deleted rows as the "Show deleted files" switch says.
  void ApplyShowDeleted();
  CTamsorRightListCtrl* List() { return list_; }
  // A partition tab's list below the files: the selected row's inode, kind,
  // deleted state, every name of its inode and its extents. Null in the device tab.
  CTamsorRightListCtrl* FileProperties() { return file_properties_; }
  void ShowNodeProperties(const FileNode* node);
  // The folder whose contents the file list shows, or null.
  const FileNode* ShownFolder() const { return shown_folder_; }
  void ShowScanMapPage();
  CScanDlg* ScanMap() { return scan_; }
  // A partition tab's line above the files after a filter run: "N files
  // match" and the button that lists them flat (ListMatches); hidden again
  // when the volume is analysed anew.
  void ShowMatchCount(uint64_t count);
  void HideMatchCount();
  QLabel* MatchCount() const { return match_count_; }
  QPushButton* ListMatchesButton() const { return list_matches_; }
  // The matches of the current filter in a window of their own.
  void ListMatches();
  CMatchListDlg* MatchList() const { return match_list_; }

 private:
  CTamsorLeftTreeCtrl* tree_;
  CTamsorRightListCtrl* list_;
  CTamsorRightListCtrl* file_properties_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  CScanDlg* scan_ = nullptr;
  const FileNode* shown_folder_ = nullptr;
  QWidget* match_bar_ = nullptr;
  QLabel* match_count_ = nullptr;
  QPushButton* list_matches_ = nullptr;
  QPointer<CMatchListDlg> match_list_;
};

// This machine's system as the start-up properties show it: kernel name,
// release and machine, as uname reports them.
QString SystemDescription();

// "%d-%d-%d %d:%d:%d" in local time, without leading zeros.
QString FormatTime(uint32_t seconds);

}  // namespace tamsor::gui
