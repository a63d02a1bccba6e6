/*
 * Edits a virtual RAID as a form of member list, layout grid and parameters, and builds the array
 * from it. The widgets hold the state: Form reads them into a RaidForm, helper functions change
 * that copy, and ShowMembers and ShowForm write it back. Regenerate makes the grid anew when
 * level, rotation or delay changes. Detect sends the rows out through detect_; ShowCandidates
 * takes the result, and a chosen layout goes through ApplyCandidate into the same Build as the
 * button. The form starts disabled until SetCurrentRaid names a raid.
 */
#include "views/raid_form.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>

#include "open/virtual_raids.h"
#include "storage/device.h"
#include "views/output_folder.h"
#include "views/output_refusal.h"
#include "widgets/language.h"
#include "widgets/recent_files.h"
#include "widgets/tree_list_ctrl.h"

namespace tamsor::gui {

// Gives the cell's whole new text after one typed character: "1" and '2' make "12", "12" and '3'
// make "3", "1" and 'P' make "P", "P" and '4' make "P4". Any other character adds nothing.
QString CItemEdit::Filter(const QString& text, QChar typed) {
  // A cell already holding two characters starts again, whatever comes.
  QString out = text.size() > 1 ? QString() : text;
  // isDigit also accepts the digits of other scripts; the bound of 128 leaves 0 to 9.
  if (typed.isDigit() && typed.unicode() < 128) return out + typed;
  if (typed == 'P' || typed == 'Q') return QString(typed);
  return out;
}

void CItemEdit::keyPressEvent(QKeyEvent* e) {
  // Delete and the arrows keep their usual effect; typed characters go through the filter.
  if (e->key() == Qt::Key_Delete || e->key() == Qt::Key_Left || e->key() == Qt::Key_Right ||
      e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape || e->text().isEmpty()) {
    QLineEdit::keyPressEvent(e);
    return;
  }
  // One key event can carry several characters; each is filtered against the text the one before
  // it left.
  for (QChar c : e->text()) setText(Filter(text(), c));
  e->accept();
}

namespace {
class CellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The base delegate loads and stores the text itself, as the editor is a QLineEdit.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    return new CItemEdit(parent);
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The colour goes down first so that the text is drawn over it. Only a cell holding exactly
    // "P" gets it, less a strip of 6 pixels at the left.
    if (index.data().toString() == "P") painter->fillRect(option.rect.adjusted(6, 0, 0, 0), QColor(228, 175, 103));
    QStyledItemDelegate::paint(painter, option, index);
  }
};
}  // namespace

CEditListCtrl::CEditListCtrl(QWidget* parent) : QTableWidget(parent) {
  // A second click on the current cell edits it.
  setEditTriggers(QAbstractItemView::SelectedClicked);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setItemDelegate(new CellDelegate(this));
  horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  verticalHeader()->hide();
}

// Replaces the whole table. clear() drops the header titles too, so they are set again each time.
// A row shorter than the column count leaves cells without an item, which Grid reads back as empty
// text.
void CEditListCtrl::Show(const RaidGrid& g) {
  clear();
  setColumnCount(g.columns);
  QStringList titles;
  for (int c = 0; c < g.columns; ++c) titles << QString::number(c);
  setHorizontalHeaderLabels(titles);
  setRowCount(static_cast<int>(g.rows.size()));
  for (int r = 0; r < rowCount(); ++r)
    for (int c = 0; c < g.columns && c < static_cast<int>(g.rows[r].size()); ++c)
      setItem(r, c, new QTableWidgetItem(QString::fromStdString(g.rows[r][c])));
}

// The reverse of Show: each row comes back with as many cells as the table has columns, and a cell
// without an item gives an empty string.
RaidGrid CEditListCtrl::Grid() const {
  RaidGrid g;
  g.columns = columnCount();
  for (int r = 0; r < rowCount(); ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < columnCount(); ++c) row.push_back(item(r, c) ? item(r, c)->text().toStdString() : "");
    g.rows.push_back(std::move(row));
  }
  return g;
}

CRaidFormDlg::CRaidFormDlg(LogSink* log, QWidget* parent) : QWidget(parent), log_(log) {
  auto* layout = new QVBoxLayout(this);
  members = new QTreeWidget(this);
  members->setRootIsDecorated(false);
  members->setColumnCount(5);
  members->setHeaderLabels({Tr(10044), Tr(10045), Tr(10046), Tr(10047), Tr(10048)});
  members->setContextMenuPolicy(Qt::CustomContextMenu);
  members->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ShowCutTextInToolTips(members);
  layout->addWidget(members, 2);
  auto* lower = new QHBoxLayout();
  grid = new CEditListCtrl(this);
  lower->addWidget(grid, 3);
  auto* params = new QFormLayout();
  level = new QComboBox(this);
  // The position in the box is the level number that Form reads back, so the texts must be added
  // in this order.
  for (uint32_t id = 10050; id <= 10054; ++id) level->addItem(Tr(id));
  rotation = new QComboBox(this);
  for (uint32_t id = 10055; id <= 10058; ++id) rotation->addItem(Tr(id));
  blockSize = new QComboBox(this);
  for (int i = 0; i < kRaidBlockSizes; ++i) blockSize->addItem(RaidBlockSizeText(i));
  blockSize->setCurrentIndex(7);
  start = new QLineEdit("0", this);
  delay = new QLineEdit("16", this);
  params->addRow(Tr(10059), level);
  params->addRow(Tr(10060), rotation);
  params->addRow(Tr(10061), blockSize);
  params->addRow(Tr(10065), start);
  params->addRow(Tr(10066), delay);
  build = new QPushButton(Tr(10071), this);
  save = new QPushButton(Tr(10073), this);
  open = new QPushButton(Tr(10077), this);
  add_missing = new QPushButton(Tr(10096), this);
  detect = new QPushButton(Tr(10107), this);
  params->addRow(add_missing);
  params->addRow(detect);
  params->addRow(build);
  params->addRow(save);
  params->addRow(open);
  save_array = new QPushButton(Tr(10155), this);
  open_array = new QPushButton(Tr(10156), this);
  params->addRow(save_array);
  params->addRow(open_array);
  lower->addLayout(params, 1);
  layout->addLayout(lower, 3);

  // Connected only after the boxes are filled, so that filling them does not run Regenerate. Block
  // size and start are not connected: changing them leaves the grid alone.
  connect(level, &QComboBox::currentIndexChanged, this, &CRaidFormDlg::Regenerate);
  connect(rotation, &QComboBox::currentIndexChanged, this, &CRaidFormDlg::Regenerate);
  connect(delay, &QLineEdit::textChanged, this, &CRaidFormDlg::Regenerate);
  connect(build, &QPushButton::clicked, this, &CRaidFormDlg::Build);
  connect(add_missing, &QPushButton::clicked, this, &CRaidFormDlg::AddMissingMember);
  connect(detect, &QPushButton::clicked, this, &CRaidFormDlg::Detect);
  connect(save, &QPushButton::clicked, this, [this] {
    if (grid->columnCount() < 1) return;
    char name[32];
    const std::time_t now = std::time(nullptr);
    snprintf(name, sizeof name, "%s.tmd", RaidDefinitionDefaultName(now).c_str());
    const QString path = AskOutputFile(this, Tr(10073), name, "TMD files(*.tmd);;All files(*)");
    // An empty path means the user cancelled. RefuseOutput is asked before Save, so a refused path
    // is not written and does not bring up the warning below.
    if (!path.isEmpty() && !RefuseOutput(this, path) && !Save(path))
      QMessageBox::warning(this, QString(), QString("%1: cannot be written").arg(path));
  });
  connect(open, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, Tr(10077), QString(), "TMD files(*.tmd);;All files(*)");
    if (!path.isEmpty()) Open(path);
  });
  connect(save_array, &QPushButton::clicked, this, [this] {
    if (grid->columnCount() < 1) return;
    const QString name = QString::fromStdString(RaidDefinitionDefaultName(std::time(nullptr))) + ".json";
    const QString path = AskOutputFile(this, Tr(10155), name, "Array files(*.json);;All files(*)");
    std::string why;
    if (!path.isEmpty() && !RefuseOutput(this, path) && !SaveArray(path, &why))
      QMessageBox::warning(this, QString(),
                           QString("%1: cannot be written: %2").arg(path, QString::fromStdString(why)));
  });
  connect(open_array, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, Tr(10156), QString(), "Array files(*.json);;All files(*)");
    std::string why;
    if (path.isEmpty()) return;
    // Only a file that did open is remembered.
    if (OpenArray(path, &why)) RememberRecentFile(RecentFile::Array, path);
    else QMessageBox::warning(this, QString(), QString("%1: %2").arg(path, QString::fromStdString(why)));
  });
  connect(members, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // The clicked row is the one the commands act on; empty space offers only the placeholder.
    QTreeWidgetItem* row = members->itemAt(at);
    // A click inside an existing selection leaves it as it is, so that several rows can be removed
    // at once.
    if (row && !row->isSelected()) {
      members->clearSelection();
      members->setCurrentItem(row);
      row->setSelected(true);
    }
    QMenu menu(this);
    menu.addAction(Tr(10096), this, &CRaidFormDlg::AddMissingMember);
    menu.addSeparator();
    QAction* remove = menu.addAction(Tr(32778), this, [this] {
      std::vector<size_t> rows;
      for (QTreeWidgetItem* item : members->selectedItems())
        rows.push_back(static_cast<size_t>(members->indexOfTopLevelItem(item)));
      // The row numbers are all gathered before anything changes, as ShowMembers deletes the items
      // they came from.
      RaidForm f = Form();
      RemoveRaidMembers(f, rows);
      ShowMembers(f.members);
    });
    QAction* up = menu.addAction(Tr(10079), this, [this] { MoveMemberUp(members->indexOfTopLevelItem(members->currentItem())); });
    QAction* down = menu.addAction(Tr(10082), this, [this] { MoveMemberDown(members->indexOfTopLevelItem(members->currentItem())); });
    for (QAction* a : {remove, up, down}) a->setEnabled(row != nullptr);
    // exec returns once the menu is closed, so the menu can live on the stack.
    menu.exec(members->viewport()->mapToGlobal(at));
  });
  setEnabled(false);
}

void CRaidFormDlg::SetCurrentRaid(DeviceRecord* raid) {
  // Candidates belong to the raid they were detected for. Setting the same raid again keeps their
  // list open.
  if (raid != raid_) CloseCandidates();
  raid_ = raid;
  setEnabled(raid != nullptr);
}

// A duplicate leaves the list unchanged and only logs a warning. Rows without a path are not
// compared, so placeholders do not get in the way.
void CRaidFormDlg::AddMember(const DeviceRecord& d) {
  RaidForm f = Form();
  // One image twice would stand for two members holding the same bytes.
  for (const RaidMember& m : f.members)
    if (!m.path.empty() && m.path == d.Path) {
      AddLogLine(log_, "warning", Tr(10106).arg(QString::fromStdString(d.DisplayName)).toStdString(), LogKind::Warning);
      return;
    }
  AddRaidMember(f, d);
  ShowMembers(f.members);
}

void CRaidFormDlg::AddMissingMember() {
  RaidForm f = Form();
  // The empty path is what makes the row a placeholder: ShowMembers then gives it a check mark the
  // user cannot take away.
  f.members.push_back({Tr(10097).toStdString(), "", "", 0, true});
  ShowMembers(f.members);
  members->setCurrentItem(members->topLevelItem(members->topLevelItemCount() - 1));
  // Only an empty grid is filled, so cells typed by hand survive another placeholder.
  if (grid->columnCount() == 0) Regenerate();
}

// Drops the rows and the candidates found for them; the grid and the parameters stay.
void CRaidFormDlg::ClearMembers() {
  CloseCandidates();
  members->clear();
}

void CRaidFormDlg::CloseCandidates() {
  // ShowCandidates sets WA_DeleteOnClose, so closing the dialog also deletes it.
  if (candidates_) candidates_->close();
}

namespace {
// A member read through a device of the list (a logic volume) keeps the
// device's record with its row.
constexpr int kMemberDeviceRole = Qt::UserRole + 1;
// Gives null for a row without a device. The row does not own the record, so ForgetMemberDevice
// has to run before a record is destroyed, or the row would keep a dangling pointer.
const DeviceRecord* MemberDevice(const QTreeWidgetItem* item) {
  return reinterpret_cast<const DeviceRecord*>(item->data(0, kMemberDeviceRole).value<quintptr>());
}
}  // namespace

// Removes each row read through the device and closes a candidate list that uses it. A null device
// would match the rows that have none.
void CRaidFormDlg::ForgetMemberDevice(const DeviceRecord* device) {
  if (candidates_ && candidates_->ReadsThrough(device)) CloseCandidates();
  // Counts down so that a removal does not shift the rows still to be checked. takeTopLevelItem
  // passes the item to the caller, hence the delete.
  for (int i = members->topLevelItemCount(); i-- > 0;)
    if (MemberDevice(members->topLevelItem(i)) == device) delete members->takeTopLevelItem(i);
}

// Rows keep their five texts and their missing mark whatever happens to the order.
void CRaidFormDlg::ShowMembers(const std::vector<RaidMember>& list) {
  // Deletes the old items, and with them the selection and the current row; callers that need a
  // current row set it again afterwards.
  members->clear();
  for (const RaidMember& m : list) {
    auto* item = new QTreeWidgetItem({QString::fromStdString(m.displayName), QString::fromStdString(m.path),
                                      QString::fromStdString(m.detail), "0", QString::number(static_cast<qint64>(m.size))});
    // A placeholder (no path) stays missing: there is nothing to read in its place.
    if (!m.path.empty()) item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    else item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    // The check mark is the missing mark itself: Form reads it back from here.
    item->setCheckState(0, m.missing || m.path.empty() ? Qt::Checked : Qt::Unchecked);
    item->setData(0, kMemberDeviceRole, QVariant::fromValue(reinterpret_cast<quintptr>(m.device)));
    members->addTopLevelItem(item);
  }
}

// The member stays current at its new place: row 2 ends up as row 1. Row 0 has nowhere to go, and
// -1 means there was no current item.
void CRaidFormDlg::MoveMemberUp(int row) {
  if (row <= 0) return;
  RaidForm f = Form();
  MoveRaidMemberUp(f, static_cast<size_t>(row));
  ShowMembers(f.members);
  members->setCurrentItem(members->topLevelItem(row - 1));
}

void CRaidFormDlg::MoveMemberDown(int row) {
  // Of three rows, row 2 is refused, as 2 + 1 reaches the count.
  if (row < 0 || row + 1 >= members->topLevelItemCount()) return;
  RaidForm f = Form();
  MoveRaidMemberDown(f, static_cast<size_t>(row));
  ShowMembers(f.members);
  members->setCurrentItem(members->topLevelItem(row + 1));
}

// Takes a snapshot of the widgets; changing it has no effect on them until ShowMembers, ShowForm
// or the grid's Show writes it back. Start and delay are passed on as typed, without a check here.
RaidForm CRaidFormDlg::Form() const {
  RaidForm f;
  for (int i = 0; i < members->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* m = members->topLevelItem(i);
    f.members.push_back({m->text(0).toStdString(), m->text(1).toStdString(), m->text(2).toStdString(),
                         m->text(4).toULongLong(), m->checkState(0) == Qt::Checked, MemberDevice(m)});
  }
  f.grid = grid->Grid();
  f.level = level->currentIndex();
  f.rotation = rotation->currentIndex();
  f.blockSizeIndex = blockSize->currentIndex();
  f.startText = start->text().toStdString();
  f.delayText = delay->text().toStdString();
  return f;
}

// Replaces the whole grid, cells typed by hand included. Only the grid is written back, so the
// parameters stay as the user left them. Without members the old grid stays.
void CRaidFormDlg::Regenerate() {
  RaidForm f = Form();
  if (f.members.empty()) return;
  RegenerateRaidLayout(f);
  grid->Show(f.grid);
}

namespace {
// Passes the build's lines on and remembers whether any said more than the
// bare outcome.
class BuildLines : public LogSink {
 public:
  explicit BuildLines(LogSink* out) : out_(out) {}
  void AddLine(const LogLineRecord& line) override {
    // A single line other than the lead-in of text 10080 is enough. The mark is never reset, so
    // each build needs its own object.
    if (line.message != LogLeadIn(10080)) reasoned = true;
    if (out_) out_->AddLine(line);
  }
  bool reasoned = false;

 private:
  LogSink* out_;
};
}  // namespace

// Returns the first obstacle found, or an empty string for none. The order matters: the check for
// an empty grid has to come before the first row is looked at.
QString CRaidFormDlg::Problem(const RaidForm& f) const {
  if (f.members.empty()) return Tr(10101);
  if (f.grid.rows.empty() || f.grid.columns == 0) return Tr(10102);
  const auto missing = std::count_if(f.members.begin(), f.members.end(), [](const RaidMember& m) { return m.missing; });
  if (missing > 2) return Tr(10103).arg(missing);
  // Four cells in a row with three members is a complaint; fewer cells than members is not.
  for (const auto& row : f.grid.rows)
    if (row.size() > f.members.size()) return Tr(10104).arg(row.size()).arg(f.members.size());
  const auto& first = f.grid.rows.front();
  // A first row such as "P", "Q" has no data column. An empty cell does not count as parity.
  if (std::all_of(first.begin(), first.end(), [](const std::string& c) { return !c.empty() && (c[0] == 'P' || c[0] == 'Q'); }))
    return Tr(10105);
  return QString();
}

// The button is off while the build runs, so that another click cannot start a second one. Returns
// whether the build succeeded.
bool CRaidFormDlg::Build() {
  build->setEnabled(false);
  // One snapshot serves both the build and Problem, so the reason given fits the form that was
  // built.
  const RaidForm form = Form();
  BuildLines lines(log_);
  const bool ok = BuildVirtualRaid(raid_, form, &lines);
  // A failure the build gave no reason for gets the form's own.
  if (!ok && !lines.reasoned)
    if (const QString why = Problem(form); !why.isEmpty()) AddLogLine(log_, "error", why.toStdString(), LogKind::Error);
  if (ok && built_) built_(*raid_);
  build->setEnabled(true);
  return ok;
}

// Returns false when the form is refused or no detector is set. Five rows with two missing leave
// three to read and pass; three rows with two missing leave one and are refused.
bool CRaidFormDlg::Detect() {
  const RaidForm f = Form();
  const auto missing = std::count_if(f.members.begin(), f.members.end(), [](const RaidMember& m) { return m.missing; });
  QString refused;
  if (f.members.empty())
    refused = Tr(10101);
  else if (missing > 2)
    refused = Tr(10103).arg(missing);
  else if (f.members.size() - static_cast<size_t>(missing) < 2)
    refused = Tr(10119);
  if (!refused.isEmpty()) {
    AddLogLine(log_, "warning", refused.toStdString(), LogKind::Warning);
    return false;
  }
  // The raid goes along with the rows so that ShowCandidates can tell which raid a result belongs
  // to.
  return detect_ && detect_(raid_, f.members);
}

void CRaidFormDlg::ShowCandidates(const RaidDetection& found, const std::vector<RaidMember>& rows,
                                  const DeviceRecord* raid) {
  // A result for a raid that is no longer the current one is dropped.
  if (raid != raid_) return;
  CloseCandidates();
  candidates_ = new CRaidCandidatesDlg(found, rows, this);
  candidates_->setAttribute(Qt::WA_DeleteOnClose);
  // The rows are captured by value: the candidate's numbers refer to the rows as detection saw
  // them, while the form's list may have changed since.
  candidates_->OnApply([this, rows](const RaidCandidate& c) { ApplyCandidate(c, rows); });
  candidates_->show();
  candidates_->raise();
}

// Puts the rows of the detection back in place of the present list, fills in the layout and builds
// at once.
bool CRaidFormDlg::ApplyCandidate(const RaidCandidate& candidate, const std::vector<RaidMember>& rows) {
  std::vector<RaidMember> given, absent;
  // Has to split the rows as CRaidCandidatesDlg does, since a candidate's member numbers count the
  // given rows alone.
  for (const RaidMember& row : rows) (row.missing ? absent : given).push_back(row);
  const RaidForm f = RaidFormOfCandidate(candidate, given, absent);
  ShowMembers(f.members);
  ShowForm(f);
  return Build();
}

bool CRaidFormDlg::Save(const QString& path) const {
  std::string why;
  return SaveRaidDefinition(Form(), path.toStdString(), OutputMode::Replace, &why);
}

void CRaidFormDlg::ShowForm(const RaidForm& f) {
  // Without the blockers, setting level, rotation or delay would run Regenerate on a mix of old
  // and new values. They last until the function returns, so the grid shown at the end is the one
  // from f.
  const QSignalBlocker a(level), b(rotation), c(delay);
  level->setCurrentIndex(f.level);
  rotation->setCurrentIndex(f.rotation);
  blockSize->setCurrentIndex(f.blockSizeIndex);
  start->setText(QString::fromStdString(f.startText));
  delay->setText(QString::fromStdString(f.delayText));
  grid->Show(f.grid);
}

bool CRaidFormDlg::SaveArray(const QString& path, std::string* why) const {
  return SaveRaidArray(Form(), path.toStdString(), OutputMode::Replace, why);
}

bool CRaidFormDlg::OpenArray(const QString& path, std::string* why) {
  // Works on a copy and writes to the widgets only after the file was read, so a failure leaves
  // the form as it was.
  RaidForm f = Form();
  if (!OpenRaidArray(f, path.toStdString(), why)) return false;
  // The members are opened by their paths, as the form opens them to build.
  for (RaidMember& m : f.members) {
    if (m.missing) continue;
    DeviceRecord record;
    record.Path = m.path;
    // The reader lives for one turn of the loop, just long enough to give the size. A member that
    // cannot be opened gets size 0 and stays in the list without being marked missing.
    const auto reader = OpenDeviceReader(record);
    m.size = reader != nullptr ? reader->Size() : 0;
  }
  ShowForm(f);
  ShowMembers(f.members);
  return true;
}

// Shows the parameters and the grid only; the member list keeps its rows. A failure changes
// nothing in the form.
bool CRaidFormDlg::Open(const QString& path) {
  RaidForm f = Form();
  if (!OpenRaidDefinition(f, path.toStdString())) return false;
  ShowForm(f);
  return true;
}

}  // namespace tamsor::gui
