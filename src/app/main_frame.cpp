/*
 * Builds and runs the main window: the menus and toolbar, the tabs, the side pane and the log
 * pane. Tab 0 lists the devices, and each later tab shows one analysed partition. The trees_ list
 * runs parallel to the tabs, so a tab's index is also the index of its tree, and code that adds or
 * removes a tab must change both. Menu commands find their target through ActiveTree or DeviceTree
 * when they run, and the tree's job context is what the jobs are started with. Open partitions are
 * also recorded as a device address and a partition name, which keeps a device from being removed
 * while a tab shows it. JobBusyFlag and JobCancelFlag are the link to the worker: the first
 * refuses conflicting commands, the second asks a job to stop.
 */
#include "app/main_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>
#include <QUrl>

#include "app/left_tree_ctrl.h"
#include "app/mount_servers.h"
#include "app/output_wnd.h"
#include "app/right_view.h"
#include "core/job_flags.h"
#include "jobs/selection.h"
#include "open/discovered.h"
#include "open/image_files.h"
#include "views/device_view_dlg.h"
#include "views/lg_dlg.h"
#include "views/raid_form.h"
#include "views/setting_dlg.h"
#include "widgets/language.h"

namespace tamsor::gui {

// The panes are made before CreateMenus and the tab signals are connected last, while there is
// still no tab. Adding the first tab in CreateDeviceTab therefore already runs TabChanged, which
// sets the visible commands and the side pane.
CMainFrame::CMainFrame(const QString& program_dir, QWidget* parent)
    : QMainWindow(parent), program_dir_(program_dir), tabs_(new QTabWidget(this)), output_(new COutputWnd(this)) {
  setWindowTitle(Tr(128));
  tabs_->setTabsClosable(true);
  tabs_->setDocumentMode(true);
  setCentralWidget(tabs_);
  addDockWidget(Qt::BottomDockWidgetArea, output_);
  properties_ = new QDockWidget(Tr(158), this);
  properties_->setObjectName("properties");
  // The pane holds the RAID form for the device tab and the filter settings for a partition tab.
  auto* pages = new QStackedWidget(properties_);
  settings_ = new CSettingDlg(pages);
  settings_->OnApply([this](const FilterSettings& f) { ApplyFilter(f); });
  raid_form_ = new CRaidFormDlg(output_, pages);
  mounts_ = new CMountServers(program_dir_, output_, this);
  // An array rebuilt from an AIX machine's disks brings its volume group's LVs.
  raid_form_->OnBuilt([this](DeviceRecord& raid) {
    // The record count before and after tells whether volumes were added. If it grew, say from 4
    // to 6, the whole tree is filled again to show the new rows; if not, refreshing the array's
    // own row is enough.
    const size_t before = devices_.size();
    AddAixVolumesOf(devices_, raid, output_);
    if (CTamsorLeftTreeCtrl* t = DeviceTree()) {
      if (devices_.size() != before)
        t->FillDeviceTree();
      else
        t->RefreshDeviceItem(raid);
    }
  });
  // The detection is a job of the device tab, one at a time with its scans.
  raid_form_->OnDetect([this](DeviceRecord* raid, std::vector<RaidMember> rows) {
    // The result tells the form whether a job was started. Without a device tab the answer is
    // false and the rows are not moved from.
    CTamsorLeftTreeCtrl* t = DeviceTree();
    return t != nullptr && StartDetectRaidLayout(t->Jobs(), raid, std::move(rows));
  });
  pages->addWidget(raid_form_);
  pages->addWidget(settings_);
  properties_->setWidget(pages);
  addDockWidget(Qt::RightDockWidgetArea, properties_);
  properties_->hide();
  tabs_->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tabs_->tabBar(), &QWidget::customContextMenuRequested, this, &CMainFrame::ShowTabMenu);
  CreateMenus();
  auto* left = new QLabel(Tr(101), this);
  auto* right = new QLabel(Tr(103), this);
  for (QLabel* l : {left, right}) l->setStyleSheet("color: rgb(0,0,255);");
  statusBar()->addWidget(left, 1);
  statusBar()->addWidget(right, 1);
  connect(tabs_, &QTabWidget::tabCloseRequested, this, &CMainFrame::CloseTab);
  connect(tabs_, &QTabWidget::currentChanged, this, &CMainFrame::TabChanged);
  resize(1280, 800);
}

void CMainFrame::CreateMenus() {
  // These two helpers hold only the window pointer and are copied into the slots by [=], because
  // the slots run long after this function has returned. They look the tree up at each call, so a
  // command acts on the tab that is current then.
  auto tree = [this] { return ActiveTree(); };
  auto device_tree = [this] { return DeviceTree(); };
  QMenu* file = menuBar()->addMenu(Tr(130));
  QToolBar* bar = addToolBar(Tr(140));
  bar->setObjectName("toolbar");
  // Adds one command to a menu and, if asked, the same QAction to the toolbar. Since both places
  // share the action, hiding or disabling it once changes both. The helper refers to local
  // variables and must not be kept beyond this function.
  auto add = [&](QMenu* menu, uint32_t id, QStyle::StandardPixmap icon, auto slot, bool on_bar) {
    QAction* a = menu->addAction(style()->standardIcon(icon), Tr(id), this, slot);
    if (on_bar) bar->addAction(a);
    return a;
  };
  add(
      file, 32824, QStyle::SP_DialogOpenButton, [=] { device_tree()->OpenImageFiles(); }, true)
      ->setShortcut(QKeySequence::Open);
  // F5 fills the device tree again; Ctrl+F goes to the filter of a partition tab.
  auto* refresh = new QAction(this);
  refresh->setShortcut(Qt::Key_F5);
  connect(refresh, &QAction::triggered, this, [=] {
    if (CTamsorLeftTreeCtrl* t = device_tree()) t->FillDeviceTree();
  });
  addAction(refresh);
  auto* filter = new QAction(this);
  filter->setShortcut(QKeySequence::Find);
  connect(filter, &QAction::triggered, this, [this] {
    CTamsorLeftTreeCtrl* t = ActiveTree();
    // The filter belongs to a partition tab, so the shortcut does nothing in the device tab, where
    // the pane holds the RAID form.
    if (t == nullptr || t->IsDeviceTab()) return;
    properties_->show();
    properties_->raise();
    // Its first field takes the keys.
    if (QWidget* first = settings_->nextInFocusChain(); first != nullptr && settings_->isAncestorOf(first))
      first->setFocus(Qt::ShortcutFocusReason);
    else
      settings_->setFocus(Qt::ShortcutFocusReason);
  });
  addAction(filter);
  recent_ = file->addMenu(Tr(kRecentImages));
  connect(recent_, &QMenu::aboutToShow, this, &CMainFrame::FillRecentMenu);
  FillRecentMenu();
  add(file, 32823, QStyle::SP_FileDialogNewFolder, [this] { NewVirtualRaid(); }, true);
  add(file, 32836, QStyle::SP_FileDialogStart, [this] { NewLogicVolume(); }, true);
  file->addSeparator();
  add(file, 32848, QStyle::SP_DialogCloseButton, [this] { close(); }, false);

  QMenu* scan = menuBar()->addMenu(Tr(131));
  // TabChanged shows these only in the device tab. A braced list is evaluated from left to right,
  // so the menu shows the commands in the order written here.
  device_actions_ = {
      add(scan, 32847, QStyle::SP_BrowserReload, [=] { device_tree()->QuickScan(); }, true),
      add(scan, 32866, QStyle::SP_FileDialogContentsView, [=] { device_tree()->DeepScan(); }, true),
      add(scan, 32827, QStyle::SP_FileDialogDetailedView, [=] { device_tree()->CreateRegion(); }, false),
      add(scan, 32828, QStyle::SP_DriveFDIcon, [=] { device_tree()->ExtractFreeSpace(); }, false),
  };
  scan->addSeparator();
  // These come after a separator but go into the same list, so that TabChanged hides them together
  // with the ones above.
  device_actions_.push_back(add(scan, 32822, QStyle::SP_DialogSaveButton, [=] { device_tree()->SaveScanInformation(); }, true));
  device_actions_.push_back(add(scan, 32820, QStyle::SP_DirOpenIcon, [=] { device_tree()->OpenScanInformation(); }, true));
  scan->addSeparator();
  // This only raises the cancel flag; the job ends when it next looks at it. The command is in
  // neither action list, so it stays visible in both kinds of tab.
  add(scan, 32787, QStyle::SP_BrowserStop, [] { JobCancelFlag.store(1); }, true);

  QMenu* partition = menuBar()->addMenu(Tr(134));
  // TabChanged shows these only in a partition tab. Each slot still checks the current tree
  // itself, so that it does nothing when there is no tree or the device tab is current.
  partition_actions_ = {
      add(
          partition, 32850, QStyle::SP_BrowserReload,
          [=] {
            if (CTamsorLeftTreeCtrl* t = tree(); t && !t->IsDeviceTab()) RestartAnalyse(t->Jobs());
          },
          true),
      add(
          partition, 32783, QStyle::SP_FileDialogInfoView,
          [=] {
            if (CTamsorLeftTreeCtrl* t = tree(); t && !t->IsDeviceTab()) t->Statistics(false);
          },
          true),
      add(
          partition, 32784, QStyle::SP_FileDialogListView,
          [=] {
            if (CTamsorLeftTreeCtrl* t = tree(); t && !t->IsDeviceTab()) t->Statistics(true);
          },
          false),
      add(
          partition, 32902, QStyle::SP_FileDialogDetailedView,
          [=] {
            if (CTamsorLeftTreeCtrl* t = tree(); t && !t->IsDeviceTab()) StartReadJournal(t->Jobs());
          },
          false),
      add(
          partition, kTimelineMenu, QStyle::SP_FileDialogInfoView,
          [=] {
            if (CTamsorLeftTreeCtrl* t = tree(); t && !t->IsDeviceTab()) t->ShowTimeline();
          },
          false),
  };
  partition->addSeparator();
  add(partition, 32801, QStyle::SP_DialogApplyButton, [this] { CheckAll(true); }, false);
  add(partition, 32802, QStyle::SP_DialogResetButton, [this] { CheckAll(false); }, false);
  partition->addSeparator();
  show_deleted_ = partition->addAction(Tr(kShowDeletedFiles));
  show_deleted_->setCheckable(true);
  show_deleted_->setChecked(true);
  // Connected after the initial setChecked, so setting the start state does not run the slot. A
  // later change goes to every open tab, not only the current one.
  connect(show_deleted_, &QAction::toggled, this, [this] {
    for (CTamsorLeftTreeCtrl* t : trees_) t->ApplyShowDeleted();
  });
  // Off at start: it reads every byte of the volume.
  scan_whole_volume_ = partition->addAction(Tr(kScanWholeVolume));
  scan_whole_volume_->setCheckable(true);
  // Off at start too: outputs stay as they were unless asked.
  names_from_journal_ = partition->addAction(Tr(kNamesFromJournal));
  names_from_journal_->setCheckable(true);

  // One language is marked: the one the setting byte chooses.
  QMenu* language = menuBar()->addMenu(Tr(135));
  languages_ = new QActionGroup(this);
  languages_->setExclusive(true);
  // Each pair joins a menu text id to the setting byte it stands for. The byte is also stored as
  // the action's data, which MarkLanguage compares. The capture is written value = value because a
  // structured binding cannot be captured by its bare name in C++17.
  for (const auto& [id, value] : {std::pair{32849u, 0}, {32851u, 1}, {32853u, 2}}) {
    QAction* a = language->addAction(Tr(id), this, [this, value = value] { SetLanguage(static_cast<uint8_t>(value)); });
    a->setCheckable(true);
    a->setData(value);
    languages_->addAction(a);
  }
  MarkLanguage();

  QMenu* help = menuBar()->addMenu(Tr(136));
  help->addAction(Tr(32815), this, &CMainFrame::ShowHelp);
  help->addAction(Tr(32806), this, [this] {
    QMessageBox about(QMessageBox::NoIcon, Tr(100),
                      Tr(10084) + QString("<p><a href=\"help\">%1</a></p>").arg(Tr(32815)), QMessageBox::Ok, this);
    about.setTextFormat(Qt::RichText);
    // The link opens the help as the Help command does.
    for (QLabel* label : about.findChildren<QLabel*>()) {
      // QLabel emits linkActivated only when it does not open links itself, so this must be
      // switched off for the connection below to work.
      label->setOpenExternalLinks(false);
      connect(label, &QLabel::linkActivated, this, [this, &about] {
        about.accept();
        ShowHelp();
      });
    }
    about.exec();
  });
}

// The system's handler for the page is tried first, and the built-in viewer is used only when that
// fails. An open viewer is raised again instead of being built twice. It deletes itself when
// closed, so help_ has to be null by the next call for a new one to be made.
void CMainFrame::ShowHelp() {
  const QString page = program_dir_ + "/" + Tr(10085);
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(page))) return;
  if (!help_) {
    help_ = new QTextBrowser(this);
    help_->setWindowFlag(Qt::Window);
    help_->setAttribute(Qt::WA_DeleteOnClose);
    help_->setWindowTitle(Tr(32815));
    help_->setOpenExternalLinks(true);  // file links stay in the viewer
    help_->setSource(QUrl::fromLocalFile(page));
    help_->resize(760, 640);
  }
  help_->show();
  help_->raise();
  help_->activateWindow();
}

void CMainFrame::MarkLanguage() {
  const uint8_t setting = ReadLanguageSetting(program_dir_);
  // Any byte other than 1 or 2 counts as 0, so a stored 7 marks the first language and some entry
  // is always marked.
  const int value = setting == 1 || setting == 2 ? setting : 0;
  for (QAction* a : languages_->actions()) a->setChecked(a->data().toInt() == value);
}

// This must be the first tab added, because index 0 is taken for the device tab throughout. The
// null device and partition are what make the tree a device tree.
void CMainFrame::CreateDeviceTab() {
  auto* splitter = new QSplitter(Qt::Horizontal, tabs_);
  auto* tree = new CTamsorLeftTreeCtrl(this, nullptr, nullptr, splitter);
  auto* right = new CTamsorRightView(tree, true, splitter);
  tree->SetRightView(right);
  splitter->addWidget(tree);
  splitter->addWidget(right);
  splitter->setSizes({700, 500});
  trees_.push_back(tree);
  tabs_->addTab(splitter, "HardWare Device");
  // The device tab cannot be closed, so its close button is removed. Both sides are cleared
  // because the style decides which side the button is on.
  tabs_->tabBar()->setTabButton(0, QTabBar::RightSide, nullptr);
  tabs_->tabBar()->setTabButton(0, QTabBar::LeftSide, nullptr);
}

CTamsorLeftTreeCtrl* CMainFrame::ActiveTree() {
  const int i = tabs_->currentIndex();
  // With no tabs the current index is -1, which gives null, so callers have to check the result.
  return i >= 0 && i < static_cast<int>(trees_.size()) ? trees_[i] : nullptr;
}

// Devices are matched by address and partitions by name. A device record must therefore stay at
// the same address for as long as a tab shows one of its partitions.
bool CMainFrame::IsOpen(const DeviceRecord& device, const PartitionRecord& partition) const {
  for (const auto& [d, name] : open_partitions_)
    if (d == &device && name == partition.Name) return true;
  return false;
}

bool CMainFrame::ShowOpenTab(const DeviceRecord& device, const PartitionRecord& partition) {
  // Starts at 1 because the device tab has no partition to compare.
  for (size_t i = 1; i < trees_.size(); ++i) {
    const JobContext& jobs = trees_[i]->Jobs();
    if (jobs.tabDevice == &device && jobs.tabPartition && jobs.tabPartition->Name == partition.Name) {
      tabs_->setCurrentIndex(static_cast<int>(i));
      return true;
    }
  }
  return false;
}

// Does not look for a tab already showing the partition; ShowOpenTab is the method that finds one.
// The tree is entered in trees_ before the tab is added, so the two lists agree by the time the
// tab signals arrive.
void CMainFrame::OpenPartitionTab(DeviceRecord* device, const PartitionRecord& partition, const QString& title) {
  auto* splitter = new QSplitter(Qt::Horizontal, tabs_);
  auto* tree = new CTamsorLeftTreeCtrl(this, device, &partition, splitter);
  auto* right = new CTamsorRightView(tree, false, splitter);
  tree->SetRightView(right);
  splitter->addWidget(tree);
  splitter->addWidget(right);
  splitter->setSizes({400, 800});
  trees_.push_back(tree);
  open_partitions_.emplace_back(device, partition.Name);
  const int index = tabs_->addTab(splitter, title);
  // The title may be cut: the tooltip names the device and the partition in full.
  tabs_->setTabToolTip(index, QString::fromStdString(device->DisplayName + ": " + partition.Name));
  tabs_->setCurrentIndex(index);
  // The two switches are copied into this tab's engine before the analysis starts, since the job
  // works with what the engine holds. Their slots are not connected to anything, so switching them
  // does not by itself start a new analysis.
  tree->Jobs().engine.ScanFreedInodeExtents = scan_whole_volume_->isChecked();
  tree->Jobs().engine.NamesFromJournal = names_from_journal_->isChecked();
  StartAnalyse(tree->Jobs());
}

void CMainFrame::CloseTab(int index) {
  // Index 0 is the device tab, which stays open; a negative or too large index is ignored as well.
  if (index <= 0 || index >= static_cast<int>(trees_.size())) return;
  // A tab whose job is running stays until the job has ended: the worker uses its engine.
  if (JobRunsOn(trees_[index]->Jobs())) {
    QMessageBox::information(this, QString(), Tr(10078));
    return;
  }
  CTamsorLeftTreeCtrl* tree = trees_[index];
  // The key is copied out while the tree is still listed. Only the first matching entry is erased,
  // so each closed tab takes away exactly one record.
  const std::pair<const DeviceRecord*, std::string> key{tree->Jobs().tabDevice, tree->Jobs().tabPartition->Name};
  for (auto it = open_partitions_.begin(); it != open_partitions_.end(); ++it)
    if (*it == key) {
      open_partitions_.erase(it);
      break;
    }
  // The tree leaves trees_ before the tab is removed, because removeTab can change the current tab
  // and signal it at once, and the indices must match by then.
  trees_.erase(trees_.begin() + index);
  QWidget* page = tabs_->widget(index);
  tabs_->removeTab(index);
  // removeTab does not delete the page. Deleting it later lets the signal or menu that asked for
  // the closing finish first; the tree and the right view go with the page as its children.
  page->deleteLater();
}

// Switches commands and side pane to suit the tab. An index of -1, meaning no tab, is handled like
// the device tab.
void CMainFrame::TabChanged(int index) {
  active_tab_ = index;
  // The device tab's commands there, the partition tab's in a partition tab.
  for (QAction* a : device_actions_) a->setVisible(index <= 0);
  for (QAction* a : partition_actions_) a->setVisible(index > 0);
  properties_->setWindowTitle(index <= 0 ? Tr(10042) : Tr(10043));
  // The cast on one branch gives both branches the common type QWidget*, which the conditional
  // operator needs here.
  static_cast<QStackedWidget*>(properties_->widget())->setCurrentWidget(index <= 0 ? static_cast<QWidget*>(raid_form_) : settings_);
  // The device tab shows the pane once a virtual RAID is being described.
  properties_->setVisible(index > 0 || raid_form_->CurrentRaid() != nullptr);
}

void CMainFrame::ApplyFilter(const FilterSettings& settings) {
  CTamsorLeftTreeCtrl* tree = ActiveTree();
  if (!tree || tree->IsDeviceTab()) return;
  // Checked before the tab's filter is touched, so a refused request leaves the settings of the
  // last filter in place.
  if (JobBusyFlag.load()) {
    AddLogLine(output_, "warning", "The other threads is working,please wait...", LogKind::Warning);
    return;
  }
  tree->Jobs().filterMark += 1;
  tree->Jobs().filter = settings;
  StartFilter(tree->Jobs());
}

void CMainFrame::CheckAll(bool checked) {
  CTamsorLeftTreeCtrl* tree = ActiveTree();
  if (!tree) return;
  // The folder tree is ticked from its root, while the file list has many top-level rows and is
  // ticked one by one. Only the current tab is affected.
  tree->SetCheck(tree->GetRootItem(), checked ? 1 : 0);
  if (CTamsorRightView* right = tree->RightView())
    for (int i = 0; i < right->List()->topLevelItemCount(); ++i) right->List()->SetCheck(right->List()->topLevelItem(i), checked ? 1 : 0);
}

void CMainFrame::ShowTabMenu(const QPoint& at) {
  const int index = tabs_->tabBar()->tabAt(at);
  if (index <= 0) return;  // the device tab has no menu
  QMenu menu(this);
  menu.addAction(Tr(32780), this, [this, index] { CloseTab(index); });
  menu.exec(tabs_->tabBar()->mapToGlobal(at));
}

void CMainFrame::RefillDeviceTrees() {
  if (CTamsorLeftTreeCtrl* t = DeviceTree()) t->FillDeviceTree();
}

// Can run before the device tab exists, as it does for files named on the command line; the refill
// at the end then does nothing. A path is remembered only if some device record has exactly the
// same path text.
void CMainFrame::OpenImages(const QStringList& paths) {
  std::vector<std::string> list;
  for (const QString& p : paths) list.push_back(p.toStdString());
  tamsor::OpenImageFiles(list, devices_, output_);
  // Only what opened is remembered, oldest first so that the last named ends first.
  for (const QString& p : paths)
    if (std::any_of(devices_.begin(), devices_.end(),
                    [&](const DeviceRecord& d) { return QString::fromStdString(d.Path) == p; }))
      RememberRecentFile(RecentFile::Image, p);
  RefillDeviceTrees();
}

// Rebuilt each time the menu is about to open, so files remembered since then appear. Each slot
// holds its own copy of the entry, because the list read here is gone when the user clicks.
void CMainFrame::FillRecentMenu() {
  recent_->clear();
  const std::vector<RecentFile> files = ReadRecentFiles();
  if (files.empty()) recent_->addAction(Tr(kNoRecentImages))->setEnabled(false);
  for (const RecentFile& f : files)
    recent_->addAction(f.kind == RecentFile::Array ? Tr(kRecentArray).arg(f.path) : f.path, this,
                       [this, f] { OpenRecent(f); });
}

void CMainFrame::OpenRecent(const RecentFile& file) {
  if (file.kind == RecentFile::Image) {
    tabs_->setCurrentIndex(0);
    OpenImages({file.path});
    return;
  }
  // Gives the form an empty current array before the saved one is read into it. The array is
  // remembered again only after it has opened without error.
  NewVirtualRaid();
  std::string why;
  if (!raid_form_->OpenArray(file.path, &why)) {
    QMessageBox::warning(this, QString(), QString("%1: %2").arg(file.path, QString::fromStdString(why)));
    return;
  }
  RememberRecentFile(RecentFile::Array, file.path);
}

void CMainFrame::MarkPartial(CTamsorLeftTreeCtrl* tree, bool partial) {
  const auto it = std::find(trees_.begin(), trees_.end(), tree);
  // A tree that no longer has a tab is ignored.
  if (it == trees_.end()) return;
  const QString mark = " " + Tr(kPartialMark);
  // Takes off an existing mark before adding one, so repeated calls do not pile up marks: a marked
  // title stays marked once with partial true and returns to the plain title with false.
  auto marked = [&](QString text) {
    if (text.endsWith(mark)) text.chop(mark.size());
    return partial ? text + mark : text;
  };
  const int index = static_cast<int>(it - trees_.begin());
  tabs_->setTabText(index, marked(tabs_->tabText(index)));
  if (CTamsorCtrlItem* root = tree->GetRootItem()) root->setText(0, marked(root->text(0)));
}

bool CMainFrame::MayRemove(const DeviceRecord& device) {
  // A device whose partition is open in a tab stays while the tab does.
  for (const auto& [d, name] : open_partitions_)
    if (d == &device) {
      QMessageBox::information(this, QString(), Tr(10078));
      return false;
    }
  return true;
}

// Needs the device tab, whose tree is used without a check. The form lets go of the former array
// before its rows are cleared, and gets the new one only after it has a row in the tree. The
// returned record belongs to devices_.
DeviceRecord& CMainFrame::NewVirtualRaid() {
  raid_form_->SetCurrentRaid(nullptr);
  raid_form_->ClearMembers();
  DeviceRecord& raid = tamsor::NewVirtualRaid(devices_);
  CTamsorLeftTreeCtrl* tree = DeviceTree();
  tabs_->setCurrentIndex(0);
  CTamsorCtrlItem* item = tree->InsertDeviceItem(raid, QColor(0, 0, 150));
  tree->SetItemText(item, 3, "0.0KB");
  tree->SelectItem(item);
  raid_form_->SetCurrentRaid(&raid);
  // Called directly because setCurrentIndex gives no signal when the device tab was already
  // current, and the pane has to appear now that there is a current array.
  TabChanged(0);
  return raid;
}

void CMainFrame::NewLogicVolume() {
  CLgDlg dialog(devices_, output_, this);
  if (dialog.exec() == QDialog::Accepted) RefillDeviceTrees();
}

void CMainFrame::ShowDeviceView() {
  CTamsorLeftTreeCtrl* tree = DeviceTree();
  if (JobBusyFlag.load()) {
    AddLogLine(output_, "warning", "The other threads is working,please wait...", LogKind::Warning);
    return;
  }
  const TreeSelection s = tree->Selected();
  if (!s.any) return;
  // The tree yields only the texts of the selected rows, which are matched to records here. With a
  // partition selected the view is given that partition's Start, otherwise 0.
  const Selection r = ResolveSelection(devices_, s.device_text, s.partition_text);
  if (!r.device) {
    AddLogLine(output_, "warning", "Please select correct device", LogKind::Warning);
    return;
  }
  // The window is not modal and works on the device record itself, so the record must outlive it.
  // It deletes itself when closed.
  auto* view = new CDeviceViewDlg(*r.device, r.partition ? r.partition->Start : 0, output_, this);
  view->setAttribute(Qt::WA_DeleteOnClose);
  view->show();
}

void CMainFrame::SetLanguage(uint8_t value) {
  // Choosing the language already stored shows no message and writes nothing.
  if (ReadLanguageSetting(program_dir_) != value) {
    QMessageBox::information(this, QString(), Tr(10086));
    WriteLanguageSetting(program_dir_, value);
  }
  // The mark follows what was stored (a setting that could not be written leaves it).
  MarkLanguage();
}

bool CMainFrame::MayQuit() {
  // What quitting would lose: analyses, arrays built by hand, a job's work.
  QStringList lost;
  // The device tab is not counted: 3 trees mean 2 open analyses. The size test comes first because
  // the count is unsigned and 0 - 1 would wrap to a huge number.
  if (const size_t open = trees_.size() > 1 ? trees_.size() - 1 : 0; open > 0) lost << Tr(10213).arg(open);
  // An array that still has size 0 holds nothing to lose and is not mentioned.
  if (std::any_of(devices_.begin(), devices_.end(),
                  [](const DeviceRecord& d) { return d.Kind == DeviceKind::VirtualRaid && d.Size > 0; }))
    lost << Tr(10214);
  if (JobBusyFlag.load()) lost << Tr(10215);
  if (lost.isEmpty()) return true;
  QMessageBox box(QMessageBox::Question, Tr(128), Tr(10212), QMessageBox::NoButton, this);
  box.setInformativeText(lost.join('\n'));
  QPushButton* quit = box.addButton(Tr(10216), QMessageBox::AcceptRole);
  QPushButton* stay = box.addButton(Tr(336), QMessageBox::RejectRole);
  // Staying is both the default and the escape choice, so Enter, Esc or closing the box keeps the
  // program running.
  box.setDefaultButton(stay);
  box.setEscapeButton(stay);
  box.exec();
  return box.clickedButton() == quit;
}

void CMainFrame::closeEvent(QCloseEvent* e) {
  if (!MayQuit()) {
    e->ignore();
    return;
  }
  // A running worker is asked to stop and waited for, so that nothing it
  // uses is torn down under it.
  if (JobBusyFlag.load()) {
    JobCancelFlag.store(1);
    // Events are still processed while waiting, so that calls the worker has queued for this
    // thread can run and the window keeps painting. The short sleep keeps the loop from using a
    // whole processor core.
    while (JobBusyFlag.load()) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(10);
    }
  }
  e->accept();
}

}  // namespace tamsor::gui
