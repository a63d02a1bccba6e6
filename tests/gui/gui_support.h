#pragma once
// What the GUI tests share: letting workers' hand-overs through, and
// screenshots for people to look at.
#include <QApplication>
#include <QDir>
#include <QThread>
#include <QWidget>
#include <string>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "core/job_flags.h"
#include "storage/image_file.h"

namespace tamsor::gui::guitest {

// Workers hand their requests to this thread: keep it pumping while they run.
inline void PumpUntilIdle() {
  while (JobBusyFlag.load()) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  QApplication::processEvents();
}

// Opens an image in the window and its first volume in a partition tab, as a
// double-click in the device tree does, and waits for the analysis. Returns
// the tab's tree, or null when the image has no volume.
inline CTamsorLeftTreeCtrl* OpenFirstVolumeTab(CMainFrame& frame, const std::string& image) {
  if (!OpenImageFile(image, frame.Devices()) || frame.Devices().back().Partitions.empty()) return nullptr;
  frame.CreateDeviceTab();
  frame.show();
  DeviceRecord& device = frame.Devices().back();
  frame.OpenPartitionTab(&device, device.Partitions[0], QString::fromStdString(device.Partitions[0].Name));
  PumpUntilIdle();
  return frame.ActiveTree();
}

// Saves the widget as build/screenshots/NAME.png.
inline void Screenshot(QWidget& w, const QString& name) {
  QDir().mkpath(QString(TAMSOR_BIN_DIR) + "/../screenshots");
  w.grab().save(QString(TAMSOR_BIN_DIR) + "/../screenshots/" + name + ".png");
}

}  // namespace tamsor::gui::guitest
