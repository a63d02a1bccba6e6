/*
 * Asks for the start, the size and the output file of a deep scan. The fields open with the
 * partition's range, or the whole device when there is no partition. OK leads to Accept, which
 * turns number and unit into bytes, checks range and path, and closes the dialog only when they
 * pass. Until then Parameters() returns the values it had before.
 */
#include "views/scan_para_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "scan/region_range.h"
#include "views/output_folder.h"
#include "views/output_refusal.h"
#include "widgets/language.h"

namespace tamsor::gui {

namespace {

// The units offered, each the region dialog's unit of the same name.
constexpr RegionUnit kUnits[] = {RegionUnit::Bytes, RegionUnit::KB, RegionUnit::MB, RegionUnit::GB,
                                 RegionUnit::Sectors};

// A value shown in the largest of GB, MB and KB that holds it whole.
void ShowValue(uint64_t value, QLineEdit* edit, QComboBox* unit) {
  // The index serves both kUnits and the combo box, so the two must keep the same order. Five
  // times the MB factor fails the GB test and shows as 5 MB; 0 would divide evenly by GB, so it is
  // kept out and shows as 0 bytes.
  int index = 0;
  for (int i = 3; i >= 1; --i) {
    const uint64_t factor = RegionValue("1", kUnits[i], 1);
    if (value != 0 && value % factor == 0) {
      index = i;
      break;
    }
  }
  edit->setText(QString::number(value / RegionValue("1", kUnits[index], 1)));
  unit->setCurrentIndex(index);
}

}  // namespace

// A device that reports no positive sector size is treated as having 512-byte sectors, so that
// values typed in sectors can still be converted.
CScanParaDlg::CScanParaDlg(const DeviceRecord& device, const PartitionRecord* partition, QWidget* parent)
    : QDialog(parent),
      total_(device.Size),
      sector_(device.SectorSize > 0 ? static_cast<uint32_t>(device.SectorSize) : 512),
      start_edit_(new QLineEdit(this)),
      size_edit_(new QLineEdit(this)),
      path_(new QLineEdit(this)),
      start_unit_(new QComboBox(this)),
      size_unit_(new QComboBox(this)) {
  setWindowTitle(Tr(310));
  start_edit_->setObjectName("start");
  size_edit_->setObjectName("size");
  start_unit_->setObjectName("startUnit");
  size_unit_->setObjectName("sizeUnit");
  path_->setObjectName("sectorFile");
  // The units have to be in the boxes before ShowValue selects one by index.
  for (QComboBox* box : {start_unit_, size_unit_})
    for (RegionUnit u : kUnits) box->addItem(RegionUnitName(u));
  ShowValue(partition ? partition->Start : 0, start_edit_, start_unit_);
  ShowValue(partition ? partition->Length : device.Size, size_edit_, size_unit_);

  auto* form = new QFormLayout(this);
  form->addRow(new QLabel(QString::fromStdString(RegionSizeLine(total_, sector_)), this));
  auto row = [](QWidget* first, QWidget* second) {
    auto* h = new QHBoxLayout();
    h->addWidget(first, 1);
    h->addWidget(second);
    return h;
  };
  form->addRow(Tr(32636), row(start_edit_, start_unit_));
  form->addRow(Tr(32638), row(size_edit_, size_unit_));
  auto* browse = new QPushButton(Tr(311), this);
  form->addRow(Tr(kSectorFile), row(path_, browse));
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString p = AskOutputFile(this, Tr(311), "tamsor.tmscn", "tmscn files(*.tmscn);;All files(*)");
    // A cancelled file dialog returns an empty name and leaves a typed path alone.
    if (!p.isEmpty()) path_->setText(p);
  });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Connected to Accept, not to QDialog::accept, so that a refused entry keeps the dialog open
  // with what was typed.
  connect(buttons, &QDialogButtonBox::accepted, this, &CScanParaDlg::Accept);
  setMinimumWidth(480);
}

void CScanParaDlg::Accept() {
  auto value = [this](QLineEdit* edit, QComboBox* unit) {
    // A box with no unit selected has index -1, which must not reach kUnits; the value then counts
    // as 0.
    return unit->currentIndex() < 0 ? 0
                                    : RegionValue(edit->text().toStdString(), kUnits[unit->currentIndex()], sector_);
  };
  const uint64_t start = value(start_edit_, start_unit_), length = value(size_edit_, size_unit_);
  if (!AcceptScanRange(start, length, total_)) {
    QMessageBox::information(this, QString(), "parameter error!");
    return;
  }
  if (path_->text().isEmpty()) {
    QMessageBox::information(this, QString(), "Please select correct path");
    return;
  }
  if (RefuseOutput(this, path_->text())) return;
  // Stored after the last check, so a refused attempt leaves no half-filled parameters behind.
  parameters_.start = start;
  parameters_.length = length;
  parameters_.sectorFile = path_->text().toStdString();
  RememberOutputFile(path_->text());  // typed or chosen, the next output dialog starts there
  accept();
}

}  // namespace tamsor::gui
