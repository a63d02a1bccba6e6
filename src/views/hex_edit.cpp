/*
 * Draws the host's bytes as rows of 16 and turns mouse positions back into byte positions. SetData
 * and a resize mark the layout as stale, and Recompute then refreshes cell size, page length and
 * scroll range. The scrolling methods all end in SetTop, which keeps top_ and the scroll bar in
 * step. top_ has to stay a multiple of 16, because separators are found from row ends at multiples
 * of 512. A selection runs from anchor_ to end_, in either direction and with both included; -1
 * means none.
 */
#include "views/hex_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace tamsor::gui {

namespace {
constexpr uint32_t kPerLine = 16;
constexpr uint32_t kBlock = 512;
bool Printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }
}  // namespace

CHexEdit::CHexEdit(QWidget* parent) : QAbstractScrollArea(parent) {
  font_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font_.setPixelSize(15);
  viewport()->setFont(font_);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void CHexEdit::SetData(const uint8_t* data, uint32_t length, uint64_t address) {
  // Only the pointer is stored, so the host has to keep the bytes in place until the next SetData.
  data_ = data;
  length_ = length;
  address_ = address;
  // Eight digits, more where the last address needs them.
  digits_ = 8;
  // A last address of 0x100000000 has a digit left after 8 are shifted out, so digits_ becomes 9
  // and both columns behind it move right by one cell.
  for (uint64_t last = address + (length > 0 ? length - 1 : 0); last >> (4 * digits_) != 0 && digits_ < 16;) ++digits_;
  position_ = 0;
  place_ = Place::Address;
  top_ = 0;
  recompute_ = true;
  Recompute();
  viewport()->update();
}

// Does nothing unless SetData or resizeEvent raised recompute_, so paintEvent and SelectRange can
// call it each time.
void CHexEdit::Recompute() {
  if (!data_ || !recompute_) return;
  const QFontMetrics m(font_);
  // At least 1, as HitTest and the page length divide by these.
  cw_ = std::max(1, m.horizontalAdvance('0'));
  lh_ = std::max(1, m.height());
  lines_per_page_ = viewport()->height() / lh_;
  // Data shorter than the view shrinks the page but is still covered by it: 20 bytes give 28 / 16
  // + 1 = 2 lines. MaxTop then comes out as 0, so LineDown and PageDown stay put.
  if (static_cast<uint64_t>(lines_per_page_) * kPerLine > length_)
    lines_per_page_ = static_cast<int>((length_ + 8) / kPerLine + (length_ % kPerLine ? 1 : 0));
  verticalScrollBar()->setRange(0, static_cast<int>(length_ / kPerLine + 1));
  verticalScrollBar()->setPageStep(lines_per_page_);
  verticalScrollBar()->setValue(static_cast<int>(top_ / kPerLine));
  recompute_ = false;
}

// Display lines: the rows from top, with a blank separator line after every
// row whose end is a multiple of 512.
bool CHexEdit::IsSeparatorLine(int line) const {
  int l = 0;
  for (uint32_t row = top_; row < length_; row += kPerLine) {
    if (l == line) return false;
    ++l;
    if ((row + kPerLine) % kBlock == 0) {
      if (l == line) return true;
      ++l;
    }
    if (l > line) break;
  }
  return false;
}

int CHexEdit::SeparatorsAbove(int line) const {
  int l = 0, separators = 0;
  for (uint32_t row = top_; row < length_ && l < line; row += kPerLine) {
    ++l;
    if ((row + kPerLine) % kBlock == 0 && l < line) {
      ++l;
      ++separators;
    }
  }
  return separators;
}

int CHexEdit::LineOfRow(int row) const {
  int line = 0;
  for (int r = 0; r < row; ++r) {
    ++line;
    if ((top_ + (r + 1) * kPerLine) % kBlock == 0) ++line;
  }
  return line;
}

std::optional<CHexEdit::Hit> CHexEdit::HitTest(QPoint p) const {
  if (!data_ || p.y() < 0 || p.x() < 0) return std::nullopt;
  const int line = p.y() / lh_;
  if (IsSeparatorLine(line)) return std::nullopt;
  const int row = line - SeparatorsAbove(line);
  const int last_row = static_cast<int>(std::min<uint32_t>(lines_per_page_, (length_ - top_) / kPerLine));
  if (row < 0 || row > last_row) return std::nullopt;
  const uint32_t first = top_ + static_cast<uint32_t>(row) * kPerLine;
  if (first >= length_) return std::nullopt;
  const int n = static_cast<int>(std::min<uint32_t>(kPerLine, length_ - first));
  const int c = p.x() / cw_;
  Hit hit{};
  int k = 0;
  if (c < digits_) {
    hit.place = Place::Address;
    hit.cell = 0;
  } else if (c < digits_ + 3 * n) {
    // The blank before a byte counts as its first digit: with 8 address digits, cell 8 gives j =
    // -1, moved to 0, and cell 11 gives 2, moved to 3, the High digit of byte 1. The blank after
    // the row's last byte does not get here, because the condition stops just short of it.
    int j = c - HexX();
    if (j == -1 || j % 3 == 2) ++j;
    k = j / 3;
    hit.place = j % 3 == 0 ? Place::High : Place::Low;
    hit.cell = HexX() + j;
  } else if (c >= AsciiX() && c <= AsciiX() - 1 + n) {
    k = c - AsciiX();
    hit.place = Place::Ascii;
    hit.cell = c;
  } else {
    return std::nullopt;
  }
  hit.position = first + static_cast<uint32_t>(k);
  if (hit.position >= length_) return std::nullopt;
  hit.line = line;
  return hit;
}

uint32_t CHexEdit::MaxTop() const {
  // Signed arithmetic lets short data go below 0 rather than wrap. The result is rounded up to a
  // whole row: 1000 bytes at 20 lines give 680, then 688.
  const int64_t t = static_cast<int64_t>(length_) - static_cast<int64_t>(kPerLine) * lines_per_page_;
  if (t <= 0) return 0;
  return static_cast<uint32_t>((t + kPerLine - 1) / kPerLine * kPerLine);
}

void CHexEdit::SetTop(uint32_t top) {
  if (top != top_) {
    top_ = top;
    viewport()->update();
  }
  // Without the blocker the new value would come back through scrollContentsBy and ThumbTrack into
  // SetTop.
  const QSignalBlocker block(verticalScrollBar());
  verticalScrollBar()->setValue(static_cast<int>(top_ / kPerLine));
}

void CHexEdit::LineUp() {
  if (top_ > 0) SetTop(top_ - kPerLine);
}
void CHexEdit::LineDown() {
  if (top_ < MaxTop()) SetTop(top_ + kPerLine);
}
void CHexEdit::PageUp() {
  const uint32_t page = kPerLine * static_cast<uint32_t>(lines_per_page_);
  // With less than a page above, top_ - page would wrap around.
  SetTop(top_ > page ? top_ - page : 0);
}
void CHexEdit::PageDown() {
  if (top_ < MaxTop()) SetTop(std::min(top_ + kPerLine * static_cast<uint32_t>(lines_per_page_), MaxTop()));
}
void CHexEdit::ThumbTrack(int row) { SetTop(kPerLine * static_cast<uint32_t>(std::max(0, row))); }

// Qt calls this when the bar's value changes; the value is a row number, so the distances passed
// in are not needed.
void CHexEdit::scrollContentsBy(int, int) { ThumbTrack(verticalScrollBar()->value()); }

QByteArray CHexEdit::SelectedBytes() const {
  if (anchor_ < 0 || end_ < 0 || !data_) return {};
  const auto lo = static_cast<uint32_t>(std::min(anchor_, end_)), hi = static_cast<uint32_t>(std::max(anchor_, end_));
  // SetData keeps the selection, which may reach beyond new, shorter data.
  if (hi >= length_) return {};
  return QByteArray(reinterpret_cast<const char*>(data_ + lo), static_cast<qsizetype>(hi - lo + 1));
}

QString CHexEdit::SelectedText() const {
  const QByteArray bytes = SelectedBytes();
  QString text;
  for (char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    if (place_ == Place::Ascii) text += Printable(c) ? QChar(c) : QChar('.');
    else text += QString("%1 ").arg(c, 2, 16, QChar('0')).toUpper();
  }
  return text;
}

void CHexEdit::Copy() {
  auto* mime = new QMimeData();
  mime->setData("BinaryData", SelectedBytes());
  mime->setText(SelectedText());
  QApplication::clipboard()->setMimeData(mime);
}

void CHexEdit::SelectAll() {
  // With no data, length_ - 1 would wrap to 4294967295.
  if (length_ == 0) return;
  anchor_ = 0;
  end_ = length_ - 1;
  viewport()->update();
}

void CHexEdit::SelectRange(uint32_t first, uint32_t last) {
  if (!data_ || first >= length_) return;
  anchor_ = first;
  end_ = std::min(last, length_ - 1);
  position_ = first;
  // MaxTop needs the page length, which a resize leaves stale until the next Recompute.
  Recompute();
  // The row of the first byte at the top, or as near it as the end allows.
  SetTop(std::min(first / kPerLine * kPerLine, MaxTop()));
  viewport()->update();
}

QString CHexEdit::AddressText(uint32_t first) const {
  return QString("%1").arg(static_cast<qulonglong>(address_ + first), digits_, 16, QChar('0')).toUpper();
}

QString CHexEdit::RowText(int row) const {
  const uint32_t first = top_ + static_cast<uint32_t>(row) * kPerLine;
  if (!data_ || first >= length_) return {};
  const uint32_t n = std::min<uint32_t>(kPerLine, length_ - first);
  QString text = AddressText(first) + ' ';
  // A short last row is padded with blanks so that its characters start in the same column as
  // those of a full one.
  for (uint32_t k = 0; k < kPerLine; ++k)
    text += k < n ? QString("%1 ").arg(data_[first + k], 2, 16, QChar('0')).toUpper() : QString("   ");
  for (uint32_t k = 0; k < n; ++k) text += Printable(data_[first + k]) ? QChar(data_[first + k]) : QChar('.');
  return text;
}

void CHexEdit::paintEvent(QPaintEvent*) {
  QPixmap off(viewport()->size());
  off.fill(Qt::white);
  QPainter p(&off);
  p.setFont(font_);
  if (data_) {
    Recompute();
    const int height = lh_ * (viewport()->height() / lh_);
    // Without an anchor both are -1 and nothing is marked, even after a Shift-click that set end_
    // alone.
    const int64_t lo = anchor_ < 0 ? -1 : std::min(anchor_, end_ < 0 ? anchor_ : end_);
    const int64_t hi = anchor_ < 0 ? -1 : std::max(anchor_, end_ < 0 ? anchor_ : end_);
    const QColor text = palette().color(QPalette::WindowText);
    int line = 0;
    for (uint32_t first = top_; first < length_ && (line + 1) * lh_ <= height; first += kPerLine) {
      const int y = line * lh_;
      const int baseline = y + QFontMetrics(font_).ascent();
      p.setPen(QColor(139, 132, 232));
      p.drawText(0, baseline, AddressText(first));
      const uint32_t n = std::min<uint32_t>(kPerLine, length_ - first);
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t at = first + k;
        const bool selected = lo >= 0 && at >= lo && at <= hi;
        const int hx = (HexX() + 3 * static_cast<int>(k)) * cw_;
        // The blank after a byte is filled too when the next byte of the row is selected, so the
        // mark runs unbroken: bytes 3 to 5 fill 3, 3 and 2 cells.
        const bool blank_too = selected && at != hi && k + 1 < n;
        if (selected) p.fillRect(hx, y, (blank_too ? 3 : 2) * cw_, lh_, QColor(188, 184, 232));
        p.setPen(text);
        p.drawText(hx, baseline, QString("%1").arg(data_[at], 2, 16, QChar('0')).toUpper());
        const int ax = (AsciiX() + static_cast<int>(k)) * cw_;
        if (selected) {
          p.fillRect(ax, y, cw_, lh_, palette().color(QPalette::Highlight));
          p.setPen(palette().color(QPalette::HighlightedText));
        }
        p.drawText(ax, baseline, QString(Printable(data_[at]) ? QChar(data_[at]) : QChar('.')));
      }
      ++line;
      if ((first + kPerLine) % kBlock == 0) {
        p.setPen(Qt::black);
        p.drawLine(0, line * lh_ + lh_ / 2, WidthCells() * cw_, line * lh_ + lh_ / 2);
        ++line;
      }
    }
  }
  p.end();
  QPainter(viewport()).drawPixmap(0, 0, off);
}

void CHexEdit::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  recompute_ = data_ != nullptr;
}

void CHexEdit::mousePressEvent(QMouseEvent* e) {
  setFocus();
  if (!data_ || e->button() != Qt::LeftButton) return;
  const auto hit = HitTest(e->position().toPoint());
  if (!hit) return;
  if (e->modifiers() & Qt::ShiftModifier) {
    end_ = hit->position;
  } else {
    anchor_ = end_ = hit->position;
    dragging_ = true;
  }
  position_ = hit->position;
  // SelectedText goes by this place; a drag does not change it, so the press decides between
  // characters and hex digits.
  place_ = hit->place;
  viewport()->update();
}

void CHexEdit::mouseMoveEvent(QMouseEvent* e) {
  if (!data_ || anchor_ < 0 || !(e->buttons() & Qt::LeftButton)) return;
  QPoint p = e->position().toPoint();
  // A drag past the edge scrolls one line per mouse event, and the point is pulled back inside so
  // that HitTest can still find a byte.
  if (p.y() < 0) {
    LineUp();
    p.setY(0);
  } else if (p.y() >= viewport()->height()) {
    LineDown();
    p.setY(viewport()->height() - 1);
  }
  if (const auto hit = HitTest(p); hit && hit->position != end_) {
    end_ = hit->position;
    viewport()->update();
  }
}

void CHexEdit::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void CHexEdit::wheelEvent(QWheelEvent* e) {
  if (!data_) return;
  // One wheel message scrolls one line, whatever its delta.
  if (e->angleDelta().y() >= 0) LineUp();
  else LineDown();
  e->accept();
}

// The control claims every key and ignores it: Tab, Enter and Esc do nothing.
// Keys do nothing here, but Escape goes on to the window, which closes.
void CHexEdit::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) e->ignore();
  else e->accept();
}

bool CHexEdit::event(QEvent* e) {
  // Accepting the override makes Qt deliver the key as an ordinary key press instead of firing a
  // window shortcut.
  if (e->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(e)->key() != Qt::Key_Escape) {
    e->accept();
    return true;
  }
  return QAbstractScrollArea::event(e);
}

}  // namespace tamsor::gui
