/*
 * Runs the left tree in two forms: a device tab with devices, partitions and volume groups, and a
 * partition tab with the folders of one volume. Device rows hold only text, and commands find the
 * record again by that text in the main frame's list. Folder rows hold their node's address in a
 * zero-width column and get their children when first needed. Selecting a row refills the right
 * pane. Rebuilding a file tree goes through KeepPlace, ResetTree and FillFileTree in that order,
 * and depends on the nodes staying where they are.
 */
#include "app/left_tree_ctrl.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimeZone>
#include <QTreeWidgetItemIterator>

#include "app/main_frame.h"
#include "app/mount_servers.h"
#include "app/output_wnd.h"
#include "app/right_view.h"
#include "core/format_size.h"
#include "core/job_flags.h"
#include "jfs2/tree_walk.h"
#include "jfs2/volume_summary.h"
#include "open/image_files.h"
#include "scan/quick_scan.h"
#include "storage/logic_volume.h"
#include "storage/media_hashes.h"
#include "views/create_region_dlg.h"
#include "views/raid_form.h"
#include "views/timeline_dlg.h"
#include "widgets/language.h"

namespace tamsor::gui {

namespace {
constexpr uint32_t kDeviceTabStyle = 0x37777F9;
constexpr uint32_t kPartitionTabStyle = 0x37F77F9;
constexpr uint32_t kFirstColumnFormat = 0x504144;
constexpr uint32_t kColumnFormat = 0x104145;
// A folder lists at most this many children before it stops looking.
constexpr int kFolderItemLimit = 1000;

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Size(uint64_t bytes) { return Q(FormatByteCount(bytes)); }
}  // namespace

// A null partition makes a device tab, anything else a partition tab. The partition record is
// copied into jobs_, but the device and the main frame's device list are held by pointer and must
// outlive the tab.
CTamsorLeftTreeCtrl::CTamsorLeftTreeCtrl(CMainFrame* main, DeviceRecord* device, const PartitionRecord* partition,
                                         QWidget* parent)
    : CTamsorCtrlCtrl(parent), main_(main), ui_(this) {
  jobs_.devices = &main->Devices();
  jobs_.output = main->Output();
  jobs_.ui = &ui_;
  jobs_.engine.Run.Output = main->Output();
  if (partition == nullptr) {
    SetStyle(kDeviceTabStyle);
    for (uint32_t id = 10000; id <= 10004; ++id) {
      const int c = InsertColumn(Tr(id), id == 10000 ? kFirstColumnFormat : kColumnFormat);
      SetColumnModify(c, 1);
    }
    FillDeviceTree();
  } else {
    SetStyle(kPartitionTabStyle);
    InsertColumn(Tr(10005), kFirstColumnFormat);
    SetColumnModify(0, 0);
    // These two columns are storage, not display: column 1 holds the node's address as decimal
    // text, column 2 becomes "1" once the folder's children have been inserted. Their width is set
    // to 0 below.
    InsertColumn("find", kColumnFormat);
    InsertColumn("label", kColumnFormat);
    SetColumnWidth(1, 0);
    SetColumnWidth(2, 0);
    jobs_.tabDevice = device;
    jobs_.tabPartition = *partition;
    // The root row gets no address, so NodeOf gives null for it and the code can tell it from a
    // folder.
    InsertItem(Q(partition->Name), nullptr, Last);
  }
}

void CTamsorLeftTreeCtrl::Warn(const QString& text) {
  AddLogLine(jobs_.output, "warning", text.toStdString(), LogKind::Warning);
}

// ---- device tab -------------------------------------------------------

void CTamsorLeftTreeCtrl::InsertPartitions(CTamsorCtrlItem* item, const DeviceRecord& d) {
  for (auto it = d.Partitions.rbegin(); it != d.Partitions.rend(); ++it) {
    const PartitionRecord& p = *it;
    QColor color;
    Position at = Last;
    switch (p.State) {
      case kPartitionDiscovered: at = Sorted; break;
      case 1: at = Sorted; color = QColor(0, 200, 0); break;
      case 2: color = QColor(100, 100, 0); break;
      case 4: color = QColor(255, 0, 0); break;
      case kPartitionFoundByScan: case 16: color = QColor(0, 200, 0); break;
      // A partition in a state not named above gets no row, although it stays in the device's
      // record.
      default: continue;
    }
    CTamsorCtrlItem* child = InsertItem(Q(p.Name), item, at);
    SetItemText(child, 1, Q(p.Label));
    SetItemText(child, 2, Q(p.FsType));
    SetItemText(child, 3, Size(p.Start));
    SetItemText(child, 4, Size(p.Length));
    // A default-constructed QColor is invalid, so a case that sets no colour leaves the row in the
    // tree's normal one.
    if (color.isValid()) SetItemTextColor(child, color);
  }
  Expand(item);
}

void CTamsorLeftTreeCtrl::FillDeviceTree() {
  // The selected row and the scroll position stay where the user left them:
  // the next command from the menu acts on the device it acted on before.
  const TreeSelection kept = Selected();
  const int scrolled = verticalScrollBar()->value();
  // Selected() copied the row texts, so the selection survives the deletion of the rows it came
  // from.
  DeleteAllItems();
  for (const DeviceRecord& d : main_->Devices()) InsertPartitions(InsertDeviceItem(d, QColor(0, 0, 60)), d);
  InsertVolumeGroups();
  if (kept.any)
    for (int i = 0; i < topLevelItemCount(); ++i) {
      CTamsorCtrlItem* device = topLevelItem(i);
      if (device->text(0).toStdString() != kept.device_text) continue;
      // A device row is its own match. For a partition the search below starts from null and takes
      // the first child with the kept name.
      CTamsorCtrlItem* item = kept.has_parent ? nullptr : device;
      for (int k = 0; item == nullptr && k < device->childCount(); ++k)
        if (device->child(k)->text(0).toStdString() == kept.partition_text) item = device->child(k);
      if (item != nullptr) SelectItem(item);
      // Only the first device with the kept name is looked at. If its partition has gone, nothing
      // is selected.
      break;
    }
  // The scroll position comes last, because inserting and selecting rows can move the view.
  verticalScrollBar()->setValue(scrolled);
}

namespace {

// An image file shows the container it is ("raw", "EWF", "QCOW2" …); other
// devices their detail (a drive's serial, a logic volume's number).
QString DeviceColumnText(const DeviceRecord& d) {
  // CreateRegion compares this text with column 1 to find the device of a row, so both have to go
  // on using the same function.
  return d.Kind == DeviceKind::ImageFile && !d.Container.Format.empty() ? Q(d.Container.Format) : Q(d.Detail);
}

}  // namespace

namespace {

// The rows of a volume group carry its id; they stand for no device.
constexpr int kVolumeGroupRole = Qt::UserRole + 7;

QString VolumeGroupOf(const CTamsorCtrlItem* item) {
  // Only the group's own row carries the id, so the search climbs: a physical or logical volume
  // row finds it at its parent. An empty result means the row belongs to no group.
  for (; item != nullptr; item = item->parent())
    if (const QVariant vg = item->data(0, kVolumeGroupRole); vg.isValid()) return vg.toString();
  return QString();
}

}  // namespace

// The rows are built from the logical volumes among the open devices, so a group with none of them
// open does not appear. The collected pointers lead into the device list and are used only within
// this call.
void CTamsorLeftTreeCtrl::InsertVolumeGroups() {
  // Each group once, as its LVs' maps describe it, after the devices.
  std::vector<std::pair<const AixLvMap*, std::vector<const DeviceRecord*>>> groups;
  for (const DeviceRecord& d : main_->Devices()) {
    if (!d.Volume.Aix) continue;
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& g) { return g.first->VolumeGroup == d.Volume.Aix->VolumeGroup; });
    // insert() returns the new entry, so the push_back below is right whether the group was found
    // or has just been added. The first volume met supplies the map that describes the group.
    if (it == groups.end()) it = groups.insert(groups.end(), {&*d.Volume.Aix, {}});
    it->second.push_back(&d);
  }
  for (const auto& [map, lvs] : groups) {
    const QString id = Q(map->VolumeGroup);
    CTamsorCtrlItem* group = InsertItem(Tr(kVolumeGroupItem).arg(id), nullptr, Last);
    group->setData(0, kVolumeGroupRole, id);
    SetItemText(group, 1, Tr(kVolumeGroupKind));
    SetItemTextColor(group, QColor(0, 0, 60));
    SetItemImage(group, style()->standardIcon(QStyle::SP_DirIcon));
    uint64_t bytes = 0;
    // The group's size is the sum of its open logical volumes, not the capacity of its disks:
    // volumes of 10 GB and 20 GB show as 30 GB.
    for (const DeviceRecord* lv : lvs) bytes += lv->Size;
    SetItemText(group, 4, Size(bytes));
    for (const AixLvMap::PhysicalVolume& pv : map->PhysicalVolumes) {
      CTamsorCtrlItem* row = InsertItem(Tr(kPhysicalVolumeItem).arg(Q(pv.Id)), group, Last);
      // An empty Disk means that no opened device holds this physical volume; the row then says so
      // and turns dark red.
      SetItemText(row, 1, pv.Disk.empty() ? Tr(kNotOpened) : Q(pv.Disk));
      SetItemTextColor(row, pv.Disk.empty() ? QColor(150, 0, 0) : QColor(0, 0, 60));
    }
    for (const DeviceRecord* lv : lvs) {
      // mouseDoubleClickEvent builds this same text from a device's name to get from the row to
      // the device, so the two must change together.
      CTamsorCtrlItem* row = InsertItem(Tr(kLogicalVolumeItem).arg(Q(lv->DisplayName)), group, Last);
      SetItemText(row, 1, Tr(kLogicalVolumeKind));
      SetItemText(row, 4, Size(lv->Size));
      SetItemTextColor(row, QColor(0, 0, 60));
    }
  }
}

void CTamsorLeftTreeCtrl::ShowVolumeGroupProperties(const QString& id) {
  auto row = [&](uint32_t label, const QString& value) { right_->AddProperty(Tr(label), value); };
  const AixLvMap* map = nullptr;
  for (const DeviceRecord& d : main_->Devices()) {
    if (!d.Volume.Aix || Q(d.Volume.Aix->VolumeGroup) != id) continue;
    // The first logical volume of the group supplies the group and physical volume rows, once.
    // Each volume, the first included, then adds a row of its own.
    if (map == nullptr) {
      map = &*d.Volume.Aix;
      row(kVolumeGroupProperty, id);
      for (const AixLvMap::PhysicalVolume& pv : map->PhysicalVolumes)
        row(kPhysicalVolumeProperty, pv.Disk.empty() ? Tr(kPhysicalVolumeMissing).arg(Q(pv.Id))
                                                     : Tr(kPhysicalVolumeOn).arg(Q(pv.Id), Q(pv.Disk)));
    }
    row(kLogicalVolumeProperty, Q(d.DisplayName) + "  " + Size(d.Size));
  }
}

void CTamsorLeftTreeCtrl::ShowLvMap(const AixLvMap& map) {
  auto row = [&](uint32_t label, const QString& value) { right_->AddProperty(Tr(label), value); };
  row(kVolumeGroupProperty, Q(map.VolumeGroup));
  for (const AixLvMap::PhysicalVolume& pv : map.PhysicalVolumes)
    row(kPhysicalVolumeProperty,
        pv.Disk.empty() ? Tr(kPhysicalVolumeMissing).arg(Q(pv.Id)) : Tr(kPhysicalVolumeOn).arg(Q(pv.Id), Q(pv.Disk)));
  // A width of 1 means the volume is not striped, and the row is left out.
  if (map.StripeWidth > 1) row(kStripingProperty, Tr(kStriping).arg(map.StripeWidth).arg(map.StripeBytes));
  // Each LP's copies in the order they are tried; the first rows of a large LV.
  constexpr size_t kShownCopies = 256;
  // nth numbers the copies within one logical partition and relies on those copies standing next
  // to each other: Lp values 1, 1, 2 give 1, 2, 1. Starting both at 0 numbers the first copy 1,
  // whatever its Lp is.
  uint32_t lp = 0, nth = 0;
  for (size_t i = 0; i < map.Copies.size() && i < kShownCopies; ++i) {
    const AixLvMap::Copy& c = map.Copies[i];
    nth = c.Lp == lp ? nth + 1 : 1;
    lp = c.Lp;
    // An index beyond the list of physical volumes is shown as a number counted from 1: index 2 in
    // a list of two appears as 3.
    const QString pv = c.PhysicalVolume < map.PhysicalVolumes.size() ? Q(map.PhysicalVolumes[c.PhysicalVolume].Id)
                                                                     : QString::number(c.PhysicalVolume + 1);
    QString text = Tr(kLpCopy).arg(nth).arg(pv).arg(c.Pp);
    if (c.Stale) text += ", " + Tr(kLpCopyStale);
    if (c.Read) text += ", " + Tr(kLpCopyRead);
    right_->AddProperty(Tr(kLogicalPartitionProperty).arg(c.Lp), text);
  }
  // With 300 copies the first 256 have rows and this one reports the other 44.
  if (map.Copies.size() > kShownCopies) row(kMoreLpRows, Tr(kMoreLpRows).arg(map.Copies.size() - kShownCopies));
}

CTamsorCtrlItem* CTamsorLeftTreeCtrl::InsertDeviceItem(const DeviceRecord& d, const QColor& color) {
  CTamsorCtrlItem* item = InsertItem(Q(d.DisplayName), nullptr, Last);
  SetItemText(item, 1, DeviceColumnText(d));
  SetItemText(item, 2, Q(d.Path));
  // A device starts at its own byte 0; the column holds the start offset on partition rows.
  SetItemText(item, 3, "0");
  SetItemText(item, 4, Size(d.Size));
  SetItemTextColor(item, color);
  SetItemImage(item, style()->standardIcon(QStyle::SP_DriveHDIcon));
  return item;
}

// Updates one device's row in place and leaves the other rows alone. Deleting a child item takes
// it out of its parent, so childCount() falls until the loop ends. A name with no row changes
// nothing.
void CTamsorLeftTreeCtrl::RefreshDeviceItem(const DeviceRecord& device) {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    CTamsorCtrlItem* item = topLevelItem(i);
    if (item->text(0) != Q(device.DisplayName)) continue;
    SetItemText(item, 4, Size(device.Size));
    while (item->childCount()) delete item->child(0);
    InsertPartitions(item, device);
    SelectItem(item);
    return;
  }
}

// Returns texts instead of item pointers, so the result stays usable after the tree is refilled.
// For a row below a volume group the device text is the group's, which is not a device's display
// name.
TreeSelection CTamsorLeftTreeCtrl::Selected() const {
  const CTamsorCtrlItem* item = GetSelectedItem();
  if (!item) return {};
  if (item->parent()) return {true, true, item->parent()->text(0).toStdString(), item->text(0).toStdString()};
  return {true, false, item->text(0).toStdString(), ""};
}

void CTamsorLeftTreeCtrl::OpenImageFiles() {
  const QStringList paths = QFileDialog::getOpenFileNames(
      this, Tr(32824), QString(),
      "All supported images (*.img *.dsk *.raw *.dd *.bin *.E01 *.e01 *.E?? *.e?? *.Ex01 *.Ex?? *.s01 *.s?? *.001 "
      "*.0?? *.vmdk *.vhd *.vhdx *.qcow2 *.qcow);;"
      "Vmdk Files (*.vmdk);;IMG Files (*.img);;DSK Files (*.dsk);;EWF Files (*.E01 *.e01 *.Ex01 *.s01);;"
      "Split Raw Files (*.001);;VHD Files (*.vhd *.vhdx);;QCOW Files (*.qcow2 *.qcow);;All Files (*)",
      nullptr);
  if (!paths.isEmpty()) main_->OpenImages(paths);
}

// Works only on a device row while no job runs. On success it adds a single row instead of
// refilling the tree, so the selection and scroll position are left alone.
void CTamsorLeftTreeCtrl::CreateRegion() {
  if (JobBusyFlag.load()) return Warn("The other threads is working,please wait...");
  const TreeSelection s = Selected();
  if (!s.any) return;
  if (s.has_parent) return Warn("Please select correct device");
  CTamsorCtrlItem* item = GetSelectedItem();
  DeviceRecord* device = nullptr;
  // The name and the column 1 text must both match, which tells devices with equal names but
  // different details apart.
  for (DeviceRecord& d : main_->Devices())
    if (Q(d.DisplayName) == item->text(0) && DeviceColumnText(d) == item->text(1)) {
      device = &d;
      break;
    }
  if (!device) return;
  CCreateRegionDlg dialog(device->Size, static_cast<uint32_t>(device->SectorSize), this);
  if (dialog.exec() != QDialog::Accepted) return;
  // The region is laid out over the whole device, so the engine is pointed at it with no partition
  // set.
  jobs_.engine.Volume.Device = device;
  jobs_.engine.Volume.Partition = nullptr;
  // The namespace is needed: inside the class the plain name would find this method and not the
  // free function.
  if (!tamsor::CreateRegion(jobs_.engine, dialog.Start(), dialog.Size())) {
    AddLogLine(jobs_.output, "error", "Create Region: " + device->DisplayName + " failed", LogKind::Error);
    return;
  }
  // Relies on the new region being appended as the last partition of the device.
  const PartitionRecord& p = device->Partitions.back();
  CTamsorCtrlItem* child = InsertItem(Q(p.Name), item, Last);
  SetItemText(child, 1, Q(p.Label));
  SetItemText(child, 2, Q(p.FsType));
  SetItemText(child, 3, Size(p.Start));
  SetItemText(child, 4, Size(p.Length));
}

void CTamsorLeftTreeCtrl::RemoveItem() {
  if (JobBusyFlag.load()) return Warn("The other threads is working,please wait...");
  CTamsorCtrlItem* item = GetSelectedItem();
  if (!item) return;
  const QString name = item->text(0);
  if (name.startsWith("Region")) {
    // "Region%d On %s": the device is named after " On ".
    const QString device_name = name.mid(name.indexOf(" On ") + 4);
    // In "Region1 On X" the marker starts at index 7, so the device name is taken from index 11
    // and is "X".
    DeviceRecord* d = FindDeviceByDisplayName(main_->Devices(), device_name.toStdString());
    if (!d) return;
    for (auto it = d->Partitions.begin(); it != d->Partitions.end(); ++it)
      if (Q(it->Name) == name) {
        // erase() invalidates the iterator, so the loop has to be left at once.
        d->Partitions.erase(it);
        break;
      }
    DeleteItem(item);
    return;
  }
  DeviceRecord* d = FindDeviceByDisplayName(main_->Devices(), name.toStdString());
  // The main frame can still object to the removal, for example for reasons this tab does not see.
  if (!d || !main_->MayRemove(*d)) return;
  // This has to be asked before RemoveDevice, after which d no longer stands for a record in the
  // list. If the removal is refused, the RAID form and the row stay as they are.
  const bool current_raid = main_->RaidForm()->CurrentRaid() == d;
  if (!RemoveDevice(main_->Devices(), *d, jobs_.output)) return;
  if (current_raid) main_->RaidForm()->SetCurrentRaid(nullptr);
  main_->RaidForm()->ForgetMemberDevice(d);
  DeleteItem(item);
}

void CTamsorLeftTreeCtrl::AddToRaid() {
  // An image or disk member is opened by its path, a logic volume through its
  // record; an array is not offered as a member of another here.
  for (const CTamsorCtrlItem* item : SelectedItemsInOrder()) {
    // Partition rows and arrays are passed over silently, so a mixed selection adds just its
    // usable devices.
    if (item->parent() || item->text(0).startsWith("Virtual Raid")) continue;
    if (const DeviceRecord* d = FindDeviceByDisplayName(main_->Devices(), item->text(0).toStdString()))
      main_->RaidForm()->AddMember(*d);
  }
  // A first set of members gets the default layout at once; a grid the user has already has stays.
  if (main_->RaidForm()->grid->columnCount() == 0) main_->RaidForm()->Regenerate();
}

void CTamsorLeftTreeCtrl::ClearScanResults() {
  if (JobBusyFlag.load()) return Warn("The other threads is working,please wait...");
  const TreeSelection s = Selected();
  if (!s.any || s.has_parent) return Warn("Please select correct device");
  if (DeviceRecord* d = FindDeviceByDisplayName(main_->Devices(), s.device_text)) {
    // The namespace picks the free function over this method of the same name. The tree is
    // refilled afterwards because the rows do not follow the record by themselves.
    tamsor::ClearScanResults(*d);
    FillDeviceTree();
  }
}

void CTamsorLeftTreeCtrl::ShowProperties() {
  if (!right_) return;
  // Clearing comes before the checks, so that an empty or unresolvable selection leaves an empty
  // pane and not the previous row's values.
  right_->ClearProperties();
  const TreeSelection s = Selected();
  if (!s.any) return;
  // Volume group rows have to be handled before ResolveSelection, because they stand for no device
  // and it could find none for them.
  if (const QString vg = VolumeGroupOf(GetSelectedItem()); !vg.isEmpty()) return ShowVolumeGroupProperties(vg);
  const Selection r = ResolveSelection(main_->Devices(), s.device_text, s.partition_text);
  if (!r.device) return;
  auto row = [&](uint32_t id, const QString& value) { right_->AddProperty(Tr(id), value); };
  if (!r.partition) {
    const DeviceRecord& d = *r.device;
    if (d.Kind == DeviceKind::Disk) row(10006, Tr(10007));
    else if (d.Kind == DeviceKind::VirtualRaid) row(10008, Tr(10009));
    else row(10010, Tr(10011));
    row(10012, Q(d.Path));
    row(10013, Q(d.DisplayName));
    row(10014, Q(d.Detail));
    row(10015, QString("%1 Bytes").arg(d.SectorSize));
    row(10016, QString::number(d.Partitions.size()));
    // A sector size of 0 gives a sector count of 0 instead of a division by zero.
    row(10017, Size(d.Size) + QString(" (%1 sectors)").arg(d.SectorSize ? d.Size / d.SectorSize : 0));
    // What a container says of itself (an EWF image's case, examiner and
    // stored hashes) under the names it gives them.
    if (!d.Container.Format.empty()) row(kContainerFormat, Q(d.Container.Format));
    for (const auto& [name, value] : d.Container.Properties) right_->AddProperty(Q(name), Q(value));
    // A logic volume's map (an AIX LV's physical partitions, a striped one's
    // stripe units): which bytes of it come from where, the first of them.
    constexpr size_t kShownPieces = 64;
    // at is the running offset within the volume, and each range shows its last byte: pieces of
    // 4096 and 8192 bytes give 0 to 4095 and 4096 to 12287.
    uint64_t at = 0;
    for (size_t i = 0; i < d.Volume.Pieces.size() && i < kShownPieces; ++i) {
      const VolumePiece& p = d.Volume.Pieces[i];
      const QString from = QString::number(at), to = QString::number(at + p.PieceSize - 1);
      // A piece without a device has no source to name, so only its range is shown.
      row(10151, p.Device == nullptr ? Tr(10153).arg(from, to)
                                     : Tr(10152).arg(from, to, Q(p.Device->DisplayName)).arg(p.Start));
      at += p.PieceSize;
    }
    if (d.Volume.Pieces.size() > kShownPieces) row(10151, Tr(10154).arg(d.Volume.Pieces.size() - kShownPieces));
    if (d.Volume.Aix) ShowLvMap(*d.Volume.Aix);
    return;
  }
  const PartitionRecord& p = *r.partition;
  // A partition without a sector size is counted in sectors of 512: 1048576 bytes then read as
  // 2048 sectors.
  const uint64_t sector = p.SectorSize ? p.SectorSize : 512;
  // The rounded size, then the exact byte count and the sectors.
  auto exact = [&](uint64_t bytes) {
    return Size(bytes) + QString(" (%1 Bytes, %2 sectors)").arg(bytes).arg(bytes / sector);
  };
  row(10018, Tr(10019));
  // What a user asks of a volume first; the record's own fields follow under Advanced.
  const bool jfs = p.FsType == "JFS";
  row(10022, Q(p.Label));
  // Every JFS volume whose family is not "Linux" gets the other text, also one with no family set.
  if (jfs) row(kJfsFamily, Tr(p.JfsFamily == "Linux" ? 10210 : 10209));
  if (jfs) row(10024, QString("%1 Bytes").arg(p.BlockSize));
  row(10029, exact(p.Length));
  if (jfs) {
    // The inode counts and the creation time are separate optional values; each missing one shows
    // the text of 10211 on its own.
    const VolumeSummary summary = ReadVolumeSummary(*r.device, p);
    // The first number is derived: 1000 inodes with 400 free show as 600 used, 400 free, 1000 in
    // all.
    row(10205, summary.inodes ? Tr(10206)
                                    .arg(summary.inodes->inodes - summary.inodes->free)
                                    .arg(summary.inodes->free)
                                    .arg(summary.inodes->inodes)
                              : Tr(10211));
    row(10207, summary.createdAt
                   ? QDateTime::fromSecsSinceEpoch(static_cast<qint64>(*summary.createdAt), QTimeZone::utc())
                             .toString("yyyy-MM-dd HH:mm:ss") +
                         " UTC"
                   : Tr(10211));
  }
  row(10023, Q(p.FsType));
  row(10021, Q(p.Name));
  row(10020, Q(p.DevicePath));
  row(10030, exact(p.Start));
  row(10031, QString("%1 Bytes").arg(p.SectorSize));
  // The rows below describe JFS structures, so any other file system ends here.
  if (!jfs) return;
  // The record's fields as the volume stores them: block numbers and counts, not bytes.
  right_->AddHeading(Tr(10208));
  // Printed as a signed number, so that a 64-bit value with all bits set reads as -1.
  row(10025, QString::number(static_cast<qint64>(p.MetaOffset1)));
  row(10026, QString::number(p.MetaSize));
  row(10027, QString::number(p.MetaLength1));
  row(10028, QString::number(p.DataOrigin));
}

void CTamsorLeftTreeCtrl::OpenPartitionTab() {
  CTamsorCtrlItem* item = GetSelectedItem();
  // Only a row with a parent and no children of its own can be a partition; a device row is
  // ignored.
  if (!item || !item->parent() || item->childCount() > 0) return;
  const Selection r = ResolveSelection(main_->Devices(), item->parent()->text(0).toStdString(), item->text(0).toStdString());
  if (!r.device || !r.partition) return;
  // A volume that cannot be analysed says so in one line, whatever else is going on.
  const QString fs = item->text(2);
  if (fs != "JFS") {
    Warn(fs.isEmpty() || fs == "Unknown" ? Tr(10100).arg(item->text(0)) : Tr(10099).arg(item->text(0), fs));
    return;
  }
  // A volume open already: its tab comes to the front.
  if (main_->ShowOpenTab(*r.device, *r.partition)) return;
  // Reached when no tab could be brought to the front. A volume that still counts as open and a
  // running job both end in the same message.
  if (main_->IsOpen(*r.device, *r.partition) || JobBusyFlag.load()) {
    QMessageBox::information(this, QString(), Tr(10078));
    return;
  }
  // The tab receives the device by pointer but copies the partition record.
  main_->OpenPartitionTab(r.device, *r.partition, item->text(0));
}

// ---- partition tab ----------------------------------------------------

FileNode* CTamsorLeftTreeCtrl::NodeOf(const CTamsorCtrlItem* item, int column) {
  // An empty column marks a row without a node, such as the root.
  if (!item || item->text(column).isEmpty()) return nullptr;
  // Turns the decimal text back into the address that InsertFolderItem wrote. It is valid only
  // while the engine's node map still holds that node.
  return reinterpret_cast<FileNode*>(item->text(column).toULongLong());
}

// Builds the first levels of the tree from the engine's nodes. It needs the root row that
// ResetTree or the constructor inserted, and does nothing beyond dropping the old caches without
// it.
void CTamsorLeftTreeCtrl::FillFileTree() {
  folder_parents_.clear();
  name_counts_.reset();
  // A new tree: the timeline and the journal's paths were the old one's.
  if (timeline_) timeline_->close();
  journal_.reset();
  CTamsorCtrlItem* root = GetRootItem();
  if (!root) return;
  NodeMap& nodes = jobs_.engine.Nodes;
  // The folders under kExtraFoundFilesKey are listed before those under kRootKey. Several nodes
  // can share a key, so each run of equal keys is walked to its end.
  for (uint64_t key : {kExtraFoundFilesKey, kRootKey})
    for (auto it = nodes.lower_bound(key); it != nodes.end() && it->first == key; ++it) {
      FileNode& n = it->second;
      if (n.kind != kDirectoryNode) continue;
      // The row must exist before its children can be hung under it, so the inner call runs first.
      // Deeper levels wait until a folder is opened.
      ExpandFolderItem(&n, InsertFolderItem(&n, root));
    }
  // A place left by KeepPlace is restored once; without one the first folder is selected and
  // listed.
  if (kept_place_ && root->childCount()) {
    Expand(root);
    RestorePlace();
  } else if (root->childCount()) {
    Expand(root);
    SelectItem(root->child(0));
    FolderClicked();
  }
}

void CTamsorLeftTreeCtrl::ExpandFolderItem(const FileNode* folder, CTamsorCtrlItem* item) {
  // The mark in column 2 keeps a second visit from inserting the same children again.
  if (item->text(2) == "1") return;
  SetItemText(item, 2, "1");
  int counter = 0;
  for (FileNode* child : folder->children) {
    // A folder beyond the limit gets no row here. OpenFolder adds it when the user opens it from
    // the list on the right.
    if (counter > kFolderItemLimit) break;
    // Only folders that carry the current filter mark are shown, so a filter also thins out the
    // tree.
    if (child->kind == kDirectoryNode && child->filterMark == jobs_.filterMark) {
      InsertFolderItem(child, item);
      ++counter;
    }
    ++counter;
  }
}

CTamsorCtrlItem* CTamsorLeftTreeCtrl::InsertFolderItem(const FileNode* folder, CTamsorCtrlItem* parent) {
  CTamsorCtrlItem* item = InsertItem(Q(folder->name), parent, Last);
  SetItemImage(item, style()->standardIcon(QStyle::SP_DirIcon));
  SetItemText(item, 1, QString::number(reinterpret_cast<quintptr>(folder)));
  if (ShownAsDeleted(*folder)) {
    SetItemTextColor(item, DeletedTextColor());
    // A deleted folder still gets its row, merely hidden, so ApplyShowDeleted can show it later
    // without building the tree again.
    item->setHidden(!main_->ShowDeleted());
  }
  return item;
}

void CTamsorLeftTreeCtrl::FolderClicked() {
  if (!right_) return;
  // The list is emptied first, so selecting the root or nothing shows no files.
  right_->ClearFiles();
  CTamsorCtrlItem* item = GetSelectedItem();
  if (!item || item == GetRootItem()) return;
  if (FileNode* folder = NodeOf(item, 1)) {
    // A folder's children enter the tree when it is first selected, before its files are listed.
    ExpandFolderItem(folder, item);
    right_->FillFileList(*folder, jobs_.filterMark);
  }
}

// Follows a folder opened in the right pane into the tree. The parent is the folder that pane
// shows now, and addresses as text serve as keys in both searches.
void CTamsorLeftTreeCtrl::OpenFolder(const FileNode* folder) {
  if (!right_ || !right_->ShownFolder()) return;
  const QString parent_key = QString::number(reinterpret_cast<quintptr>(right_->ShownFolder()));
  const QString key = QString::number(reinterpret_cast<quintptr>(folder));
  CTamsorCtrlItem* parent = GetSelectedItem();
  // The selected row is normally the shown folder. If it is not, the first row in the tree with
  // that address is taken; a folder linked in several places can have more than one.
  if (!parent || parent->text(1) != parent_key) {
    parent = nullptr;
    for (QTreeWidgetItemIterator it(this); *it && !parent; ++it)
      if ((*it)->text(1) == parent_key) parent = *it;
  }
  if (!parent) return;
  // The parent's children are inserted first, otherwise the search below could miss a folder that
  // belongs there.
  ExpandFolderItem(right_->ShownFolder(), parent);
  CTamsorCtrlItem* item = nullptr;
  for (int i = 0; i < parent->childCount() && !item; ++i)
    if (parent->child(i)->text(1) == key) item = parent->child(i);
  if (!item) {
    // A folder past the ones the tree lists under its parent gets its item now.
    item = InsertFolderItem(folder, parent);
  }
  Expand(parent);
  // The tree allows several selected rows, so the old ones are dropped before the new one is
  // selected.
  clearSelection();
  SelectItem(item);
  scrollToItem(item);
  FolderClicked();
  // This follows FolderClicked, which inserts the folder's children; before that there may be
  // nothing to unfold.
  Expand(item);
}

// Remembers open folders, the selected path and the scroll position as node addresses. They are
// only useful if the same nodes are shown again afterwards.
void CTamsorLeftTreeCtrl::KeepPlace() {
  Place place;
  for (QTreeWidgetItemIterator it(this); *it; ++it)
    if (const FileNode* folder = NodeOf(*it, 1); folder && (*it)->isExpanded()) place.expanded.insert(folder);
  // Walks up from the selected row and inserts at the front, so c below b below a is stored as a,
  // b, c, ready to be followed downwards.
  for (const CTamsorCtrlItem* at = GetSelectedItem(); at != nullptr; at = at->parent())
    if (const FileNode* folder = NodeOf(at, 1)) place.selected.insert(place.selected.begin(), folder);
  place.scrolled = verticalScrollBar()->value();
  kept_place_ = std::move(place);
}

void CTamsorLeftTreeCtrl::RestorePlace() {
  // The place is moved out and cleared before use, so a later fill does not apply it a second
  // time.
  const Place place = std::move(*kept_place_);
  kept_place_.reset();
  CTamsorCtrlItem* root = GetRootItem();
  // Each folder opens once: entries that loop would otherwise open it for ever.
  std::unordered_set<const FileNode*> opened;
  std::vector<CTamsorCtrlItem*> walk;
  // Rows are pushed from last to first because the stack hands them back in reverse, which keeps
  // the walk in tree order.
  for (int i = root->childCount() - 1; i >= 0; --i) walk.push_back(root->child(i));
  while (!walk.empty()) {
    CTamsorCtrlItem* item = walk.back();
    walk.pop_back();
    const FileNode* folder = NodeOf(item, 1);
    if (folder == nullptr || !place.expanded.count(folder) || !opened.insert(folder).second) continue;
    ExpandFolderItem(folder, item);
    Expand(item);
    for (int i = item->childCount() - 1; i >= 0; --i) walk.push_back(item->child(i));
  }
  CTamsorCtrlItem* selected = root;
  for (const FileNode* folder : place.selected) {
    // A folder on the selected path may have been closed and so not filled yet; its children must
    // exist before the next step can be looked up.
    if (const FileNode* shown = NodeOf(selected, 1)) ExpandFolderItem(shown, selected);
    CTamsorCtrlItem* next = nullptr;
    for (int i = 0; i < selected->childCount() && next == nullptr; ++i)
      if (NodeOf(selected->child(i), 1) == folder && !selected->child(i)->isHidden()) next = selected->child(i);
    // If a folder of the path is gone or hidden, the selection stops at the deepest one that was
    // found.
    if (next == nullptr) break;
    selected = next;
  }
  // Nothing of the path was found, so the first folder is taken. The caller has checked that the
  // root has one.
  if (selected == root) selected = root->child(0);
  SelectItem(selected);
  // Set after selecting, which may scroll by itself.
  verticalScrollBar()->setValue(place.scrolled);
  FolderClicked();
}

void CTamsorLeftTreeCtrl::ResetTree(const QString& root) {
  // Both caches describe the nodes of the tree being replaced, so they are dropped together with
  // its rows and rebuilt on demand.
  folder_parents_.clear();
  name_counts_.reset();
  DeleteAllItems();
  InsertItem(root, nullptr, Last);
  if (right_) right_->ClearFiles();
}

void CTamsorLeftTreeCtrl::ApplyShowDeleted() {
  if (IsDeviceTab()) return;
  const bool show = main_->ShowDeleted();
  // Rows are hidden or shown in place, so open folders and ticks are left alone.
  for (QTreeWidgetItemIterator it(this); *it; ++it)
    if (const FileNode* folder = NodeOf(*it, 1); folder && ShownAsDeleted(*folder)) (*it)->setHidden(!show);
  CTamsorCtrlItem* selected = GetSelectedItem();
  CTamsorCtrlItem* shown = selected;
  // The climb goes right to the top, so the topmost hidden row decides: with b and c hidden in
  // a/b/c, shown becomes first b and finally a.
  for (CTamsorCtrlItem* at = selected; at; at = at->parent())
    if (at->isHidden()) shown = at->parent();
  if (shown != selected) {
    clearSelection();
    SelectItem(shown);
    FolderClicked();
  } else if (right_) {
    // The selection is still visible, so the list on the right keeps its folder and only applies
    // the switch to its rows.
    right_->ApplyShowDeleted();
  }
}

void CTamsorLeftTreeCtrl::FindFolderParents() {
  // The map is built once and reused until ResetTree or FillFileTree clears it.
  if (!folder_parents_.empty()) return;
  // The walk the tree's own order gives: depth first, children in order,
  // each folder taken at the first place the walk meets it.
  std::vector<std::pair<const FileNode*, const FileNode*>> walk;
  const std::vector<FileNode*> tops = TreeTops(jobs_.engine.Nodes);
  // Tops get a null parent, which is where FolderPath stops climbing. They go in reversed so that
  // the first one is walked first.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) walk.emplace_back(*it, nullptr);
  while (!walk.empty()) {
    const auto [node, parent] = walk.back();
    walk.pop_back();
    // Only the first meeting records a parent. Skipping later ones gives each folder a single path
    // and ends the walk when entries loop.
    if (!folder_parents_.emplace(node, parent).second) continue;
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
      if ((*it)->kind == kDirectoryNode && !folder_parents_.count(*it)) walk.emplace_back(*it, node);
  }
}

// Tells how many links lead to the node's inode. The table is counted on the first call after a
// reset, so further calls are only a lookup.
size_t CTamsorLeftTreeCtrl::NamesOf(const FileNode& node) {
  if (!name_counts_) {
    name_counts_.emplace();
    for (const LinkPlace& place : jobs_.engine.Links) ++(*name_counts_)[place.node->inode];
  }
  // Inodes 0 and 1 are not looked up; they count as having one name, as does an inode without any
  // recorded link.
  const auto it = node.inode > 1 ? name_counts_->find(node.inode) : name_counts_->end();
  return it == name_counts_->end() ? 1 : it->second;
}

// Climbs the recorded parents and puts each name in front. The climb ends because a parent is
// always recorded before its children; a folder the walk did not meet yields just its own name.
QString CTamsorLeftTreeCtrl::FolderPath(const FileNode* folder) {
  FindFolderParents();
  QStringList parts;
  for (const FileNode* at = folder; at != nullptr;) {
    parts.prepend(Q(at->name));
    const auto it = folder_parents_.find(at);
    at = it == folder_parents_.end() ? nullptr : it->second;
  }
  return parts.join('/');
}

void CTamsorLeftTreeCtrl::ShowTimeline() {
  if (IsDeviceTab() || JobBusyFlag.load() != 0) return;
  if (!timeline_) {
    // The window is given the engine's live nodes, which is why FillFileTree closes it when a new
    // tree arrives.
    const PartitionRecord& volume = *jobs_.tabPartition;
    timeline_ = new CTimelineDlg(jobs_.engine.Nodes, volume.JfsFamily == "Linux",
                                 jobs_.tabDevice->DisplayName + ": " + volume.Name, this);
    // The window deletes itself on closing, so timeline_ has to read as null afterwards for the
    // next call to build a new one.
    timeline_->setAttribute(Qt::WA_DeleteOnClose);
    // Covers a journal read before the timeline was opened; TakeJournal covers the opposite order.
    if (journal_) timeline_->AddJournal(*journal_);
  }
  timeline_->show();
  timeline_->raise();
}

void CTamsorLeftTreeCtrl::TakeJournal(const JournalReport& report) {
  journal_ = report;
  if (timeline_) timeline_->AddJournal(report);
}

void CTamsorLeftTreeCtrl::Statistics(bool checked) {
  // Counts of nothing would read as an empty volume.
  if (checked && ChosenNodes(true).empty()) {
    QMessageBox::information(this, "statistical results", Tr(10150));
    return;
  }
  QMessageBox::information(this, "statistical results", StatisticsText(checked));
}

// Gives either the selected folder or the ticked ones, as roots of the subtrees to work on. The
// root row has no node, so selecting it gives an empty list.
std::vector<const FileNode*> CTamsorLeftTreeCtrl::ChosenNodes(bool checked) {
  std::vector<const FileNode*> nodes;
  if (!checked) {
    if (const FileNode* n = NodeOf(GetSelectedItem(), 1)) nodes.push_back(n);
  } else if (CTamsorCtrlItem* root = GetRootItem()) {
    // Checked folders count whole; the others are entered, for a folder ticked
    // below them (ticking one leaves the folders above it as they were).
    std::vector<CTamsorCtrlItem*> walk;
    for (int i = root->childCount() - 1; i >= 0; --i) walk.push_back(root->child(i));
    while (!walk.empty()) {
      CTamsorCtrlItem* item = walk.back();
      walk.pop_back();
      if (item->isHidden()) continue;  // what the switch hides is not chosen
      // A ticked folder is taken whole and not entered, so a ticked folder below it is not counted
      // or copied twice.
      if (GetCheck(item) == 1) {
        if (const FileNode* n = NodeOf(item, 1)) nodes.push_back(n);
      } else {
        for (int i = item->childCount() - 1; i >= 0; --i) walk.push_back(item->child(i));
      }
    }
  }
  return nodes;
}

QString CTamsorLeftTreeCtrl::StatisticsText(bool checked) {
  // The counts follow the current filter mark, as the tree's rows do.
  const SubtreeCounts c = CountSubtree(ChosenNodes(checked), jobs_.filterMark);
  return QString("size: %1  Folders: %2  Files: %3").arg(Size(c.bytes)).arg(c.folders).arg(c.files);
}

std::vector<const FileNode*> CTamsorLeftTreeCtrl::NodesToCopy(bool from_tree) {
  // Ticks come first: folders ticked in the tree, then rows ticked in the list. The selection is
  // used only when neither gives anything.
  std::vector<const FileNode*> nodes = ChosenNodes(true);
  CTamsorRightListCtrl* list = right_ ? right_->List() : nullptr;
  // The list's ticked rows, unless a ticked folder of the tree holds them already.
  bool covered = false;
  // The list shows the selected folder, so a tick on that folder or on one above it already
  // includes the list's rows.
  for (const CTamsorCtrlItem* at = GetSelectedItem(); at != nullptr && !covered; at = at->parent())
    covered = GetCheck(at) == 1;
  if (list && !covered)
    for (const FileNode* n : list->ChosenNodes(true))
      if (std::find(nodes.begin(), nodes.end(), n) == nodes.end()) nodes.push_back(n);
  if (!nodes.empty()) return nodes;
  // Nothing ticked: the selection of the pane the command came from.
  return from_tree || !list ? ChosenNodes(false) : list->ChosenNodes(false);
}

void CTamsorLeftTreeCtrl::CopyToFolder(std::vector<const FileNode*> nodes) {
  if (nodes.empty()) return;
  // Files already there are kept unless the user answers otherwise for this copy.
  jobs_.parameters.exportExisting = ExistingFile::Keep;
  StartExport(jobs_, std::move(nodes));
}

// ---- events -----------------------------------------------------------

void CTamsorLeftTreeCtrl::mouseReleaseEvent(QMouseEvent* e) {
  // The base class handles the click first, so that the selection read below is the new one.
  CTamsorCtrlCtrl::mouseReleaseEvent(e);
  if (e->button() != Qt::LeftButton) return;
  if (IsDeviceTab()) ShowProperties();
  else FolderClicked();
}

void CTamsorLeftTreeCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  // An LV of a volume group's row leads to its device; the group's rows open nothing.
  if (CTamsorCtrlItem* item = HitTest(e->pos()); IsDeviceTab() && item && !VolumeGroupOf(item).isEmpty()) {
    // The row's text is compared with the one InsertVolumeGroups makes from each device name.
    // Physical volume rows match none and simply do nothing.
    for (int i = 0; i < topLevelItemCount(); ++i)
      if (item->parent() && Tr(kLogicalVolumeItem).arg(topLevelItem(i)->text(0)) == item->text(0)) {
        SelectItem(topLevelItem(i));
        scrollToItem(topLevelItem(i));
        ShowSelected();
      }
    return;
  }
  if (IsDeviceTab()) OpenPartitionTab();
  CTamsorCtrlCtrl::mouseDoubleClickEvent(e);
}

void CTamsorLeftTreeCtrl::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && IsDeviceTab()) {
    OpenPartitionTab();
    return;
  }
  // The current row is noted before the base class handles the key, so keys that do not move it
  // leave the right pane untouched.
  const CTamsorCtrlItem* before = currentItem();
  CTamsorCtrlCtrl::keyPressEvent(e);
  // Moving with the keys shows the new row's properties or folder, as a click does.
  if (currentItem() != before) ShowSelected();
}

void CTamsorLeftTreeCtrl::ShowSelected() {
  if (IsDeviceTab()) ShowProperties();
  else FolderClicked();
}

void CTamsorLeftTreeCtrl::contextMenuEvent(QContextMenuEvent* e) {
  // The scroll area hands the event over in viewport coordinates already.
  CTamsorCtrlItem* item = HitTest(e->pos());
  if (!item) return;
  // The clicked row is what the menu acts on; a row of a multiple selection
  // keeps the selection (Add to RAID takes every selected member). The pane
  // on the right follows it, so that it never shows another row's contents.
  if (!item->isSelected()) {
    SelectItem(item);
    ShowSelected();
  }
  QMenu menu(this);
  if (!IsDeviceTab()) {
    // The root of a partition tab stands for no folder and has no menu.
    if (item == GetRootItem()) return;
    menu.addAction(Tr(32783), this, [this] { Statistics(false); });
    menu.addAction(Tr(32784), this, [this] { Statistics(true); });
    menu.addSeparator();
    menu.addAction(Tr(kCopyToFolder), this, [this] { CopyToFolder(NodesToCopy(true)); });
    menu.addSeparator();
    menu.addAction(main_->ShowDeletedAction());
    menu.exec(e->globalPos());
    return;
  }
  // A volume group's rows stand for no device: no device command acts on them.
  if (!VolumeGroupOf(item).isEmpty()) return;
  for (const auto& [id, enabled] : DeviceMenu(item)) {
    // An id of 0 is the mark for a separator, not a command.
    if (id == 0) {
      menu.addSeparator();
      continue;
    }
    // The id is copied by name into the lambda, since capturing a structured binding directly is
    // not allowed before C++20.
    QAction* a = menu.addAction(Tr(id), this, [this, id = id] { RunDeviceCommand(id); });
    a->setEnabled(enabled);
  }
  menu.exec(e->globalPos());
}

// Lists the menu as pairs of text id and enabled state. RunDeviceCommand switches on the same ids,
// so a new entry needs a case there to have an effect.
std::vector<std::pair<uint32_t, bool>> CTamsorLeftTreeCtrl::DeviceMenu(const CTamsorCtrlItem* item) const {
  const bool partition = item->parent() != nullptr;
  const QString c0 = item->text(0), c1 = item->text(1);
  const DeviceRecord* device =
      FindDeviceByDisplayName(main_->Devices(), (partition ? item->parent()->text(0) : c0).toStdString());
  const bool has_scan_results = device && std::any_of(device->Partitions.begin(), device->Partitions.end(),
                                                      [](const PartitionRecord& p) { return p.State != 0; });
  // A region made by the region dialog can be removed, and so can an image,
  // an array or a logic volume; a physical disk cannot.
  const bool removable =
      partition ? (c0.startsWith("Region") && c1 == "Region")
                : ((device && device->Kind == DeviceKind::ImageFile) || c0.startsWith("Virtual Raid") ||
                   c0.startsWith("Logic Volume"));
  // A volume is served as its tree when the server finds it again by
  // discovery alone: a JFS volume, not a region or a scan's find.
  const PartitionRecord* volume = nullptr;
  if (partition && device)
    for (const PartitionRecord& p : device->Partitions)
      if (p.Name == c0.toStdString() && p.State == kPartitionDiscovered && p.FsType == "JFS" && c1 != "Region")
        volume = &p;
  // A device row can be mounted as a whole, while a partition row needs a volume that passed the
  // test above.
  const bool mountable = device && (!partition || volume);
  // Mounting and unmounting exclude each other: the key shows whether this row has a mount point,
  // and only one of the two is enabled.
  const bool mounted = !main_->Mounts()->MountPointOf(MountKey(item)).isEmpty();
  return {{32803, true},
          {32887, true},
          {0, false},
          {32791, !partition && has_scan_results},
          {32790, !partition},
          {32776, !partition && has_scan_results},
          {0, false},
          {32828, true},
          {32888, !partition},
          {32826, !partition && !c0.startsWith("Virtual Raid")},
          {32778, removable},
          {32892, !partition},
          {32834, true},
          {32890, true},
          {0, false},
          {32900, !mounted && mountable},
          {32901, mounted},
          {0, false},
          {kVerifyHashes, !partition && device && !StoredMediaHashes(*device).empty()},
          {kHashDevice, !partition && device}};
}

void CTamsorLeftTreeCtrl::RunDeviceCommand(uint32_t id) {
  switch (id) {
    case 32803: QuickScan(); break;
    case 32887: DeepScan(); break;
    case 32791: SaveScanInformation(); break;
    case 32790: OpenScanInformation(); break;
    case 32776: ClearScanResults(); break;
    case 32828: ExtractFreeSpace(); break;
    case 32888: CreateRegion(); break;
    case 32826: AddToRaid(); break;
    case 32778: RemoveItem(); break;
    // Refreshing rebuilds the rows from the records already in memory and keeps the selection.
    case 32892: FillDeviceTree(); break;
    case 32834: main_->ShowDeviceView(); break;
    case 32890: QMessageBox::information(this, QString(), "ShowHex"); break;
    case 32900: MountReadOnly(); break;
    case 32901: Unmount(); break;
    case kVerifyHashes: StartVerifyHashes(jobs_, Selected()); break;
    case kHashDevice: StartHashDevice(jobs_, Selected()); break;
    // An id without a case does nothing.
    default: break;
  }
}

// Unmount builds its key from the selection in the same way, with an empty second part for a whole
// device. The two must agree, or a mounted row would not find its mount.
QString CTamsorLeftTreeCtrl::MountKey(const CTamsorCtrlItem* item) const {
  return item->parent() ? CMountServers::Key(item->parent()->text(0), item->text(0))
                        : CMountServers::Key(item->text(0), QString());
}

void CTamsorLeftTreeCtrl::MountReadOnly() {
  const TreeSelection s = Selected();
  if (!s.any) return Warn("Please select correct device");
  const DeviceRecord* device = FindDeviceByDisplayName(main_->Devices(), s.device_text);
  if (device == nullptr) return;
  // A null volume asks for the whole device, which is what a device row means.
  const PartitionRecord* volume = nullptr;
  if (s.has_parent)
    for (const PartitionRecord& p : device->Partitions)
      if (p.Name == s.partition_text) volume = &p;
  const QString folder = QFileDialog::getExistingDirectory(this, Tr(32900));
  // An empty folder means the dialog was cancelled.
  if (folder.isEmpty()) return;
  main_->Mounts()->Mount(*device, volume, folder);
}

void CTamsorLeftTreeCtrl::Unmount() {
  const TreeSelection s = Selected();
  if (!s.any) return;
  main_->Mounts()->Unmount(CMountServers::Key(QString::fromStdString(s.device_text),
                                              s.has_parent ? QString::fromStdString(s.partition_text) : QString()));
}

void CTamsorLeftTreeCtrl::resizeEvent(QResizeEvent* e) {
  CTamsorCtrlCtrl::resizeEvent(e);
  const int w = viewport()->width();
  if (IsDeviceTab()) {
    // The first column gets a third and the other four a sixth each, so a width of 600 splits into
    // 200 and four times 100.
    SetColumnWidth(0, w / 3);
    for (int c = 1; c <= 4; ++c) SetColumnWidth(c, w / 6);
  } else {
    // The folder column fills the view; the two storage columns stay at width 0.
    SetColumnWidth(0, w);
  }
}

}  // namespace tamsor::gui
