/*
 * Draws a scan's progress as a grid of cells, with a scale and a legend below it. The scan's
 * Start, Step and End calls go through RunOnGui to the map, which keeps the range, a result per
 * cell index and the index being read. ImageOf turns these into one state per cell, and painting,
 * tooltips and the double-click box take their answer from it. Start has to come before Step,
 * because it clears the results and restarts the cell counter.
 */
#include "views/scan_map.h"

#include <QHelpEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "core/format_size.h"
#include "widgets/gui_thread.h"
#include "widgets/language.h"

namespace tamsor::gui {

namespace {
// The cell pictures by CellImage; 3 is unused.
QPixmap CellPicture(const QColor& fill, const QColor& edge, Qt::PenStyle pen = Qt::SolidLine) {
  QPixmap p(CDeviceScanCtrl::kCell, CDeviceScanCtrl::kCell);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setPen(QPen(edge, 1, pen));
  g.setBrush(fill);
  // A one-pixel pen makes the rectangle one pixel larger than the size given: 16 - 3 = 13 covers
  // pixels 1 to 14 and leaves a transparent gap around the picture.
  g.drawRect(1, 1, CDeviceScanCtrl::kCell - 3, CDeviceScanCtrl::kCell - 3);
  return p;
}

QString Bytes(uint64_t bytes) { return QString::fromStdString(FormatByteCount(bytes)); }
}  // namespace

CDeviceScanCtrl::CDeviceScanCtrl(QWidget* parent) : QWidget(parent), bar_(new QScrollBar(Qt::Vertical, this)) {
  // Not yet scanned is an outline only, so that it never reads as a result.
  images_[kNotScanned] = CellPicture(Qt::white, QColor(160, 160, 160), Qt::DotLine);
  images_[kNothingFound] = CellPicture(QColor(200, 200, 200), QColor(130, 130, 130));
  images_[kFound] = CellPicture(QColor(60, 190, 80), QColor(30, 120, 40));
  images_[3] = CellPicture(QColor(240, 220, 120), QColor(190, 160, 40));
  images_[kCurrent] = CellPicture(QColor(230, 60, 50), QColor(150, 20, 20));
  bar_width_ = bar_->sizeHint().width();  // the system's scroll-bar width
  bar_->setSingleStep(1);
  // Only the arrows move the view; the thumb and the page area do not.
  connect(bar_, &QScrollBar::actionTriggered, this, [this](int action) {
    const int keep = first_visible_;
    if (action == QAbstractSlider::SliderSingleStepSub) LineUp();
    else if (action == QAbstractSlider::SliderSingleStepAdd) LineDown();
    else first_visible_ = keep;
    // actionTriggered arrives before the bar adopts its new position, so a value set here at once
    // would be overwritten. The queued call runs later and puts the thumb back on the row of
    // first_visible_.
    QMetaObject::invokeMethod(this, [this] {
      if (CellsPerRow()) bar_->setValue(first_visible_ / CellsPerRow());
    }, Qt::QueuedConnection);
  });
  Reset();
}

void CDeviceScanCtrl::Reset() {
  states_.clear();
  range_ = {};
  current_ = -1;
  first_visible_ = 0;
}

// Whole cells left of the scroll bar: 200 pixels with a 16-pixel bar give 184 / 16 = 11. A very
// narrow widget gives 0, so code that divides by this has to test it first.
int CDeviceScanCtrl::CellsPerRow() const { return std::max(0, (width() - bar_width_) / kCell); }

void CDeviceScanCtrl::UpdateRange() {
  if (CellsPerRow() == 0) return;
  // The bar counts rows, not cells: 1000 cells at 11 a row give 0 to 90, and row 90 starts at cell
  // 990.
  bar_->setRange(0, static_cast<int>(range_.cells / static_cast<uint32_t>(CellsPerRow())));
}

void CDeviceScanCtrl::SetRange(const ScanMapRange& range) {
  range_ = range;
  UpdateRange();
  bar_->setValue(0);
  update();
}

// The cell shows as current until the next Report or EndScan; then its stored result appears.
void CDeviceScanCtrl::Report(int index, bool found) {
  current_ = index;
  states_.emplace(index, found);  // an existing entry stays
  update();
}

void CDeviceScanCtrl::EndScan() {
  current_ = -1;
  update();
}

// The order of the tests matters: the current cell hides its own stored result, and a reported
// cell shows its result even if its index lies past range_.cells.
int CDeviceScanCtrl::ImageOf(int index) const {
  if (index < 0) return kOutside;
  if (index == current_) return kCurrent;
  const auto it = states_.find(index);
  if (it != states_.end()) return it->second ? kFound : kNothingFound;
  return static_cast<uint32_t>(index) < range_.cells ? kNotScanned : kOutside;
}

int CDeviceScanCtrl::CellAt(QPoint p) const {
  return CellsPerRow() * (p.y() / kCell) + first_visible_ + p.x() / kCell;
}

QString CDeviceScanCtrl::CellText(int index) const {
  if (index < 0 || static_cast<uint32_t>(index) >= range_.cells) return QString();
  const uint64_t first = range_.firstByte + static_cast<uint64_t>(index) * range_.cellBytes;
  // lastByte is exclusive, and the last cell may be short. With 100 MiB cells over the first 250
  // MiB, index 2 starts at 209715200 and ends at 262144000, so the text names 262143999 as its
  // last byte.
  const uint64_t end = std::min(first + range_.cellBytes, range_.lastByte);
  uint32_t shows = 10200;
  switch (ImageOf(index)) {
    case kNothingFound:
      shows = 1106;
      break;
    case kFound:
      shows = range_.volumes ? 10201 : 1108;
      break;
    case kCurrent:
      shows = 1107;
      break;
    default:
      break;
  }
  return Tr(10203).arg(index + 1).arg(first).arg(end - 1).arg(Bytes(first), Bytes(end), Tr(shows));
}

void CDeviceScanCtrl::LineUp() {
  if (CellsPerRow() == 0) return;
  first_visible_ -= CellsPerRow();
  // After a resize the first cell need not be a multiple of the row length: from 11 with 20 a row
  // the step gives -9, which becomes 0.
  if (first_visible_ <= 0) first_visible_ = 0;
  update();
}

void CDeviceScanCtrl::LineDown() {
  if (CellsPerRow() == 0) return;
  first_visible_ += CellsPerRow();
  update();
}

bool CDeviceScanCtrl::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    const QPoint at = help->pos();
    // CellAt does not check the column, so a point in the strip between the last column and the
    // bar would count as a cell of the next row; it gets no tooltip.
    const QString text = at.x() < CellsPerRow() * kCell ? CellText(CellAt(at)) : QString();
    if (text.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), text, this);
    return true;
  }
  return QWidget::event(e);
}

void CDeviceScanCtrl::paintEvent(QPaintEvent*) {
  QPixmap off(size());
  off.fill(palette().color(QPalette::Base));
  QPainter p(&off);
  // Cells past the range stay background, since the -1 of kOutside is no index into images_.
  // RowsShown rounds down, so a partly visible bottom row is not drawn.
  const int per_row = CellsPerRow();
  for (int r = 0; r < RowsShown(); ++r)
    for (int c = 0; c < per_row; ++c)
      if (const int image = ImageOf(first_visible_ + r * per_row + c); image != kOutside)
        p.drawPixmap(kCell * c, kCell * r, images_[image]);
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
  const QString text = CellText(CellAt(e->position().toPoint()));
  if (!text.isEmpty()) QMessageBox::information(this, Tr(128), text);
}

CScanDlg::CScanDlg(QWidget* parent) : QWidget(parent), map_(new CDeviceScanCtrl(this)), scale_(new QLabel(this)) {
  // Pairs of a cell picture and what it means.
  const std::pair<int, uint32_t> entries[] = {{CDeviceScanCtrl::kNotScanned, 10200},
                                              {CDeviceScanCtrl::kNothingFound, 1106},
                                              {CDeviceScanCtrl::kFound, 1108},
                                              {CDeviceScanCtrl::kCurrent, 1107}};
  // The order of the entries is relied on: each adds a picture and a text, so the text of the
  // third, kFound, is legend_[5], which ShowScale rewrites for the kind of scan.
  for (const auto& [picture, text] : entries) {
    legend_.push_back(new QLabel(this));
    legend_.back()->setPixmap(map_->Image(picture));
    legend_.push_back(new QLabel(Tr(text), this));
  }
  scale_->setWordWrap(true);
  ShowScale();
}

void CScanDlg::ShowScale() {
  const ScanMapRange& r = map_->Range();
  scale_->setText(r.cells == 0 ? Tr(10204)
                               : Tr(10202)
                                     .arg(Bytes(r.cellBytes))
                                     .arg(r.firstByte)
                                     .arg(r.lastByte - 1)
                                     .arg(Bytes(r.lastByte - r.firstByte)));
  // What a found cell means depends on the scan.
  legend_[5]->setText(Tr(r.volumes ? 10201 : 1108));
  if (isVisible()) Layout();
}

void CScanDlg::Start(const ScanMapRange& range) {
  RunOnGui(this, [this, range] {
    // Reset has to come first: SetRange leaves old results and first_visible_ as they are.
    map_->Reset();
    map_->SetRange(range);
    count_ = 0;
    ShowScale();
  });
}

void CScanDlg::Step(uint64_t found) {
  // A step carries no index: the first after Start is cell 0, the next cell 1. count_ changes
  // inside the RunOnGui call, as it does in Start, not in the calling thread.
  RunOnGui(this, [this, found] { map_->Report(count_++, found != 0); });
}

void CScanDlg::End() {
  RunOnGui(this, [this] { map_->EndScan(); });
}

void CScanDlg::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Layout();
}

void CScanDlg::Layout() {
  // The legend flows left to right and wraps where the pane is too narrow,
  // each picture kept with its text; the scale and the legend sit below the
  // map, which takes the rest.
  constexpr int kMargin = 8, kGap = 16;
  const int cx = width();
  std::vector<QRect> places;
  int x = kMargin, y = 0, line = 0;
  for (size_t i = 0; i < legend_.size(); i += 2) {
    const QSize picture = legend_[i]->sizeHint(), text = legend_[i + 1]->sizeHint();
    const int h = std::max(picture.height(), text.height()), w = picture.width() + 4 + text.width();
    // The first pair of a line is not wrapped, or a pair wider than the pane would leave an empty
    // line above it. In a pane of 300 with pairs of 100, the third would start at 240 and end at
    // 340, past 292, so it opens a new line.
    if (x > kMargin && x + w > cx - kMargin) {
      x = kMargin;
      y += line + 4;
      line = 0;
    }
    places.emplace_back(x, y, picture.width(), h);
    places.emplace_back(x + picture.width() + 4, y, text.width(), h);
    x += w + kGap;
    line = std::max(line, h);
  }
  const int legend_height = y + line;
  const int scale_height = scale_->heightForWidth(std::max(0, cx - 2 * kMargin));
  // Three margins go above the scale, between scale and legend, and below the legend. A height of
  // 600 with a legend of 40 and a scale of 20 leaves the map 516; the legend then starts at 552
  // and ends at 592.
  const int map_height = std::max(CDeviceScanCtrl::kCell, height() - legend_height - scale_height - 3 * kMargin);
  map_->setGeometry(0, 0, cx, map_height);
  scale_->setGeometry(kMargin, map_height + kMargin, std::max(0, cx - 2 * kMargin), scale_height);
  const int top = map_height + scale_height + 2 * kMargin;
  for (size_t i = 0; i < legend_.size(); ++i) legend_[i]->setGeometry(places[i].translated(0, top));
}

}  // namespace tamsor::gui
