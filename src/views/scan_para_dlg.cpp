#include "views/scan_para_dlg.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/format_size.h"
#include "views/output_refusal.h"
#include "widgets/language.h"

namespace tamsor::gui {

CScanParaDlg::CScanParaDlg(const DeviceRecord& device, const PartitionRecord* partition, QWidget* parent)
    : QDialog(parent), path_(new QLineEdit(this)) {
  setWindowTitle(Tr(310));
  parameters_.start = partition ? partition->Start : 0;
  parameters_.length = partition ? partition->Length : device.Size;
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString("Scanning from %1").arg(QString::fromStdString(FormatSize(static_cast<int64_t>(parameters_.start)))), this));
  layout->addWidget(new QLabel(QString("Scanning size %1").arg(QString::fromStdString(FormatSize(static_cast<int64_t>(parameters_.length)))), this));
  auto* row = new QHBoxLayout();
  row->addWidget(path_);
  auto* browse = new QPushButton(Tr(311), this);
  row->addWidget(browse);
  layout->addLayout(row);
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString p = QFileDialog::getSaveFileName(this, Tr(311), "tamsor.tmscn", "tmscn files(*.tmscn);;All files(*)");
    if (!p.isEmpty()) path_->setText(p);
  });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (path_->text().isEmpty()) {
      QMessageBox::information(this, QString(), "Please select correct path");
      return;
    }
    if (RefuseOutput(this, path_->text())) return;
    parameters_.sectorFile = path_->text().toStdString();
    accept();
  });
}

}  // namespace tamsor::gui
