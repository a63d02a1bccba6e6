/*
 * Builds and runs the right pane: in a device tab a property list and a scan map on two pages, in
 * a partition tab a folder's entries above the properties of the current one. FillFileList turns a
 * folder's children into rows, each with its FileNode's address as text in zero-width column 5 and
 * "0" for a folder, "1" for anything else, in column 6. Sorting, menu, keys and properties get
 * back to the node through these, so rows must not outlive the nodes. FillFileList appends, so
 * ClearFiles has to come before another folder's contents. A change of current row runs
 * ShowNodeProperties.
 */
#include "app/right_view.h"

#include <sys/utsname.h>

#include <QContextMenuEvent>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "core/format_size.h"
#include "jfs2/extent_tree.h"
#include "views/match_list_dlg.h"
#include "views/scan_map.h"
#include "widgets/language.h"

namespace tamsor::gui {

namespace {
constexpr uint32_t kDeviceTabStyle = 0x37777F9;
constexpr uint32_t kFileListStyle = 0x37F77F9;
// A file's properties list this many of its names and of its extents, then how many more there are.
constexpr size_t kPropertyRows = 1000;

// Keys 0 and 1 are the made-up folders' ("Extra Found Files", the "#Folder"
// groups), never a file's inode: those show no number.
QString InodeText(const FileNode& node) { return node.inode > 1 ? QString::number(node.inode) : QString(); }

// A name-only entry gets its own mark and is tested first, so it keeps that mark even when
// ShownAsDeleted is true for it as well.
QString DeletedMark(const FileNode& node) {
  if (node.nameOnly) return Tr(kNameOnlyMark);
  return ShownAsDeleted(node) ? Tr(kDeletedMark) : QString();
}

// Appends to the list passed in, so properties stand in the order of the calls; AddProperty does
// the same but only for the view's own list_.
void AddRow(CTamsorRightListCtrl* list, const QString& name, const QString& value) {
  CTamsorCtrlItem* row = list->InsertItem(name, nullptr, CTamsorCtrlCtrl::Last);
  list->SetItemText(row, 1, value);
}
}  // namespace

bool ShownAsDeleted(const FileNode& node) { return node.deletedName || node.unlinked; }

// Notes are added in a fixed order, and the Notes column sorts by the joined text. A node with
// nothing to note gives an empty string.
QString NodeNotes(const FileNode& node, size_t names, bool orphan, uint64_t volume_blocks) {
  QStringList notes;
  if (node.nameOnly) notes << Tr(kNameOnlyMark);
  else if (ShownAsDeleted(node)) notes << Tr(kTimelineDeleted);
  // The count includes the node's own name, so 1 is an ordinary file and the note starts at 2.
  if (names > 1) notes << Tr(kNoteHardLink).arg(names);
  if (orphan) notes << Tr(kNoteOrphan);
  if (node.journalName) notes << Tr(kTimelineJournalName);
  if (node.journalInode) notes << Tr(kTimelineJournalInode);
  // Only extents listed in the inode are known here: a tree of pages is read when its file is.
  const bool listed = node.form == kDataExtents && !node.nameOnly;
  // A volume_blocks of 0 means the size is unknown and turns the test off. The subtraction cannot
  // wrap, as it is reached only when the address is below volume_blocks; adding address and length
  // could overflow on damaged values. With 1000 blocks, an extent at 990 of length 10 fits (10 >
  // 10 is false), and one of length 20 is partial (20 > 10).
  if (listed && volume_blocks > 0 && std::any_of(node.extents.begin(), node.extents.end(), [&](const Extent& e) {
        return e.Address >= volume_blocks || e.Length > volume_blocks - e.Address;
      }))
    notes << Tr(kNotePartial);
  return notes.join(", ");
}

QColor DeletedTextColor() { return QColor(150, 70, 70); }

QString SystemDescription() {
  struct utsname name {};
  // On failure the property simply shows an empty value.
  if (uname(&name) != 0) return QString();
  return QString("%1 %2 %3").arg(QString::fromLocal8Bit(name.sysname), QString::fromLocal8Bit(name.release),
                                 QString::fromLocal8Bit(name.machine));
}

QString FormatTime(uint32_t seconds) {
  // The seconds are unsigned, so with a 64-bit time_t values from 2^31 up read as dates from 2038
  // on rather than before 1970.
  const time_t t = seconds;
  struct tm local {};
  localtime_r(&t, &local);
  char text[64];
  // tm counts years from 1900 and months from 0, hence the two additions. Nothing is padded: the
  // fifth of March 2024 at four minutes past seven gives "2024-3-5 7:4:0". Because of that the
  // text does not sort by time, and CompareBy uses the node's numbers instead.
  snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
           local.tm_hour, local.tm_min, local.tm_sec);
  return QString::fromLatin1(text);
}

// With file_list false the list is a plain two-column property list: sorting, the context menu,
// opening by double click and the Space and Enter keys all test file_list_ and leave it alone.
CTamsorRightListCtrl::CTamsorRightListCtrl(CTamsorLeftTreeCtrl* tree, bool file_list, QWidget* parent)
    : CTamsorCtrlCtrl(parent), tree_(tree), file_list_(file_list) {
  setRootIsDecorated(false);
  if (file_list) {
    SetStyle(kFileListStyle);
    // Ctrl and Shift add rows to the selection, for the commands on several files.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The order of insertion fixes the column numbers used elsewhere: these five are 0 to 4, the
    // two VALIDVAL columns 5 and 6, then deleted, inode and notes at 7, 8 and 9, which must match
    // the k...ColumnIndex constants in the header.
    for (uint32_t id = 10032; id <= 10036; ++id) InsertColumn(Tr(id), id == 10032 ? 0x504144 : 0x104145);
    InsertColumn("VALIDVAL", 0x104145);
    InsertColumn("VALIDVAL", 0x104145);
    InsertColumn(Tr(kDeletedColumn), 0x104145);
    InsertColumn(Tr(kInodeColumn), 0x104145);
    InsertColumn(Tr(kNotesColumn), 0x104145);
    for (int c = 0; c < columnCount(); ++c) SetColumnModify(c, 1);
    // Columns 5 and 6 hold the node's address and the folder flag for the code, not for the user.
    // resizeEvent leaves both out, so they stay at width 0.
    SetColumnWidth(5, 0);
    SetColumnWidth(6, 0);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, &CTamsorRightListCtrl::SortBy);
  } else {
    SetStyle(kDeviceTabStyle);
    InsertColumn(Tr(10037), 0x104145);
    InsertColumn(Tr(10038), 0x104145);
  }
}

// Only the checked variant stops with a message when nothing is chosen; for the selection, an
// empty list goes on to StatisticsText.
void CTamsorRightListCtrl::Statistics(bool checked) {
  if (checked && ChosenNodes(true).empty()) {
    QMessageBox::information(this, "statistical results", Tr(10150));
    return;
  }
  QMessageBox::information(this, "statistical results", StatisticsText(checked));
}

// Nodes come back in the order of the rows on screen, which follows the current sort. A row whose
// column 5 yields no node is left out.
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

namespace {

// Names compare as a user reads them: letters of either case together.
int CompareNames(const std::string& a, const std::string& b) {
  // The first differing byte decides; if one name is the start of the other, the shorter goes
  // first. "abc" comes before "ABD" (c < d), and "ab" before "ABC" (2 < 3 letters).
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // tolower is defined only for unsigned char values and EOF, and a plain char may be negative
    // for the non-ASCII bytes of a name, hence the casts.
    const auto x = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(a[i])));
    const auto y = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(b[i])));
    if (x != y) return x < y ? -1 : 1;
  }
  // Names that differ only in case fall back to a byte comparison, so "A" and "a" still have a
  // fixed order and 0 means identical.
  return a.size() == b.size() ? a.compare(b) : a.size() < b.size() ? -1 : 1;
}

// Needs only operator<, so it serves numbers, booleans and pairs alike.
template <typename T>
int Compare(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// The order of two nodes by a file-list column, before the direction.
int CompareBy(int column, const FileNode& a, const FileNode& b) {
  switch (column) {
    case 1: return Compare(a.size, b.size);
    // The pair compares seconds first and nanoseconds only when those are equal, which separates
    // files that show the same time in the list.
    case 2: return Compare(std::pair(a.changeTime, a.changeNanoseconds), std::pair(b.changeTime, b.changeNanoseconds));
    case 3: return Compare(std::pair(a.modifyTime, a.modifyNanoseconds), std::pair(b.modifyTime, b.modifyNanoseconds));
    // False is less than true, so ascending order puts the entries that are not deleted first.
    case kDeletedColumnIndex: return Compare(ShownAsDeleted(a), ShownAsDeleted(b));
    case kInodeColumnIndex: return Compare(a.inode, b.inode);
    // Name order also serves the columns without a key of their own. The notes column does not
    // come here, as ApplySort compares its text.
    default: return CompareNames(a.name, b.name);
  }
}

}  // namespace

void CTamsorRightListCtrl::SortBy(int column) {
  if (!file_list_ || column < 0) return;
  // A new column starts ascending; repeated clicks on the same one alternate. Both comparisons
  // need the old sort_column_, so it is updated only afterwards.
  sort_order_ = column == sort_column_ && sort_order_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
  sort_column_ = column;
  header()->setSortIndicatorShown(true);
  header()->setSortIndicator(column, sort_order_);
  ApplySort();
}

void CTamsorRightListCtrl::ApplySort() {
  // Until a header is clicked sort_column_ is -1 and the rows keep the order in which they were
  // filled in.
  if (!file_list_ || sort_column_ < 0 || topLevelItemCount() < 2) return;
  struct Row {
    const FileNode* node;
    QTreeWidgetItem* item;
    bool hidden;
  };
  std::vector<Row> rows;
  rows.reserve(static_cast<size_t>(topLevelItemCount()));
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = topLevelItem(i);
    // The hidden state is read here, while the item is still in the view.
    rows.push_back({CTamsorLeftTreeCtrl::NodeOf(item, 5), item, item->isHidden()});
  }
  const bool descending = sort_order_ == Qt::DescendingOrder;
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& x, const Row& y) {
    // Rows without a node go last in either direction. Two such rows compare as equal, which keeps
    // the ordering valid for stable_sort and leaves them in their old order.
    if (x.node == nullptr || y.node == nullptr) return x.node != nullptr && y.node == nullptr;
    const bool xd = x.node->kind == kDirectoryNode, yd = y.node->kind == kDirectoryNode;
    if (xd != yd) return xd;  // folders first, both ways
    const int c = sort_column_ == kNotesColumnIndex ? x.item->text(sort_column_).compare(y.item->text(sort_column_))
                                                    : CompareBy(sort_column_, *x.node, *y.node);
    // Descending turns only the column's own order round. Ties are settled below by ascending name
    // both ways, so files of equal size always read from a to z.
    if (c != 0) return descending ? c > 0 : c < 0;
    return CompareNames(x.node->name, y.node->name) < 0;
  });
  // Remembered before the items leave the tree, since the view drops its current row with them.
  QTreeWidgetItem* current = currentItem();
  setUpdatesEnabled(false);
  // takeChildren detaches the items without deleting them, so the same items, with their texts,
  // icons and checks, go back in the new order. addTopLevelItems accepts only items that belong to
  // no tree.
  const QList<QTreeWidgetItem*> taken = invisibleRootItem()->takeChildren();
  QList<QTreeWidgetItem*> sorted;
  sorted.reserve(static_cast<qsizetype>(rows.size()));
  for (const Row& r : rows) sorted.push_back(r.item);
  addTopLevelItems(sorted);
  // A row's hidden mark belongs to the view, and is lost with the row taken out.
  for (const Row& r : rows)
    if (r.hidden) r.item->setHidden(true);
  if (current != nullptr && !current->isHidden()) setCurrentItem(current);
  setUpdatesEnabled(true);
}

void CTamsorRightListCtrl::contextMenuEvent(QContextMenuEvent* e) {
  if (!file_list_) return;
  // The scroll area hands the event over in viewport coordinates already.
  CTamsorCtrlItem* row = HitTest(e->pos());
  if (!row) return;
  // The clicked row is what the menu acts on: it becomes the current, selected
  // row, unless it belongs to a selection of several, which stays.
  if (!row->isSelected()) {
    clearSelection();
    SelectItem(row);
  }
  // Hex view and preview are greyed out for a folder, which has no file content to show.
  const bool folder = row->text(6) == "0";
  const FileNode* node = CTamsorLeftTreeCtrl::NodeOf(row, 5);
  QMenu menu(this);
  menu.addAction(Tr(32796), this, [this, node] { StartHexView(tree_->Jobs(), node); })->setEnabled(!folder);
  menu.addAction(Tr(32798), this, [this, node] { StartPreview(tree_->Jobs(), node); })->setEnabled(!folder);
  menu.addSeparator();
  menu.addAction(Tr(32785), this, [this] { Statistics(false); });
  menu.addAction(Tr(32786), this, [this] { Statistics(true); });
  menu.addSeparator();
  menu.addAction(Tr(kCopyToFolder), this, [this] { tree_->CopyToFolder(tree_->NodesToCopy(false)); });
  menu.addSeparator();
  menu.addAction(tree_->Main()->ShowDeletedAction());
  menu.exec(e->globalPos());
}

void CTamsorRightListCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  // The base class handles the click first, because OpenFolder can change what the list shows and
  // the row must not be used after it.
  CTamsorCtrlCtrl::mouseDoubleClickEvent(e);
  if (!file_list_ || e->button() != Qt::LeftButton) return;
  const CTamsorCtrlItem* row = HitTest(e->position().toPoint());
  if (!row || row->text(6) != "0") return;
  if (const FileNode* folder = CTamsorLeftTreeCtrl::NodeOf(row, 5)) tree_->OpenFolder(folder);
}

void CTamsorRightListCtrl::keyPressEvent(QKeyEvent* e) {
  CTamsorCtrlItem* row = currentItem();
  // Space ticks the current row; a list that selects several rows would take it for the selection.
  if (file_list_ && row != nullptr && e->key() == Qt::Key_Space && e->modifiers() == Qt::NoModifier) {
    // Returning here keeps the key from the base class, which would act on it a second time.
    SetCheck(row, GetCheck(row) == 1 ? 0 : 1);
    return;
  }
  if (!file_list_ || row == nullptr || (e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter)) {
    CTamsorCtrlCtrl::keyPressEvent(e);
    return;
  }
  const FileNode* node = CTamsorLeftTreeCtrl::NodeOf(row, 5);
  // Enter on a row without a node is swallowed: there is nothing to open.
  if (node == nullptr) return;
  if (row->text(6) == "0")
    tree_->OpenFolder(node);
  else
    StartHexView(tree_->Jobs(), node);
}

void CTamsorRightListCtrl::resizeEvent(QResizeEvent* e) {
  CTamsorCtrlCtrl::resizeEvent(e);
  const int cx = viewport()->width();
  // The column count tells the two layouts apart: a property list has 2 columns, the file list 10.
  if (columnCount() < 3) {
    SetColumnWidth(0, cx / 2);
    SetColumnWidth(1, cx / 2);
  } else {
    // The shares add up to more than the viewport, so the file list scrolls sideways. At 600
    // pixels the first five take 150, 100, 120, 120 and 120, and the last three 60, 60 and 150.
    const int widths[] = {cx / 4, cx / 6, cx / 5, cx / 5, cx / 5};
    for (int c = 0; c < 5; ++c) SetColumnWidth(c, widths[c]);
    SetColumnWidth(kDeletedColumnIndex, cx / 10);
    SetColumnWidth(kInodeColumnIndex, cx / 10);
    SetColumnWidth(kNotesColumnIndex, cx / 4);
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
    // The scan map has to be the second page, as ShowScanMapPage selects it by index 1.
    tabs_->addTab(scan_, Tr(301));
    layout->addWidget(tabs_);
    AddProperty(Tr(10039), Tr(10040));
    AddProperty(Tr(10041), SystemDescription());
  } else {
    match_bar_ = new QWidget(this);
    auto* bar = new QHBoxLayout(match_bar_);
    bar->setContentsMargins(4, 2, 4, 2);
    match_count_ = new QLabel(match_bar_);
    list_matches_ = new QPushButton(Tr(kListMatches), match_bar_);
    bar->addWidget(match_count_, 1);
    bar->addWidget(list_matches_);
    connect(list_matches_, &QPushButton::clicked, this, &CTamsorRightView::ListMatches);
    match_bar_->hide();
    layout->addWidget(match_bar_);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(list_);
    // This second list is made with file_list false. It must exist before the connection below,
    // whose handler fills it.
    file_properties_ = new CTamsorRightListCtrl(tree, false, split);
    split->addWidget(file_properties_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    layout->addWidget(split);
    // The current row, by mouse or keys, is the one whose properties show.
    connect(list_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* row) { ShowNodeProperties(CTamsorLeftTreeCtrl::NodeOf(row, 5)); });
  }
}

void CTamsorRightView::ShowMatchCount(uint64_t count) {
  // The device tab has no match bar, so the call does nothing there.
  if (!match_bar_) return;
  if (match_list_) match_list_->close();  // it lists the run before
  match_count_->setText(Tr(kFilesMatch).arg(count));
  list_matches_->setEnabled(count > 0);
  match_bar_->show();
}

void CTamsorRightView::HideMatchCount() {
  if (match_list_) match_list_->close();  // a new analysis drops the nodes it lists
  if (match_bar_) match_bar_->hide();
}

void CTamsorRightView::ListMatches() {
  JobContext& jobs = tree_->Jobs();
  std::vector<MatchRow> rows;
  // The qualified name is needed: inside this class a plain ListMatches would mean the member
  // function itself.
  for (const FilterMatch& m : tamsor::ListMatches(jobs.engine.Nodes, jobs.filterMark))
    rows.push_back(
        {m.node, QString::fromStdString(m.path), FormatTime(m.node->changeTime), FormatTime(m.node->modifyTime)});
  // The tab's window: it goes with the tab, whose nodes its rows point to.
  if (match_list_) match_list_->close();
  match_list_ = new CMatchListDlg(
      rows, [this](std::vector<const FileNode*> nodes) { tree_->CopyToFolder(std::move(nodes)); }, this);
  // Closing deletes the window, and match_list_, a QPointer, then becomes null by itself, so the
  // tests before close() never meet a dangling pointer.
  match_list_->setAttribute(Qt::WA_DeleteOnClose);
  match_list_->show();
}

void CTamsorRightView::ShowScanMapPage() {
  if (tabs_) tabs_->setCurrentIndex(1);
}

void CTamsorRightView::ClearProperties() { list_->DeleteAllItems(); }

void CTamsorRightView::AddProperty(const QString& name, const QString& value) {
  CTamsorCtrlItem* row = list_->InsertItem(name, nullptr, CTamsorCtrlCtrl::Last);
  list_->SetItemText(row, 1, value);
}

void CTamsorRightView::AddHeading(const QString& name) {
  CTamsorCtrlItem* row = list_->InsertItem(name, nullptr, CTamsorCtrlCtrl::Last);
  QFont bold = row->font(0);
  bold.setBold(true);
  row->setFont(0, bold);
}

// Forgets the folder as well as the rows; without a shown folder ShowNodeProperties only empties
// its list.
void CTamsorRightView::ClearFiles() {
  list_->DeleteAllItems();
  shown_folder_ = nullptr;
  ShowNodeProperties(nullptr);
}

void CTamsorRightView::FillFileList(const FileNode& folder, uint32_t filter_mark) {
  shown_folder_ = &folder;
  static QFileIconProvider icons;
  static QMimeDatabase mimes;
  // Icons by kind and extension only: nothing on the local disk is looked at.
  // Looking one up costs a search of the icon theme, so each extension is looked up once.
  static QHash<QString, QIcon> by_extension;
  auto file_icon = [&](const QString& name) {
    // "photo.JPG" gives "jpg", and a name without a dot the empty extension. The cache is static,
    // so it serves every tab, and the first name met with an extension settles the icon for the
    // later ones.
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
  // "Extra Found Files" and its "#Folder" groups (keys 0 and 1) hold what no folder names.
  const bool orphans = folder.inode <= 1;
  const JfsEngine& engine = tree_->Jobs().engine;
  const uint64_t block = engine.Volume.Geometry.BlockSize;
  // Partition length divided by block size: 1 GiB in blocks of 4096 gives 262144. It is 0 when
  // either is unknown, which avoids a division by zero and tells NodeNotes to skip its partial
  // check.
  const uint64_t volume_blocks = block > 0 && engine.Volume.Partition ? engine.Volume.Partition->Length / block : 0;
  list_->setUpdatesEnabled(false);
  for (const FileNode* child : folder.children) {
    // Only children carrying exactly the requested mark are listed, folders included.
    if (child->filterMark != filter_mark) continue;
    const bool dir = child->kind == kDirectoryNode;
    CTamsorCtrlItem* row =
        list_->InsertItem(QString::fromStdString(child->name), nullptr, dir ? CTamsorCtrlCtrl::Sorted : CTamsorCtrlCtrl::Last);
    list_->SetItemImage(row, dir ? folder_icon : child->kind == kSymlinkNode ? link_icon : file_icon(row->text(0)));
    list_->SetItemText(row, 1, QString::number(child->size));
    list_->SetItemText(row, 2, FormatTime(child->changeTime));
    list_->SetItemText(row, 3, FormatTime(child->modifyTime));
    // The address is kept as a decimal number in text, the form NodeOf is given to find the node
    // again.
    list_->SetItemText(row, 5, QString::number(reinterpret_cast<quintptr>(child)));
    list_->SetItemText(row, 6, dir ? "0" : "1");
    list_->SetItemText(row, kDeletedColumnIndex, DeletedMark(*child));
    list_->SetItemText(row, kInodeColumnIndex, InodeText(*child));
    list_->SetItemText(row, kNotesColumnIndex, NodeNotes(*child, tree_->NamesOf(*child), orphans, volume_blocks));
    if (ShownAsDeleted(*child)) {
      list_->SetItemTextColor(row, DeletedTextColor());
      // Deleted rows are inserted even when the switch hides them, so ApplyShowDeleted can bring
      // them back without refilling the list.
      row->setHidden(!show_deleted);
    }
  }
  // New rows were added without regard to the chosen column, so the order is applied once after
  // the loop.
  list_->ApplySort();
  list_->setUpdatesEnabled(true);
}

void CTamsorRightView::ApplyShowDeleted() {
  const bool show = tree_->Main()->ShowDeleted();
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    CTamsorCtrlItem* row = list_->topLevelItem(i);
    if (const FileNode* node = CTamsorLeftTreeCtrl::NodeOf(row, 5); node && ShownAsDeleted(*node)) row->setHidden(!show);
  }
  // A hidden row is no longer the one whose properties show.
  if (list_->currentItem() && list_->currentItem()->isHidden()) list_->setCurrentItem(nullptr);
}

// Rebuilds the lower list from nothing on each call. Without a shown folder it stays empty, since
// the fallback path below is made from that folder.
void CTamsorRightView::ShowNodeProperties(const FileNode* node) {
  if (!file_properties_) return;
  file_properties_->DeleteAllItems();
  if (!node || !shown_folder_) return;
  JfsEngine& engine = tree_->Jobs().engine;
  auto row = [&](uint32_t id, const QString& value) { AddRow(file_properties_, Tr(id), value); };
  // Lists that a damaged volume can make huge show their first rows and a count of the rest.
  auto rows = [&](uint32_t id, const QStringList& first, size_t total) {
    for (const QString& value : first) row(id, value);
    if (total > static_cast<size_t>(first.size())) row(id, Tr(kMoreRows).arg(total - first.size()));
  };
  // A link's target and the extents of a tree of pages are read from the
  // volume now, through a device opened for this; the rest is in the node.
  DeviceAccess access{engine.Volume.Device, engine.Run.Output};
  bool opened = false;
  // Opens the device at the first need and reuses it afterwards; most of the properties come from
  // the node and need no device. A failed attempt leaves opened false, and the caller shows a
  // "could not read" row instead.
  auto open = [&] { return opened || (opened = engine.Volume.Device != nullptr && OpenDevice(access)); };

  row(kInodeColumn, InodeText(*node));
  const bool has_content = !node->nameOnly;
  if (node->kind == kDirectoryNode) {
    row(kNodeKind, Tr(kKindFolder));
  } else if (node->kind == kSymlinkNode) {
    row(kNodeKind, Tr(kKindSymlink));
    if (has_content)
      row(kLinkTarget, open() ? QString::fromStdString(ReadSymlinkTarget(engine, access, *node)) : Tr(kCouldNotRead));
  } else {
    row(kNodeKind, Tr(kKindFile));
  }
  // The most specific state wins: name only, then a removed name, then an unlinked inode. A node
  // with both of the last two shows as a removed name.
  row(kDeletedColumn, Tr(node->nameOnly      ? kDeletedNameOnly
                         : node->deletedName ? kDeletedRemovedName
                         : node->unlinked    ? kDeletedUnlinked
                                             : kNotDeleted));
  if (node->journalName || node->journalInode)
    row(kJournalProperty, Tr(node->journalName ? kJournalGaveName : kJournalGaveInode));

  // Every name of a file named more than once; any other node has the one it stands under here.
  QStringList paths;
  // Counts every matching name, while only the first kPropertyRows become paths: names++ runs for
  // each match, whether or not it is listed. With 1005 names, 1000 paths are shown and the last
  // row says 5 more.
  size_t names = 0;
  if (node->inode > 1)
    for (const LinkPlace& place : engine.Links)
      if (place.node->inode == node->inode && names++ < kPropertyRows)
        paths << tree_->FolderPath(place.directory) + "/" + QString::fromStdString(place.name);
  // Reached for the made-up folders and for a node without an entry in Links: its path is the
  // shown folder plus its own name.
  if (names == 0) {
    paths << tree_->FolderPath(shown_folder_) + "/" + QString::fromStdString(node->name);
    names = 1;
  }
  rows(kNodePath, paths, names);

  if (node->kind != kDirectoryNode && has_content) {
    const uint64_t block = engine.Volume.Geometry.BlockSize;
    std::vector<Extent> extents;
    if (node->form == kInline && !node->extents.empty()) {
      // The inode's whole data area is the extent; the file has its first `size` bytes.
      const Extent& area = node->extents.front();
      row(kNodeExtent, Tr(kInlinePlace).arg(area.Address).arg(std::min(area.Length, node->size)));
    } else if (node->form == kDataExtents) {
      extents.assign(node->extents.begin(), node->extents.end());
    } else if (node->form == kTreePages) {
      // The file size is rounded up to whole blocks: 10000 bytes at 4096 give (10000 + 4095) /
      // 4096 = 3. A block size of 0 passes 0 rather than dividing by it.
      if (open()) extents = CollectTreeExtents(engine, access, *node, block == 0 ? 0 : (node->size + block - 1) / block);
      else row(kNodeExtent, Tr(kCouldNotRead));
    }
    // Puts the extents in file order, whatever order they were stored or collected in, before the
    // list is cut to its first rows.
    std::stable_sort(extents.begin(), extents.end(),
                     [](const Extent& a, const Extent& b) { return a.FileOffset < b.FileOffset; });
    // Places are shown in bytes: with 4096-byte blocks, an extent at file block 2 with a length of
    // 3 reads as offset 8192 and length 12288.
    QStringList places;
    // Extents count blocks in fields of 40 bits: their bytes fit in 64.
    for (size_t i = 0; i < extents.size() && i < kPropertyRows; ++i)
      places << Tr(kExtentPlace)
                    .arg(extents[i].FileOffset * block)
                    .arg(extents[i].Address * block)
                    .arg(extents[i].Length * block);
    rows(kNodeExtent, places, extents.size());
  }
  // Closes only what open() opened here. No return may be added between the first use of open()
  // and this line without closing the device too.
  if (opened) CloseDevice(access);
}

}  // namespace tamsor::gui
