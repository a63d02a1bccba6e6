/*
 * Wraps QTreeWidget in a control with numbered columns, optional check boxes and sorted insertion,
 * and adds a tooltip filter that any item view can use. Beside Qt's selection, which has no order
 * of choice, it keeps its own list of item pointers, updated at every selection change. The tree
 * owns the items, so they should be removed through DeleteItem or DeleteAllItems, which keep that
 * list in step. SetStyle has to come before the items it is meant for, because InsertItem decides
 * on the check box.
 */
#include "widgets/tree_list_ctrl.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QToolTip>
#include <algorithm>

namespace tamsor::gui {

namespace {
class CutTextToolTips : public QObject {
 public:
  explicit CutTextToolTips(QAbstractItemView* view) : QObject(view), view_(view) {}

  // Returning false hands the event on to the view, which shows a cell's own tooltip; true ends it
  // here.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::ToolTip) return false;
    const auto* help = static_cast<QHelpEvent*>(e);
    const QModelIndex index = view_->indexAt(help->pos());
    if (!index.isValid() || index.data(Qt::ToolTipRole).isValid()) return false;
    const QString text = index.data(Qt::DisplayRole).toString();
    const QRect cell = view_->visualRect(index);
    // What the cell needs in full (icon and check box included) against what it has.
    if (text.isEmpty() || view_->sizeHintForIndex(index).width() <= cell.width()) {
      // The pointer may have come from a cut cell whose tooltip is still showing.
      QToolTip::hideText();
      e->ignore();
      return true;
    }
    // The cell's rectangle, in viewport coordinates, makes Qt hide the tooltip once the pointer
    // leaves the cell.
    QToolTip::showText(help->globalPos(), text, view_->viewport(), cell);
    return true;
  }

 private:
  QAbstractItemView* view_;
};
}  // namespace

void ShowCutTextInToolTips(QAbstractItemView* view) {
  // Tooltip events of an item view arrive at its viewport, and indexAt expects viewport
  // coordinates. The filter is a child of the view and is deleted with it.
  view->viewport()->installEventFilter(new CutTextToolTips(view));
}

CTamsorCtrlCtrl::CTamsorCtrlCtrl(QWidget* parent) : QTreeWidget(parent) {
  // QTreeWidget starts with one column; from zero, the first InsertColumn returns 0.
  setColumnCount(0);
  setUniformRowHeights(true);
  header()->setStretchLastSection(false);
  connect(this, &QTreeWidget::itemSelectionChanged, this, &CTamsorCtrlCtrl::RememberSelectionOrder);
  ShowCutTextInToolTips(this);
}

void CTamsorCtrlCtrl::SetStyle(uint32_t style) {
  style_ = style;
  // Changes the selection mode at once, but items already inserted neither gain nor lose a check
  // box.
  setSelectionMode(style & kCheckBoxes ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection);
}

int CTamsorCtrlCtrl::InsertColumn(const QString& title, uint32_t format) {
  const int column = columnCount();
  setColumnCount(column + 1);
  QTreeWidgetItem* h = headerItem();
  h->setText(column, title);
  // Both lists grow with the columns, so a column's number is its index in them.
  formats_.push_back(format);
  modify_.push_back(0);
  return column;
}

void CTamsorCtrlCtrl::SetColumnModify(int column, int setting) {
  if (column >= 0 && column < static_cast<int>(modify_.size())) modify_[column] = setting;
}

int CTamsorCtrlCtrl::GetColumnModify(int column) const {
  return column >= 0 && column < static_cast<int>(modify_.size()) ? modify_[column] : 0;
}

void CTamsorCtrlCtrl::SetColumnWidth(int column, int width) {
  // Any width other than 0 also brings a hidden column back.
  setColumnHidden(column, width == 0);
  if (width > 0) setColumnWidth(column, width);
}

CTamsorCtrlItem* CTamsorCtrlCtrl::InsertItem(const QString& text, CTamsorCtrlItem* parent, Position position) {
  auto* item = new CTamsorCtrlItem();
  item->setText(0, text);
  // Done before the item joins the tree, so setting the check state emits no itemChanged signal.
  if (style_ & kCheckBoxes) {
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
  }
  const int count = parent ? parent->childCount() : topLevelItemCount();
  int at = count;
  if (position == Sorted) {
    // Before the first sibling whose text sorts after this one.
    for (int i = 0; i < count; ++i) {
      const QTreeWidgetItem* sibling = parent ? parent->child(i) : topLevelItem(i);
      // Relies on the siblings being in order already. Inserting "beta" among "alpha" and "Gamma"
      // stops at index 1; a text equal to a sibling's goes after it, and with none greater the
      // item goes last.
      if (QString::compare(sibling->text(0), text, Qt::CaseInsensitive) > 0) {
        at = i;
        break;
      }
    }
  }
  if (parent) parent->insertChild(at, item);
  else insertTopLevelItem(at, item);
  return item;
}

void CTamsorCtrlCtrl::SetItemTextColor(CTamsorCtrlItem* item, const QColor& color) {
  for (int c = 0; c < columnCount(); ++c) item->setForeground(c, color);
}

void CTamsorCtrlCtrl::DeleteItem(CTamsorCtrlItem* item) {
  // Taken out of the list before the delete, so SelectedItemsInOrder cannot return the freed item.
  selection_order_.erase(std::remove(selection_order_.begin(), selection_order_.end(), item), selection_order_.end());
  delete item;
}

void CTamsorCtrlCtrl::DeleteAllItems() {
  selection_order_.clear();
  clear();
}

void CTamsorCtrlCtrl::SelectItem(CTamsorCtrlItem* item) {
  setCurrentItem(item);
  // Current and selected are separate states in Qt, and GetSelectedItem requires both.
  if (item) item->setSelected(true);
}

std::vector<CTamsorCtrlItem*> CTamsorCtrlCtrl::SelectedItemsInOrder() const { return selection_order_; }

// Items still selected keep their earlier order, and new ones follow. If the list was C, A and now
// A, B and C are selected, it becomes C, A, B. Items added in one step, as by a range selection,
// follow in the order Qt returns them.
void CTamsorCtrlCtrl::RememberSelectionOrder() {
  const QList<QTreeWidgetItem*> now = selectedItems();
  std::vector<CTamsorCtrlItem*> kept;
  for (CTamsorCtrlItem* item : selection_order_)
    if (now.contains(item)) kept.push_back(item);
  for (QTreeWidgetItem* item : now)
    if (std::find(kept.begin(), kept.end(), item) == kept.end()) kept.push_back(item);
  selection_order_ = std::move(kept);
}

int CTamsorCtrlCtrl::GetCheck(const CTamsorCtrlItem* item) const {
  if (!item) return 0;
  switch (item->checkState(0)) {
    case Qt::Checked: return 1;
    case Qt::PartiallyChecked: return 2;
    default: return 0;
  }
}

void CTamsorCtrlCtrl::SetCheck(CTamsorCtrlItem* item, int state) {
  if (!item) return;
  // States other than 1 and 2 uncheck the item.
  item->setCheckState(0, state == 1 ? Qt::Checked : state == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
}

}  // namespace tamsor::gui
