#pragma once
// The first bytes of a recovered file: as hexadecimal rows (16 bytes, a blank
// line after every 512) or, for the preview, as the picture they hold.
#include <QDialog>
#include <vector>

namespace tamsor::gui {

class CFileHeadDlg : public QDialog {
  Q_OBJECT
 public:
  CFileHeadDlg(std::vector<uint8_t> bytes, bool preview, const QString& extension, QWidget* parent);

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace tamsor::gui
