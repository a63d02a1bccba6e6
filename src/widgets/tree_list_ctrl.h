#pragma once
// CTamsorCtrlCtrl: the multi-column tree-list control that the device tree,
// the folder tree, the file list and the property list are made of.
//
// Style values are kept as given. What they mean here: bit 0x00080000 gives
// every item a check box (three states: 0 unchecked, 1 checked, 2 partly
// checked); without it the control allows several selected items (the
// device tab). Column format and column-modify values are kept per column;
// a column whose width is 0 is hidden.
#include <QTreeWidget>
#include <cstdint>
#include <vector>

namespace tamsor::gui {

using CTamsorCtrlItem = QTreeWidgetItem;

// Hovering over a cell whose text the column cuts short shows the whole
// text as a tooltip (a cell with a tooltip of its own keeps that one).
// Every tree-list control has it; other lists of names and paths install it.
void ShowCutTextInToolTips(QAbstractItemView* view);

class CTamsorCtrlCtrl : public QTreeWidget {
  Q_OBJECT
 public:
  static constexpr uint32_t kCheckBoxes = 0x00080000;
  enum Position { Last, Sorted };

  explicit CTamsorCtrlCtrl(QWidget* parent = nullptr);

  void SetStyle(uint32_t style);
  uint32_t GetStyle() const { return style_; }
  int InsertColumn(const QString& title, uint32_t format);
  void SetColumnModify(int column, int setting);
  int GetColumnModify(int column) const;
  void SetColumnWidth(int column, int width);
  int GetColumnCount() const { return columnCount(); }

  // parent null: a top-level item. Sorted keeps siblings in column-0 text order.
  CTamsorCtrlItem* InsertItem(const QString& text, CTamsorCtrlItem* parent, Position position);
  void SetItemText(CTamsorCtrlItem* item, int column, const QString& text) { item->setText(column, text); }
  QString GetItemText(const CTamsorCtrlItem* item, int column) const { return item ? item->text(column) : QString(); }
  void SetItemTextColor(CTamsorCtrlItem* item, const QColor& color);
  void SetItemImage(CTamsorCtrlItem* item, const QIcon& icon) { item->setIcon(0, icon); }
  void DeleteItem(CTamsorCtrlItem* item);
  void DeleteAllItems();
  void Expand(CTamsorCtrlItem* item) { item->setExpanded(true); }
  void SelectItem(CTamsorCtrlItem* item);
  CTamsorCtrlItem* GetSelectedItem() const { return currentItem() && currentItem()->isSelected() ? currentItem() : nullptr; }
  // Every selected item, in the order the user selected them.
  std::vector<CTamsorCtrlItem*> SelectedItemsInOrder() const;
  CTamsorCtrlItem* GetRootItem() const { return topLevelItemCount() ? topLevelItem(0) : nullptr; }
  int GetCheck(const CTamsorCtrlItem* item) const;
  void SetCheck(CTamsorCtrlItem* item, int state);
  CTamsorCtrlItem* HitTest(const QPoint& point) const { return itemAt(point); }

 private:
  void RememberSelectionOrder();
  uint32_t style_ = 0;
  std::vector<uint32_t> formats_;
  std::vector<int> modify_;
  std::vector<CTamsorCtrlItem*> selection_order_;
};

}  // namespace tamsor::gui
