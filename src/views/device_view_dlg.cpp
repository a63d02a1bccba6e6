#include "views/device_view_dlg.h"

#include <cctype>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "views/hex_edit.h"
#include "storage/device_window.h"
#include "widgets/language.h"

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
    const uint64_t sector = digits ? std::stoull(text.substr(0, std::min<size_t>(digits, 19))) : 0;
    if (!RefusePastTheEnd(sector)) Load(sector);
  });
  resize(760, 600);
  Load(0);
}

bool CDeviceViewDlg::RefusePastTheEnd(uint64_t sector) {
  uint64_t offset;
  const uint64_t size = device_.Size;
  if (!__builtin_mul_overflow(sector, uint64_t{512}, &offset) && !__builtin_add_overflow(offset, base_, &offset) &&
      (size == 0 || offset < size))
    return false;
  QString what = QString("Sector %1: past the end of %2 (%3 bytes)")
                     .arg(sector)
                     .arg(QString::fromStdString(device_.DisplayName))
                     .arg(size);
  if (size > base_) {
    const uint64_t last = (size - 1 - base_) / 512;
    sector_->setText(QString::number(last));
    what += QString(": the last sector is %1").arg(last);
  }
  QMessageBox::information(this, QString(), what);
  return true;
}

void CDeviceViewDlg::Load(uint64_t sector) {
  // A device that cannot be opened leaves the view as it was.
  if (!LoadDeviceWindow(device_, base_ + sector * 512, log_, window_)) return;
  // Addresses are the bytes' places on the device, wherever the window starts.
  hex_->SetData(window_.data(), static_cast<uint32_t>(window_.size()), base_ + sector * 512);
  // The field says which sector the rows start at, as it was read.
  sector_->setText(QString::number(sector));
}

}  // namespace tamsor::gui
