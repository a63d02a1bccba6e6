/*
 * Fills a table with one row for each event of a journal report, under a caption that sums the
 * report up. The constructor does all of this and keeps no reference to the report, so the window
 * can outlive it. Paths and OldPaths belong to the events by index and may be shorter or have
 * gaps; the name held in the event then takes the place of the path.
 */
#include "views/journal_dlg.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTimeZone>
#include <QVBoxLayout>

#include "widgets/language.h"

namespace tamsor::gui {

QString JournalEventText(JournalEventKind kind) {
  switch (kind) {
    case JournalEventKind::Created:
      return Tr(10121);
    case JournalEventKind::Deleted:
      return Tr(10122);
    case JournalEventKind::Renamed:
      return Tr(10123);
  }
  // Reached by a value that no case names; the event cell then stays empty.
  return QString();
}

namespace {

QString Text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

CJournalDlg::CJournalDlg(const JournalReport& report, const std::string& volume, QWidget* parent)
    : QDialog(parent), caption(new QLabel(this)), list(new QTreeWidget(this)) {
  setWindowTitle(Tr(10120).arg(Text(volume)));
  setModal(false);
  const Journal& log = report.Log;
  caption->setWordWrap(true);
  // Each arg fills the lowest place marker still open, so the order of these calls has to match
  // the numbering in text 10124. An End of 4096 shows as 0x1000.
  caption->setText(Tr(10124)
                       .arg(Text(log.Where))
                       .arg(report.Events.Transactions)
                       .arg(report.Events.Events.size())
                       .arg(QString("0x%1").arg(log.End, 0, 16))
                       .arg(log.EndFromPages ? Tr(10125) : Tr(10126)));

  list->setRootIsDecorated(false);
  list->setColumnCount(kColumns);
  // Seven labels, in the order of the Column values by which the rows are filled.
  list->setHeaderLabels({Tr(10127), Tr(10128), Tr(10129), Tr(10130), Tr(10131), Tr(10132), Tr(10133)});
  for (size_t i = 0; i < report.Events.Events.size(); ++i) {
    const JournalEvent& e = report.Events.Events[i];
    auto* row = new QTreeWidgetItem(list);
    row->setText(kTransaction, QString::number(e.Tid));
    row->setTextAlignment(kTransaction, Qt::AlignRight | Qt::AlignVCenter);
    // A missing time leaves the cell empty, while a time of 0 counts as one and shows 1970-01-01
    // 00:00:00.
    if (e.Time) row->setText(kTime, QDateTime::fromSecsSinceEpoch(*e.Time, Qt::UTC).toString("yyyy-MM-dd HH:mm:ss"));
    row->setText(kEvent, JournalEventText(e.Kind));
    row->setText(kInode, e.Inode == 0 ? QString("?") : QString::number(e.Inode));
    row->setTextAlignment(kInode, Qt::AlignRight | Qt::AlignVCenter);
    row->setText(kFolder, QString::number(e.FolderInode));
    row->setTextAlignment(kFolder, Qt::AlignRight | Qt::AlignVCenter);
    row->setText(kPath, Text(i < report.Paths.size() && report.Paths[i] ? *report.Paths[i] : e.Name));
    if (e.Kind == JournalEventKind::Renamed)
      row->setText(kBefore, Text(i < report.OldPaths.size() && report.OldPaths[i] ? *report.OldPaths[i] : e.OldName));
    row->setToolTip(kPath, row->text(kPath));
    row->setToolTip(kBefore, row->text(kBefore));
  }
  for (int c = 0; c < kPath; ++c) list->resizeColumnToContents(c);
  list->setColumnWidth(kPath, 420);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setText(Tr(10134));
  // The Close button has the reject role, so its click arrives as rejected.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(caption);
  layout->addWidget(list, 1);
  layout->addWidget(buttons);
  resize(1100, 560);
}

}  // namespace tamsor::gui
