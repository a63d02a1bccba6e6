#pragma once
// A file's bytes in a window: as hexadecimal rows (16 bytes, a blank line
// after every 512) paged through the whole file, or, for the preview, as the
// picture or the text they hold.
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>
#include <optional>
#include <vector>

namespace tamsor::gui {

class CHexEdit;

// The preview's picture, on a cross-hatched background: scaled down to fit
// the area (never up) times the zoom, centred when it fits and cut off at the
// right and bottom when it does not. A picture that did not decode leaves
// only the background.
class CPictureArea : public QWidget {
  Q_OBJECT
 public:
  CPictureArea(QImage picture, QWidget* parent);
  const QImage& Picture() const { return picture_; }
  // The scale the picture is drawn at: 1 is one pixel of it to one of the screen.
  double Scale() const;
  double Zoom() const { return zoom_; }
  // Zoom 1 is the picture fitted to the area.
  void SetZoom(double zoom);

 signals:
  void ScaleChanged();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  QImage picture_;
  double zoom_ = 1;
};

// The title names the file. The preview shows a picture with its size in
// pixels and zoom buttons, else text (UTF-16 by its byte-order mark, UTF-8,
// else Latin-1; the first megabyte), else says it can show neither. The hex
// view reads the file a page at a time through `read`, and goes to an offset
// or finds bytes or text anywhere in it; without `read` the bytes given are
// all it shows. Escape closes either.
class CFileHeadDlg : public QDialog {
  Q_OBJECT
 public:
  // Bytes `offset` on, at most `length` of them; nothing when they cannot be read.
  using PageReader = std::function<std::optional<std::vector<uint8_t>>(uint64_t offset, uint64_t length)>;
  // The hex view's page: the bytes the viewer holds at a time.
  static constexpr uint64_t kPageBytes = 2097152;

  // `extension` is the part of the file name after its first "."; `file_size`
  // is the whole file's (0: the bytes are all of it).
  CFileHeadDlg(std::vector<uint8_t> bytes, bool preview, const QString& extension, QWidget* parent,
               const QString& name = QString(), uint64_t file_size = 0, PageReader read = {});
  CPictureArea* PictureArea() const { return picture_; }
  // The line about a file that can be shown neither as a picture nor as text; empty otherwise.
  QString Notice() const;
  // The preview's text, null when it shows none, and what it says of it.
  QPlainTextEdit* TextView() const { return text_; }
  QString TextInfo() const { return info_ ? info_->text() : QString(); }
  // The picture's size and scale ("40 x 30 pixels, 100%").
  QString PictureInfo() const { return picture_info_ ? picture_info_->text() : QString(); }

  // The hex view: its rows, the first byte of the page they show, and the
  // line under them (which bytes of how many, or why a step found nothing).
  CHexEdit* Hex() const { return hex_; }
  uint64_t PageOffset() const { return page_offset_; }
  QString Status() const { return status_ ? status_->text() : QString(); }
  // The page that holds byte `offset`, with that byte (and `length` from it) selected.
  void ShowAt(uint64_t offset, uint64_t length = 1);

  // The controls, for the application's tests: the hex view's paging and
  // finding, the picture's zoom.
  QPushButton *previousPage = nullptr, *nextPage = nullptr, *goTo = nullptr, *find = nullptr;
  QLineEdit *offsetField = nullptr, *findField = nullptr;
  QComboBox* findKind = nullptr;
  QPushButton *zoomIn = nullptr, *zoomOut = nullptr, *fit = nullptr;

 private:
  void BuildPreview(const QString& extension, const QString& name, uint64_t whole);
  void BuildHex(uint64_t whole);
  bool LoadPage(uint64_t offset);
  void GoToOffset();
  void FindNext();
  void ShowRange();

  std::vector<uint8_t> bytes_;
  CPictureArea* picture_ = nullptr;
  QLabel* notice_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  QLabel* info_ = nullptr;
  QLabel* picture_info_ = nullptr;
  CHexEdit* hex_ = nullptr;
  PageReader read_;
  uint64_t size_ = 0;  // the whole file's
  uint64_t page_offset_ = 0;
  QLabel* status_ = nullptr;
};

}  // namespace tamsor::gui
