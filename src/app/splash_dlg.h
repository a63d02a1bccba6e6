#pragma once
// CSplashDlg: shown while a thread of its own lists the machine's drives; a
// 100 ms timer ends it once that thread is done.
#include <QDialog>
#include <atomic>

#include "storage/device.h"

namespace tamsor::gui {

class CSplashDlg : public QDialog {
  Q_OBJECT
 public:
  // Errors met while listing are kept for the caller to show.
  CSplashDlg(DeviceList& devices, std::vector<std::string>& errors, QWidget* parent = nullptr);
  int exec() override;

 private:
  DeviceList& devices_;
  std::vector<std::string>& errors_;
  std::atomic<bool> done_{false};
};

}  // namespace tamsor::gui
