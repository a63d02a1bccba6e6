#pragma once
// CSettingDlg: the file filter panel of a partition tab. Apply builds a
// FilterSettings from the controls and starts the filter job of the active
// partition tab with the next filter number.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QWidget>
#include <functional>

#include "jobs/filter.h"

namespace tamsor::gui {

class CSettingDlg : public QWidget {
  Q_OBJECT
 public:
  explicit CSettingDlg(QWidget* parent = nullptr);
  // Runs on apply with the record built from the controls.
  void OnApply(std::function<void(const FilterSettings&)> apply) { apply_ = std::move(apply); }
  FilterSettings Build() const;

  // The controls, for the application's tests.
  QCheckBox *enabled, *bit08, *bit20, *bit10, *sizeOn, *timeOn;
  QLineEdit *sizeMin, *sizeMax, *name;
  QComboBox *sizeMinUnit, *sizeMaxUnit, *nameMode;
  QDateTimeEdit *timeFrom, *timeTo;

 private:
  void UpdateEnabled();
  std::function<void(const FilterSettings&)> apply_;
};

}  // namespace tamsor::gui
