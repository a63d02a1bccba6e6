#pragma once
// CDeviceViewDlg: 2 MiB of raw sectors of a device or volume, from a sector
// the user types, as hexadecimal rows.
#include <QDialog>
#include <QLineEdit>

#include <vector>

#include "core/log.h"
#include "storage/device.h"

namespace tamsor::gui {

class CHexEdit;

class CDeviceViewDlg : public QDialog {
  Q_OBJECT
 public:
  CDeviceViewDlg(DeviceRecord& device, uint64_t partition_start, LogSink* log, QWidget* parent);
  // Loads 2 MiB from the sector (counted from the partition's start).
  void Load(uint64_t sector);
  CHexEdit* Hex() { return hex_; }

 private:
  // A typed sector at or past the device's end is refused as hexdump
  // --sector refuses it, in a message that offers the last sector, which
  // the field then holds; true when refused.
  bool RefusePastTheEnd(uint64_t sector);

  DeviceRecord& device_;
  uint64_t base_;
  LogSink* log_;
  QLineEdit* sector_;
  CHexEdit* hex_;
  std::vector<uint8_t> window_;
};

}  // namespace tamsor::gui
