/*
 * Lists the files of a volume with their four times in a sortable table that can be filtered by
 * path, and saves the timeline to a file. The constructor walks the node tree once into the
 * model's rows; AddJournal appends one row per journal event behind them. Table and counter look
 * at the rows through a proxy, which sorts and filters. Saving goes past the table: it writes from
 * the nodes and the stored journal report, so filter and sort order do not affect the file.
 */
#include "views/timeline_dlg.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QTimeZone>
#include <QVBoxLayout>
#include <cstdio>

#include "core/job_flags.h"
#include "jfs2/tree_walk.h"
#include "platform/output_file.h"
#include "views/journal_dlg.h"
#include "views/output_refusal.h"
#include "widgets/language.h"

namespace tamsor::gui {

namespace {

QString Text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A time as nanoseconds since 1970, 0 where it is unknown.
uint64_t At(uint32_t seconds, uint32_t nanoseconds) { return uint64_t{seconds} * 1000000000 + nanoseconds; }

// One table line, from a node or from a journal event. The order of times must match the columns
// from kModified on, because the model finds a time by its distance from that column.
struct TimelineRow {
  QString path, note;
  uint32_t inode = 0;
  uint64_t size = 0;
  uint64_t times[4] = {};  // modified, accessed, changed, created
  bool journal = false;
};

// A node known by name alone gets that note instead of the deleted one; the journal notes are
// added to either.
QString NodeNote(const FileNode& n) {
  QStringList parts;
  if (n.nameOnly)
    parts << Tr(kTimelineNameOnly);
  else if (n.unlinked || n.deletedName)
    parts << Tr(kTimelineDeleted);
  if (n.journalName) parts << Tr(kTimelineJournalName);
  if (n.journalInode) parts << Tr(kTimelineJournalInode);
  return parts.join(", ");
}

}  // namespace

class TimelineModel : public QAbstractTableModel {
 public:
  TimelineModel(bool nanoseconds, QObject* parent) : QAbstractTableModel(parent), nanoseconds_(nanoseconds) {}

  std::vector<TimelineRow> rows;
  // Rows before this index come from the node tree, those from it on from the journal.
  size_t nodeRows = 0;

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : CTimelineDlg::kColumns; }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static constexpr uint32_t kHeaders[] = {kNodePath, kInodeColumn,     10033, 10035, kTimelineAccessed,
                                            10034,     kTimelineCreated, 10036};
    return Tr(kHeaders[section]);
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || static_cast<size_t>(index.row()) >= rows.size()) return {};
    const TimelineRow& r = rows[static_cast<size_t>(index.row())];
    const int c = index.column();
    if (role == Qt::TextAlignmentRole)
      return c == CTimelineDlg::kInode || c == CTimelineDlg::kSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                                                   : QVariant();
    // What the columns sort by: numbers as numbers, paths case-blind.
    if (role == Qt::UserRole) {
      switch (c) {
        case CTimelineDlg::kPath:
          return r.path.toCaseFolded();
        case CTimelineDlg::kInode:
          return QVariant::fromValue<qulonglong>(r.inode);
        case CTimelineDlg::kSize:
          return QVariant::fromValue<qulonglong>(r.size);
        case CTimelineDlg::kNote:
          return r.note;
        default:
          // kModified reads times[0], and the three columns after it read times[1] to times[3].
          // The raw number is returned, so an unknown time of 0 sorts before the known ones
          // although its cell is blank.
          return QVariant::fromValue<qulonglong>(r.times[c - CTimelineDlg::kModified]);
      }
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    switch (c) {
      case CTimelineDlg::kPath:
        return r.path;
      case CTimelineDlg::kInode:
        return r.inode == 0 ? QString() : QString::number(r.inode);
      case CTimelineDlg::kSize:
        return r.journal ? QString() : QString::number(r.size);
      case CTimelineDlg::kNote:
        return r.note;
      default:
        return TimeText(r.times[c - CTimelineDlg::kModified], !r.journal);
    }
  }

  // To be called after rows was changed directly: the reset makes the proxy and the table drop
  // their old row mapping and read the model again.
  void Reset() {
    beginResetModel();
    endResetModel();
  }

 private:
  // The journal keeps an event's time in whole seconds.
  QString TimeText(uint64_t at, bool fraction) const {
    if (at == 0) return QString();
    const auto seconds = static_cast<qint64>(at / 1000000000);
    const QString whole = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString("yyyy-MM-dd HH:mm:ss");
    if (!nanoseconds_ || !fraction) return whole;
    // Padded to nine digits, or 5 nanoseconds would read as half a second: 1700000000000000005
    // ends in \"22:13:20.000000005\".
    return whole + QString(".%1").arg(at % 1000000000, 9, 10, QChar('0'));
  }

  bool nanoseconds_;
};

CTimelineDlg::CTimelineDlg(NodeMap& nodes, bool nanoseconds, const std::string& volume, QWidget* parent)
    : QDialog(parent),
      caption(new QLabel(this)),
      filter(new QLineEdit(this)),
      count(new QLabel(this)),
      table(new QTableView(this)),
      proxy(new QSortFilterProxyModel(this)),
      saveBody(new QPushButton(Tr(kTimelineSaveBody), this)),
      saveCsv(new QPushButton(Tr(kTimelineSaveCsv), this)),
      nodes_(nodes),
      nanoseconds_(nanoseconds),
      model_(new TimelineModel(nanoseconds, this)) {
  setWindowFlag(Qt::Window);
  setWindowTitle(Tr(kTimelineTitle).arg(Text(volume)));
  setModal(false);
  ForEachNodeDepthFirst(nodes, [&](FileNode& n, const std::string& path) {
    TimelineRow r;
    r.path = Text(path);
    r.inode = n.inode;
    // Directories and nodes known by name alone are listed with size 0, whatever their size field
    // holds.
    r.size = n.kind == kDirectoryNode || n.nameOnly ? 0 : n.size;
    r.times[0] = At(n.modifyTime, n.modifyNanoseconds);
    r.times[1] = At(n.accessTime, n.accessNanoseconds);
    r.times[2] = At(n.changeTime, n.changeNanoseconds);
    r.times[3] = At(n.createTime, n.createNanoseconds);
    r.note = NodeNote(n);
    model_->rows.push_back(std::move(r));
  });
  // Marks the end of the tree's rows; it has to be taken before a journal row is added, since
  // AddJournal cuts back to it.
  model_->nodeRows = model_->rows.size();
  caption->setWordWrap(true);
  caption->setText(Tr(kTimelineNoJournal));

  proxy->setSourceModel(model_);
  proxy->setSortRole(Qt::UserRole);
  proxy->setFilterKeyColumn(kPath);
  proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
  table->setModel(proxy);
  table->setSortingEnabled(true);
  table->sortByColumn(kModified, Qt::AscendingOrder);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->verticalHeader()->hide();
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
  table->horizontalHeader()->setStretchLastSection(true);
  table->setColumnWidth(kPath, 300);
  table->setColumnWidth(kInode, 70);
  table->setColumnWidth(kSize, 80);
  for (int c = kModified; c <= kCreated; ++c) table->setColumnWidth(c, nanoseconds ? 200 : 140);
  connect(filter, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The text is matched literally, so a dot or an asterisk in a path needs no escaping. Matching
    // ignores case and covers the path column.
    proxy->setFilterFixedString(text);
    Count();
  });
  connect(saveBody, &QPushButton::clicked, this, [this] { Save(TimelineFormat::Body); });
  connect(saveCsv, &QPushButton::clicked, this, [this] { Save(TimelineFormat::Csv); });

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(Tr(kTimelineFilter), this));
  top->addWidget(filter, 1);
  top->addWidget(count);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setText(Tr(10134));
  buttons->addButton(saveBody, QDialogButtonBox::ActionRole);
  buttons->addButton(saveCsv, QDialogButtonBox::ActionRole);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(caption);
  layout->addLayout(top);
  layout->addWidget(table, 1);
  layout->addWidget(buttons);
  resize(1250, 640);
  Count();
}

void CTimelineDlg::AddJournal(const JournalReport& report) {
  journal_ = report;
  // Removes the events of an earlier call, so a second report replaces the first: 100 node rows
  // with 5 events make 105, and a later report with 3 makes 103.
  model_->rows.resize(model_->nodeRows);
  const std::vector<JournalEvent>& events = report.Events.Events;
  for (size_t i = 0; i < events.size(); ++i) {
    const JournalEvent& e = events[i];
    TimelineRow r;
    r.journal = true;
    // Paths runs parallel to the events but may be shorter or lack an entry; the event's bare name
    // then stands in. OldPaths is handled the same way.
    r.path = Text(i < report.Paths.size() && report.Paths[i] ? *report.Paths[i] : e.Name);
    r.inode = e.Inode;
    // An event has one time, shown in the changed column. Without it the 0 stays and the cell is
    // blank.
    if (e.Time) r.times[2] = At(*e.Time, 0);
    const QString before = Text(i < report.OldPaths.size() && report.OldPaths[i] ? *report.OldPaths[i] : e.OldName);
    r.note = e.Kind == JournalEventKind::Renamed ? Tr(kTimelineJournalRenamed).arg(before)
                                                 : Tr(kTimelineJournalEvent).arg(JournalEventText(e.Kind));
    model_->rows.push_back(std::move(r));
  }
  model_->Reset();
  caption->setText(Tr(kTimelineWithJournal).arg(events.size()).arg(Text(report.Log.Where)));
  Count();
}

void CTimelineDlg::Count() {
  // The rows that pass the filter, then the total. It has to run after each change of the filter
  // or the rows.
  count->setText(Tr(kTimelineCount).arg(proxy->rowCount()).arg(model_->rowCount(QModelIndex())));
}

bool CTimelineDlg::SaveTo(const QString& path, TimelineFormat format, QString* why) {
  std::string reason;
  const OsHandle out = CreateOutputFile(path.toStdString(), OutputMode::Replace, &reason);
  // From here the stream owns the handle and fclose closes it. If fdopen fails nothing has taken
  // it over, so it is closed separately.
  std::FILE* file = out == kNoHandle ? nullptr : fdopen(out, "w");
  if (file == nullptr) {
    if (out != kNoHandle) CloseOutputFile(out, &reason);
    *why = Text(reason);
    return false;
  }
  bool written = WriteTimeline(nodes_, format, nanoseconds_, file, &reason);
  // The journal's events follow the tree's entries in the same file, and are skipped once writing
  // the tree has failed.
  if (written && journal_) written = WriteJournalTimeline(*journal_, format, file, &reason);
  // Buffered data may reach the disk as late as fclose, so its failure counts as a failed save. An
  // earlier failure keeps its own reason.
  if (std::fclose(file) != 0 && written) {
    written = false;
    reason = "the last writes failed";
  }
  *why = Text(reason);
  return written;
}

void CTimelineDlg::Save(TimelineFormat format) {
  // A running job may be replacing the tab's tree.
  if (JobBusyFlag.load() != 0) {
    QMessageBox::warning(this, windowTitle(), Tr(kTimelineBusy));
    return;
  }
  const bool body = format == TimelineFormat::Body;
  const QString path = QFileDialog::getSaveFileName(
      this, body ? Tr(kTimelineSaveBody) : Tr(kTimelineSaveCsv),
      QDir::home().filePath(body ? "timeline.body" : "timeline.csv"),
      body ? "Body files (*.body *.txt);;All files (*)" : "CSV files (*.csv);;All files (*)");
  // A cancelled file dialog gives an empty path and ends here without a message.
  if (path.isEmpty() || RefuseOutput(this, path)) return;
  QString why;
  if (!SaveTo(path, format, &why)) QMessageBox::warning(this, windowTitle(), path + ": " + why);
}

}  // namespace tamsor::gui
