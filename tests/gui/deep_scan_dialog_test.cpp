// The deep scan as a user starts it from the device tree: start and size
// typed with units, a range off the device refused, then the progress dialog
// whose Cancel stops the scan while the scan map keeps what it showed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/output_wnd.h"
#include "app/right_view.h"
#include "gui/gui_support.h"
#include "open/image_files.h"
#include "support/fixtures.h"
#include "views/progress_dlg.h"
#include "views/scan_map.h"
#include "views/scan_para_dlg.h"
#include "widgets/language.h"

namespace tamsor::gui {
namespace {

constexpr uint64_t kMiB = 1 << 20;

// A sparse image of `size` bytes with one byte every 8 MiB, so that the scan
// reads every block instead of skipping holes.
void MakeScannedImage(const std::string& path, uint64_t size) {
  test::MakeSparseFile(path, size);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  for (uint64_t at = 0; at < size; at += 8 * kMiB) {
    f.seekp(static_cast<std::streamoff>(at));
    f.put('\x5a');
  }
}

// Fills the dialog's start, size and sector file as typed, units chosen by key.
void Fill(CScanParaDlg* dialog, const QString& start, const QString& size, const QString& unit, const QString& file) {
  guitest::TypeText(dialog->findChild<QLineEdit*>("start"), start);
  guitest::TypeText(dialog->findChild<QComboBox*>("startUnit"), unit.left(1));
  guitest::TypeText(dialog->findChild<QLineEdit*>("size"), size);
  guitest::TypeText(dialog->findChild<QComboBox*>("sizeUnit"), unit.left(1));
  guitest::TypeText(dialog->findChild<QLineEdit*>("sectorFile"), file);
}

void ClickOk(CScanParaDlg* dialog) {
  QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  guitest::Click(ok, ok->rect().center());
}

TEST(DeepScanDialog, TypedRangeInMegabytesRefusedOffTheDeviceThenCancelledFromTheProgressDialog) {
  test::TempDir dir;
  const std::string image = dir.File("disk.img");
  MakeScannedImage(image, 8192 * kMiB);
  const std::string sectors = dir.File("found.tmscn");
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(image, frame.Devices()));
  frame.CreateDeviceTab();
  frame.show();
  CTamsorLeftTreeCtrl* tree = frame.DeviceTree();
  QTreeWidgetItem* device = tree->topLevelItem(0);
  ASSERT_NE(device, nullptr);

  QString refusal, start_unit_shown, first_size;
  bool still_open_after_refusal = false, asked = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<CScanParaDlg*>(QApplication::activeModalWidget());
    if (!dialog) return;
    poll.stop();
    asked = true;
    // The whole device is offered first, in the largest unit that holds it.
    first_size =
        dialog->findChild<QLineEdit*>("size")->text() + " " + dialog->findChild<QComboBox*>("sizeUnit")->currentText();
    // 8190 MiB + 100 MiB runs past the 8192 MiB device.
    Fill(dialog, "8190", "100", "MB", QString::fromStdString(sectors));
    start_unit_shown = dialog->findChild<QComboBox*>("startUnit")->currentText();
    guitest::Screenshot(*dialog, "deep-scan-parameters");
    {
      guitest::MessageBoxAnswer close_it{QString()};
      ClickOk(dialog);
      refusal = close_it.text;
    }
    still_open_after_refusal = dialog->isVisible();
    Fill(dialog, "100", "8000", "MB", QString::fromStdString(sectors));
    ClickOk(dialog);
  });
  poll.start(10);
  ASSERT_TRUE(guitest::RightClickAndChoose(tree, tree->visualItemRect(device).center(), Tr(32887)));
  poll.stop();
  ASSERT_TRUE(asked);
  EXPECT_EQ(first_size, "8 GB");
  EXPECT_EQ(start_unit_shown, "MB");
  EXPECT_EQ(refusal, "parameter error!");
  EXPECT_TRUE(still_open_after_refusal);

  // The progress dialog comes with the scan, its bar sized by the map's cells.
  // The worker sizes the bar once the scan has begun: waited for, up to ten seconds.
  CMyProgressDlg* progress = nullptr;
  QElapsedTimer waited;
  waited.start();
  while (!(progress && progress->isVisible() && progress->Maximum() == 80) && waited.elapsed() < 10000) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* p = qobject_cast<CMyProgressDlg*>(w)) progress = p;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  ASSERT_NE(progress, nullptr);
  ASSERT_TRUE(progress->isVisible());
  EXPECT_EQ(progress->Maximum(), 80);  // 8000 MiB in cells of 100 MiB
  EXPECT_EQ(progress->Label(), "Deep scan,please wait...");
  guitest::Screenshot(*progress, "deep-scan-progress");
  QPushButton* cancel = progress->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  guitest::Click(cancel, cancel->rect().center());
  guitest::PumpUntilIdle();

  EXPECT_FALSE(progress->isVisible());
  CDeviceScanCtrl* map = tree->RightView()->ScanMap()->Map();
  EXPECT_EQ(map->Total(), 80u);
  EXPECT_EQ(map->Current(), -1);  // cancelled: no cell is left shown as being scanned
  EXPECT_EQ(map->ImageOf(0), CDeviceScanCtrl::kNothingFound);
  EXPECT_EQ(map->ImageOf(79), CDeviceScanCtrl::kNotScanned);  // stopped before the last cell
  QTreeWidget* lines = frame.Output()->List();
  bool cancelled_line = false;
  for (int i = 0; i < lines->topLevelItemCount(); ++i)
    cancelled_line |= lines->topLevelItem(i)->text(2) == QString::fromStdString("Scan: " + image + " is canceled");
  EXPECT_TRUE(cancelled_line);
  EXPECT_TRUE(std::filesystem::exists(sectors));
  guitest::Screenshot(frame, "deep-scan-cancelled");
}

}  // namespace
}  // namespace tamsor::gui
