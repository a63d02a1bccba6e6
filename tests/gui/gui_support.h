#pragma once
// What the GUI tests share: letting workers' hand-overs through, and
// screenshots for people to look at.
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>
#include <QDir>
#include <QThread>
#include <QWidget>
#include <map>
#include <optional>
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

// Right-clicks a point of a tree's viewport as the mouse does (a context-menu
// event to the viewport) and returns the menu that opens, each item's text
// with whether it is enabled, or nothing when none opens; the menu is closed again.
inline std::optional<std::map<QString, bool>> RightClickMenu(QTreeWidget* tree, const QPoint& at) {
  std::optional<std::map<QString, bool>> texts;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      texts.emplace();
      for (QAction* a : menu->actions())
        if (!a->isSeparator()) (*texts)[a->text()] = a->isEnabled();
      menu->close();
    }
  });
  poll.start(10);
  QTimer::singleShot(500, &poll, [&] { poll.stop(); });  // dropped with `poll` when no menu came
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
  QApplication::sendEvent(tree->viewport(), &event);
  QApplication::processEvents();
  return texts;
}

// Saves the widget as build/screenshots/NAME.png.
inline void Screenshot(QWidget& w, const QString& name) {
  QDir().mkpath(QString(TAMSOR_BIN_DIR) + "/../screenshots");
  w.grab().save(QString(TAMSOR_BIN_DIR) + "/../screenshots/" + name + ".png");
}

}  // namespace tamsor::gui::guitest
