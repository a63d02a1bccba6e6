// Partition tabs: double-clicking a volume whose tab is open brings that tab
// to the front instead of refusing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "gui/gui_support.h"
#include "jfs2_builder.h"
#include "open/image_files.h"
#include "support/fixtures.h"

namespace tamsor::gui {
namespace {

TEST(PartitionTabs, DoubleClickingAnOpenVolumeShowsItsTab) {
  test::TempDir dir;
  const std::string image = dir.File("tabs.img");
  jfs2fix::Volume v;
  v.add_text(jfs2fix::kRoot, "a.txt", "a");
  v.write(image);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(image, frame.Devices()));
  frame.CreateDeviceTab();
  frame.show();
  CTamsorLeftTreeCtrl* devices = frame.DeviceTree();
  QTreeWidgetItem* volume = devices->topLevelItem(0)->child(0);
  ASSERT_NE(volume, nullptr);
  const QPoint at = devices->visualItemRect(volume).center();
  guitest::DoubleClick(devices->viewport(), at);
  guitest::PumpUntilIdle();
  ASSERT_EQ(frame.Tabs()->count(), 2);
  QTabBar* bar = frame.Tabs()->tabBar();
  guitest::Click(bar, bar->tabRect(0).center());
  ASSERT_EQ(frame.Tabs()->currentIndex(), 0);

  // No box may come: one that did would be closed here and counted.
  bool boxed = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxed = true;
      box->close();
    }
  });
  poll.start(10);
  guitest::DoubleClick(devices->viewport(), at);
  guitest::PumpUntilIdle();
  poll.stop();
  EXPECT_FALSE(boxed);
  EXPECT_EQ(frame.Tabs()->count(), 2);
  EXPECT_EQ(frame.Tabs()->currentIndex(), 1);
}

}  // namespace
}  // namespace tamsor::gui
