#pragma once
// CHexEdit: raw bytes as rows of address, hexadecimal digits and characters,
// a ruled blank line after every 512-byte block. The user can only look,
// scroll and mark a range; the bytes are never changed or copied by the
// control (the host owns them).
#include <QAbstractScrollArea>
#include <cstdint>
#include <optional>

namespace tamsor::gui {

class CHexEdit : public QAbstractScrollArea {
  Q_OBJECT
 public:
  enum class Place { Address, Ascii, High, Low };
  struct Hit {
    uint32_t position;
    Place place;
    int cell;  // the caret's column, in character cells
    int line;  // the caret's display line
  };

  explicit CHexEdit(QWidget* parent = nullptr);

  // Shows `length` bytes from the start: top, position and caret reset; the
  // selection is kept. Addresses count from `address` (the bytes' place on
  // their device), with more than eight digits where they need them.
  void SetData(const uint8_t* data, uint32_t length, uint64_t address = 0);
  uint32_t Length() const { return length_; }
  uint32_t Top() const { return top_; }
  int64_t Anchor() const { return anchor_; }
  int64_t SelectionEnd() const { return end_; }
  Place CaretPlace() const { return place_; }
  int CharWidth() const { return cw_; }
  int LineHeight() const { return lh_; }
  int LinesPerPage() const { return lines_per_page_; }

  std::optional<Hit> HitTest(QPoint point) const;
  // Scrolling: -1/+1 a line, -2/+2 a page, or a thumb position.
  void LineUp();
  void LineDown();
  void PageUp();
  void PageDown();
  void ThumbTrack(int row);
  uint32_t MaxTop() const;

  // The selected bytes, and the clipboard's text: characters ("." for
  // bytes not printable) when the caret is in the ASCII column, else two
  // hex digits and a blank per byte.
  QByteArray SelectedBytes() const;
  QString SelectedText() const;
  void Copy();
  void SelectAll();
  // Selects bytes first to last and scrolls them into view.
  void SelectRange(uint32_t first, uint32_t last);

  // The text of display row `row` (0 = the row at the top), for tests.
  QString RowText(int row) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool event(QEvent* e) override;
  void scrollContentsBy(int, int) override;

 private:
  void Recompute();
  void SetTop(uint32_t top);
  int SeparatorsAbove(int line) const;
  bool IsSeparatorLine(int line) const;
  int LineOfRow(int row) const;
  // Character cells: where the hex digits and the characters begin, the row's width.
  int HexX() const { return digits_ + 1; }
  int AsciiX() const { return HexX() + 48; }
  int WidthCells() const { return AsciiX() + 16; }
  QString AddressText(uint32_t first) const;

  const uint8_t* data_ = nullptr;
  uint32_t length_ = 0;
  uint32_t top_ = 0;
  uint32_t position_ = 0;
  uint64_t address_ = 0;
  int digits_ = 8;
  Place place_ = Place::Address;
  int64_t anchor_ = -1, end_ = -1;
  int cw_ = 8, lh_ = 16, lines_per_page_ = 0;
  bool recompute_ = false, dragging_ = false;
  QFont font_;
};

}  // namespace tamsor::gui
