#pragma once
// CTimelineDlg: an analysed volume's timeline, one row per node at its tree
// path with its four times (modified, accessed, changed, created) and what
// is known of it (removed, a name alone, named by the journal), and once the
// journal has been read, one row per event it remembers, the event's time as
// the change time. Sorted by any column, filtered by path, saved whole as the
// command line's body file or CSV. Modeless, owned by its partition tab.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <string>

#include "jfs2/journal.h"
#include "jfs2/node_map.h"
#include "recover/timeline.h"

namespace tamsor::gui {

class TimelineModel;

class CTimelineDlg : public QDialog {
  Q_OBJECT
 public:
  // `nodes` stay the tab's: they are read again only when the timeline is saved.
  CTimelineDlg(NodeMap& nodes, bool nanoseconds, const std::string& volume, QWidget* parent);

  enum Column { kPath, kInode, kSize, kModified, kAccessed, kChanged, kCreated, kNote, kColumns };

  // The journal's events as rows of their own (once; a later report replaces them).
  void AddJournal(const JournalReport& report);
  // Writes the whole timeline (every node, then the journal's events) as the
  // command line's timeline does. False with the reason when it cannot.
  bool SaveTo(const QString& path, TimelineFormat format, QString* why);

  QLabel* caption;
  QLineEdit* filter;
  QLabel* count;
  QTableView* table;
  QSortFilterProxyModel* proxy;
  QPushButton* saveBody;
  QPushButton* saveCsv;

 private:
  void Save(TimelineFormat format);
  void Count();

  NodeMap& nodes_;
  bool nanoseconds_;
  TimelineModel* model_;
  std::optional<JournalReport> journal_;
};

}  // namespace tamsor::gui
