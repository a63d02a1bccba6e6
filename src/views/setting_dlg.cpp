/*
 * Lets the user set up a file filter by flags, size, time and name, and hands the result to a
 * callback. The check boxes for size and time enable their fields, and a name mode other than the
 * first enables the name. Pressing the apply button calls Build, which reads the controls afresh
 * into a new FilterSettings and changes none of them.
 */
#include "views/setting_dlg.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>

#include "widgets/language.h"

namespace tamsor::gui {

namespace {
// The typed number (leading digits, none: 0) times 1024 to the unit's power;
// for TB only the low 32 bits of the number count.
uint64_t SizeValue(const QLineEdit* edit, const QComboBox* unit) {
  const std::string text = edit->text().trimmed().toStdString();
  long long typed = 0;
  try {
    // stoll reads \"12abc\" as 12. It throws where no digits lead and where the number does not
    // fit a long long; both count as 0.
    typed = text.empty() ? 0 : std::stoll(text);
  } catch (const std::exception&) {
    typed = 0;
  }
  uint64_t v = static_cast<uint64_t>(typed);
  // The position in the unit list is the power of 1024, so the items must stay in the order Bytes
  // to TB. \"3\" with MB gives 3 * 1024 * 1024 = 3145728; with no unit selected the number counts
  // as bytes.
  const int power = std::max(0, unit->currentIndex());
  if (power == 4) v &= 0xFFFFFFFFu;
  for (int i = 0; i < power; ++i) v *= 1024;
  return v;
}
}  // namespace

CSettingDlg::CSettingDlg(QWidget* parent) : QWidget(parent) {
  auto* form = new QFormLayout(this);
  enabled = new QCheckBox(Tr(331), this);
  bit08 = new QCheckBox(Tr(32648), this);
  bit20 = new QCheckBox(Tr(32649), this);
  bit10 = new QCheckBox(Tr(32650), this);
  for (QCheckBox* c : {enabled, bit08, bit20, bit10}) {
    c->setChecked(true);
    form->addRow(c);
  }
  sizeOn = new QCheckBox(Tr(32651), this);
  form->addRow(sizeOn);
  auto size_row = [this, form](QLineEdit*& edit, QComboBox*& unit, uint32_t label) {
    edit = new QLineEdit(this);
    unit = new QComboBox(this);
    unit->addItems({"Bytes", "KB", "MB", "GB", "TB"});
    unit->setCurrentIndex(0);
    auto* row = new QHBoxLayout();
    row->addWidget(edit);
    row->addWidget(unit);
    form->addRow(Tr(label), row);
  };
  size_row(sizeMin, sizeMinUnit, 32643);
  size_row(sizeMax, sizeMaxUnit, 32655);
  timeOn = new QCheckBox(Tr(32652), this);
  form->addRow(timeOn);
  timeFrom = new QDateTimeEdit(QDateTime::currentDateTimeUtc(), this);
  timeTo = new QDateTimeEdit(QDateTime::currentDateTimeUtc(), this);
  for (QDateTimeEdit* t : {timeFrom, timeTo}) {
    // The typed digits are to mean UTC; in local time the seconds Build takes would be off by the
    // zone's offset.
    t->setTimeSpec(Qt::UTC);
    t->setCalendarPopup(true);
    t->setDisplayFormat("yyyy-MM-dd HH:mm:ss");
  }
  form->addRow(Tr(32661), timeFrom);
  form->addRow(Tr(32663), timeTo);
  nameMode = new QComboBox(this);
  nameMode->addItems({Tr(10067), Tr(10068), Tr(10069), Tr(10070)});
  form->addRow(Tr(32688), nameMode);
  name = new QLineEdit(this);
  form->addRow(Tr(32689), name);
  auto* apply = new QPushButton(Tr(32667), this);
  form->addRow(apply);

  connect(sizeOn, &QCheckBox::toggled, this, &CSettingDlg::UpdateEnabled);
  connect(timeOn, &QCheckBox::toggled, this, &CSettingDlg::UpdateEnabled);
  connect(nameMode, &QComboBox::currentIndexChanged, this, [this](int index) {
    // A pattern typed for one mode is not carried over to the next.
    name->clear();
    name->setEnabled(index >= 1);
  });
  connect(apply, &QPushButton::clicked, this, [this] {
    if (apply_) apply_(Build());
  });
  // The first mode was selected before the signal was connected, so the starting state is set by
  // hand; the same holds for the size and time fields.
  name->setEnabled(false);
  UpdateEnabled();
}

void CSettingDlg::UpdateEnabled() {
  for (QWidget* w : std::initializer_list<QWidget*>{sizeMin, sizeMinUnit, sizeMax, sizeMaxUnit})
    w->setEnabled(sizeOn->isChecked());
  timeFrom->setEnabled(timeOn->isChecked());
  timeTo->setEnabled(timeOn->isChecked());
}

FilterSettings CSettingDlg::Build() const {
  FilterSettings f;  // the other flag bits keep their values: all set
  auto flag = [&f](const QCheckBox* box, uint8_t bit) {
    // Touches one bit and keeps the rest: clearing 0x10 in 0xFF gives 0xEF.
    f.flags = box->isChecked() ? (f.flags | bit) : (f.flags & ~bit);
  };
  flag(bit10, 0x10);
  flag(bit08, 0x08);
  flag(bit20, 0x20);
  // With the box off, both sizes keep the defaults of FilterSettings.
  if (sizeOn->isChecked()) {
    f.sizeMinimum = SizeValue(sizeMin, sizeMinUnit);
    f.sizeMaximum = SizeValue(sizeMax, sizeMaxUnit);
  }
  if (timeOn->isChecked()) {
    // Seconds since 1970 UTC in the low 32 bits; the high halves stay.
    auto low = [](int64_t& field, const QDateTimeEdit* picker) {
      if (!picker->dateTime().isValid()) return;
      // 2024-01-01 00:00:00 UTC is 1704067200, or 0x65920080; put into a field of -1 it gives
      // 0xFFFFFFFF65920080. An invalid date leaves the field unchanged.
      const auto seconds = static_cast<uint32_t>(picker->dateTime().toSecsSinceEpoch());
      field = static_cast<int64_t>((static_cast<uint64_t>(field) & 0xFFFFFFFF00000000ull) | seconds);
    };
    low(f.timeMinimum, timeFrom);
    low(f.timeMaximum, timeTo);
  } else {
    f.timeMinimum = 0;
    f.timeMaximum = -1;
  }
  f.nameMode = nameMode->currentIndex();
  f.pattern = f.nameMode != 0 ? name->text().toStdString() : "";
  return f;
}

}  // namespace tamsor::gui
