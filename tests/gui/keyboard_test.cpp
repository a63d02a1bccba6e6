// The keyboard, as a user without a mouse works: Enter on a volume of the
// device tree opens it, Enter on a file opens its hex view and on a folder
// opens the folder, Ctrl+F goes to the filter, F5 fills the device tree again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/right_view.h"
#include "gui/gui_support.h"
#include "jfs2_builder.h"
#include "open/image_files.h"
#include "support/fixtures.h"
#include "views/file_head_dlg.h"
#include "widgets/language.h"

namespace tamsor::gui {
namespace {

// A key with modifiers pressed on `w` as the window system delivers it, so
// that the window's shortcuts see it.
void PressKeys(QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QTest::keyClick(w, key, modifiers);
  QApplication::processEvents();
}

CFileHeadDlg* VisibleViewer() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<CFileHeadDlg*>(w); d != nullptr && d->isVisible()) return d;
  return nullptr;
}

TEST(Keyboard, EnterOpensAVolumeAFolderAndAFilesHexViewCtrlFGoesToTheFilter) {
  test::TempDir dir;
  const std::string image = dir.File("keys.img");
  jfs2fix::Volume v;
  const auto docs = v.add_dir(jfs2fix::kRoot, "docs");
  v.add_text(docs, "readme.txt", "read me with the keyboard\n");
  v.write(image);

  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(image, frame.Devices()));
  frame.CreateDeviceTab();
  frame.show();
  QApplication::setActiveWindow(&frame);
  CTamsorLeftTreeCtrl* devices = frame.DeviceTree();
  QTreeWidgetItem* volume = devices->topLevelItem(0)->child(0);
  ASSERT_NE(volume, nullptr);
  devices->scrollToItem(volume);
  guitest::Click(devices->viewport(), devices->visualItemRect(volume).center());
  guitest::PressKey(devices, Qt::Key_Return);
  guitest::PumpUntilIdle();
  CTamsorLeftTreeCtrl* tab = frame.ActiveTree();
  ASSERT_NE(tab, nullptr);
  ASSERT_FALSE(tab->IsDeviceTab()) << "Enter on the volume opened no tab";

  // Root's folder "docs" from the file list, then the file in it.
  QTreeWidgetItem* root = tab->GetRootItem()->child(1);
  ASSERT_NE(root, nullptr);
  guitest::Click(tab->viewport(), tab->visualItemRect(root).center());
  CTamsorRightListCtrl* files = tab->RightView()->List();
  ASSERT_EQ(files->topLevelItemCount(), 1);
  guitest::Click(files->viewport(), files->visualItemRect(files->topLevelItem(0)).center());
  guitest::PressKey(files, Qt::Key_Return);
  ASSERT_EQ(files->topLevelItemCount(), 1);
  EXPECT_EQ(files->topLevelItem(0)->text(0), "readme.txt") << "Enter on the folder did not open it";
  guitest::Click(files->viewport(), files->visualItemRect(files->topLevelItem(0)).center());
  guitest::PressKey(files, Qt::Key_Return);
  guitest::PumpUntilIdle();
  CFileHeadDlg* viewer = VisibleViewer();
  ASSERT_NE(viewer, nullptr) << "Enter on the file opened no hex view";
  viewer->close();

  // Ctrl+F: the keys go to the filter's first field.
  QApplication::setActiveWindow(&frame);
  PressKeys(files, Qt::Key_F, Qt::ControlModifier);
  QWidget* focus = frame.focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(frame.Properties()->isAncestorOf(focus)) << focus->metaObject()->className();
}

// "Statistics of the checked folders" with nothing ticked says so instead of
// counting nothing; with a folder ticked it counts what is below it.
TEST(Statistics, OfTheCheckedWithNothingTickedSaysSo) {
  test::TempDir dir;
  const std::string image = dir.File("count.img");
  jfs2fix::Volume v;
  const auto docs = v.add_dir(jfs2fix::kRoot, "docs");
  v.add_text(docs, "a.txt", "one");
  v.add_text(docs, "b.txt", "two");
  v.write(image);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  CTamsorLeftTreeCtrl* tab = guitest::OpenFirstVolumeTab(frame, image);
  ASSERT_NE(tab, nullptr);
  {
    guitest::MessageBoxAnswer box{QString()};
    ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(134), Tr(32784)));
    EXPECT_EQ(box.text, Tr(10150));
  }
  QTreeWidgetItem* root = tab->GetRootItem()->child(1);
  ASSERT_NE(root, nullptr);
  // Ticked as a user ticks it: the row clicked, then Space.
  guitest::Click(tab->viewport(), tab->visualItemRect(root).center());
  guitest::PressKey(tab, Qt::Key_Space);
  ASSERT_EQ(tab->GetCheck(root), 1);
  {
    guitest::MessageBoxAnswer box{QString()};
    ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(134), Tr(32784)));
    EXPECT_TRUE(box.text.contains("Files: 2")) << box.text.toStdString();
  }
}

// The file list shows the folder the folder tree highlights, whether a
// right-click or the arrow keys highlighted it.
TEST(FolderTree, TheFileListFollowsARightClickAndTheArrowKeys) {
  test::TempDir dir;
  const std::string image = dir.File("follow.img");
  jfs2fix::Volume v;
  const auto first = v.add_dir(jfs2fix::kRoot, "first");
  v.add_text(first, "in-first.txt", "1");
  const auto second = v.add_dir(jfs2fix::kRoot, "second");
  v.add_text(second, "in-second.txt", "2");
  v.write(image);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  CTamsorLeftTreeCtrl* tab = guitest::OpenFirstVolumeTab(frame, image);
  ASSERT_NE(tab, nullptr);
  QTreeWidgetItem* root = tab->GetRootItem()->child(1);
  ASSERT_NE(root, nullptr);
  // Opened as a user opens it: a double-click on the row.
  if (!root->isExpanded()) guitest::DoubleClick(tab->viewport(), tab->visualItemRect(root).center());
  ASSERT_TRUE(root->isExpanded());
  QTreeWidgetItem *one = nullptr, *two = nullptr;
  for (int i = 0; i < root->childCount(); ++i) (root->child(i)->text(0) == "first" ? one : two) = root->child(i);
  ASSERT_TRUE(one && two);
  CTamsorRightListCtrl* files = tab->RightView()->List();
  auto shown = [&] { return files->topLevelItemCount() == 1 ? files->topLevelItem(0)->text(0) : QString(); };

  guitest::Click(tab->viewport(), tab->visualItemRect(one).center());
  EXPECT_EQ(shown(), "in-first.txt");
  ASSERT_TRUE(guitest::RightClickMenu(tab, tab->visualItemRect(two).center()));
  EXPECT_EQ(shown(), "in-second.txt") << "the list still shows the folder highlighted before";
  guitest::PressKey(tab, Qt::Key_Up);
  EXPECT_EQ(tab->currentItem(), one);
  EXPECT_EQ(shown(), "in-first.txt") << "the list did not follow the arrow key";
}

}  // namespace
}  // namespace tamsor::gui
