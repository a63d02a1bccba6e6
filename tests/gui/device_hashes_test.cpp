// Hashing from the device tab's menu, as a user runs it: "Verify stored
// hashes" on an EWF image checks what the acquisition stored, "Hash the whole
// device" gives the SHA-256 that sha256sum gives, each with a progress dialog
// whose Cancel stops it, and each ends in a box with the result.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <random>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/output_wnd.h"
#include "gui/gui_support.h"
#include "open/image_files.h"
#include "support/fixtures.h"
#include "views/progress_dlg.h"
#include "widgets/language.h"

namespace tamsor::gui {
namespace {

// The box a hashing job ends in, once it is shown (within ten seconds); its
// text and informative text, and it is closed (saved as `shot` first, when named).
struct Ended {
  QString text, informative;
  bool warning = false;
};
std::optional<Ended> TakeHashBox(const QString& shot = QString()) {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 10000) {
    guitest::PumpUntilIdle();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == "hashesEnded" && box->isVisible()) {
        Ended ended{box->text(), box->informativeText(), box->icon() == QMessageBox::Warning};
        if (!shot.isEmpty()) guitest::Screenshot(*box, shot);
        box->close();
        return ended;
      }
  }
  return std::nullopt;
}

std::string Digest(const std::string& tool, const std::string& path) {
  const std::string sum = test::Capture(tool + " " + path);
  return sum.substr(0, sum.find(' '));
}

class DeviceHashes : public ::testing::Test {
 protected:
  void Open(const std::string& image) {
    ASSERT_TRUE(OpenImageFile(image, frame.Devices()));
    frame.CreateDeviceTab();
    frame.show();
    QApplication::processEvents();
    tree = frame.DeviceTree();
    row = tree->topLevelItem(0);
    ASSERT_NE(row, nullptr);
  }
  bool Choose(uint32_t item) {
    return guitest::RightClickAndChoose(tree, tree->visualItemRect(row).center(), Tr(item));
  }

  test::TempDir dir;
  CMainFrame frame{QString(TAMSOR_BIN_DIR)};
  CTamsorLeftTreeCtrl* tree = nullptr;
  QTreeWidgetItem* row = nullptr;
};

TEST_F(DeviceHashes, VerifyingAnEwfImageComparesItsStoredHashesAndSaysAMismatch) {
  if (!test::HaveTool("ewfacquirestream")) GTEST_SKIP() << "needs ewfacquirestream (ewf-tools)";
  std::vector<uint8_t> bytes(3 << 20);
  std::mt19937 rng(11);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  const std::string raw = dir.File("disk.img");
  test::WriteAt(raw, 0, bytes);
  ASSERT_EQ(test::Shell("ewfacquirestream -q -c none -d sha1 -t " + dir.File("e") + " < " + raw + " > /dev/null 2>&1"),
            0);
  Open(dir.File("e.E01"));
  const auto menu = guitest::RightClickMenu(tree, tree->visualItemRect(row).center());
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->at(Tr(kVerifyHashes)));
  EXPECT_TRUE(menu->at(Tr(kHashDevice)));

  ASSERT_TRUE(Choose(kVerifyHashes));
  auto ended = TakeHashBox("verify-hashes-match");
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->warning);
  EXPECT_EQ(ended->text, Tr(kHashesMatch).arg(QString::fromStdString(frame.Devices().front().DisplayName)));
  const QString md5 = QString::fromStdString(Digest("md5sum", raw));
  const QString sha1 = QString::fromStdString(Digest("sha1sum", raw));
  EXPECT_TRUE(ended->informative.contains("MD5 stored:   " + md5 + "\nMD5 computed: " + md5))
      << ended->informative.toStdString();
  EXPECT_TRUE(ended->informative.contains("SHA-1 stored:   " + sha1 + "\nSHA-1 computed: " + sha1))
      << ended->informative.toStdString();

  // A stored hash that the media does not give is a mismatch, said as one.
  for (auto& [key, value] : frame.Devices().front().Container.Properties)
    if (key == "MD5") value = std::string(32, '0');
  ASSERT_TRUE(Choose(kVerifyHashes));
  ended = TakeHashBox();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->warning);
  EXPECT_TRUE(ended->text.startsWith("MISMATCH")) << ended->text.toStdString();
  EXPECT_TRUE(ended->informative.contains("MD5 stored:   " + QString(32, '0') + "\nMD5 computed: " + md5));
}

TEST_F(DeviceHashes, HashingARawImageGivesWhatSha256sumGivesAndCancelStopsIt) {
  std::vector<uint8_t> bytes(5 << 20);
  std::mt19937 rng(3);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  const std::string raw = dir.File("plain.img");
  test::WriteAt(raw, 0, bytes);
  Open(raw);
  // A raw image stores no hash to verify against.
  const auto menu = guitest::RightClickMenu(tree, tree->visualItemRect(row).center());
  ASSERT_TRUE(menu);
  EXPECT_FALSE(menu->at(Tr(kVerifyHashes)));
  EXPECT_TRUE(menu->at(Tr(kHashDevice)));

  ASSERT_TRUE(Choose(kHashDevice));
  const auto ended = TakeHashBox("device-hashed");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->text,
            Tr(kDeviceHashed).arg(QString::fromStdString(frame.Devices().front().DisplayName)).arg(5 << 20));
  EXPECT_EQ(ended->informative, QString::fromStdString("SHA-256: " + Digest("sha256sum", raw)));

  // A large device, stopped from its progress dialog at once.
  test::MakeSparseFile(dir.File("large.img"), uint64_t{2} << 30);
  ASSERT_TRUE(OpenImageFile(dir.File("large.img"), frame.Devices()));
  tree->FillDeviceTree();
  row = tree->topLevelItem(1);
  ASSERT_TRUE(Choose(kHashDevice));
  CMyProgressDlg* progress = tree->findChild<CMyProgressDlg*>();
  ASSERT_NE(progress, nullptr);
  ASSERT_TRUE(progress->isVisible());
  EXPECT_EQ(progress->windowTitle(), "Hash the whole device");
  QPushButton* cancel = progress->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  guitest::Click(cancel, cancel->rect().center());
  const auto stopped = TakeHashBox();
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->warning);
  EXPECT_EQ(stopped->text, Tr(kHashCancelled).arg(QString::fromStdString(frame.Devices().back().DisplayName)));
  EXPECT_TRUE(stopped->informative.isEmpty());
  EXPECT_FALSE(progress->isVisible());
}

}  // namespace
}  // namespace tamsor::gui
