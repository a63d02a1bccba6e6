// What the application asks before it throws work away: quitting with open
// analyses or a built array, and clearing the output pane; and the output
// pane's UTF-8 copy of its lines, which line tools read.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTreeWidget>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/output_wnd.h"
#include "gui/gui_support.h"
#include "jfs2_builder.h"
#include "open/image_files.h"
#include "storage/virtual_raid.h"
#include "support/fixtures.h"
#include "widgets/language.h"

namespace tamsor::gui {
namespace {

// Drives a real main frame through its menus and checks which question appears, then what is left
// after each answer. The quit tests share one pattern: an answering object is set up, the menu
// item is chosen, and the recorded text is compared with the language table along with the
// window's visibility. The output pane test first checks the saved bytes, while both lines still
// exist, and clears the pane last.
std::string SmallJfsDisk(test::TempDir& dir) {
  const std::string path = dir.File("disk.img");
  jfs2fix::Volume v;
  v.add_file(jfs2fix::kRoot, "a.txt", 10);
  // The volume is written 1 MiB into the image and the MBR is given the same offset, so the two
  // values must change together.
  const auto built = v.write(path, 1 << 20);
  test::WriteMbr(path, 1 << 20, built.aggregate_bytes);
  return path;
}

// The result tells whether the menu item could be chosen, not whether the window closed; callers
// check isVisible() for that.
bool Quit(CMainFrame& frame) { return guitest::ChooseFromMenuBar(frame, Tr(130), Tr(32848)); }

TEST(AskingFirst, QuittingWithAnOpenAnalysisAsksAndCancelKeepsTheWindow) {
  test::TempDir dir;
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_NE(guitest::OpenFirstVolumeTab(frame, SmallJfsDisk(dir)), nullptr);
  {
    guitest::MessageBoxAnswer stay(Tr(336));
    ASSERT_TRUE(Quit(frame));
    EXPECT_EQ(stay.text, Tr(10212));
    // One analysis is counted although the frame holds two tabs.
    EXPECT_EQ(stay.informative, Tr(10213).arg(1));
  }
  EXPECT_TRUE(frame.isVisible());
  EXPECT_EQ(frame.Tabs()->count(), 2);
  guitest::MessageBoxAnswer quit(Tr(10216));
  ASSERT_TRUE(Quit(frame));
  EXPECT_EQ(quit.text, Tr(10212));
  EXPECT_FALSE(frame.isVisible());
}

TEST(AskingFirst, ABuiltArrayIsNamedAndNothingToLoseAsksNothing) {
  {
    CMainFrame frame(QString(TAMSOR_BIN_DIR));
    frame.CreateDeviceTab();
    frame.show();
    ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(130), Tr(32823)));  // described, not built: nothing is lost
    guitest::ModalCloser closer;
    ASSERT_TRUE(Quit(frame));
    EXPECT_TRUE(closer.text.isEmpty()) << closer.text.toStdString();
    EXPECT_FALSE(frame.isVisible());
  }
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  frame.CreateDeviceTab();
  frame.show();
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(130), Tr(32823)));
  // 64 << 20 is 67108864 bytes. This size is the only difference from the block above, and it
  // turns a silent quit into a question.
  frame.Devices().back().Size = 64 << 20;  // as the form's Build leaves it
  guitest::MessageBoxAnswer stay(Tr(336));
  ASSERT_TRUE(Quit(frame));
  EXPECT_EQ(stay.informative, Tr(10214));
  EXPECT_TRUE(frame.isVisible());
}

TEST(AskingFirst, ClearAsksAndUtf8TextIsWhatGrepReads) {
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  frame.CreateDeviceTab();
  frame.show();
  COutputWnd* pane = frame.Output();
  pane->AddLine({LogKind::Normal, "Größe", "Datei naïve 文件 found"});
  pane->AddLine({LogKind::Warning, "w", "second"});
  QTreeWidget* list = pane->List();
  const QPoint row = list->visualItemRect(list->topLevelItem(0)).center();
  guitest::Click(list->viewport(), row);

  // The UTF-8 command opens its save dialog; the file it would name is written as it would be.
  QString offered;
  // The save dialog blocks inside RightClickAndChoose, so a timer firing in the dialog's own event
  // loop has to read its title and reject it.
  QTimer dialogs;
  QObject::connect(&dialogs, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      offered = dialog->windowTitle();
      dialog->reject();
    }
  });
  dialogs.start(10);
  ASSERT_TRUE(guitest::RightClickAndChoose(list, row, Tr(10218)));
  dialogs.stop();
  EXPECT_EQ(offered, Tr(10218));
  test::TempDir dir;
  const std::string text = dir.File("log.txt");
  ASSERT_TRUE(pane->SaveUtf8To(QString::fromStdString(text)));
  const std::string bytes = guitest::FileContent(text);
  // rfind from position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(bytes.rfind("Größe\t", 0), 0u);  // no byte-order mark
  EXPECT_EQ(test::Shell("grep -q 'naïve 文件' " + text), 0);
  // grep -c . counts non-empty lines, so a heading or a split line would make it more than 2.
  EXPECT_EQ(test::Shell("test \"$(grep -c . " + text + ")\" = 2"), 0);
  EXPECT_EQ(bytes.find('\r'), std::string::npos);

  {
    // Scoped so that this answer is gone before the next one, which confirms, is set up.
    guitest::MessageBoxAnswer keep(Tr(336));
    ASSERT_TRUE(guitest::RightClickAndChoose(list, row, Tr(32844)));
    EXPECT_EQ(keep.text, Tr(10217).arg(2));
  }
  EXPECT_EQ(list->topLevelItemCount(), 2);
  guitest::MessageBoxAnswer clear(Tr(32844));
  ASSERT_TRUE(guitest::RightClickAndChoose(list, row, Tr(32844)));
  EXPECT_EQ(list->topLevelItemCount(), 0);
}

}  // namespace
}  // namespace tamsor::gui
