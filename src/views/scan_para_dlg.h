#pragma once
// CScanParaDlg: where the deep scan starts, how much it reads and the file
// that receives the inode-like sectors.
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
  QLineEdit* path_;
  DeepScanParameters parameters_;
};

}  // namespace tamsor::gui
