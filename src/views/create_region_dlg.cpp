/*
 * Asks for a range as two typed numbers, each with its own unit. The constructor lays out the
 * form; OK runs Accept, which turns both fields into values, stores them and tests them against
 * the total size. The dialog closes as accepted only when that test passes, otherwise it stays
 * open for another try.
 */
#include "views/create_region_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>

#include "scan/region_range.h"
#include "widgets/language.h"

namespace tamsor::gui {

CCreateRegionDlg::CCreateRegionDlg(uint64_t total_size, uint32_t sector_size, QWidget* parent)
    : QDialog(parent),
      total_(total_size),
      sector_(sector_size),
      start_edit_(new QLineEdit(this)),
      size_edit_(new QLineEdit(this)),
      start_unit_(new QComboBox(this)),
      size_unit_(new QComboBox(this)) {
  setWindowTitle(Tr(148));
  auto* form = new QFormLayout(this);
  form->addRow(new QLabel(QString::fromStdString(RegionSizeLine(total_size, sector_size)), this));
  for (QComboBox* box : {start_unit_, size_unit_}) {
    // Items go in by enum value, so a box's index is its RegionUnit; Accept relies on this when it
    // casts the index back.
    for (int u = 0; u <= static_cast<int>(RegionUnit::Sectors); ++u)
      box->addItem(RegionUnitName(static_cast<RegionUnit>(u)));
    box->setCurrentIndex(0);
  }
  auto row = [this](QLineEdit* edit, QComboBox* unit) {
    auto* h = new QHBoxLayout();
    h->addWidget(edit);
    h->addWidget(unit);
    return h;
  };
  form->addRow(Tr(32636), row(start_edit_, start_unit_));
  form->addRow(Tr(32638), row(size_edit_, size_unit_));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &CCreateRegionDlg::Accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CCreateRegionDlg::Accept() {
  auto value = [this](QLineEdit* edit, QComboBox* unit) {
    return unit->currentIndex() < 0 ? 0
                                    : RegionValue(edit->text().toStdString(), static_cast<RegionUnit>(unit->currentIndex()), sector_);
  };
  start_ = value(start_edit_, start_unit_);
  size_ = value(size_edit_, size_unit_);
  // start_ and size_ are already overwritten here, so after a refusal they hold the refused
  // values; they count only once the dialog was accepted.
  if (!AcceptRegionRange(start_, size_, total_)) {
    QMessageBox::information(this, QString(), "parameter error!");
    return;
  }
  accept();
}

}  // namespace tamsor::gui
