#pragma once
// CMainFrame: the main window. Tabs of documents (the device tab "HardWare
// Device" first, then a tab per opened JFS2 partition), the output pane at
// the bottom and the properties pane on the right, menus, toolbar and status
// bar. It owns the DeviceList for the life of the program.
#include <QActionGroup>
#include <QMainWindow>
#include <QPointer>
#include <QTabWidget>
#include <QTextBrowser>
#include <vector>

#include "jobs/filter.h"
#include "storage/device.h"
#include "widgets/recent_files.h"

namespace tamsor::gui {

class COutputWnd;
class CMountServers;
class CRaidFormDlg;
class CSettingDlg;
class CTamsorLeftTreeCtrl;

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  explicit CMainFrame(const QString& program_dir, QWidget* parent = nullptr);

  DeviceList& Devices() { return devices_; }
  COutputWnd* Output() { return output_; }
  CTamsorLeftTreeCtrl* DeviceTree() { return trees_.empty() ? nullptr : trees_.front(); }
  CTamsorLeftTreeCtrl* ActiveTree();
  int ActiveTabIndex() const { return active_tab_; }

  bool IsOpen(const DeviceRecord& device, const PartitionRecord& partition) const;
  // Brings the tab of that volume to the front; false when none is open.
  bool ShowOpenTab(const DeviceRecord& device, const PartitionRecord& partition);
  void OpenPartitionTab(DeviceRecord* device, const PartitionRecord& partition, const QString& title);
  void RefillDeviceTrees();
  // Image files opened as the open command does, into the device tree, and
  // remembered among the recent files (the command line's too).
  void OpenImages(const QStringList& paths);
  // File > Recent images: an image opened again, or an array file opened in a new virtual RAID.
  void OpenRecent(const RecentFile& file);
  QMenu* RecentMenu() const { return recent_; }
  // A tab whose analysis was cancelled says so in its title and at the top
  // of its folder tree: "(partial)"; an analysis to the end takes it away.
  void MarkPartial(CTamsorLeftTreeCtrl* tree, bool partial);
  bool MayRemove(const DeviceRecord& device);
  void ShowDeviceView();
  void SetLanguage(uint8_t value);
  // The bundled help: by the desktop's URL launcher, or, where it has none,
  // in a viewer window of our own.
  void ShowHelp();
  QTextBrowser* HelpViewer() const { return help_; }
  void CheckAll(bool checked);
  // The settings pane's apply: the next filter run in the active partition tab.
  void ApplyFilter(const FilterSettings& settings);
  CSettingDlg* Settings() { return settings_; }
  CRaidFormDlg* RaidForm() { return raid_form_; }
  // The pane beside the tabs: the RAID form or the filter settings.
  QDockWidget* Properties() const { return properties_; }
  CMountServers* Mounts() { return mounts_; }
  // A new "Virtual Raid %d" in the device tree, the one the RAID form builds.
  DeviceRecord& NewVirtualRaid();
  // The logic-volume dialog; on OK the device tree shows the new volume.
  void NewLogicVolume();
  QTabWidget* Tabs() { return tabs_; }
  // "Show deleted files", on at start: whether the partition tabs' folder
  // trees and file lists show deleted entries. In the Partition menu and the
  // partition tabs' context menus.
  bool ShowDeleted() const { return show_deleted_->isChecked(); }
  QAction* ShowDeletedAction() { return show_deleted_; }
  QAction* ScanWholeVolumeAction() { return scan_whole_volume_; }
  QAction* NamesFromJournalAction() { return names_from_journal_; }

  // The device tab's tree, given the drives found at start-up.
  void CreateDeviceTab();

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  // Before quitting with open analyses, a built array or a running job: the
  // user's answer; true at once when there is nothing to lose.
  bool MayQuit();
  void CreateMenus();
  void ShowTabMenu(const QPoint& at);
  void CloseTab(int index);
  void TabChanged(int index);
  void MarkLanguage();
  void FillRecentMenu();

  QString program_dir_;
  DeviceList devices_;
  // The partitions with an open tab: device and partition name.
  std::vector<std::pair<const DeviceRecord*, std::string>> open_partitions_;
  QTabWidget* tabs_;
  COutputWnd* output_;
  QDockWidget* properties_;
  CSettingDlg* settings_;
  CRaidFormDlg* raid_form_;
  CMountServers* mounts_;
  std::vector<QAction*> device_actions_, partition_actions_;
  QActionGroup* languages_ = nullptr;
  QAction* show_deleted_ = nullptr;
  QAction* scan_whole_volume_ = nullptr;
  QAction* names_from_journal_ = nullptr;
  QMenu* recent_ = nullptr;
  QPointer<QTextBrowser> help_;
  std::vector<CTamsorLeftTreeCtrl*> trees_;  // one per tab, in tab order
  int active_tab_ = -1;
};

}  // namespace tamsor::gui
