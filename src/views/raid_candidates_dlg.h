#pragma once
// CRaidCandidatesDlg: the layouts "Detect layout" found, best first, over the
// RAID form's rows: level and rotation as the form names them, the delay of
// rotating parity with a delay, block size, start, the rows in column order,
// the absent columns, score and evidence.
// Modeless: the form stays usable, and Apply (or a double-click) hands the
// chosen layout back to it.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <functional>
#include <vector>

#include "open/raid_detect.h"
#include "storage/virtual_raid.h"

namespace tamsor::gui {

class CRaidCandidatesDlg : public QDialog {
  Q_OBJECT
 public:
  // `rows`: the form's member rows the detection ran over; a candidate's
  // member numbers count those that are not missing.
  CRaidCandidatesDlg(const RaidDetection& found, std::vector<RaidMember> rows, QWidget* parent);

  // The list's columns.
  enum Column { kRank, kLevel, kRotation, kDelay, kBlock, kStart, kOrder, kAbsent, kScore, kEvidence, kColumns };

  void OnApply(std::function<void(const RaidCandidate&)> apply) { apply_ = std::move(apply); }
  // Whether a row is read through this device, which is leaving the list.
  bool ReadsThrough(const DeviceRecord* device) const;

  QLabel* caption;
  QTreeWidget* list;
  QPushButton* apply;

 private:
  void ApplyCurrent();

  std::vector<RaidCandidate> candidates_;
  std::vector<RaidMember> rows_;
  std::function<void(const RaidCandidate&)> apply_;
};

}  // namespace tamsor::gui
