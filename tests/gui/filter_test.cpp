// The filter as a user runs it: Ctrl+F, a name typed, Apply. The tree keeps
// the user's place, the count of matches shows, folders holding no match are
// left out, and the matches can be listed flat, sorted and copied out.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/right_view.h"
#include "gui/gui_support.h"
#include "jfs2_builder.h"
#include "support/fixtures.h"
#include "views/match_list_dlg.h"
#include "views/setting_dlg.h"
#include "widgets/language.h"

namespace tamsor::gui {
namespace {

QTreeWidgetItem* Child(QTreeWidgetItem* item, const QString& name) {
  for (int i = 0; item != nullptr && i < item->childCount(); ++i)
    if (item->child(i)->text(0) == name) return item->child(i);
  return nullptr;
}

QStringList Column(QTreeWidget* list, int column) {
  QStringList texts;
  for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
  return texts;
}

void ClickHeader(QTreeWidget* list, int column) {
  QHeaderView* header = list->header();
  const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
  guitest::Click(header->viewport(), QPoint(x, header->height() / 2));
}

QPushButton* Button(QWidget* in, const QString& text) {
  for (QPushButton* b : in->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// Types a name filter into the settings pane and applies it, as the keys and mouse do.
void ApplyNameFilter(CMainFrame& frame, int mode, const QString& text) {
  CSettingDlg* settings = frame.Settings();
  settings->nameMode->setFocus();
  QTest::keyClick(settings->nameMode, Qt::Key_Home);
  for (int i = 0; i < mode; ++i) QTest::keyClick(settings->nameMode, Qt::Key_Down);
  ASSERT_EQ(settings->nameMode->currentIndex(), mode);
  guitest::Click(settings->name, settings->name->rect().center());
  guitest::TypeText(settings->name, text);
  QPushButton* apply = Button(settings, Tr(32667));
  ASSERT_NE(apply, nullptr);
  guitest::Click(apply, apply->rect().center());
  guitest::PumpUntilIdle();
}

class Filtering : public ::testing::Test {
 protected:
  void SetUp() override {
    jfs2fix::Volume v;
    const auto docs = v.add_dir(jfs2fix::kRoot, "docs");
    v.add_text(docs, "a.jpg", std::string(10, 'a'));
    v.add_text(docs, "b.txt", "bbb");
    const auto sub = v.add_dir(docs, "sub");
    v.add_text(sub, "c.jpg", std::string(300, 'c'));
    v.add_text(sub, "notes.txt", "n");
    const auto pics = v.add_dir(jfs2fix::kRoot, "pics");
    v.add_text(pics, "d.txt", "d");
    // A folder whose own name passes, holding nothing that does: an empty folder.
    const auto named = v.add_dir(jfs2fix::kRoot, "photos.jpg");
    v.add_text(named, "e.txt", "e");
    v.write(image);
    tree = guitest::OpenFirstVolumeTab(frame, image);
    ASSERT_NE(tree, nullptr);
    root = tree->GetRootItem()->child(1);
    ASSERT_EQ(root->text(0), "Root");
  }

  // Opens a folder's row as a user does, with a double-click.
  void Open(QTreeWidgetItem* item) {
    tree->scrollToItem(item);
    if (!item->isExpanded()) guitest::DoubleClick(tree->viewport(), tree->visualItemRect(item).center());
    ASSERT_TRUE(item->isExpanded()) << item->text(0).toStdString();
  }
  void Select(QTreeWidgetItem* item) {
    tree->scrollToItem(item);
    guitest::Click(tree->viewport(), tree->visualItemRect(item).center());
    ASSERT_EQ(tree->GetSelectedItem(), item);
  }

  test::TempDir dir;
  const std::string image = dir.File("filter.img");
  CMainFrame frame{QString(TAMSOR_BIN_DIR)};
  CTamsorLeftTreeCtrl* tree = nullptr;
  QTreeWidgetItem* root = nullptr;
};

TEST_F(Filtering, ApplyKeepsTheSelectedAndOpenFoldersCountsAndLeavesOutFoldersWithoutMatches) {
  Open(root);
  Open(Child(root, "docs"));
  Select(Child(Child(root, "docs"), "sub"));
  CTamsorRightView* right = tree->RightView();
  EXPECT_FALSE(right->MatchCount()->isVisible());

  QTest::keyClick(tree, Qt::Key_F, Qt::ControlModifier);
  QApplication::processEvents();
  ASSERT_TRUE(frame.Properties()->isVisible());
  ApplyNameFilter(frame, 1, "jpg");

  root = tree->GetRootItem()->child(1);
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->isExpanded());
  QTreeWidgetItem* docs = Child(root, "docs");
  ASSERT_NE(docs, nullptr);
  EXPECT_TRUE(docs->isExpanded());
  EXPECT_EQ(Child(root, "pics"), nullptr);        // no match inside
  EXPECT_EQ(Child(root, "photos.jpg"), nullptr);  // passes by its name alone: empty
  ASSERT_NE(tree->GetSelectedItem(), nullptr);
  EXPECT_EQ(tree->GetSelectedItem(), Child(docs, "sub"));
  EXPECT_EQ(Column(right->List(), 0), QStringList{"c.jpg"});
  EXPECT_TRUE(right->MatchCount()->isVisible());
  EXPECT_EQ(right->MatchCount()->text(), Tr(kFilesMatch).arg(2));
  EXPECT_EQ(right->MatchCount()->text(), "2 files match");
  guitest::Screenshot(frame, "filter-kept-place");

  // A selected folder that holds no match any more gives way to the nearest one above it still shown.
  ApplyNameFilter(frame, 3, "a.");
  root = tree->GetRootItem()->child(1);
  docs = Child(root, "docs");
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(Child(docs, "sub"), nullptr);
  EXPECT_EQ(tree->GetSelectedItem(), docs);
  EXPECT_EQ(Column(right->List(), 0), QStringList{"a.jpg"});
  EXPECT_EQ(right->MatchCount()->text(), "1 files match");

  // Analysing again: everything is back, and the count is gone.
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(134), Tr(32850)));  // Partition > analyse again
  guitest::PumpUntilIdle();
  EXPECT_FALSE(right->MatchCount()->isVisible());
  EXPECT_NE(Child(tree->GetRootItem()->child(1), "pics"), nullptr);
}

TEST_F(Filtering, TheMatchesListFlatSortByAHeaderClickAndCopyOut) {
  ApplyNameFilter(frame, 2, "");  // a whole name that no file has
  CTamsorRightView* right = tree->RightView();
  EXPECT_EQ(right->MatchCount()->text(), "0 files match");
  EXPECT_FALSE(right->ListMatchesButton()->isEnabled());

  ApplyNameFilter(frame, 1, "JPG");
  QPushButton* list_button = right->ListMatchesButton();
  ASSERT_TRUE(list_button->isEnabled());
  guitest::Click(list_button, list_button->rect().center());
  CMatchListDlg* matches = right->MatchList();
  ASSERT_NE(matches, nullptr);
  ASSERT_TRUE(matches->isVisible());
  QTreeWidget* list = matches->List();
  EXPECT_EQ(Column(list, 0), (QStringList{"Root/docs/a.jpg", "Root/docs/sub/c.jpg"}));
  EXPECT_EQ(Column(list, 1), (QStringList{"10", "300"}));

  ClickHeader(list, 1);
  EXPECT_EQ(Column(list, 1), (QStringList{"10", "300"}));
  ClickHeader(list, 1);
  EXPECT_EQ(Column(list, 1), (QStringList{"300", "10"}));
  EXPECT_EQ(list->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  ClickHeader(list, 0);
  EXPECT_EQ(Column(list, 0), (QStringList{"Root/docs/a.jpg", "Root/docs/sub/c.jpg"}));
  guitest::Screenshot(*matches, "filter-match-list");

  // The right-clicked row is copied into the folder picked.
  const std::string out = dir.File("out");
  std::filesystem::create_directory(out);
  QTreeWidgetItem* row = list->topLevelItem(1);
  ASSERT_EQ(row->text(0), "Root/docs/sub/c.jpg");
  guitest::PickFolderInNextDialog(QString::fromStdString(out));
  ASSERT_TRUE(guitest::RightClickAndChoose(list, list->visualItemRect(row).center(), Tr(kCopyToFolder)));
  QElapsedTimer waited;
  waited.start();
  while (!std::filesystem::exists(out + "/c.jpg") && waited.elapsed() < 10000) guitest::PumpUntilIdle();
  guitest::PumpUntilIdle();
  EXPECT_EQ(guitest::FileContent(out + "/c.jpg"), std::string(300, 'c'));
  EXPECT_FALSE(std::filesystem::exists(out + "/a.jpg"));
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "copyEnded") w->close();
}

}  // namespace
}  // namespace tamsor::gui
