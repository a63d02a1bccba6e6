#pragma once
// The first bytes of a recovered file: as hexadecimal rows (16 bytes, a blank
// line after every 512) or, for the preview, as the picture they hold.
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <vector>

namespace tamsor::gui {

// The preview's picture: drawn 1:1, centred when it fits and cut off at the
// right and bottom when it does not, on a cross-hatched background. A picture
// that did not decode leaves only the background.
class CPictureArea : public QWidget {
  Q_OBJECT
 public:
  CPictureArea(QImage picture, QWidget* parent);
  const QImage& Picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QImage picture_;
};

// The title names the file; the hex view's says when it shows only the
// head of a larger file ("first 2.0 MB of 16.0 MB"). A preview whose bytes
// are no picture it can show says so above the background. Escape closes
// either.
class CFileHeadDlg : public QDialog {
  Q_OBJECT
 public:
  // `extension` is the part of the file name after its first "."; `file_size`
  // is the whole file's (0: the bytes are all of it).
  CFileHeadDlg(std::vector<uint8_t> bytes, bool preview, const QString& extension, QWidget* parent,
               const QString& name = QString(), uint64_t file_size = 0);
  CPictureArea* PictureArea() const { return picture_; }
  // The line about a picture that cannot be shown; empty when it is shown.
  QString Notice() const;

 private:
  std::vector<uint8_t> bytes_;
  CPictureArea* picture_ = nullptr;
  QLabel* notice_ = nullptr;
};

}  // namespace tamsor::gui
