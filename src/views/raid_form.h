#pragma once
// CRaidFormDlg: the RAID form of the properties pane. Members (a check box
// marks one missing), the layout grid, the level, rotation, block size,
// start and delay; Build rebuilds the current virtual RAID, Save and Open
// keep the description in a .tmd file, Detect layout infers the layout from
// the members and offers what it found.
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWidget>
#include <functional>

#include "core/log.h"
#include "open/raid_detect.h"
#include "storage/virtual_raid.h"
#include "views/raid_candidates_dlg.h"

namespace tamsor::gui {

// The editor of one grid cell: at most two digits, or P or Q alone, or a
// letter followed by one digit; a third character starts the cell again.
class CItemEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit CItemEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}
  // The text after typing `typed` into `text`.
  static QString Filter(const QString& text, QChar typed);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
};

// The layout grid: every cell is edited in place by clicking it twice; a
// cell holding "P" is drawn on orange.
class CEditListCtrl : public QTableWidget {
  Q_OBJECT
 public:
  explicit CEditListCtrl(QWidget* parent = nullptr);
  void Show(const RaidGrid& grid);
  RaidGrid Grid() const;
};

class CRaidFormDlg : public QWidget {
  Q_OBJECT
 public:
  CRaidFormDlg(LogSink* log, QWidget* parent = nullptr);

  // The RAID the form builds; set by the new-virtual-RAID command, cleared when it is removed.
  void SetCurrentRaid(DeviceRecord* raid);
  DeviceRecord* CurrentRaid() const { return raid_; }
  // Runs after a build that opened the members (the device tree refreshes the RAID's item).
  void OnBuilt(std::function<void(DeviceRecord&)> built) { built_ = std::move(built); }
  // Starts the detection job over the member rows (the main window runs it
  // as a job of the device tab); false when no job started.
  void OnDetect(std::function<bool(DeviceRecord*, std::vector<RaidMember>)> detect) { detect_ = std::move(detect); }

  void AddMember(const DeviceRecord& device);
  // A row for a member that is lost: marked missing, with no path, so that
  // no other file has to stand in for it (it is rebuilt from parity).
  void AddMissingMember();
  void ClearMembers();
  // Drops the member rows read through this device, which is leaving the list.
  void ForgetMemberDevice(const DeviceRecord* device);
  // Exchange a member row with the one above (below); nothing at the edges.
  void MoveMemberUp(int row);
  void MoveMemberDown(int row);
  RaidForm Form() const;  // what the controls hold
  void Regenerate();
  bool Build();
  bool Save(const QString& path) const;
  bool Open(const QString& path);
  // The whole array in one file: the layout and the member rows in order.
  bool SaveArray(const QString& path, std::string* why) const;
  bool OpenArray(const QString& path, std::string* why);
  // "Detect layout": the rows' members, in any order, a missing row an absent
  // column; refused with a line when fewer than two are read or more than
  // two are missing.
  bool Detect();
  // What a detection found over `rows` (the form's rows when it started), in
  // the list of candidates; it replaces an earlier list. Nothing when the
  // form has gone on to another array than `raid` meanwhile.
  void ShowCandidates(const RaidDetection& found, const std::vector<RaidMember>& rows, const DeviceRecord* raid);
  CRaidCandidatesDlg* Candidates() const { return candidates_; }
  // The candidate's layout in every control, the rows in its column order
  // (the missing ones in its absent columns), then built as Build does.
  bool ApplyCandidate(const RaidCandidate& candidate, const std::vector<RaidMember>& rows);

  QTreeWidget* members;
  CEditListCtrl* grid;
  QComboBox *level, *rotation, *blockSize;
  QLineEdit *start, *delay;
  QPushButton *build, *save, *open, *add_missing, *detect, *save_array, *open_array;

 private:
  void ShowForm(const RaidForm& form);
  void ShowMembers(const std::vector<RaidMember>& list);
  // Why the form cannot be built, for the line of a build that failed without one.
  QString Problem(const RaidForm& form) const;
  // The list belongs to the rows it was found over: it goes when they do.
  void CloseCandidates();
  LogSink* log_;
  DeviceRecord* raid_ = nullptr;
  std::function<void(DeviceRecord&)> built_;
  std::function<bool(DeviceRecord*, std::vector<RaidMember>)> detect_;
  QPointer<CRaidCandidatesDlg> candidates_;
};

}  // namespace tamsor::gui
