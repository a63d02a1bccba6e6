#include "views/device_view_dlg.h"

#include <cctype>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/language.h"
#include "views/hex_edit.h"
#include "storage/device_window.h"

namespace tamsor::gui {

CDeviceViewDlg::CDeviceViewDlg(DeviceRecord& device, uint64_t partition_start, LogSink* log, QWidget* parent)
    : QDialog(parent), device_(device), base_(partition_start), log_(log), sector_(new QLineEdit("0", this)),
      hex_(new CHexEdit(this)) {
  setWindowTitle(QString::fromStdString(device.DisplayName));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout();
  row->addWidget(new QLabel(Tr(10090), this));
  row->addWidget(sector_);
  auto* load = new QPushButton(Tr(10091), this);
  row->addWidget(load);
  layout->addLayout(row);
  layout->addWidget(hex_);
  // Leading digits of the sector text; none gives sector 0.
  connect(load, &QPushButton::clicked, this, [this] {
    const std::string text = sector_->text().trimmed().toStdString();
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    Load(digits ? std::stoull(text.substr(0, std::min<size_t>(digits, 19))) : 0);
  });
  resize(760, 600);
  Load(0);
}

void CDeviceViewDlg::Load(uint64_t sector) {
  // A device that cannot be opened leaves the view as it was.
  if (!LoadDeviceWindow(device_, base_ + sector * 512, log_, window_)) return;
  hex_->SetData(window_.data(), static_cast<uint32_t>(window_.size()));
}

}  // namespace tamsor::gui
