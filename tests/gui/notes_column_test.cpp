// The file list's Notes column, as a user reads it: a hard link with its
// count of names, an orphan of Extra Found Files, a removed name; the column
// comes after the others, which keep their texts, and sorts by a header click.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/right_view.h"
#include "gui/gui_support.h"
#include "jfs2_builder.h"
#include "support/fixtures.h"
#include "widgets/language.h"

namespace tamsor::gui {
namespace {

QTreeWidgetItem* Row(QTreeWidget* list, const QString& name) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == name) return list->topLevelItem(i);
  return nullptr;
}

QString Notes(QTreeWidget* list, const QString& name) {
  QTreeWidgetItem* row = Row(list, name);
  return row ? row->text(kNotesColumnIndex) : "(no row " + name + ")";
}

void ClickRow(QTreeWidget* view, QTreeWidgetItem* row) {
  ASSERT_NE(row, nullptr);
  view->scrollToItem(row);
  guitest::Click(view->viewport(), view->visualItemRect(row).center());
}

TEST(NotesColumn, SaysHardLinksOrphansAndRemovedNamesAfterTheOtherColumns) {
  test::TempDir dir;
  const std::string image = dir.File("notes.img");
  jfs2fix::Volume v;
  const auto etc = v.add_dir(jfs2fix::kRoot, "etc");
  const auto hosts = v.add_text(etc, "hosts", "127.0.0.1 loopback\n");
  v.add_text(etc, "plain.txt", "one name\n");
  v.add_link(jfs2fix::kRoot, "hosts-again", hosts);
  v.add_link(etc, "hosts.bak", hosts);
  v.remove(v.add_text(etc, "gone.txt", "removed\n"));
  v.add_text(jfs2fix::kNoParent, "", "no folder names it\n");
  v.write(image);

  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  CTamsorLeftTreeCtrl* tree = guitest::OpenFirstVolumeTab(frame, image);
  ASSERT_NE(tree, nullptr);
  CTamsorRightListCtrl* files = tree->RightView()->List();
  QTreeWidgetItem* header = files->headerItem();
  ASSERT_EQ(files->columnCount(), kNotesColumnIndex + 1);
  const QStringList before = {Tr(10032), Tr(10033), Tr(10034), Tr(10035), Tr(10036), "VALIDVAL", "VALIDVAL",
                              Tr(kDeletedColumn), Tr(kInodeColumn)};
  for (int c = 0; c < kNotesColumnIndex; ++c) EXPECT_EQ(header->text(c), before[c]) << c;
  EXPECT_EQ(header->text(kNotesColumnIndex), "Notes");

  // The tab opens on "Extra Found Files": its group holds the orphan.
  QTreeWidgetItem* group = Row(files, "#Folder1");
  ASSERT_NE(group, nullptr);
  guitest::DoubleClick(files->viewport(), files->visualItemRect(group).center());
  ASSERT_EQ(files->topLevelItemCount(), 1);
  EXPECT_EQ(files->topLevelItem(0)->text(kNotesColumnIndex), "deleted, orphan");

  QTreeWidgetItem* root = tree->GetRootItem()->child(1);
  ClickRow(tree, root);
  EXPECT_EQ(Notes(files, "hosts-again"), "hard link (3 names)");
  EXPECT_EQ(Notes(files, "etc"), "");
  guitest::DoubleClick(files->viewport(), files->visualItemRect(Row(files, "etc")).center());
  EXPECT_EQ(Notes(files, "hosts"), "hard link (3 names)");
  EXPECT_EQ(Notes(files, "hosts.bak"), "hard link (3 names)");
  EXPECT_EQ(Notes(files, "plain.txt"), "");
  const QString gone = Notes(files, "gone.txt");
  EXPECT_TRUE(gone == "deleted" || gone == "name only") << gone.toStdString();

  // A click on its header sorts by it, notes before none at the end of the other way.
  QHeaderView* head = files->header();
  const int x = head->sectionViewportPosition(kNotesColumnIndex) + head->sectionSize(kNotesColumnIndex) / 2;
  guitest::Click(head->viewport(), QPoint(x, head->height() / 2));
  guitest::Click(head->viewport(), QPoint(x, head->height() / 2));
  ASSERT_GE(files->topLevelItemCount(), 4);
  EXPECT_EQ(files->topLevelItem(0)->text(kNotesColumnIndex), "hard link (3 names)");
  EXPECT_EQ(files->topLevelItem(files->topLevelItemCount() - 1)->text(kNotesColumnIndex), "");
  files->scrollToItem(files->topLevelItem(0));
  files->horizontalScrollBar()->setValue(files->horizontalScrollBar()->maximum());
  guitest::Screenshot(frame, "file-list-notes");
}

// What the list knows without reading: a journal's name or inode, and an
// extent listed in the inode that reaches past the volume.
TEST(NotesColumn, JournalMarksAndExtentsPastTheVolumeMakeNotes) {
  FileNode node;
  node.kind = kFileNode;
  node.form = kDataExtents;
  node.extents.push_back(Extent{0, 100, 4});
  EXPECT_EQ(NodeNotes(node, 1, false, 1000), "");
  node.journalName = true;
  EXPECT_EQ(NodeNotes(node, 1, false, 1000), "name from the journal");
  node.journalName = false;
  node.journalInode = true;
  node.deletedName = true;
  EXPECT_EQ(NodeNotes(node, 1, false, 1000), "deleted, inode from the journal");
  node = FileNode{};
  node.kind = kFileNode;
  node.form = kDataExtents;
  node.extents.push_back(Extent{0, 998, 2});
  EXPECT_EQ(NodeNotes(node, 1, false, 1000), "");
  node.extents.push_back(Extent{2, 999, 2});  // its last block is past the end
  EXPECT_EQ(NodeNotes(node, 2, false, 1000), "hard link (2 names), partial");
  node.nameOnly = true;  // no content to be partial
  EXPECT_EQ(NodeNotes(node, 1, false, 1000), "name only");
}

}  // namespace
}  // namespace tamsor::gui
