#include "app/right_view.h"

#include <QContextMenuEvent>
#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QMenu>
#include <QMessageBox>
#include <QTabWidget>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <sys/utsname.h>

#include "app/language.h"
#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "core/format_size.h"
#include "views/scan_map.h"

namespace tamsor::gui {

namespace {
constexpr uint32_t kDeviceTabStyle = 0x37777F9;
constexpr uint32_t kFileListStyle = 0x37F77F9;

// Keys 0 and 1 are the made-up folders' ("Extra Found Files", the "#Folder"
// groups), never a file's inode: those show no number.
QString InodeText(const FileNode& node) { return node.inode > 1 ? QString::number(node.inode) : QString(); }

QString DeletedMark(const FileNode& node) {
  if (node.nameOnly) return Tr(kNameOnlyMark);
  return ShownAsDeleted(node) ? Tr(kDeletedMark) : QString();
}

}  // namespace

bool ShownAsDeleted(const FileNode& node) { return node.deletedName || node.unlinked; }

QColor DeletedTextColor() { return QColor(150, 70, 70); }

QString SystemDescription() {
  struct utsname name {};
  if (uname(&name) != 0) return QString();
  return QString("%1 %2 %3").arg(QString::fromLocal8Bit(name.sysname), QString::fromLocal8Bit(name.release),
                                 QString::fromLocal8Bit(name.machine));
}

QString FormatTime(uint32_t seconds) {
  const time_t t = seconds;
  struct tm local {};
  localtime_r(&t, &local);
  char text[64];
  snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
           local.tm_hour, local.tm_min, local.tm_sec);
  return QString::fromLatin1(text);
}

CTamsorRightListCtrl::CTamsorRightListCtrl(CTamsorLeftTreeCtrl* tree, bool file_list, QWidget* parent)
    : CTamsorCtrlCtrl(parent), tree_(tree), file_list_(file_list) {
  setRootIsDecorated(false);
  if (file_list) {
    SetStyle(kFileListStyle);
    for (uint32_t id = 10032; id <= 10036; ++id) InsertColumn(Tr(id), id == 10032 ? 0x504144 : 0x104145);
    InsertColumn("VALIDVAL", 0x104145);
    InsertColumn("VALIDVAL", 0x104145);
    InsertColumn(Tr(kDeletedColumn), 0x104145);
    InsertColumn(Tr(kInodeColumn), 0x104145);
    for (int c = 0; c < columnCount(); ++c) SetColumnModify(c, 1);
    SetColumnWidth(5, 0);
    SetColumnWidth(6, 0);
  } else {
    SetStyle(kDeviceTabStyle);
    InsertColumn(Tr(10037), 0x104145);
    InsertColumn(Tr(10038), 0x104145);
  }
}

void CTamsorRightListCtrl::Statistics(bool checked) {
  QMessageBox::information(this, "statistical results", StatisticsText(checked));
}

std::vector<const FileNode*> CTamsorRightListCtrl::ChosenNodes(bool checked) {
  std::vector<const FileNode*> nodes;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    CTamsorCtrlItem* row = topLevelItem(i);
    // What the switch hides is not chosen, checked or not.
    if (row->isHidden()) continue;
    const bool take = checked ? GetCheck(row) == 1 : row->isSelected();
    if (take)
      if (const FileNode* n = CTamsorLeftTreeCtrl::NodeOf(row, 5)) nodes.push_back(n);
  }
  return nodes;
}

QString CTamsorRightListCtrl::StatisticsText(bool checked) {
  const SubtreeCounts c = CountSubtree(ChosenNodes(checked), tree_->Jobs().filterMark);
  return QString("size: %1  Folders: %2  files: %3")
      .arg(QString::fromStdString(FormatByteCount(c.bytes)))
      .arg(c.folders)
      .arg(c.files);
}

void CTamsorRightListCtrl::contextMenuEvent(QContextMenuEvent* e) {
  if (!file_list_) return;
  // The scroll area hands the event over in viewport coordinates already.
  CTamsorCtrlItem* row = HitTest(e->pos());
  if (!row) return;
  // The clicked row is what the menu acts on: it becomes the current, selected row.
  if (GetSelectedItem() != row) SelectItem(row);
  const bool folder = row->text(6) == "0";
  const FileNode* node = CTamsorLeftTreeCtrl::NodeOf(row, 5);
  QMenu menu(this);
  menu.addAction(Tr(32796), this, [this, node] { StartHexView(tree_->Jobs(), node); })->setEnabled(!folder);
  menu.addAction(Tr(32798), this, [this, node] { StartPreview(tree_->Jobs(), node); })->setEnabled(!folder);
  menu.addSeparator();
  menu.addAction(Tr(32785), this, [this] { Statistics(false); });
  menu.addAction(Tr(32786), this, [this] { Statistics(true); });
  menu.addSeparator();
  // The checked rows when any are checked, else the selected ones.
  menu.addAction(Tr(kCopyToFolder), this, [this] {
    std::vector<const FileNode*> nodes = ChosenNodes(true);
    tree_->CopyToFolder(nodes.empty() ? ChosenNodes(false) : nodes);
  });
  menu.addSeparator();
  menu.addAction(tree_->Main()->ShowDeletedAction());
  menu.exec(e->globalPos());
}

void CTamsorRightListCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  CTamsorCtrlCtrl::mouseDoubleClickEvent(e);
  if (!file_list_ || e->button() != Qt::LeftButton) return;
  const CTamsorCtrlItem* row = HitTest(e->position().toPoint());
  if (!row || row->text(6) != "0") return;
  if (const FileNode* folder = CTamsorLeftTreeCtrl::NodeOf(row, 5)) tree_->OpenFolder(folder);
}

void CTamsorRightListCtrl::resizeEvent(QResizeEvent* e) {
  CTamsorCtrlCtrl::resizeEvent(e);
  const int cx = viewport()->width();
  if (columnCount() < 3) {
    SetColumnWidth(0, cx / 2);
    SetColumnWidth(1, cx / 2);
  } else {
    const int widths[] = {cx / 4, cx / 6, cx / 5, cx / 5, cx / 5};
    for (int c = 0; c < 5; ++c) SetColumnWidth(c, widths[c]);
    SetColumnWidth(kDeletedColumnIndex, cx / 10);
    SetColumnWidth(kInodeColumnIndex, cx / 10);
  }
}

CTamsorRightView::CTamsorRightView(CTamsorLeftTreeCtrl* tree, bool device_tab, QWidget* parent)
    : QWidget(parent), tree_(tree) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  list_ = new CTamsorRightListCtrl(tree, !device_tab, this);
  if (device_tab) {
    tabs_ = new QTabWidget(this);
    tabs_->setTabPosition(QTabWidget::South);
    tabs_->addTab(list_, Tr(300));
    scan_ = new CScanDlg(tabs_);
    tabs_->addTab(scan_, Tr(301));
    layout->addWidget(tabs_);
    AddProperty(Tr(10039), Tr(10040));
    AddProperty(Tr(10041), SystemDescription());
  } else {
    layout->addWidget(list_);
  }
}

void CTamsorRightView::ShowScanMapPage() {
  if (tabs_) tabs_->setCurrentIndex(1);
}

void CTamsorRightView::ClearProperties() { list_->DeleteAllItems(); }

void CTamsorRightView::AddProperty(const QString& name, const QString& value) {
  CTamsorCtrlItem* row = list_->InsertItem(name, nullptr, CTamsorCtrlCtrl::Last);
  list_->SetItemText(row, 1, value);
}

void CTamsorRightView::ClearFiles() {
  list_->DeleteAllItems();
  shown_folder_ = nullptr;
}

void CTamsorRightView::FillFileList(const FileNode& folder, uint32_t filter_mark) {
  shown_folder_ = &folder;
  static QFileIconProvider icons;
  static QMimeDatabase mimes;
  // Icons by kind and extension only: nothing on the local disk is looked at.
  // Looking one up costs a search of the icon theme, so each extension is looked up once.
  static QHash<QString, QIcon> by_extension;
  auto file_icon = [&](const QString& name) {
    const int dot = name.lastIndexOf('.');
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    auto it = by_extension.find(ext);
    if (it == by_extension.end()) {
      QIcon icon = QIcon::fromTheme(mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension).iconName());
      it = by_extension.insert(ext, icon.isNull() ? icons.icon(QFileIconProvider::File) : icon);
    }
    return *it;
  };
  const QIcon folder_icon = icons.icon(QFileIconProvider::Folder);
  const QIcon link_icon = list_->style()->standardIcon(QStyle::SP_FileLinkIcon);
  const bool show_deleted = tree_->Main()->ShowDeleted();
  list_->setUpdatesEnabled(false);
  for (const FileNode* child : folder.children) {
    if (child->filterMark != filter_mark) continue;
    const bool dir = child->kind == kDirectoryNode;
    CTamsorCtrlItem* row =
        list_->InsertItem(QString::fromStdString(child->name), nullptr, dir ? CTamsorCtrlCtrl::Sorted : CTamsorCtrlCtrl::Last);
    list_->SetItemImage(row, dir ? folder_icon : child->kind == kSymlinkNode ? link_icon : file_icon(row->text(0)));
    list_->SetItemText(row, 1, QString::number(child->size));
    list_->SetItemText(row, 2, FormatTime(child->changeTime));
    list_->SetItemText(row, 3, FormatTime(child->modifyTime));
    list_->SetItemText(row, 5, QString::number(reinterpret_cast<quintptr>(child)));
    list_->SetItemText(row, 6, dir ? "0" : "1");
    list_->SetItemText(row, kDeletedColumnIndex, DeletedMark(*child));
    list_->SetItemText(row, kInodeColumnIndex, InodeText(*child));
    if (ShownAsDeleted(*child)) {
      list_->SetItemTextColor(row, DeletedTextColor());
      row->setHidden(!show_deleted);
    }
  }
  list_->setUpdatesEnabled(true);
}

void CTamsorRightView::ApplyShowDeleted() {
  const bool show = tree_->Main()->ShowDeleted();
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    CTamsorCtrlItem* row = list_->topLevelItem(i);
    if (const FileNode* node = CTamsorLeftTreeCtrl::NodeOf(row, 5); node && ShownAsDeleted(*node)) row->setHidden(!show);
  }
}

}  // namespace tamsor::gui
