/*
 * Lets the user put a logic volume together from pieces of the listed devices and opens it.
 * AddPiece takes the selected device and the two fields, has them checked and adds a row to
 * pieces; Build turns the rows into a device description for OpenDescribedDevice. The rows' text
 * is what Build works from, so the column order of device, start and size ties the two together.
 * Build and reject touch JobCancelFlag only while JobBusyFlag is clear.
 */
#include "views/lg_dlg.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QVBoxLayout>

#include "core/format_size.h"
#include "core/job_flags.h"
#include "open/device_description.h"
#include "open/logic_volumes.h"
#include "widgets/language.h"
#include "widgets/tree_list_ctrl.h"

namespace tamsor::gui {

CLgDlg::CLgDlg(DeviceList& list, LogSink* log, QWidget* parent) : QDialog(parent), list_(list), log_(log) {
  setWindowTitle(Tr(352));
  auto* layout = new QVBoxLayout(this);
  devices = new CTamsorCtrlCtrl(this);
  // Five headings for the five cells set per device below. Cell 0 holds the display name, by which
  // AddPiece finds the device again.
  for (uint32_t id = 10000; id <= 10004; ++id) devices->InsertColumn(Tr(id), 0);
  for (const DeviceRecord& d : list_) {
    CTamsorCtrlItem* item = devices->InsertItem(QString::fromStdString(d.DisplayName), nullptr, CTamsorCtrlCtrl::Last);
    devices->SetItemText(item, 1, QString::fromStdString(d.Detail));
    devices->SetItemText(item, 2, QString::fromStdString(d.Path));
    devices->SetItemText(item, 3, "0");
    devices->SetItemText(item, 4, QString::fromStdString(FormatSize(d.Size)));
  }
  layout->addWidget(devices, 2);

  pieces = new QTreeWidget(this);
  pieces->setRootIsDecorated(false);
  pieces->setHeaderLabels({"Device", "Start", "size"});
  pieces->setSelectionBehavior(QAbstractItemView::SelectRows);
  pieces->setSelectionMode(QAbstractItemView::ExtendedSelection);
  pieces->setAlternatingRowColors(true);
  pieces->setContextMenuPolicy(Qt::CustomContextMenu);
  pieces->installEventFilter(this);
  ShowCutTextInToolTips(pieces);
  layout->addWidget(pieces, 1);
  refusal = new QLabel(this);
  refusal->setStyleSheet("color: rgb(200, 0, 0);");
  refusal->setWordWrap(true);
  layout->addWidget(refusal);
  // The menu of the clicked piece.
  connect(pieces, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QTreeWidgetItem* row = pieces->itemAt(at);
    if (!row) return;
    // A right-click on a selected row keeps the whole selection, so RemovePieces takes all of it;
    // on another row it selects that one alone.
    if (!row->isSelected()) {
      pieces->clearSelection();
      pieces->setCurrentItem(row);
      row->setSelected(true);
    }
    QMenu menu(this);
    menu.addAction(Tr(32778), this, &CLgDlg::RemovePieces);
    // For a scrolling widget the position comes in the viewport's coordinates, so the viewport has
    // to map it.
    menu.exec(pieces->viewport()->mapToGlobal(at));
  });

  auto* fields = new QHBoxLayout();
  auto* form = new QFormLayout();
  start = new QLineEdit("0", this);
  size = new QLineEdit("0", this);
  form->addRow(Tr(10087), start);
  form->addRow(Tr(10088), size);
  fields->addLayout(form, 1);
  add = new QPushButton(Tr(10092), this);
  build = new QPushButton(Tr(10071), this);
  auto* cancel = new QPushButton(Tr(336), this);
  fields->addWidget(add);
  fields->addWidget(build);
  fields->addWidget(cancel);
  layout->addLayout(fields);
  connect(add, &QPushButton::clicked, this, &CLgDlg::AddPiece);
  connect(build, &QPushButton::clicked, this, &CLgDlg::Build);
  connect(cancel, &QPushButton::clicked, this, &CLgDlg::reject);
  resize(720, 520);
}

void CLgDlg::AddPiece() {
  const CTamsorCtrlItem* item = devices->GetSelectedItem();
  if (!item) return;
  const LogicVolumePieceRow row{item->text(0).toStdString(), start->text().toStdString(), size->text().toStdString()};
  // Cleared first, so that the reason from an earlier try does not stay beside a piece that is now
  // accepted.
  refusal->clear();
  if (!CheckLogicVolumePiece(row, log_)) return;
  // Numbers, a size above 0, and every byte inside the device: checked now, not at the build.
  const DeviceRecord* device = FindDeviceByDisplayName(list_, row.device);
  uint64_t first = 0, bytes = 0;
  // An empty reason means accepted; a device that is not found gets its own reason, as there is no
  // record to check against.
  const std::string why =
      device ? RefuseLogicVolumePiece(*device, row, first, bytes) : row.device + " is no longer in the device list";
  if (!why.empty()) {
    refusal->setText(Tr(10098).arg(QString::fromStdString(why)));
    return;
  }
  // The row takes first and bytes, not the typed text, so Build passes on the numbers that were
  // checked.
  pieces->addTopLevelItem(new QTreeWidgetItem({item->text(0), QString::number(first), QString::number(bytes)}));
}

void CLgDlg::RemovePieces() {
  // selectedItems returns a list of its own, which stays whole while the rows go; deleting an item
  // also takes it out of the tree.
  for (QTreeWidgetItem* row : pieces->selectedItems()) delete row;
}

bool CLgDlg::eventFilter(QObject* watched, QEvent* e) {
  if (watched == pieces && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Delete) {
    RemovePieces();
    // Returning true ends the event here, so the list does not handle the key as well.
    return true;
  }
  return QDialog::eventFilter(watched, e);
}

// The dialog clears and sets the cancel flag for its own build only: a job
// that runs meanwhile keeps the user's cancel (and is not cancelled by closing).
void CLgDlg::Build() {
  // A dialog left through reject() leaves the flag at 1; this puts it back to 0 before
  // OpenDescribedDevice starts.
  if (!JobBusyFlag.load()) JobCancelFlag.store(0);
  // The form's rows are a device description as the command line's lv: is,
  // its pieces naming devices of the list.
  DeviceDescription described;
  described.kind = DescribedKind::LogicVolume;
  for (int i = 0; i < pieces->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* r = pieces->topLevelItem(i);
    described.pieces.push_back({r->text(0).toStdString(), r->text(1).toStdString(), r->text(2).toStdString()});
  }
  // A failed build leaves the dialog open so that the list can be corrected.
  if (OpenDescribedDevice(described, list_, log_)) accept();
}

void CLgDlg::reject() {
  if (!JobBusyFlag.load()) JobCancelFlag.store(1);
  QDialog::reject();
}

}  // namespace tamsor::gui
