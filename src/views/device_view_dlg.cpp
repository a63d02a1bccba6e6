#include "views/device_view_dlg.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/language.h"
#include "core/hex_rows.h"
#include "storage/device_window.h"

namespace tamsor::gui {

CDeviceViewDlg::CDeviceViewDlg(DeviceRecord& device, uint64_t partition_start, LogSink* log, QWidget* parent)
    : QDialog(parent), device_(device), base_(partition_start), log_(log), sector_(new QLineEdit("0", this)),
      text_(new QPlainTextEdit(this)) {
  setWindowTitle(QString::fromStdString(device.DisplayName));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout();
  row->addWidget(new QLabel(Tr(10090), this));
  row->addWidget(sector_);
  auto* load = new QPushButton(Tr(10091), this);
  row->addWidget(load);
  layout->addLayout(row);
  text_->setReadOnly(true);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  layout->addWidget(text_);
  connect(load, &QPushButton::clicked, this, [this] { Load(sector_->text().toULongLong()); });
  resize(760, 600);
  Load(0);
}

void CDeviceViewDlg::Load(uint64_t sector) {
  std::vector<uint8_t> window;
  // A device that cannot be opened leaves the view as it was.
  if (!LoadDeviceWindow(device_, base_ + sector * 512, log_, window)) return;
  text_->setPlainText(QString::fromStdString(FormatHexRows(window.data(), window.size())));
}

}  // namespace tamsor::gui
