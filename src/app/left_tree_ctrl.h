#pragma once
// CTamsorLeftTreeCtrl: the left pane of every tab. In the device tab it lists
// the devices with their volumes and runs the device commands; in a
// partition tab it shows the analysed volume's folders.
#include <QPointer>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "app/gui_job_ui.h"
#include "jobs/jobs.h"
#include "widgets/tree_list_ctrl.h"

namespace tamsor::gui {

class CMainFrame;
class CTamsorRightView;
class CTimelineDlg;

class CTamsorLeftTreeCtrl : public CTamsorCtrlCtrl {
  Q_OBJECT
 public:
  // A partition tab is given the device and partition it shows.
  CTamsorLeftTreeCtrl(CMainFrame* main, DeviceRecord* device, const PartitionRecord* partition, QWidget* parent);

  bool IsDeviceTab() const { return !jobs_.tabPartition; }
  JobContext& Jobs() { return jobs_; }
  CMainFrame* Main() const { return main_; }
  void SetRightView(CTamsorRightView* right) { right_ = right; }
  CTamsorRightView* RightView() const { return right_; }

  // Device tab.
  void FillDeviceTree();
  // A device's top-level item, last in the tree, without its partitions.
  CTamsorCtrlItem* InsertDeviceItem(const DeviceRecord& device, const QColor& color);
  void RefreshDeviceItem(const DeviceRecord& device);
  TreeSelection Selected() const;
  // The key of the mount a device or volume item stands for.
  QString MountKey(const CTamsorCtrlItem* item) const;
  void OpenImageFiles();
  void CreateRegion();
  void RemoveItem();
  // The selected devices, in selection order, become members of the RAID form.
  void AddToRaid();
  void ClearScanResults();
  void QuickScan() { StartQuickScan(jobs_, Selected()); }
  void DeepScan() { StartDeepScan(jobs_, Selected()); }
  void SaveScanInformation() { StartSaveScanInformation(jobs_, Selected()); }
  void OpenScanInformation() { StartOpenScanInformation(jobs_, Selected()); }
  void ExtractFreeSpace() { StartExtractFreeSpace(jobs_, Selected()); }
  // The selected device or JFS volume served read-only at a folder the user picks, and ended again.
  void MountReadOnly();
  void Unmount();
  void ShowProperties();

  // Partition tab.
  void FillFileTree();
  void ExpandFolderItem(const FileNode* folder, CTamsorCtrlItem* item);
  void FolderClicked();
  // The right pane shows the selected row: a device's or volume's
  // properties in the device tab, a folder's files in a partition tab.
  void ShowSelected();
  // Selects and expands `folder`, a child of the folder the file list shows,
  // and lists its contents (a double-click on its row in the file list).
  void OpenFolder(const FileNode* folder);
  void ResetTree(const QString& root);
  // Before a filter run empties the tree: the selected folder (by the folders
  // above it) and the expanded ones, for the next FillFileTree to open and
  // select again where they still hold matches.
  void KeepPlace();
  // Hides or shows the deleted folders, and the deleted rows of the file
  // list, as the "Show deleted files" switch says. A selected folder that is
  // hidden now gives the selection to the nearest folder still shown.
  void ApplyShowDeleted();
  // A folder's path as the tree shows it ("Root/etc"), by its first place in
  // the tree when entries name it more than once.
  QString FolderPath(const FileNode* folder);
  // How many names the node's inode has in the tree (1 for most).
  size_t NamesOf(const FileNode& node);
  // The statistics of the selected folder, or of the checked folders.
  void Statistics(bool checked);
  // The checked nodes (checked folders whole, partly checked ones entered),
  // or the selected folder.
  std::vector<const FileNode*> ChosenNodes(bool checked);
  // What "Copy to folder..." copies: everything ticked in the folder tree and
  // the file list together or, when nothing is, the selection of the pane it
  // was chosen in (the folder tree's when `from_tree`).
  std::vector<const FileNode*> NodesToCopy(bool from_tree);
  // "Copy to folder...": the export job on these nodes, into a folder the user picks.
  void CopyToFolder(std::vector<const FileNode*> nodes);
  QString StatisticsText(bool checked);
  // The volume's timeline in a window of its own, with the journal's events
  // once "What happened last..." has read them (TakeJournal).
  void ShowTimeline();
  void TakeJournal(const JournalReport& report);

  static FileNode* NodeOf(const CTamsorCtrlItem* item, int column);

  // The device tab's context menu for an item: each command and whether it is enabled.
  std::vector<std::pair<uint32_t, bool>> DeviceMenu(const CTamsorCtrlItem* item) const;
  void RunDeviceCommand(uint32_t id);

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  // Enter on a volume of the device tree opens it, as a double-click does.
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void InsertPartitions(CTamsorCtrlItem* item, const DeviceRecord& device);
  // A row per AIX volume group of the open LVs, after the devices: its PVs
  // (present or not opened) and its LVs.
  void InsertVolumeGroups();
  void ShowVolumeGroupProperties(const QString& id);
  void ShowLvMap(const AixLvMap& map);
  CTamsorCtrlItem* InsertFolderItem(const FileNode* folder, CTamsorCtrlItem* parent);
  void OpenPartitionTab();
  // Opens the kept folders again and selects the kept one, or the nearest
  // folder above it that is still shown.
  void RestorePlace();
  void Warn(const QString& text);

  CMainFrame* main_;
  CTamsorRightView* right_ = nullptr;
  GuiJobUi ui_;
  JobContext jobs_;
  // Each folder's parent at its first place, found once per analysed tree;
  // the tops have none.
  std::unordered_map<const FileNode*, const FileNode*> folder_parents_;
  void FindFolderParents();
  // The names of each inode named more than once, counted once per analysed tree.
  std::optional<std::unordered_map<uint32_t, size_t>> name_counts_;
  struct Place {
    std::vector<const FileNode*> selected;  // from the top down
    std::unordered_set<const FileNode*> expanded;
    int scrolled = 0;
  };
  std::optional<Place> kept_place_;
  // The last journal read for this tab, and its open timeline.
  std::optional<JournalReport> journal_;
  QPointer<CTimelineDlg> timeline_;
};

}  // namespace tamsor::gui
