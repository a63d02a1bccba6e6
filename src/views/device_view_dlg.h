#pragma once
// CDeviceViewDlg: 2 MiB of raw sectors of a device or volume, from a sector
// the user types, as hexadecimal rows.
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "core/log.h"
#include "storage/device.h"

namespace tamsor::gui {

class CDeviceViewDlg : public QDialog {
  Q_OBJECT
 public:
  CDeviceViewDlg(DeviceRecord& device, uint64_t partition_start, LogSink* log, QWidget* parent);
  void Load(uint64_t sector);

 private:
  DeviceRecord& device_;
  uint64_t base_;
  LogSink* log_;
  QLineEdit* sector_;
  QPlainTextEdit* text_;
};

}  // namespace tamsor::gui
