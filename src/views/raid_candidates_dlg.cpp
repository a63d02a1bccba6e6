/*
 * Lists detected RAID layouts, one row for each candidate in the order given, and hands the chosen
 * one to a callback. The constructor keeps its own copies of candidates and member rows and turns
 * each candidate's column numbers into member names. List row i stands for candidates_[i], so the
 * list must stay unsorted for ApplyCurrent to pick the right layout. Apply does nothing until
 * OnApply has set the callback.
 */
#include "views/raid_candidates_dlg.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>

#include "core/format_size.h"
#include "widgets/language.h"

namespace tamsor::gui {

namespace {

// Level texts follow each other from 10050, so level 4 is text 10054; a level outside the known
// ones shows as its bare number.
QString LevelText(int level) { return level >= 0 && level < kRaidLevels ? Tr(10050 + level) : QString::number(level); }

// Levels without rotation leave the cell empty, as the form's rotation means nothing for them.
QString RotationText(const RaidCandidate& c) {
  return *RaidRotationName(c.level, c.rotation) ? Tr(10055 + c.rotation) : QString();
}

QString CaptionText(const RaidDetection& found) {
  if (found.verdict != RaidVerdict::Confident) return Tr(10116).arg(QString::fromStdString(found.reason));
  return Tr(10115)
      .arg(found.anchors)
      .arg(QString::fromStdString(FormatByteCount(found.sampledBytes)))
      .arg(RaidDetectionMargin(found));
}

}  // namespace

CRaidCandidatesDlg::CRaidCandidatesDlg(const RaidDetection& found, std::vector<RaidMember> rows, QWidget* parent)
    : QDialog(parent),
      caption(new QLabel(CaptionText(found), this)),
      list(new QTreeWidget(this)),
      candidates_(found.candidates),
      rows_(std::move(rows)) {
  setWindowTitle(Tr(10108));
  setModal(false);
  caption->setWordWrap(true);
  // A weak answer stands out: the user should look before trusting it.
  if (found.verdict != RaidVerdict::Confident) caption->setStyleSheet("color: rgb(180, 60, 0);");

  // The rows read, in the numbering the candidates' orders use; the others stand for absent columns.
  std::vector<const RaidMember*> given, absent;
  // The pointers go into rows_, not into the moved-from parameter, and serve only within this
  // constructor.
  for (const RaidMember& row : rows_) (row.missing ? absent : given).push_back(&row);
  // An image is named by its file, as the members differ there; the tooltip gives the whole names.
  const auto name_of = [](const RaidMember& m) {
    return QString::fromStdString(m.displayName.empty() ? m.path : m.displayName);
  };
  // Only a row without a device is cut to its file name: "/img/a.dd" becomes "a.dd". A row read
  // through a device keeps its whole name, slashes included.
  const auto short_name_of = [&](const RaidMember& m) {
    const QString name = name_of(m);
    return name.contains('/') && m.device == nullptr ? QFileInfo(name).fileName() : name;
  };

  list->setRootIsDecorated(false);
  list->setColumnCount(kColumns);
  list->setHeaderLabels(
      {Tr(10109), Tr(10059), Tr(10060), Tr(10066), Tr(10061), Tr(10065), Tr(10110), Tr(10111), Tr(10112), Tr(10113)});
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  for (size_t i = 0; i < candidates_.size(); ++i) {
    const RaidCandidate& c = candidates_[i];
    QStringList order, whole_names, absent_columns;
    size_t next_absent = 0;
    for (size_t col = 0; col < c.order.size(); ++col) {
      const int m = c.order[col];
      // An entry of the order counts the given rows only; a number outside them marks an absent
      // column. With rows A, missing, B, the order 1, -1, 0 shows B, the missing row's name, A,
      // and lists column 1 as absent.
      const bool present = m >= 0 && static_cast<size_t>(m) < given.size();
      // Missing rows are used up in the form's order. When a layout has more absent columns than
      // the form has missing rows, the rest get the placeholder text 10097.
      const RaidMember* row = present                       ? given[static_cast<size_t>(m)]
                              : next_absent < absent.size() ? absent[next_absent++]
                                                            : nullptr;
      order << (row ? short_name_of(*row) : Tr(10097));
      whole_names << QString("%1: %2").arg(col).arg(row ? name_of(*row) : Tr(10097));
      if (!present) absent_columns << QString::number(col);
    }
    auto* item = new QTreeWidgetItem(list);
    item->setText(kRank, QString::number(i + 1));
    item->setText(kLevel, LevelText(c.level));
    item->setText(kRotation, RotationText(c));
    if (c.level == 4) item->setText(kDelay, QString::number(c.delay));
    item->setText(kBlock, RaidBlockSizeText(c.blockSizeIndex));
    item->setText(kStart, QString::number(c.start));
    item->setText(kOrder, order.join(", "));
    item->setText(kAbsent, absent_columns.isEmpty() ? Tr(10118) : absent_columns.join(", "));
    item->setText(kScore, QString::number(RaidCandidateScore(c)));
    item->setText(kEvidence, Tr(10117).arg(c.agreeing).arg(c.contradicting).arg(c.placed).arg(given.size()));
    for (const int right : {kRank, kDelay, kStart, kScore})
      item->setTextAlignment(right, Qt::AlignRight | Qt::AlignVCenter);
    item->setToolTip(kOrder, whole_names.join("\n"));
  }
  for (int col = 0; col < kColumns; ++col) list->resizeColumnToContents(col);
  // The first row is made current so that Apply works without a click in the list.
  if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));

  apply = new QPushButton(Tr(10114), this);
  apply->setDefault(true);
  apply->setEnabled(!candidates_.empty());
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // ApplyRole neither accepts nor rejects, so the click itself leaves the dialog open and another
  // layout can be tried.
  buttons->addButton(apply, QDialogButtonBox::ApplyRole);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(caption);
  layout->addWidget(list, 1);
  layout->addWidget(buttons);
  connect(apply, &QPushButton::clicked, this, &CRaidCandidatesDlg::ApplyCurrent);
  connect(list, &QTreeWidget::itemDoubleClicked, this, &CRaidCandidatesDlg::ApplyCurrent);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

  // Wide enough to show every column of the rows as they are.
  int width = 2 * layout->contentsMargins().left() + list->frameWidth() * 2;
  for (int col = 0; col < kColumns; ++col) width += list->columnWidth(col);
  // The height grows by 28 for each row but is never below that of three: five rows give 260, one
  // row gives 204.
  resize(std::min(width + 24, 1500), 120 + 28 * std::max(3, list->topLevelItemCount()));
}

// Compares addresses only and does not look into the record. A null device would match the rows
// that have none.
bool CRaidCandidatesDlg::ReadsThrough(const DeviceRecord* device) const {
  return std::any_of(rows_.begin(), rows_.end(), [&](const RaidMember& m) { return m.device == device; });
}

void CRaidCandidatesDlg::ApplyCurrent() {
  // Without a current item the index is -1 and nothing is applied.
  const int at = list->indexOfTopLevelItem(list->currentItem());
  if (at < 0 || static_cast<size_t>(at) >= candidates_.size() || !apply_) return;
  apply_(candidates_[static_cast<size_t>(at)]);
}

}  // namespace tamsor::gui
