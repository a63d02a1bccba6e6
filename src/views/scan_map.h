#pragma once
// A scan's map: the range in cells of 100 MiB, 16 x 16 pixels each, left to
// right and top to bottom. A cell is "not yet scanned", "nothing found",
// "something found" or, while the scan reads it, "being scanned"; hovering
// over one says which bytes it covers. CDeviceScanCtrl draws the cells;
// CScanDlg hosts it with its scale and legend and receives the scan's messages.
#include <QLabel>
#include <QScrollBar>
#include <QWidget>
#include <map>

#include "core/progress.h"

namespace tamsor::gui {

class CDeviceScanCtrl : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCell = 16;
  // What a cell shows: the index of its picture, or kOutside past the range.
  enum CellImage { kNotScanned = 0, kNothingFound = 1, kFound = 2, kCurrent = 4, kOutside = -1 };
  explicit CDeviceScanCtrl(QWidget* parent = nullptr);

  void Reset();
  void SetRange(const ScanMapRange& range);
  // A cell read: found when something was found in it; an existing state stays.
  void Report(int index, bool found);
  // The scan ended: the current cell is an ordinary one again.
  void EndScan();

  int CellsPerRow() const;
  int RowsShown() const { return height() / kCell; }
  int FirstVisible() const { return first_visible_; }
  int Current() const { return current_; }
  uint32_t Total() const { return range_.cells; }
  const ScanMapRange& Range() const { return range_; }
  int ImageOf(int index) const;
  int CellAt(QPoint point) const;
  // The bytes a cell covers and what it shows, as its tooltip says it.
  QString CellText(int index) const;
  QScrollBar* ScrollBar() { return bar_; }
  const QPixmap& Image(int i) const { return images_[i]; }
  void LineUp();
  void LineDown();

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  void UpdateRange();
  QPixmap images_[5];
  std::map<int, bool> states_;  // the cells read: whether something was found
  ScanMapRange range_;
  int current_ = -1;
  int first_visible_ = 0;
  QScrollBar* bar_;
  int bar_width_ = 0;
};

class CScanDlg : public QWidget, public ScanMapSink {
  Q_OBJECT
 public:
  explicit CScanDlg(QWidget* parent = nullptr);
  // From the scan's worker; each waits until the map shows it.
  void Start(const ScanMapRange& range) override;
  void Step(uint64_t found) override;
  void End() override;
  CDeviceScanCtrl* Map() { return map_; }
  QLabel* Scale() { return scale_; }
  // The legend's pictures and texts, in pairs.
  const std::vector<QLabel*>& Legend() const { return legend_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void ShowScale();
  void Layout();
  CDeviceScanCtrl* map_;
  QLabel* scale_;
  std::vector<QLabel*> legend_;
  int count_ = 0;
};

}  // namespace tamsor::gui
