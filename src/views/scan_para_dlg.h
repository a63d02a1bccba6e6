#pragma once
// CScanParaDlg: where the deep scan starts, how much it reads and the file
// that receives the inode-like sectors. Start and size are typed with units
// and checked against the device before the scan may start.
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>

#include "jobs/job_ui.h"
#include "storage/device.h"

namespace tamsor::gui {

class CScanParaDlg : public QDialog {
  Q_OBJECT
 public:
  CScanParaDlg(const DeviceRecord& device, const PartitionRecord* partition, QWidget* parent);
  DeepScanParameters Parameters() const { return parameters_; }

 private:
  void Accept();
  uint64_t total_;
  uint32_t sector_;
  QLineEdit *start_edit_, *size_edit_, *path_;
  QComboBox *start_unit_, *size_unit_;
  DeepScanParameters parameters_;
};

}  // namespace tamsor::gui
