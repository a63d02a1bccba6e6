#include "app/splash_dlg.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <thread>

#include "open/drives.h"
#include "widgets/language.h"

namespace tamsor::gui {

CSplashDlg::CSplashDlg(DeviceList& devices, std::vector<std::string>& errors, QWidget* parent)
    : QDialog(parent, Qt::SplashScreen), devices_(devices), errors_(errors) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(Tr(335), this));
  resize(360, 120);
}

int CSplashDlg::exec() {
  // Nothing else touches the list until the thread is done; it is joined
  // before the dialog returns.
  std::thread worker([this] {
    EnumerateDrives(devices_, BlockDeviceRoots{}, [this](const std::string& e) { errors_.push_back(e); });
    done_.store(true);
  });
  QTimer poll;
  connect(&poll, &QTimer::timeout, this, [this] {
    if (done_.load()) accept();
  });
  poll.start(100);
  const int result = QDialog::exec();
  worker.join();
  return result;
}

}  // namespace tamsor::gui
