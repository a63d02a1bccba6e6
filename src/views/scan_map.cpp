#include "views/scan_map.h"

#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>

#include "widgets/gui_thread.h"
#include "widgets/language.h"

namespace tamsor::gui {

namespace {
// The five cell pictures: nothing found, two unused, something found, the current unit.
QPixmap CellImage(const QColor& fill, const QColor& edge) {
  QPixmap p(CDeviceScanCtrl::kCell, CDeviceScanCtrl::kCell);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setPen(edge);
  g.setBrush(fill);
  g.drawRect(1, 1, CDeviceScanCtrl::kCell - 3, CDeviceScanCtrl::kCell - 3);
  return p;
}
}  // namespace

CDeviceScanCtrl::CDeviceScanCtrl(QWidget* parent) : QWidget(parent), bar_(new QScrollBar(Qt::Vertical, this)) {
  images_[0] = CellImage(QColor(235, 235, 235), QColor(180, 180, 180));
  images_[1] = CellImage(QColor(190, 210, 240), QColor(120, 140, 200));
  images_[2] = CellImage(QColor(60, 190, 80), QColor(30, 120, 40));
  images_[3] = CellImage(QColor(240, 220, 120), QColor(190, 160, 40));
  images_[4] = CellImage(QColor(230, 60, 50), QColor(150, 20, 20));
  bar_width_ = bar_->sizeHint().width();  // the system's scroll-bar width
  bar_->setSingleStep(1);
  // Only the arrows move the view; the thumb and the page area do not.
  connect(bar_, &QScrollBar::actionTriggered, this, [this](int action) {
    const int keep = first_visible_;
    if (action == QAbstractSlider::SliderSingleStepSub) LineUp();
    else if (action == QAbstractSlider::SliderSingleStepAdd) LineDown();
    else first_visible_ = keep;
    QMetaObject::invokeMethod(this, [this] {
      if (CellsPerRow()) bar_->setValue(first_visible_ / CellsPerRow());
    }, Qt::QueuedConnection);
  });
  Reset();
}

void CDeviceScanCtrl::Reset() {
  states_.clear();
  total_ = 1000;
  current_ = -1;
  first_visible_ = 0;
}

int CDeviceScanCtrl::CellsPerRow() const { return std::max(0, (width() - bar_width_) / kCell); }

void CDeviceScanCtrl::UpdateRange() {
  if (CellsPerRow() == 0) return;
  bar_->setRange(0, static_cast<int>(total_ / static_cast<uint32_t>(CellsPerRow())));
}

void CDeviceScanCtrl::SetTotal(uint32_t cells) {
  total_ = cells;
  UpdateRange();
  bar_->setValue(0);
  update();
}

void CDeviceScanCtrl::Report(int index, uint8_t state) {
  current_ = index;
  states_.emplace(index, state);  // an existing entry stays
  update();
}

int CDeviceScanCtrl::ImageOf(int index) const {
  if (index == current_) return 4;
  const auto it = states_.find(index);
  return it == states_.end() ? 0 : it->second;
}

int CDeviceScanCtrl::CellAt(QPoint p) const {
  return CellsPerRow() * (p.y() / kCell) + first_visible_ + p.x() / kCell;
}

void CDeviceScanCtrl::LineUp() {
  if (CellsPerRow() == 0) return;
  first_visible_ -= CellsPerRow();
  if (first_visible_ <= 0) first_visible_ = 0;
  update();
}

void CDeviceScanCtrl::LineDown() {
  if (CellsPerRow() == 0) return;
  first_visible_ += CellsPerRow();
  update();
}

void CDeviceScanCtrl::paintEvent(QPaintEvent*) {
  QPixmap off(size());
  off.fill(palette().color(QPalette::Base));
  QPainter p(&off);
  const int per_row = CellsPerRow();
  for (int r = 0; r < RowsShown(); ++r)
    for (int c = 0; c < per_row; ++c) p.drawPixmap(kCell * c, kCell * r, images_[ImageOf(first_visible_ + r * per_row + c)]);
  p.end();
  QPainter(this).drawPixmap(0, 0, off);
}

void CDeviceScanCtrl::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  bar_->setGeometry(width() - bar_width_, 0, bar_width_, height());
  UpdateRange();
  update();
}

void CDeviceScanCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  QMessageBox::information(this, Tr(128), QString::number(CellAt(e->position().toPoint())));
}

CScanDlg::CScanDlg(QWidget* parent) : QWidget(parent), map_(new CDeviceScanCtrl(this)) {
  // Three pairs: a cell picture and what it means.
  const uint32_t ids[6] = {1103, 1106, 32632, 1108, 1105, 1107};
  const int pictures[3] = {0, 2, 4};
  for (int i = 0; i < 6; ++i) {
    legend_[i] = new QLabel(this);
    if (i % 2 == 0) legend_[i]->setPixmap(map_->Image(pictures[i / 2]));
    else legend_[i]->setText(Tr(ids[i]));
  }
}

void CScanDlg::Start(uint32_t cells) {
  RunOnGui(this, [this, cells] {
    map_->Reset();
    map_->SetTotal(cells);
    count_ = 0;
  });
}

void CScanDlg::Step(uint64_t sectors_written) {
  RunOnGui(this, [this, sectors_written] { map_->Report(count_++, sectors_written != 0 ? 2 : 0); });
}

void CScanDlg::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  const int cx = width(), cy = height();
  map_->setGeometry(0, 0, cx, 4 * cy / 5);
  const int w1 = legend_[0]->sizeHint().width(), w2 = w1 + legend_[1]->sizeHint().width();
  const int q = std::max(0, (cx - 3 * w2) / 4), d = w2 + 2 * q, y = 4 * cy / 5 + 20;
  const int xs[6] = {q, q + w1 + 3, d, d + w1 + 3, d + q + w2, d + q + w2 + w1 + 3};
  for (int i = 0; i < 6; ++i) legend_[i]->move(xs[i], y);
}

}  // namespace tamsor::gui
