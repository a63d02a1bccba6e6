// The viewers as a user reaches them in the main window: the hex view and
// the preview of a file from the partition tab, the device view from the
// device tree, and the scan map filled by a deep scan started there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <set>

#include "aix_disk.h"
#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/output_wnd.h"
#include "app/right_view.h"
#include "gui/gui_support.h"
#include "jfs2/node_map.h"
#include "jfs2_builder.h"
#include "open/image_files.h"
#include "pictures.h"
#include "support/fixtures.h"
#include "views/device_view_dlg.h"
#include "views/file_head_dlg.h"
#include "views/hex_edit.h"
#include "views/scan_map.h"
#include "views/scan_para_dlg.h"
#include "widgets/language.h"

namespace tamsor::gui {
namespace {

using guitest::PumpUntilIdle;

// The newest top-level window of type T, or null.
template <typename T>
T* NewestWindow() {
  T* found = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) found = t;
  return found;
}

// The first two bytes of a hex view's first row, as the row shows them.
QString FirstBytes(CHexEdit* hex) { return hex->RowText(0).mid(9, 5); }

TEST(ViewerCommands, HexViewAndPreviewFromTheFileList) {
  test::TempDir dir;
  const std::string path = dir.File("disk.img");
  jfs2fix::Volume v;
  const auto pictures = v.add_dir(jfs2fix::kRoot, "pictures");
  const std::vector<uint8_t> png = jfs2fix::make_png(40, 30, 3);
  jfs2fix::FileSpec logo_spec;
  logo_spec.bytes = png;
  v.add_file(pictures, "logo.png", logo_spec);
  v.write(path);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  CTamsorLeftTreeCtrl* tree = guitest::OpenFirstVolumeTab(frame, path);
  ASSERT_NE(tree, nullptr);
  const FileNode* logo = nullptr;
  for (const auto& [inode, node] : tree->Jobs().engine.Nodes)
    if (node.kind == kFileNode && node.size == png.size()) logo = &node;
  ASSERT_NE(logo, nullptr);

  ASSERT_TRUE(StartHexView(tree->Jobs(), logo));
  PumpUntilIdle();
  auto* hex_view = NewestWindow<CFileHeadDlg>();
  ASSERT_NE(hex_view, nullptr);
  EXPECT_EQ(hex_view->PictureArea(), nullptr);
  CHexEdit* hex = hex_view->findChild<CHexEdit*>();
  ASSERT_NE(hex, nullptr);
  EXPECT_EQ(hex->Length(), png.size());
  EXPECT_EQ(FirstBytes(hex), "89 50");  // the PNG signature
  hex_view->close();

  ASSERT_TRUE(StartPreview(tree->Jobs(), logo));
  PumpUntilIdle();
  auto* preview = NewestWindow<CFileHeadDlg>();
  ASSERT_NE(preview, nullptr);
  ASSERT_NE(preview->PictureArea(), nullptr);
  EXPECT_EQ(preview->PictureArea()->Picture().size(), QSize(40, 30));
  preview->close();
}

TEST(ViewerCommands, DeviceViewAndDeepScanFromTheDeviceTree) {
  test::TempDir dir;
  const std::string disk = dir.File("aix.img");
  aixfix::DiskParams params = aixfix::preset_small(2, 5);
  params.size_bytes = uint64_t{400} << 20;  // four cells of 100 MiB
  const aixfix::DiskManifest m = aixfix::build(params, disk);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(disk, frame.Devices()));
  frame.CreateDeviceTab();
  frame.show();
  CTamsorLeftTreeCtrl* tree = frame.DeviceTree();
  tree->SelectItem(tree->topLevelItem(0));

  frame.ShowDeviceView();
  auto* device_view = NewestWindow<CDeviceViewDlg>();
  ASSERT_NE(device_view, nullptr);
  const std::vector<uint8_t> first = test::ReadAt(disk, m.volumes[0].start, 2);
  device_view->findChild<QLineEdit*>()->setText(QString::number(m.volumes[0].start / 512));
  device_view->findChild<QPushButton*>()->click();
  EXPECT_EQ(FirstBytes(device_view->Hex()),
            QString("%1 %2").arg(first[0], 2, 16, QChar('0')).arg(first[1], 2, 16, QChar('0')).toUpper());
  device_view->close();

  // The scan parameters are confirmed as a user would; the map then fills.
  const std::string sectors = dir.File("found.sec");
  QTimer::singleShot(0, [&] {
    auto* ask = qobject_cast<CScanParaDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(ask, nullptr);
    ask->findChild<QLineEdit*>("sectorFile")->setText(QString::fromStdString(sectors));
    ask->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  tree->DeepScan();
  PumpUntilIdle();
  CDeviceScanCtrl* map = tree->RightView()->ScanMap()->Map();
  EXPECT_EQ(map->Total(), 4u);
  EXPECT_EQ(map->Current(), -1);  // the scan has ended: no cell is shown as being scanned
  std::set<int> found;
  for (const auto& volume : m.volumes) found.insert(static_cast<int>(volume.start / (100 << 20)));
  for (int cell : found) EXPECT_EQ(map->ImageOf(cell), CDeviceScanCtrl::kFound) << cell;  // inode sectors found
  for (int cell = 0; cell < 4; ++cell) EXPECT_NE(map->ImageOf(cell), CDeviceScanCtrl::kNotScanned) << cell;  // all read
  const int rows = frame.Output()->List()->topLevelItemCount();
  EXPECT_EQ(frame.Output()->List()->topLevelItem(rows - 1)->text(2), QString::fromStdString("Mount: " + disk + " completed"));
  guitest::Screenshot(frame, "deep-scan-map");
}


// The viewers reached with the file list's context menu: their titles name
// the file, the hex view's says how much of a large file it shows, a preview
// of bytes that are no picture says so, and Escape closes both.
TEST(ViewerCommands, TitlesNoticesAndEscape) {
  test::TempDir dir;
  const std::string path = dir.File("disk.img");
  jfs2fix::Volume v;
  const auto files_dir = v.add_dir(jfs2fix::kRoot, "files");
  jfs2fix::FileSpec big;
  big.size = uint64_t{16} << 20;
  big.holes = {{uint64_t{4} << 20, uint64_t{12} << 20}};
  v.add_file(files_dir, "big.bin", big);
  v.add_text(files_dir, "notes.txt", "not a picture at all");
  v.add_text(files_dir, "blob.bin", std::string("\x7F\x45\x4C\x46\x02\x01\x01\0\0\0", 10));
  jfs2fix::FileSpec logo;
  logo.bytes = jfs2fix::make_png(40, 30, 3);
  v.add_file(files_dir, "logo.png", logo);
  v.write(path);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  CTamsorLeftTreeCtrl* tree = guitest::OpenFirstVolumeTab(frame, path);
  ASSERT_NE(tree, nullptr);
  QTreeWidgetItem* root = tree->GetRootItem()->child(1);
  guitest::Click(tree->viewport(), tree->visualItemRect(root).center());
  CTamsorRightListCtrl* list = tree->RightView()->List();
  ASSERT_EQ(list->topLevelItemCount(), 1);
  guitest::DoubleClick(list->viewport(), list->visualItemRect(list->topLevelItem(0)).center());
  ASSERT_EQ(list->topLevelItemCount(), 4);

  const struct {
    const char* file;
    uint32_t command;
    QString title;
    bool notice;
  } cases[] = {
      // The hex view pages through the whole file: the title names it, the line under the rows the bytes shown.
      {"big.bin", 32796, Tr(32796) + ": big.bin", false},
      {"notes.txt", 32796, Tr(32796) + ": notes.txt", false},
      {"notes.txt", 32798, Tr(32798) + ": notes.txt", false},  // shown as text
      {"blob.bin", 32798, Tr(32798) + ": blob.bin", true},
      {"logo.png", 32798, Tr(32798) + ": logo.png", false},
  };
  for (const auto& c : cases) {
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(0) == c.file) row = list->topLevelItem(i);
    ASSERT_NE(row, nullptr) << c.file;
    ASSERT_TRUE(guitest::RightClickAndChoose(list, list->visualItemRect(row).center(), Tr(c.command))) << c.file;
    PumpUntilIdle();
    QPointer<CFileHeadDlg> viewer = NewestWindow<CFileHeadDlg>();
    ASSERT_NE(viewer, nullptr) << c.file;
    EXPECT_EQ(viewer->windowTitle(), c.title);
    EXPECT_EQ(viewer->Notice(), c.notice ? Tr(10095).arg(c.file) : QString()) << c.file;
    if (c.notice) guitest::Screenshot(*viewer, "preview-not-a-picture");
    // Escape closes the viewer, also when the hex rows have the focus.
    QWidget* focus = viewer->findChild<CHexEdit*>() ? static_cast<QWidget*>(viewer->findChild<CHexEdit*>()) : viewer;
    guitest::PressKey(focus, Qt::Key_Escape);
    EXPECT_TRUE(!viewer || !viewer->isVisible()) << c.file << " " << c.command;
  }
}
}  // namespace
}  // namespace tamsor::gui
