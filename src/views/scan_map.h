#pragma once
// The deep scan's map: the range in cells of 100 MiB, 16 x 16 pixels each,
// left to right and top to bottom. A cell shows "nothing found", "something
// found" or, for the unit reported last, the current marker.
// CDeviceScanCtrl draws the cells; CScanDlg hosts it with its legend and
// receives the scan's messages.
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
  explicit CDeviceScanCtrl(QWidget* parent = nullptr);

  void Reset();
  void SetTotal(uint32_t cells);
  // A unit reported: state 2 when something was found; an existing state stays.
  void Report(int index, uint8_t state);

  int CellsPerRow() const;
  int RowsShown() const { return height() / kCell; }
  int FirstVisible() const { return first_visible_; }
  int Current() const { return current_; }
  uint32_t Total() const { return total_; }
  int ImageOf(int index) const;  // 4 for the current cell, else its state (0 without one)
  int CellAt(QPoint point) const;
  QScrollBar* ScrollBar() { return bar_; }
  const QPixmap& Image(int i) const { return images_[i]; }
  void LineUp();
  void LineDown();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  void UpdateRange();
  QPixmap images_[5];
  std::map<int, uint8_t> states_;
  uint32_t total_ = 1000;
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
  void Start(uint32_t cells) override;
  void Step(uint64_t sectors_written) override;
  CDeviceScanCtrl* Map() { return map_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  CDeviceScanCtrl* map_;
  QLabel* legend_[6];
  int count_ = 0;
};

}  // namespace tamsor::gui
