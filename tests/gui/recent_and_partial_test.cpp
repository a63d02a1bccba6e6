// File > Recent images as a user finds it in the next session: the last
// eight images and array files, newest first, kept in the user's
// configuration folder and never beside the evidence; and an analysis
// cancelled from its progress dialog marks its tab and its tree "(partial)".
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "gui/gui_support.h"
#include "jfs2_builder.h"
#include "support/fixtures.h"
#include "views/progress_dlg.h"
#include "views/raid_form.h"
#include "widgets/language.h"
#include "widgets/recent_files.h"

namespace tamsor::gui {
namespace {

// The user's configuration folder, for the length of a test.
class ConfigHome {
 public:
  explicit ConfigHome(const std::string& folder) : saved_(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(folder));
  }
  ~ConfigHome() { saved_.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", saved_); }

 private:
  QByteArray saved_;
};

// Opens File > Recent images with clicks and returns its items' texts; with
// `choose`, clicks that item too; with `shot`, saves the open menu as that screenshot.
QStringList RecentMenu(CMainFrame& frame, const QString& choose = QString(), const QString& shot = QString()) {
  QStringList texts;
  QMenuBar* bar = frame.menuBar();
  for (QAction* a : bar->actions())
    if (a->text() == Tr(130) && a->menu()) {
      guitest::Click(bar, bar->actionGeometry(a).center());
      QMenu* file = a->menu();
      if (!file->isVisible()) return texts;
      guitest::Click(file, file->actionGeometry(frame.RecentMenu()->menuAction()).center());
      // A submenu opens after a short delay.
      QMenu* recent = frame.RecentMenu();
      QElapsedTimer waited;
      waited.start();
      while (!recent->isVisible() && waited.elapsed() < 3000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
      }
      if (!recent->isVisible()) {
        file->close();
        return texts;
      }
      for (QAction* item : recent->actions()) texts << item->text();
      if (!shot.isEmpty()) guitest::Screenshot(*recent, shot);
      if (!choose.isEmpty() && guitest::ClickMenuItem(recent, choose)) return texts;
      recent->close();
      file->close();
    }
  return texts;
}

TEST(RecentImages, TheLastEightNewestFirstKeptInTheConfigFolderAndOpenedFromTheMenu) {
  test::TempDir dir;
  const std::string config = dir.File("config");
  const std::string evidence = dir.File("evidence");
  std::filesystem::create_directories(evidence);
  ConfigHome home(config);
  QStringList images;
  for (int i = 0; i < 9; ++i) {
    const std::string image = evidence + "/disk" + std::to_string(i) + ".img";
    test::MakeSparseFile(image, 1 << 20);
    images << QString::fromStdString(image);
  }
  {
    CMainFrame frame(QString(TAMSOR_BIN_DIR));
    frame.CreateDeviceTab();
    frame.show();
    EXPECT_EQ(RecentMenu(frame), QStringList{Tr(kNoRecentImages)});
    // As the command line or the open dialog hands them over, one after another.
    for (const QString& image : images) frame.OpenImages({image});
    frame.OpenImages({QString::fromStdString(evidence + "/missing.img")});  // not opened: not remembered
    QStringList newest;
    for (int i = 8; i >= 1; --i) newest << images[i];
    EXPECT_EQ(RecentMenu(frame, QString(), "recent-images-menu"), newest);
  }
  // Beside the evidence nothing new; the list is in the configuration folder.
  EXPECT_EQ(QDir(QString::fromStdString(evidence)).entryList(QDir::Files).size(), 9);
  EXPECT_TRUE(std::filesystem::exists(config + "/tamsor/recent-files"));
  EXPECT_EQ(RecentFilesPath(), QString::fromStdString(config + "/tamsor/recent-files"));

  // The next session opens one from the menu, and it goes first.
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  frame.CreateDeviceTab();
  frame.show();
  const QStringList shown = RecentMenu(frame, images[3]);
  ASSERT_EQ(shown.size(), 8);
  guitest::PumpUntilIdle();
  ASSERT_EQ(frame.Devices().size(), frame.DeviceTree()->topLevelItemCount());
  bool listed = false;
  for (int i = 0; i < frame.DeviceTree()->topLevelItemCount(); ++i)
    listed |= frame.DeviceTree()->topLevelItem(i)->text(2) == images[3];
  EXPECT_TRUE(listed);
  const std::vector<RecentFile> now = ReadRecentFiles();
  ASSERT_EQ(now.size(), 8u);
  EXPECT_EQ(now.front().path, images[3]);
  EXPECT_EQ(now[1].path, images[8]);

  // An array file is listed as one, and chosen it goes to the RAID form of a new array.
  const std::string array = evidence + "/array.json";
  { std::ofstream(array) << "not an array file"; }
  ASSERT_TRUE(RememberRecentFile(RecentFile::Array, QString::fromStdString(array)));
  guitest::MessageBoxAnswer answer("");
  const QString item = Tr(kRecentArray).arg(QString::fromStdString(array));
  EXPECT_EQ(RecentMenu(frame, item).front(), item);
  QApplication::processEvents();
  EXPECT_NE(frame.RaidForm()->CurrentRaid(), nullptr);
  EXPECT_TRUE(answer.text.startsWith(QString::fromStdString(array) + ": ")) << answer.text.toStdString();
}

TEST(PartialAnalysis, CancelledFromTheProgressDialogTheTabAndTheTreeSayPartial) {
  test::TempDir dir;
  const std::string image = dir.File("many.img");
  jfs2fix::Volume v;
  const auto many = v.add_dir(jfs2fix::kRoot, "many");
  for (int i = 0; i < 3000; ++i) v.add_text(many, "f" + std::to_string(i), "x");
  v.write(image);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(image, frame.Devices()));
  frame.CreateDeviceTab();
  frame.show();
  DeviceRecord& device = frame.Devices().back();
  // The worker waits for this thread at its first progress step: the Cancel click comes before it reads on.
  frame.OpenPartitionTab(&device, device.Partitions[0], "Partition0");
  CTamsorLeftTreeCtrl* tree = frame.ActiveTree();
  CMyProgressDlg* progress = tree->findChild<CMyProgressDlg*>();
  ASSERT_NE(progress, nullptr);
  QPushButton* cancel = progress->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  guitest::Click(cancel, cancel->rect().center());
  guitest::PumpUntilIdle();
  EXPECT_EQ(tree->Jobs().outcome.status, JobOutcome::Cancelled);
  EXPECT_EQ(frame.Tabs()->tabText(1), "Partition0 " + Tr(kPartialMark));
  EXPECT_EQ(frame.Tabs()->tabText(1), "Partition0 (partial)");
  EXPECT_EQ(tree->GetRootItem()->text(0), "Partition0 (partial)");
  guitest::Screenshot(frame, "analysis-partial");

  // Analysed again to the end, the mark goes.
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(134), Tr(32850)));
  guitest::PumpUntilIdle();
  EXPECT_EQ(tree->Jobs().outcome.status, JobOutcome::Done);
  EXPECT_EQ(frame.Tabs()->tabText(1), "Partition0");
  EXPECT_EQ(tree->GetRootItem()->text(0), "Partition0");
}

}  // namespace
}  // namespace tamsor::gui
