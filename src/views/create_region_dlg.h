#pragma once
// CCreateRegionDlg: a byte range of a device typed as two numbers with units.
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>

namespace tamsor::gui {

class CCreateRegionDlg : public QDialog {
  Q_OBJECT
 public:
  CCreateRegionDlg(uint64_t total_size, uint32_t sector_size, QWidget* parent);
  uint64_t Start() const { return start_; }
  uint64_t Size() const { return size_; }

 private:
  void Accept();
  uint64_t total_;
  uint32_t sector_;
  QLineEdit *start_edit_, *size_edit_;
  QComboBox *start_unit_, *size_unit_;
  uint64_t start_ = 0, size_ = 0;
};

}  // namespace tamsor::gui
