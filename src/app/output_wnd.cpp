/*
 * Shows log lines as coloured rows in a dock pane and saves them to a file. AddLine hands a copy
 * of each line to the GUI thread, where Show appends the row and counts it; beyond the capacity
 * the pane is emptied. The context menu leads to clearing, after a question, and to the two save
 * formats. Both savers build the whole file in memory and share Write.
 */
#include "app/output_wnd.h"

#include <QDateTime>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>

#include "platform/output_file.h"
#include "views/output_folder.h"
#include "views/output_refusal.h"
#include "widgets/gui_thread.h"
#include "widgets/language.h"
#include "widgets/tree_list_ctrl.h"

namespace tamsor::gui {

namespace {
// The cases are the numeric values of LogKind, so renumbering its enumerators changes the colours;
// a value not listed is black.
QColor KindColor(LogKind kind) {
  switch (static_cast<int>(kind)) {
    case 1: return QColor(0, 255, 0);
    case 2: return QColor(200, 65, 20);
    case 3: return QColor(255, 0, 0);
    default: return QColor(0, 0, 0);
  }
}
}  // namespace

COutputWnd::COutputWnd(QWidget* parent) : QDockWidget(Tr(157), parent), list_(new QTreeWidget(this)) {
  // Qt's saveState and restoreState of a main window recognise a dock by this name.
  setObjectName("output");
  list_->setRootIsDecorated(false);
  list_->setColumnCount(3);
  list_->setHeaderLabels({Tr(10062), Tr(10063), Tr(10064)});
  ShowCutTextInToolTips(list_);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setAlternatingRowColors(false);
  list_->header()->setStretchLastSection(true);
  list_->setColumnWidth(0, 240);
  list_->setColumnWidth(1, 160);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // A selection is needed only to open the menu; its actions work on all rows.
    if (list_->selectedItems().isEmpty()) return;
    QMenu menu(this);
    menu.addAction(Tr(32844), this, &COutputWnd::AskAndClear);
    menu.addAction(Tr(32846), this, [this] {
      // An empty path means no file was chosen. The order matters: the warning appears only when
      // the path was accepted and the write itself failed.
      const QString path = AskOutputFile(this, Tr(32846), "tamsor.log", "Log Files (*.log);;All Files (*)");
      if (!path.isEmpty() && !RefuseOutput(this, path) && !SaveTo(path))
        QMessageBox::warning(this, QString(), QString("%1: cannot be written").arg(path));
    });
    menu.addAction(Tr(10218), this, [this] {
      const QString path = AskOutputFile(this, Tr(10218), "tamsor.txt", "Text Files (*.txt);;All Files (*)");
      if (!path.isEmpty() && !RefuseOutput(this, path) && !SaveUtf8To(path))
        QMessageBox::warning(this, QString(), QString("%1: cannot be written").arg(path));
    });
    // The position comes in viewport coordinates, not those of the list with its header, so the
    // viewport does the mapping.
    menu.exec(list_->viewport()->mapToGlobal(at));
  });
  setWidget(list_);
}

void COutputWnd::AddLine(const LogLineRecord& line) {
  // The caller's line may be gone by the time the lambda runs, so the lambda holds its own copy.
  const LogLineRecord copy = line;
  RunOnGui(this, [this, copy] { Show(copy); });
}

void COutputWnd::Show(const LogLineRecord& line) {
  // The time is taken when the row is made, not when the line was logged.
  auto* row = new QTreeWidgetItem({QString::fromStdString(line.caption),
                                   QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss"),
                                   QString::fromStdString(line.message)});
  const QColor color = KindColor(line.kind);
  for (int c = 0; c < 3; ++c) row->setForeground(c, color);
  list_->addTopLevelItem(row);
  list_->scrollToItem(row);
  // The line after the 2000th empties the pane, itself included.
  if (++rows_ > kLogCapacity) Clear();
}

void COutputWnd::Clear() {
  list_->clear();
  // The counter has to return to zero together with the list, or the next line would empty the
  // pane again.
  rows_ = 0;
}

void COutputWnd::AskAndClear() {
  QMessageBox box(QMessageBox::Question, Tr(157), Tr(10217).arg(list_->topLevelItemCount()), QMessageBox::NoButton,
                  this);
  QPushButton* clear = box.addButton(Tr(32844), QMessageBox::DestructiveRole);
  QPushButton* keep = box.addButton(Tr(336), QMessageBox::RejectRole);
  // Enter and Escape both keep the lines; clearing needs a deliberate choice of the other button.
  box.setDefaultButton(keep);
  box.setEscapeButton(keep);
  box.exec();
  if (box.clickedButton() == clear) Clear();
}

bool COutputWnd::SaveTo(const QString& path) const {
  // A UTF-16 little-endian byte order mark, with the length given explicitly.
  QByteArray bytes("\xFF\xFE", 2);
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = list_->topLevelItem(i);
    const QString line = row->text(0) + "\t" + row->text(1) + "\t" + row->text(2) + "\r\n";
    // Each QChar is one UTF-16 unit, written low byte first: U+20AC becomes AC 20. Characters
    // outside the basic plane are two units and come out as a surrogate pair.
    for (QChar c : line) {
      bytes.append(static_cast<char>(c.unicode() & 0xFF));
      bytes.append(static_cast<char>(c.unicode() >> 8));
    }
  }
  return Write(path, bytes);
}

// Same columns as SaveTo, but in UTF-8 without a byte order mark and with a bare line feed after
// each row.
bool COutputWnd::SaveUtf8To(const QString& path) const {
  QByteArray bytes;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = list_->topLevelItem(i);
    bytes += (row->text(0) + "\t" + row->text(1) + "\t" + row->text(2) + "\n").toUtf8();
  }
  return Write(path, bytes);
}

bool COutputWnd::Write(const QString& path, const QByteArray& bytes) const {
  std::string why;
  const OsHandle out = CreateOutputFile(path.toStdString(), OutputMode::Replace, &why);
  // When the file could not be created, the short circuit skips WriteAll and the result is already
  // false.
  const bool written = out != kNoHandle && WriteAll(out, bytes.constData(), static_cast<size_t>(bytes.size()), &why);
  // The close stands first so that it also runs after a failed write; a failure while closing
  // counts as a failed save.
  return CloseOutputFile(out, &why) && written;
}

void COutputWnd::resizeEvent(QResizeEvent* e) {
  QDockWidget::resizeEvent(e);
  // The first two columns get a quarter each and the stretching last one the rest: at width 800,
  // 200 and 200, leaving about 400 for the message. This replaces the constructor's widths, and
  // any set by hand, at every resize.
  const int w = e->size().width();
  list_->setColumnWidth(0, w / 4);
  list_->setColumnWidth(1, w / 4);
}

}  // namespace tamsor::gui
