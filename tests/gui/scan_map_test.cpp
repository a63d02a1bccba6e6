// The scan map as a user meets it: a quick scan started from the menu marks
// every cell it read, says what a cell covers when the mouse rests on it and
// leaves no cell marked as being scanned; in a narrow pane the legend wraps
// instead of overlapping.
#include "views/scan_map.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTreeWidget>

#include "aix_disk.h"
#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/right_view.h"
#include "gui/gui_support.h"
#include "open/image_files.h"
#include "support/fixtures.h"
#include "widgets/language.h"

namespace tamsor::gui {
namespace {

constexpr uint64_t kCellBytes = 100ull << 20;

QPoint CellCentre(CDeviceScanCtrl* map, int index) {
  const int per_row = map->CellsPerRow();
  return QPoint((index % per_row) * CDeviceScanCtrl::kCell + 8, (index / per_row) * CDeviceScanCtrl::kCell + 8);
}

TEST(ScanMapView, QuickScanFromTheMenuMarksWhatItReadAndSaysWhatEachCellCovers) {
  test::TempDir dir;
  const std::string disk = dir.File("aix.img");
  aixfix::DiskParams params = aixfix::preset_small(2, 5);
  params.size_bytes = 350ull << 20;  // three cells of 100 MiB and one of 50
  const aixfix::DiskManifest m = aixfix::build(params, disk);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(disk, frame.Devices()));
  frame.CreateDeviceTab();
  frame.show();
  CTamsorLeftTreeCtrl* tree = frame.DeviceTree();
  QTreeWidgetItem* device = tree->topLevelItem(0);
  guitest::Click(tree->viewport(), tree->visualItemRect(device).center());
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(131), Tr(32847)));
  guitest::PumpUntilIdle();

  CScanDlg* page = tree->RightView()->ScanMap();
  CDeviceScanCtrl* map = page->Map();
  ASSERT_TRUE(page->isVisible());  // the scan brought the map to the front
  EXPECT_EQ(map->Total(), 4u);
  EXPECT_EQ(map->Current(), -1);  // ended: nothing is being scanned
  std::set<int> with_volume;
  for (const auto& volume : m.volumes) with_volume.insert(static_cast<int>(volume.start / kCellBytes));
  for (int cell = 0; cell < 4; ++cell)
    EXPECT_EQ(map->ImageOf(cell), with_volume.count(cell) ? CDeviceScanCtrl::kFound : CDeviceScanCtrl::kNothingFound)
        << cell;
  EXPECT_EQ(map->ImageOf(4), CDeviceScanCtrl::kOutside);
  EXPECT_EQ(page->Legend()[5]->text(), Tr(10201));  // a found cell holds a volume
  EXPECT_EQ(page->Scale()->text().toStdString(), Tr(10202).arg("100.0 MB", "0", "367001599", "0.3 GB").toStdString());

  // The mouse resting on a cell: its bytes, exact and rounded, and what it shows.
  const QString second = guitest::ToolTipAt(map, CellCentre(map, 1));
  EXPECT_TRUE(second.contains("bytes 104857600 to 209715199")) << second.toStdString();
  const int found_cell = *with_volume.begin();
  EXPECT_TRUE(guitest::ToolTipAt(map, CellCentre(map, found_cell)).endsWith(Tr(10201)));
  const QString last = guitest::ToolTipAt(map, CellCentre(map, 3));
  EXPECT_TRUE(last.contains("bytes 314572800 to 367001599")) << last.toStdString();  // the short last cell
  EXPECT_TRUE(guitest::ToolTipAt(map, CellCentre(map, 4)).isEmpty());                // past the range
  guitest::Screenshot(frame, "quick-scan-map");
}

TEST(ScanMapView, TheLegendWrapsInANarrowPaneAndNeverOverlaps) {
  CScanDlg page;
  page.Start({40, 0, kCellBytes, 40 * kCellBytes, false});
  page.Step(0);
  page.Step(3);
  page.show();
  for (const int width : {900, 320, 180}) {
    page.resize(width, 400);
    QApplication::processEvents();
    const std::vector<QLabel*>& legend = page.Legend();
    const QRect below_map(0, page.Map()->geometry().bottom() + 1, width, 400);
    EXPECT_FALSE(page.Scale()->geometry().intersects(page.Map()->geometry())) << width;
    for (size_t i = 0; i < legend.size(); ++i) {
      const QRect r = legend[i]->geometry();
      EXPECT_TRUE(below_map.contains(r)) << width << " " << i;
      EXPECT_LE(r.right(), width) << width << " " << i;
      EXPECT_GE(r.width(), legend[i]->sizeHint().width()) << width << " " << i;  // never cut
      EXPECT_FALSE(r.intersects(page.Scale()->geometry())) << width << " " << i;
      for (size_t k = 0; k < i; ++k) EXPECT_FALSE(r.intersects(legend[k]->geometry())) << width << " " << i << " " << k;
    }
    // A picture stays on the line of its text.
    for (size_t i = 0; i < legend.size(); i += 2) EXPECT_EQ(legend[i]->y(), legend[i + 1]->y()) << width << " " << i;
  }
  guitest::Screenshot(page, "scan-map-narrow");
}

}  // namespace
}  // namespace tamsor::gui
