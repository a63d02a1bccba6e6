// "Mount read-only..." as a user reaches it: right-click a volume or a
// device in the device tree, pick an empty folder, read the files there with
// ordinary file calls, then "Unmount" from the same menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/mount_servers.h"
#include "app/output_wnd.h"
#include "gui/gui_support.h"
#include "jfs2_builder.h"
#include "support/fixtures.h"
#include "widgets/language.h"

namespace tamsor::gui {
namespace {

// A mounted file system has a device number of its own, so a path whose st_dev differs from that
// of its ".." is the root of a mount. If either stat fails the answer is false, so a path that is
// not there counts as not mounted.
bool IsMountPoint(const std::string& path) {
  struct stat here {}, parent {};
  return ::stat(path.c_str(), &here) == 0 && ::stat((path + "/..").c_str(), &parent) == 0 &&
         here.st_dev != parent.st_dev;
}

// Keeps the window's events flowing for at most ten seconds until `done`.
template <typename Condition>
bool PumpUntil(Condition done) {
  for (int i = 0; i < 500 && !done(); ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Asked once more after the loop, so a condition that comes true during the last sleep still
  // counts. `done` is therefore called again after it has held and must bear repeating.
  return done();
}

TEST(MountMenu, AVolumeAndADeviceAreMountedAndUnmountedFromTheDeviceTree) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0 || !test::HaveTool("fusermount3"))
    GTEST_SKIP() << "no /dev/fuse or fusermount3 here: the mount cannot be tried";
  test::TempDir dir;
  const std::string image = dir.File("disk.img");
  jfs2fix::Volume v;
  v.add_text(v.add_dir(jfs2fix::kRoot, "docs"), "note.txt", "read in place\n");
  v.write(image);

  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(image, frame.Devices()));
  frame.CreateDeviceTab();
  frame.show();
  guitest::PumpUntilIdle();
  CTamsorLeftTreeCtrl* tree = frame.DeviceTree();
  // The image just opened is taken to be the last top-level row, whatever devices are listed
  // before it.
  QTreeWidgetItem* device = tree->topLevelItem(tree->topLevelItemCount() - 1);
  ASSERT_GT(device->childCount(), 0);
  // A child of a collapsed row has no visual rectangle, so the device must be open before the
  // volume's row can be clicked.
  tree->expandItem(device);
  QApplication::processEvents();

  struct Row {
    QTreeWidgetItem* item;
    std::string file;      // what the mount shows
    std::string content;   // "" : only that it is there
  };
  // The device's mount shows the whole image as one file: disk.img becomes disk.img.raw.
  const std::string raw_name = std::filesystem::path(image).filename().string() + ".raw";
  for (const Row& row : {Row{device->child(0), "Root/docs/note.txt", "read in place\n"},
                         Row{device, raw_name, ""}}) {
    SCOPED_TRACE(row.file);
    // The comparison turns into 0 for the volume and 1 for the device, giving mnt-0 and mnt-1, so
    // each round has a fresh empty folder.
    const std::string point = dir.File("mnt-" + std::to_string(row.item == device));
    std::filesystem::create_directory(point);
    const QPoint at = tree->visualItemRect(row.item).center();
    const auto before = guitest::RightClickMenu(tree, at);
    ASSERT_TRUE(before.has_value());
    // Tr(32900) mounts and Tr(32901) unmounts; the two flags must swap while the row is mounted.
    EXPECT_TRUE(before->at(Tr(32900)));
    EXPECT_FALSE(before->at(Tr(32901)));

    // Set up before the click, because choosing the command is what opens the folder dialog.
    guitest::PickFolderInNextDialog(QString::fromStdString(point));
    ASSERT_TRUE(guitest::RightClickAndChoose(tree, at, Tr(32900)));
    // The file is looked for only once the mount is up; before that the path would lead into the
    // plain empty folder.
    ASSERT_TRUE(PumpUntil([&] { return IsMountPoint(point) && std::filesystem::exists(point + "/" + row.file); }));
    if (!row.content.empty()) EXPECT_EQ(guitest::FileContent(point + "/" + row.file), row.content);
    else EXPECT_EQ(std::filesystem::file_size(point + "/" + row.file), std::filesystem::file_size(image));
    if (row.item != device) {
      frame.resize(1280, 800);
      QApplication::processEvents();
      guitest::Screenshot(frame, "device-tab-mounted");
    }
    const auto during = guitest::RightClickMenu(tree, at);
    ASSERT_TRUE(during.has_value());
    EXPECT_FALSE(during->at(Tr(32900)));
    EXPECT_TRUE(during->at(Tr(32901)));

    ASSERT_TRUE(guitest::RightClickAndChoose(tree, at, Tr(32901)));
    EXPECT_TRUE(PumpUntil([&] { return !IsMountPoint(point); }));
    // The folder can stop being a mount before the window has noted it, so its own record gets a
    // separate wait. The key is the device's name plus the volume's, with an empty second part for
    // the device itself.
    EXPECT_TRUE(PumpUntil([&] {
      return frame.Mounts()->MountPointOf(row.item == device ? CMountServers::Key(device->text(0), "")
                                                             : CMountServers::Key(device->text(0), row.item->text(0)))
          .isEmpty();
    }));
    // Reached even when the waits above fail, as they are EXPECTs. The lazy unmount (-z) detaches
    // a busy mount too, so that the temporary folder can be removed.
    if (IsMountPoint(point)) test::Shell("fusermount3 -uz '" + point + "'");
  }
}

// A mount the server refuses (the folder is not empty) ends at once, and
// the server's own reason is in the output pane.
TEST(MountMenu, ARefusedMountSaysWhyInTheOutputPane) {
  test::TempDir dir;
  const std::string image = dir.File("disk.img");
  jfs2fix::Volume v;
  v.add_text(jfs2fix::kRoot, "a.txt", "a\n");
  v.write(image);
  const std::string point = dir.File("full");
  std::filesystem::create_directory(point);
  // One byte in one file is enough to make the folder not empty.
  test::WriteAt(point + "/already-here", 0, {1});

  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(image, frame.Devices()));
  frame.CreateDeviceTab();
  frame.show();
  guitest::PumpUntilIdle();
  CTamsorLeftTreeCtrl* tree = frame.DeviceTree();
  QTreeWidgetItem* device = tree->topLevelItem(tree->topLevelItemCount() - 1);
  tree->expandItem(device);
  QApplication::processEvents();
  const QPoint at = tree->visualItemRect(device->child(0)).center();
  guitest::PickFolderInNextDialog(QString::fromStdString(point));
  ASSERT_TRUE(guitest::RightClickAndChoose(tree, at, Tr(32900)));
  const QString key = CMountServers::Key(device->text(0), device->child(0)->text(0));
  // The output is read only after this wait, which keeps events running while the mount comes to
  // its end.
  EXPECT_TRUE(PumpUntil([&] { return frame.Mounts()->MountPointOf(key).isEmpty(); }));
  QStringList messages;
  for (int i = 0; i < frame.Output()->List()->topLevelItemCount(); ++i)
    messages << frame.Output()->List()->topLevelItem(i)->text(2);
  // filter() keeps the lines containing the text, so a size of 1 demands that the reason is there
  // and is not repeated.
  EXPECT_TRUE(messages.filter("cannot be the mount point: the folder is not empty").size() == 1) << messages.join('\n').toStdString();
  EXPECT_TRUE(messages.filter("the mount ended (status 1)").size() == 1) << messages.join('\n').toStdString();
  EXPECT_FALSE(IsMountPoint(point));
}

}  // namespace
}  // namespace tamsor::gui
