#pragma once
// What the GUI tests share: letting workers' hand-overs through, and
// screenshots for people to look at.
#include <QApplication>
#include <QDir>
#include <QThread>
#include <QWidget>

#include "core/job_flags.h"

namespace tamsor::gui::guitest {

// Workers hand their requests to this thread: keep it pumping while they run.
inline void PumpUntilIdle() {
  while (JobBusyFlag.load()) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  QApplication::processEvents();
}

// Saves the widget as build/screenshots/NAME.png.
inline void Screenshot(QWidget& w, const QString& name) {
  QDir().mkpath(QString(TAMSOR_BIN_DIR) + "/../screenshots");
  w.grab().save(QString(TAMSOR_BIN_DIR) + "/../screenshots/" + name + ".png");
}

}  // namespace tamsor::gui::guitest
