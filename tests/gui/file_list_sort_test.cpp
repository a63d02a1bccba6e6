// The file list sorted by a click on a column's header, as a user sorts it:
// each column both ways with the indicator, folders first either way, and
// the order kept when another folder is opened.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/right_view.h"
#include "gui/gui_support.h"
#include "jfs2_builder.h"
#include "support/fixtures.h"
#include "widgets/language.h"

namespace tamsor::gui {
namespace {

void ClickHeader(QTreeWidget* list, int column) {
  QHeaderView* header = list->header();
  const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
  guitest::Click(header->viewport(), QPoint(x, header->height() / 2));
}

QStringList Names(QTreeWidget* list) {
  QStringList names;
  for (int i = 0; i < list->topLevelItemCount(); ++i) names << list->topLevelItem(i)->text(0);
  return names;
}

TEST(FileListSort, EachColumnBothWaysWithFoldersFirstAndKeptForTheNextFolder) {
  test::TempDir dir;
  const std::string image = dir.File("sort.img");
  jfs2fix::Volume v;
  const auto top = v.add_dir(jfs2fix::kRoot, "top");
  v.add_dir(top, "b-dir");
  v.add_dir(top, "A-dir");
  v.add_text(top, "c.txt", std::string(300, 'c'));
  v.add_text(top, "a.txt", std::string(1000, 'a'));
  v.add_text(top, "B.txt", std::string(10, 'b'));
  const auto other = v.add_dir(jfs2fix::kRoot, "other");
  v.add_text(other, "big", std::string(5000, 'x'));
  v.add_text(other, "small", std::string(5, 'x'));
  v.write(image);

  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  CTamsorLeftTreeCtrl* tree = guitest::OpenFirstVolumeTab(frame, image);
  ASSERT_NE(tree, nullptr);
  CTamsorRightListCtrl* files = tree->RightView()->List();
  QTreeWidgetItem* root = tree->GetRootItem()->child(1);
  ASSERT_NE(root, nullptr);
  // Opened as a user opens it: a double-click on the row.
  if (!root->isExpanded()) guitest::DoubleClick(tree->viewport(), tree->visualItemRect(root).center());
  ASSERT_TRUE(root->isExpanded());
  guitest::PumpUntilIdle();
  QTreeWidgetItem *top_item = nullptr, *other_item = nullptr;
  for (int i = 0; i < root->childCount(); ++i) {
    if (root->child(i)->text(0) == "top") top_item = root->child(i);
    if (root->child(i)->text(0) == "other") other_item = root->child(i);
  }
  ASSERT_TRUE(top_item && other_item);
  tree->scrollToItem(top_item);
  guitest::Click(tree->viewport(), tree->visualItemRect(top_item).center());
  ASSERT_EQ(files->topLevelItemCount(), 5);

  struct Step {
    int column;
    QStringList order;
    Qt::SortOrder indicator;
  };
  const Step steps[] = {
      {1, {"A-dir", "b-dir", "B.txt", "c.txt", "a.txt"}, Qt::AscendingOrder},
      {1, {"A-dir", "b-dir", "a.txt", "c.txt", "B.txt"}, Qt::DescendingOrder},
      {0, {"A-dir", "b-dir", "a.txt", "B.txt", "c.txt"}, Qt::AscendingOrder},
      {0, {"b-dir", "A-dir", "c.txt", "B.txt", "a.txt"}, Qt::DescendingOrder},
  };
  for (const Step& s : steps) {
    ClickHeader(files, s.column);
    EXPECT_EQ(Names(files), s.order) << "column " << s.column;
    EXPECT_TRUE(files->header()->isSortIndicatorShown());
    EXPECT_EQ(files->header()->sortIndicatorSection(), s.column);
    EXPECT_EQ(files->header()->sortIndicatorOrder(), s.indicator);
  }
  // By inode: the order the builder numbered them in, within folders and files.
  ClickHeader(files, kInodeColumnIndex);
  QList<uint32_t> inodes;
  for (int i = 2; i < files->topLevelItemCount(); ++i)
    inodes << files->topLevelItem(i)->text(kInodeColumnIndex).toUInt();
  EXPECT_TRUE(std::is_sorted(inodes.begin(), inodes.end()));

  // Another folder comes sorted as chosen: by size, the largest first.
  ClickHeader(files, 1);
  ClickHeader(files, 1);
  tree->scrollToItem(other_item);
  guitest::Click(tree->viewport(), tree->visualItemRect(other_item).center());
  EXPECT_EQ(Names(files), (QStringList{"big", "small"}));
  guitest::Screenshot(frame, "file-list-sorted");
}

}  // namespace
}  // namespace tamsor::gui
