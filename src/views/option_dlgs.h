#pragma once
// Two small dialogs asked before a job: CExpandDetailDlg, the option for a
// FAT volume's tab, and CFreeSpaceDlg, the output file of the free-space
// extraction.
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>

namespace tamsor::gui {

class CExpandDetailDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CExpandDetailDlg(QWidget* parent);
  uint8_t Result() const { return result_; }
  QCheckBox* option;

 private:
  uint8_t result_ = 0;
};

class CFreeSpaceDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CFreeSpaceDlg(QWidget* parent);
  QString Path() const { return path->text(); }
  uint8_t Option() const { return option_; }
  QLineEdit* path;
  QCheckBox* check;
  void Accept();

 private:
  uint8_t option_ = 0;
};

}  // namespace tamsor::gui
