#pragma once
// CJournalDlg: what the journal of a partition tab's volume remembers, oldest
// first: each event's transaction, its time, what happened (created,
// deleted, renamed), the inode and folder inode, the tree path (or the bare
// name where the tree no longer has the folder) and a rename's path before
// it. Modeless: the tab stays usable while it is open.
#include <QDialog>
#include <QLabel>
#include <QTreeWidget>
#include <string>

#include "jfs2/journal.h"

namespace tamsor::gui {

// "created", "deleted", "renamed" in the user's language.
QString JournalEventText(JournalEventKind kind);

class CJournalDlg : public QDialog {
  Q_OBJECT
 public:
  CJournalDlg(const JournalReport& report, const std::string& volume, QWidget* parent);

  enum Column { kTransaction, kTime, kEvent, kInode, kFolder, kPath, kBefore, kColumns };

  QLabel* caption;
  QTreeWidget* list;
};

}  // namespace tamsor::gui
