#pragma once
// COutputWnd: the output pane. Every log line with its caption, the local
// time it arrived and its message, coloured by its kind; 2000 lines at most
// (the next one empties the pane); clear, after asking, and save, as UTF-16LE
// with a BOM or as UTF-8 text.
#include <QDockWidget>
#include <QTreeWidget>

#include "core/log.h"

namespace tamsor::gui {

class COutputWnd : public QDockWidget, public LogSink {
  Q_OBJECT
 public:
  static constexpr int kLogCapacity = 2000;
  explicit COutputWnd(QWidget* parent = nullptr);

  // From any thread; a worker waits until the line is in the pane.
  void AddLine(const LogLineRecord& line) override;

  int RowCount() const { return rows_; }
  QTreeWidget* List() { return list_; }
  void Clear();
  // The context menu's Clear: asks first, and clears when the user agrees.
  void AskAndClear();
  // Writes the rows as "%s\t%s\t%s\r\n" in UTF-16LE after the byte-order mark.
  bool SaveTo(const QString& path) const;
  // The same rows as "%s\t%s\t%s\n" in UTF-8 without a byte-order mark,
  // text that grep and other line tools read.
  bool SaveUtf8To(const QString& path) const;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Show(const LogLineRecord& line);
  bool Write(const QString& path, const QByteArray& bytes) const;
  QTreeWidget* list_;
  int rows_ = 0;
};

}  // namespace tamsor::gui
