// Copy to folder as a user reaches it: right-click in the partition tab,
// pick the folder in the folder dialog, and the files are there, hashed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <filesystem>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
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

}  // namespace
}  // namespace tamsor::gui
