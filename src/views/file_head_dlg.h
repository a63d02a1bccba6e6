#pragma once
// The first bytes of a recovered file: as hexadecimal rows (16 bytes, a blank
// line after every 512) or, for the preview, as the picture they hold.
#include <QDialog>
#include <QImage>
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

class CFileHeadDlg : public QDialog {
  Q_OBJECT
 public:
  // `extension` is the part of the file name after its first ".".
  CFileHeadDlg(std::vector<uint8_t> bytes, bool preview, const QString& extension, QWidget* parent);
  CPictureArea* PictureArea() const { return picture_; }

 private:
  std::vector<uint8_t> bytes_;
  CPictureArea* picture_ = nullptr;
};

}  // namespace tamsor::gui
