/*
 * Fills a flat, sortable list with one row per match and hands the selected rows' nodes to a
 * callback. Each row keeps its FileNode pointer beside the texts, so sorting compares the node's
 * numbers and copying returns nodes instead of paths. The right-click menu settles the selection
 * first, then asks the dialog for SelectedNodes. The nodes are borrowed, so they must outlive the
 * dialog.
 */
#include "views/match_list_dlg.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include "widgets/language.h"

namespace tamsor::gui {

namespace {

// These are column indexes, so their order must match the header labels set in the constructor.
enum Column { kPath, kSize, kChanged, kModified };

// Sizes and times sort by their numbers, paths as a reader reads them.
class MatchItem : public QTreeWidgetItem {
 public:
  MatchItem(const MatchRow& row) : node(row.node) {
    setText(kPath, row.path);
    setText(kSize, QString::number(row.node->size));
    setText(kChanged, row.changed);
    setText(kModified, row.modified);
    setTextAlignment(kSize, Qt::AlignRight | Qt::AlignVCenter);
  }
  // Equal sizes or times fall through to the path, which settles ties. Sizes 9 and 10 sort in that
  // order, while as text "10" would come first. The cast requires every row of the tree to be a
  // MatchItem.
  bool operator<(const QTreeWidgetItem& other) const override {
    const FileNode* a = node;
    const FileNode* b = static_cast<const MatchItem&>(other).node;
    switch (treeWidget() ? treeWidget()->sortColumn() : kPath) {
      case kSize:
        if (a->size != b->size) return a->size < b->size;
        break;
      case kChanged:
        if (a->changeTime != b->changeTime) return a->changeTime < b->changeTime;
        break;
      case kModified:
        if (a->modifyTime != b->modifyTime) return a->modifyTime < b->modifyTime;
        break;
      default: break;
    }
    return text(kPath).compare(other.text(kPath), Qt::CaseInsensitive) < 0;
  }
  const FileNode* node;
};

// The list's own right-click menu: the clicked row joins the selection.
class MatchList : public QTreeWidget {
 public:
  MatchList(CMatchListDlg* dialog, CMatchListDlg::CopyNodes copy)
      : QTreeWidget(dialog), dialog_(dialog), copy_(std::move(copy)) {}

 protected:
  void contextMenuEvent(QContextMenuEvent* e) override {
    QTreeWidgetItem* row = itemAt(e->pos());
    if (row == nullptr) return;
    // A right-click inside a multiple selection keeps it whole; on an unselected row it replaces
    // the selection with that row.
    if (!row->isSelected()) {
      clearSelection();
      row->setSelected(true);
      setCurrentItem(row);
    }
    QMenu menu(this);
    menu.addAction(Tr(kCopyToFolder), this, [this] {
      if (copy_) copy_(dialog_->SelectedNodes());
    });
    menu.exec(e->globalPos());
  }

 private:
  CMatchListDlg* dialog_;
  CMatchListDlg::CopyNodes copy_;
};

}  // namespace

CMatchListDlg::CMatchListDlg(const std::vector<MatchRow>& rows, CopyNodes copy, QWidget* parent)
    : QDialog(parent), list_(new MatchList(this, std::move(copy))) {
  setWindowTitle(Tr(kMatchListTitle));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(Tr(kFilesMatch).arg(rows.size()), this));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setHeaderLabels({Tr(kMatchPath), Tr(10033), Tr(10034), Tr(10035)});
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows.size()));
  for (const MatchRow& row : rows) items.push_back(new MatchItem(row));
  // The rows go in as one batch before sorting is switched on, so the tree does not sort while it
  // fills. It owns the items from here on.
  list_->addTopLevelItems(items);
  // By path at first; a click on a header sorts by it, again the other way.
  list_->setSortingEnabled(true);
  list_->sortByColumn(kPath, Qt::AscendingOrder);
  list_->setColumnWidth(kPath, 380);
  list_->setColumnWidth(kSize, 90);
  list_->setColumnWidth(kChanged, 150);
  layout->addWidget(list_, 1);
  resize(820, 480);
}

// Walking the rows by index gives the current sort order, which selectedItems() does not promise.
std::vector<const FileNode*> CMatchListDlg::SelectedNodes() const {
  std::vector<const FileNode*> nodes;
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    if (list_->topLevelItem(i)->isSelected()) nodes.push_back(static_cast<MatchItem*>(list_->topLevelItem(i))->node);
  return nodes;
}

}  // namespace tamsor::gui
