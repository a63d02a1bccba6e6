#pragma once
// Hand-overs to the GUI thread. A worker's call waits until the GUI thread
// has carried it out, as a synchronous window message would; on the GUI
// thread the call runs at once.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace tamsor::gui {

template <typename F>
void RunOnGui(QObject* context, F&& f) {
  if (QThread::currentThread() == context->thread()) {
    f();
  } else {
    QMetaObject::invokeMethod(context, std::forward<F>(f), Qt::BlockingQueuedConnection);
  }
}

}  // namespace tamsor::gui
