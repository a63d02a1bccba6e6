// Copy to folder as a user reaches it: right-click in the partition tab,
// pick the folder in the folder dialog, and the files are there, hashed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "app/gui_job_ui.h"
#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/output_wnd.h"
#include "app/right_view.h"
#include "gui/gui_support.h"
#include "jfs2_builder.h"
#include "support/fixtures.h"
#include "widgets/language.h"

namespace tamsor::gui {
namespace {

// Answers the next menu by choosing `item`, then the folder dialog that
// choice opens with `folder` (two timers: the dialog runs inside the first).
void ChooseThenPickFolder(const QString& item, const QString& folder) {
  guitest::PickFolderInNextDialog(folder);
  auto* menus = new QTimer;
  QObject::connect(menus, &QTimer::timeout, [menus, item] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    menus->deleteLater();
    // A left click on the item's rectangle in the menu, as a user chooses it.
    for (QAction* a : menu->actions())
      if (a->text() == item) {
        const QPoint at = menu->actionGeometry(a).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, menu->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, menu->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(menu, &press);
        QApplication::sendEvent(menu, &release);
        return;
      }
    menu->close();
  });
  menus->start(10);
}


TEST(CopyToFolder, RightClickedRowsAreExportedIntoThePickedFolder) {
  test::TempDir dir;
  const std::string path = dir.File("disk.img");
  jfs2fix::Volume v;
  const auto docs = v.add_dir(jfs2fix::kRoot, "docs");
  v.add_text(docs, "note.txt", "copied by the user\n");
  v.add_file(docs, "big.bin", 300000);
  const auto built = v.write(path);
  const std::string out = dir.File("out");
  std::filesystem::create_directory(out);

  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  CTamsorLeftTreeCtrl* tree = guitest::OpenFirstVolumeTab(frame, path);
  ASSERT_NE(tree, nullptr);
  QTreeWidgetItem* root = tree->GetRootItem()->child(1);
  ASSERT_EQ(root->text(0), "Root");
  tree->expandItem(root);
  QApplication::processEvents();
  QTreeWidgetItem* docs_item = nullptr;
  for (int i = 0; i < root->childCount(); ++i)
    if (root->child(i)->text(0) == "docs") docs_item = root->child(i);
  ASSERT_NE(docs_item, nullptr);

  ChooseThenPickFolder(Tr(kCopyToFolder), QString::fromStdString(out));
  const QPoint at = tree->visualItemRect(docs_item).center();
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
  QApplication::sendEvent(tree->viewport(), &click);
  for (int i = 0; i < 200 && !std::filesystem::exists(out + "/tamsor-manifest.csv"); ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    guitest::PumpUntilIdle();
  }
  guitest::PumpUntilIdle();
  EXPECT_EQ(guitest::FileContent(out + "/docs/note.txt"), "copied by the user\n");
  const auto big = built.manifest.content(*built.manifest.find_path("docs/big.bin"));
  EXPECT_TRUE(guitest::FileContent(out + "/docs/big.bin") == std::string(big.begin(), big.end()));
  EXPECT_NE(guitest::FileContent(out + "/tamsor-manifest.csv").find("docs/big.bin,"), std::string::npos);
}

// A volume with a folder of two files, opened in a partition tab, and the
// copies of that folder made as the user makes them.
class CopyAgain : public ::testing::Test {
 protected:
  void SetUp() override {
    jfs2fix::Volume v;
    const auto docs = v.add_dir(jfs2fix::kRoot, "docs");
    v.add_text(docs, "note.txt", "copied by the user\n");
    v.add_file(docs, "big.bin", 300000);
    v.write(image_);
    std::filesystem::create_directory(out_);
    GuiJobUi::SetFolderOpener([this](const QUrl& url) { opened_.push_back(url); });
    tree_ = guitest::OpenFirstVolumeTab(frame_, image_);
    ASSERT_NE(tree_, nullptr);
    QTreeWidgetItem* root = tree_->GetRootItem()->child(1);
    tree_->expandItem(root);
    QApplication::processEvents();
    for (int i = 0; i < root->childCount(); ++i)
      if (root->child(i)->text(0) == "docs") docs_ = root->child(i);
    ASSERT_NE(docs_, nullptr);
  }
  void TearDown() override {
    GuiJobUi::SetFolderOpener([](const QUrl&) {});
  }

  // Right-clicks the folder, chooses "Copy to folder...", picks `folder` and,
  // when a question comes, answers it with `answer`; returns the question.
  QString CopyInto(const std::string& folder, const QString& answer) {
    guitest::PickFolderInNextDialog(QString::fromStdString(folder));
    guitest::MessageBoxAnswer question(answer);
    EXPECT_TRUE(guitest::RightClickAndChoose(tree_, tree_->visualItemRect(docs_).center(), Tr(kCopyToFolder)));
    guitest::PumpUntilIdle();
    return question.text;
  }

  // The box the last copy ended with, or null.
  QMessageBox* EndBox() {
    QMessageBox* last = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == "copyEnded" && box->isVisible())
        last = box;
    return last;
  }
  void CloseEndBox() {
    if (QMessageBox* box = EndBox()) box->close();
    QApplication::processEvents();
  }

  std::string LastLines(int n) {
    QTreeWidget* list = frame_.Output()->List();
    std::string text;
    for (int i = std::max(0, list->topLevelItemCount() - n); i < list->topLevelItemCount(); ++i)
      text += list->topLevelItem(i)->text(2).toStdString() + "\n";
    return text;
  }

  static ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  test::TempDir dir_;
  const std::string image_ = dir_.File("disk.img");
  const std::string out_ = dir_.File("out");
  CMainFrame frame_{QString(TAMSOR_BIN_DIR)};
  CTamsorLeftTreeCtrl* tree_ = nullptr;
  QTreeWidgetItem* docs_ = nullptr;
  std::vector<QUrl> opened_;
};

// The second copy asks first; Resume leaves the files already there alone,
// Overwrite writes them again, Cancel starts nothing.
TEST_F(CopyAgain, ResumeOverwriteOrCancelIntoAFolderThatHoldsAnEarlierCopy) {
  EXPECT_EQ(CopyInto(out_, QString()), QString());  // the first copy asks nothing
  QMessageBox* first = EndBox();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text(), Tr(kCopyDone));
  EXPECT_NE(first->informativeText().indexOf("2 files complete"), -1) << first->informativeText().toStdString();
  EXPECT_NE(first->informativeText().indexOf(QString::fromStdString(out_ + "/tamsor-manifest.csv")), -1);
  guitest::Screenshot(*first, "copy-summary");
  QPushButton* open = nullptr;
  for (QAbstractButton* b : first->buttons())
    if (b->text() == Tr(kOpenFolder)) open = qobject_cast<QPushButton*>(b);
  ASSERT_NE(open, nullptr);
  guitest::Click(open, open->rect().center());
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], QUrl::fromLocalFile(QString::fromStdString(out_)));
  CloseEndBox();

  const std::string note = out_ + "/docs/note.txt", big = out_ + "/docs/big.bin";
  const std::map<std::string, ino_t> before = {{note, Inode(note)}, {big, Inode(big)}};

  const QString question = CopyInto(out_, Tr(kResumeCopy));
  EXPECT_EQ(question,
            Tr(kEarlierCopy).arg(QString::fromStdString(out_), QString::fromStdString(out_ + "/tamsor-manifest.csv")));
  QMessageBox* resumed = EndBox();
  ASSERT_NE(resumed, nullptr);
  EXPECT_EQ(resumed->text(), Tr(kCopyDone));
  EXPECT_NE(resumed->informativeText().indexOf("0 files complete"), -1) << resumed->informativeText().toStdString();
  EXPECT_NE(resumed->informativeText().indexOf("2 already there"), -1);
  for (const auto& [path, inode] : before) EXPECT_EQ(Inode(path), inode) << path << " was written again";
  CloseEndBox();

  CopyInto(out_, Tr(kOverwriteCopy));
  QMessageBox* overwritten = EndBox();
  ASSERT_NE(overwritten, nullptr);
  EXPECT_NE(overwritten->informativeText().indexOf("2 files complete"), -1);
  for (const auto& [path, inode] : before) EXPECT_NE(Inode(path), inode) << path << " was not written again";
  EXPECT_EQ(guitest::FileContent(note), "copied by the user\n");
  CloseEndBox();

  const int rows = frame_.Output()->List()->topLevelItemCount();
  const ino_t manifest = Inode(out_ + "/tamsor-manifest.csv");
  EXPECT_FALSE(CopyInto(out_, Tr(336)).isEmpty());
  EXPECT_EQ(frame_.Output()->List()->topLevelItemCount(), rows);  // no job, not a line
  EXPECT_EQ(EndBox(), nullptr);
  EXPECT_EQ(Inode(out_ + "/tamsor-manifest.csv"), manifest);
}

// A destination nothing can be written into: the box says why, and no
// "completed" line follows the stop.
TEST_F(CopyAgain, AReadOnlyDestinationSaysWhyInABox) {
  const std::string locked = dir_.File("locked");
  std::filesystem::create_directory(locked);
  // Root writes through permission bits: the folder is made immutable instead.
  const bool root = ::geteuid() == 0;
  const std::string lock = root ? "chattr +i '" + locked + "' 2>/dev/null" : "chmod 555 '" + locked + "'";
  const std::string unlock = root ? "chattr -i '" + locked + "' 2>/dev/null" : "chmod 755 '" + locked + "'";
  if (std::system(lock.c_str()) != 0 || (!root && ::access(locked.c_str(), W_OK) == 0))
    GTEST_SKIP() << "no way to make a folder read-only here";
  CopyInto(locked, QString());
  std::system(unlock.c_str());
  QMessageBox* box = EndBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  EXPECT_TRUE(box->text().startsWith(Tr(kCopyStopped).arg(QString::fromStdString(locked + "/tamsor-manifest.csv"))))
      << box->text().toStdString();
  EXPECT_NE(box->text().indexOf("not permitted"), -1) << box->text().toStdString();
  guitest::Screenshot(*box, "copy-stopped");
  // The copy's lines end on its stop: no tally of nothing, no "completed".
  const std::string lines = LastLines(2);
  EXPECT_EQ(lines, "Copy: " + image_ + ": Partition0 to " + locked + ",please wait...\nCopy stopped: " +
                       box->text().mid(Tr(kCopyStopped).indexOf("%1")).toStdString() + "\n");
}

}  // namespace
}  // namespace tamsor::gui

namespace tamsor::gui {
namespace {

QTreeWidgetItem* Row(QTreeWidget* view, const QString& name) {
  for (QTreeWidgetItemIterator it(view); *it; ++it)
    if ((*it)->text(0) == name) return *it;
  return nullptr;
}

QPoint At(QTreeWidget* view, const QString& name) {
  QTreeWidgetItem* row = Row(view, name);
  EXPECT_NE(row, nullptr) << name.toStdString();
  return row ? view->visualItemRect(row).center() : QPoint();
}

// Rows Ctrl- and Shift-clicked in the file list are copied together; with
// anything ticked, the ticks of the folder tree and the file list together
// are what is copied, whatever is selected.
TEST(CopyToFolder, SelectedRowsOrEverythingTickedInTheTreeAndTheList) {
  test::TempDir dir;
  const std::string image = dir.File("disk.img");
  jfs2fix::Volume v;
  const auto docs = v.add_dir(jfs2fix::kRoot, "docs");
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) v.add_text(docs, name, std::string(name) + "\n");
  const auto other = v.add_dir(jfs2fix::kRoot, "other");
  v.add_text(other, "x.txt", "x\n");
  v.write(image);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  CTamsorLeftTreeCtrl* tree = guitest::OpenFirstVolumeTab(frame, image);
  ASSERT_NE(tree, nullptr);
  tree->expandItem(tree->GetRootItem()->child(1));
  QApplication::processEvents();
  CTamsorRightListCtrl* list = tree->RightView()->List();
  guitest::Click(tree->viewport(), At(tree, "docs"));
  ASSERT_EQ(list->topLevelItemCount(), 4);

  // a, then Ctrl+c, then Shift+d from c: a, c and d.
  guitest::Click(list->viewport(), At(list, "a.txt"));
  guitest::Click(list->viewport(), At(list, "c.txt"), Qt::LeftButton, Qt::ControlModifier);
  guitest::Click(list->viewport(), At(list, "d.txt"), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(list->selectedItems().size(), 3);
  const std::string selected = dir.File("selected");
  std::filesystem::create_directory(selected);
  guitest::PickFolderInNextDialog(QString::fromStdString(selected));
  ASSERT_TRUE(guitest::RightClickAndChoose(list, At(list, "c.txt"), Tr(kCopyToFolder)));
  guitest::PumpUntilIdle();
  EXPECT_EQ(list->selectedItems().size(), 3);  // the right-click kept the selection
  EXPECT_EQ(guitest::FileContent(selected + "/a.txt"), "a.txt\n");
  EXPECT_EQ(guitest::FileContent(selected + "/c.txt"), "c.txt\n");
  EXPECT_EQ(guitest::FileContent(selected + "/d.txt"), "d.txt\n");
  EXPECT_FALSE(std::filesystem::exists(selected + "/b.txt"));

  // Ticked: the folder "other" in the tree and b in the list; the selection is not copied.
  guitest::Click(tree->viewport(), At(tree, "other"));
  guitest::PressKey(tree, Qt::Key_Space);
  guitest::Click(tree->viewport(), At(tree, "docs"));
  guitest::Click(list->viewport(), At(list, "b.txt"));
  guitest::PressKey(list, Qt::Key_Space);
  ASSERT_EQ(list->GetCheck(Row(list, "b.txt")), 1);
  guitest::Click(list->viewport(), At(list, "a.txt"));
  const std::string ticked = dir.File("ticked");
  std::filesystem::create_directory(ticked);
  guitest::PickFolderInNextDialog(QString::fromStdString(ticked));
  ASSERT_TRUE(guitest::RightClickAndChoose(list, At(list, "a.txt"), Tr(kCopyToFolder)));
  guitest::PumpUntilIdle();
  EXPECT_EQ(guitest::FileContent(ticked + "/other/x.txt"), "x\n");
  EXPECT_EQ(guitest::FileContent(ticked + "/b.txt"), "b.txt\n");
  EXPECT_FALSE(std::filesystem::exists(ticked + "/a.txt"));
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w)) box->close();
}

}  // namespace
}  // namespace tamsor::gui
