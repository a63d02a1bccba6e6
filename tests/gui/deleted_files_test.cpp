// Deleted files and links in a partition tab, as a user meets them: the
// Deleted and Inode columns, a hard-linked file under each of its names, the
// "Show deleted files" switch in the folder tree and the file list, and the
// selected file's properties (its names and extents, checked against the
// bytes of the image).
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QRegularExpression>
#include <fstream>
#include <map>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/right_view.h"
#include "gui/gui_support.h"
#include "jfs2_builder.h"
#include "recover/sha256.h"
#include "support/fixtures.h"
#include "widgets/language.h"

namespace tamsor::gui {
namespace {

using guitest::ClickRow;
using guitest::DoubleClickRow;
using guitest::Row;
const auto Properties = guitest::FileProperties;

QTreeWidgetItem* Child(QTreeWidgetItem* item, const QString& name) {
  for (int i = 0; i < item->childCount(); ++i)
    if (item->child(i)->text(0) == name) return item->child(i);
  return nullptr;
}

int VisibleRows(QTreeWidget* list) {
  int shown = 0;
  for (int i = 0; i < list->topLevelItemCount(); ++i) shown += list->topLevelItem(i)->isHidden() ? 0 : 1;
  return shown;
}


struct Piece {
  uint64_t file = 0, volume = 0, length = 0;
};

// The numbers of "file byte F -> volume byte V, L bytes" (or of "in the
// inode: volume byte V, L bytes", file byte 0).
std::vector<Piece> Pieces(const QStringList& extents) {
  std::vector<Piece> pieces;
  const QRegularExpression numbers("\\d+");
  for (const QString& text : extents) {
    std::vector<uint64_t> n;
    for (auto it = numbers.globalMatch(text); it.hasNext();) n.push_back(it.next().captured().toULongLong());
    if (n.size() == 3) pieces.push_back({n[0], n[1], n[2]});
    else if (n.size() == 2) pieces.push_back({0, n[0], n[1]});
  }
  return pieces;
}

// The bytes of the image at each piece, put where the file has them, cut at its size.
std::vector<uint8_t> Gather(const std::string& image, const std::vector<Piece>& pieces, uint64_t size) {
  std::vector<uint8_t> bytes(size, 0);
  for (const Piece& p : pieces) {
    if (p.file >= size) continue;
    const auto read = test::ReadAt(image, p.volume, static_cast<size_t>(std::min(p.length, size - p.file)));
    std::copy(read.begin(), read.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p.file));
  }
  return bytes;
}

TEST(DeletedFilesAndLinks, AHardLinkedFileStandsUnderEachNameAndItsPropertiesListNamesAndExtents) {
  test::TempDir dir;
  const std::string image = dir.File("links.img");
  jfs2fix::Volume v;
  const auto etc = v.add_dir(jfs2fix::kRoot, "etc");
  const std::string hosts_text = "127.0.0.1 loopback\n";
  const auto hosts = v.add_text(etc, "hosts", hosts_text);
  const auto docs = v.add_dir(jfs2fix::kRoot, "docs");
  v.add_link(jfs2fix::kRoot, "hosts-again", hosts);
  v.add_link(docs, "hosts.bak", hosts);
  // Three extents listed in the inode, with free blocks between them.
  jfs2fix::FileSpec pieces;
  pieces.size = 3 * 4096;
  pieces.form = jfs2fix::FileForm::ExtentList;
  pieces.max_extent_blocks = 1;
  pieces.extent_gap_blocks = 2;
  v.add_file(docs, "pieces.bin", pieces);
  // More extents than the properties list, in a tree of pages.
  jfs2fix::FileSpec scattered;
  scattered.size = 1003 * 4096;
  scattered.form = jfs2fix::FileForm::Tree1;
  scattered.max_extent_blocks = 1;
  scattered.extent_gap_blocks = 1;
  v.add_file(docs, "scattered.bin", scattered);
  const jfs2fix::BuildResult built = v.write(image);

  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  CTamsorLeftTreeCtrl* tree = guitest::OpenFirstVolumeTab(frame, image);
  ASSERT_NE(tree, nullptr);
  CTamsorRightView* right = tree->RightView();
  CTamsorRightListCtrl* files = right->List();
  // The first columns stay where they were; the new ones follow them.
  for (int c = 0; c < 5; ++c) EXPECT_EQ(files->headerItem()->text(c), Tr(10032 + c));
  EXPECT_EQ(files->headerItem()->text(kDeletedColumnIndex), Tr(kDeletedColumn));
  EXPECT_EQ(files->headerItem()->text(kInodeColumnIndex), Tr(kInodeColumn));

  ClickRow(tree, tree->GetRootItem()->child(1));
  const QString hosts_inode = QString::number(v.inode_of(hosts));
  ASSERT_NE(Row(files, "etc"), nullptr);
  EXPECT_EQ(Row(files, "etc")->text(kInodeColumnIndex), QString::number(v.inode_of(etc)));
  QTreeWidgetItem* again = Row(files, "hosts-again");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->text(kInodeColumnIndex), hosts_inode);
  EXPECT_EQ(again->text(kDeletedColumnIndex), "");
  EXPECT_NE(again->foreground(0).color(), DeletedTextColor());

  // Every name of the file, whichever of them is clicked; its data in the inode.
  ClickRow(files, again);
  auto shown = Properties(right);
  EXPECT_EQ(shown[Tr(kInodeColumn)], QStringList{hosts_inode});
  EXPECT_EQ(shown[Tr(kNodeKind)], QStringList{Tr(kKindFile)});
  EXPECT_EQ(shown[Tr(kDeletedColumn)], QStringList{Tr(kNotDeleted)});
  QStringList names = shown[Tr(kNodePath)];
  names.sort();
  EXPECT_EQ(names, QStringList({"Root/docs/hosts.bak", "Root/etc/hosts", "Root/hosts-again"}));
  const std::vector<Piece> inline_data = Pieces(shown[Tr(kNodeExtent)]);
  ASSERT_EQ(inline_data.size(), 1u);
  EXPECT_EQ(inline_data[0].length, hosts_text.size());
  const auto held = Gather(image, inline_data, hosts_text.size());
  EXPECT_EQ(std::string(held.begin(), held.end()), hosts_text);

  DoubleClickRow(files, Row(files, "docs"));
  ASSERT_NE(Row(files, "hosts.bak"), nullptr);
  EXPECT_EQ(Row(files, "hosts.bak")->text(kInodeColumnIndex), hosts_inode);
  ClickRow(files, Row(files, "hosts.bak"));
  EXPECT_EQ(Properties(right)[Tr(kNodePath)].size(), 3);

  // Listed extents in file order, each where the image holds those bytes of the file.
  for (const char* name : {"pieces.bin", "scattered.bin"}) {
    SCOPED_TRACE(name);
    const auto entry = built.manifest.find_path(std::string("docs/") + name);
    ASSERT_TRUE(entry);
    ClickRow(files, Row(files, name));
    const QStringList extents = Properties(right)[Tr(kNodeExtent)];
    const std::vector<Piece> listed = Pieces(extents);
    const size_t want = entry->size / 4096;
    ASSERT_EQ(listed.size(), std::min<size_t>(want, 1000));
    for (size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i].file, i * 4096);
      EXPECT_EQ(listed[i].length, 4096u);
      if (i > 0) {
        EXPECT_GT(listed[i].volume, listed[i - 1].volume + 4096) << "the free blocks between extents";
      }
    }
    const uint64_t covered = listed.size() * 4096;
    EXPECT_EQ(Gather(image, listed, covered), built.manifest.content(*entry, covered));
    if (want > 1000) EXPECT_EQ(extents.last(), Tr(kMoreRows).arg(want - 1000));
    else EXPECT_EQ(extents.size(), static_cast<qsizetype>(want));
  }
}

TEST(DeletedFilesAndLinks, TheSwitchHidesAnOrphanInTheFileListAndShowsItAgain) {
  test::TempDir dir;
  const std::string image = dir.File("orphan.img");
  jfs2fix::Volume v;
  v.add_text(jfs2fix::kRoot, "kept.txt", "still named\n");
  const auto orphan = v.add_text(jfs2fix::kNoParent, "", "no folder names it\n");
  v.write(image);

  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  CTamsorLeftTreeCtrl* tree = guitest::OpenFirstVolumeTab(frame, image);
  ASSERT_NE(tree, nullptr);
  CTamsorRightListCtrl* files = tree->RightView()->List();
  QAction* show_deleted = frame.ShowDeletedAction();
  EXPECT_TRUE(show_deleted->isChecked());
  // The tab opened on "Extra Found Files": its group holds the orphan.
  DoubleClickRow(files, Row(files, "#Folder1"));
  ASSERT_EQ(files->topLevelItemCount(), 1);
  QTreeWidgetItem* row = files->topLevelItem(0);
  EXPECT_EQ(row->text(kInodeColumnIndex), QString::number(v.inode_of(orphan)));
  EXPECT_EQ(row->text(kDeletedColumnIndex), Tr(kDeletedMark));
  EXPECT_EQ(row->foreground(0).color(), DeletedTextColor());
  EXPECT_EQ(row->foreground(kInodeColumnIndex).color(), DeletedTextColor());
  ClickRow(files, row);
  EXPECT_EQ(Properties(tree->RightView())[Tr(kDeletedColumn)], QStringList{Tr(kDeletedUnlinked)});

  // Checked while shown, it counts; hidden, it is not chosen even though it stays checked.
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(134), Tr(32801)));
  EXPECT_TRUE(files->StatisticsText(true).endsWith("files: 1"));
  ASSERT_TRUE(guitest::RightClickAndChoose(files, files->visualItemRect(row).center(), Tr(kShowDeletedFiles)));
  EXPECT_FALSE(show_deleted->isChecked());
  EXPECT_TRUE(row->isHidden());
  EXPECT_EQ(VisibleRows(files), 0);
  EXPECT_TRUE(files->StatisticsText(true).endsWith("files: 0"));
  EXPECT_EQ(tree->RightView()->FileProperties()->topLevelItemCount(), 0);

  // A folder listed afresh leaves it out too, and the live file stays.
  ClickRow(tree, tree->GetRootItem()->child(1));
  EXPECT_EQ(VisibleRows(files), 1);
  EXPECT_EQ(files->topLevelItem(0)->text(0), "kept.txt");
  QTreeWidgetItem* extra = tree->GetRootItem()->child(0);
  QTreeWidgetItem* group = Child(extra, "#Folder1");
  ASSERT_NE(group, nullptr);
  tree->Expand(extra);
  ClickRow(tree, group);
  EXPECT_EQ(VisibleRows(files), 0);

  // Switched on from the folder tree's menu, the row is there again.
  ASSERT_TRUE(guitest::RightClickAndChoose(tree, tree->visualItemRect(group).center(), Tr(kShowDeletedFiles)));
  EXPECT_TRUE(show_deleted->isChecked());
  ASSERT_EQ(VisibleRows(files), 1);
  EXPECT_EQ(files->topLevelItem(0)->text(kInodeColumnIndex), QString::number(v.inode_of(orphan)));
}

// The removed names of a folder that the Linux kernel wrote: each a deleted
// row with its inode, its properties giving back the file's bytes, and the
// switch hiding exactly them; a deleted folder in the folder tree likewise.
TEST(DeletedFilesAndLinks, RemovedNamesOfAKernelVolumeAreDeletedRowsAndFolders) {
  if (!test::HaveTool("xz")) GTEST_SKIP() << "needs xz";
  const std::string data = TAMSOR_KERNEL_JFS_DIR;
  test::TempDir dir;
  const std::string image = dir.File("deleted-in-pages.img");
  ASSERT_EQ(test::Shell("xz -dc " + data + "/deleted-in-pages.img.xz > " + image), 0);
  // The guest's list of what it removed: path, inode, ..., size, ..., sha256.
  struct Removed {
    QString inode, sha256;
    uint64_t size = 0;
  };
  std::map<QString, Removed> removed;
  std::ifstream list(data + "/deleted-in-pages.deleted.tsv");
  for (std::string line; std::getline(list, line);) {
    const QStringList f = QString::fromStdString(line).split('\t');
    if (line.starts_with("#") || f.size() < 12 || !f[0].startsWith("/many/")) continue;
    removed[f[0].mid(6)] = {f[1], f[11], f[6].toULongLong()};
  }
  ASSERT_EQ(removed.size(), 133u);

  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  frame.resize(1600, 900);
  CTamsorLeftTreeCtrl* tree = guitest::OpenFirstVolumeTab(frame, image);
  ASSERT_NE(tree, nullptr);
  CTamsorRightView* right = tree->RightView();
  CTamsorRightListCtrl* files = right->List();
  ClickRow(tree, tree->GetRootItem()->child(1));
  DoubleClickRow(files, Row(files, "many"));
  ASSERT_EQ(files->topLevelItemCount(), 400);
  int deleted = 0;
  for (int i = 0; i < files->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = files->topLevelItem(i);
    SCOPED_TRACE(row->text(0).toStdString());
    const auto it = removed.find(row->text(0));
    if (it == removed.end()) {
      EXPECT_EQ(row->text(kDeletedColumnIndex), "");
      EXPECT_NE(row->foreground(0).color(), DeletedTextColor());
      continue;
    }
    ++deleted;
    EXPECT_EQ(row->text(kDeletedColumnIndex), Tr(kDeletedMark));
    EXPECT_EQ(row->text(kInodeColumnIndex), it->second.inode);
    EXPECT_EQ(row->foreground(0).color(), DeletedTextColor());
  }
  EXPECT_EQ(deleted, 133);

  // A removed name's properties: what it is, and extents that give back the file as the guest wrote it.
  const QString name = "file-1003-3";
  ClickRow(files, Row(files, name));
  // For people to look at: the last live names and the first removed ones
  // (the folder lists those after its live entries), with the empty Note
  // column narrowed and the list scrolled to its right as a user would, so
  // that Deleted and Inode are in view.
  files->header()->resizeSection(4, files->header()->sectionSize(4) / 4);
  files->scrollToItem(files->topLevelItem(400 - 133 - 8), QAbstractItemView::PositionAtTop);
  files->horizontalScrollBar()->setValue(files->horizontalScrollBar()->maximum());
  guitest::Screenshot(frame, "deleted-in-pages");
  const auto shown = Properties(right);
  EXPECT_EQ(shown.at(Tr(kDeletedColumn)), QStringList{Tr(kDeletedRemovedName)});
  EXPECT_EQ(shown.at(Tr(kNodePath)), QStringList{"Root/many/" + name});
  const auto bytes = Gather(image, Pieces(shown.at(Tr(kNodeExtent))), removed[name].size);
  Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  EXPECT_EQ(QString::fromStdString(hash.HexDigest()), removed[name].sha256);

  // Switched off, exactly the removed names go, and the properties of the hidden row with them.
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(134), Tr(kShowDeletedFiles)));
  EXPECT_EQ(VisibleRows(files), 400 - 133);
  for (int i = 0; i < files->topLevelItemCount(); ++i)
    EXPECT_EQ(files->topLevelItem(i)->isHidden(), removed.count(files->topLevelItem(i)->text(0)) == 1);
  EXPECT_EQ(right->FileProperties()->topLevelItemCount(), 0);
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(134), Tr(kShowDeletedFiles)));
  EXPECT_EQ(VisibleRows(files), 400);

  // The removed folder /doomed is back in the root under the removed name
  // that its parent field picks out: a deleted folder there.
  ClickRow(tree, tree->GetRootItem()->child(1));
  QTreeWidgetItem* doomed_row = Row(files, "doomed");
  ASSERT_NE(doomed_row, nullptr);
  EXPECT_EQ(doomed_row->text(kInodeColumnIndex), "64");
  EXPECT_EQ(doomed_row->text(kDeletedColumnIndex), Tr(kDeletedMark));
  DoubleClickRow(files, doomed_row);
  QTreeWidgetItem* doomed = tree->GetSelectedItem();
  ASSERT_NE(doomed, nullptr);
  ASSERT_EQ(doomed->text(0), "doomed");
  EXPECT_EQ(doomed->foreground(0).color(), DeletedTextColor());
  QTreeWidgetItem* root = doomed->parent();
  // Hidden while selected: the selection goes to the folder above it, whose list leaves it out.
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(134), Tr(kShowDeletedFiles)));
  EXPECT_TRUE(doomed->isHidden());
  EXPECT_EQ(tree->GetSelectedItem(), root);
  EXPECT_EQ(right->ShownFolder(), CTamsorLeftTreeCtrl::NodeOf(root, 1));
  EXPECT_EQ(Row(files, "doomed")->isHidden(), true);
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(134), Tr(kShowDeletedFiles)));
  EXPECT_FALSE(doomed->isHidden());
  EXPECT_FALSE(Row(files, "doomed")->isHidden());
}

// Symbolic links and a hard link as the Linux kernel wrote them (links are
// read only from Linux volumes): the link icon, the target in the properties
// whether the inode or a data extent holds it, and both names of the file.
TEST(DeletedFilesAndLinks, LinksOfAKernelVolumeShowTheirTargetsAndEveryName) {
  if (!test::HaveTool("xz")) GTEST_SKIP() << "needs xz";
  const std::string data = TAMSOR_KERNEL_JFS_DIR;
  test::TempDir dir;
  const std::string image = dir.File("basic.img");
  ASSERT_EQ(test::Shell("xz -dc " + data + "/basic.img.xz > " + image), 0);
  std::map<QString, QString> targets;  // name in /symlinks -> target
  std::ifstream list(data + "/basic.manifest.tsv");
  for (std::string line; std::getline(list, line);) {
    const QStringList f = QString::fromStdString(line).split('\t');
    if (f.size() >= 13 && f[2] == "symlink" && f[0].startsWith("/symlinks/")) targets[f[0].mid(10)] = f[12];
  }
  ASSERT_GE(targets.size(), 5u);

  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  CTamsorLeftTreeCtrl* tree = guitest::OpenFirstVolumeTab(frame, image);
  ASSERT_NE(tree, nullptr);
  CTamsorRightView* right = tree->RightView();
  CTamsorRightListCtrl* files = right->List();
  ClickRow(tree, tree->GetRootItem()->child(1));
  DoubleClickRow(files, Row(files, "symlinks"));
  const QImage link_icon = files->style()->standardIcon(QStyle::SP_FileLinkIcon).pixmap(16).toImage();
  for (const auto& [name, target] : targets) {
    SCOPED_TRACE(name.toStdString());
    QTreeWidgetItem* row = Row(files, name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->icon(0).pixmap(16).toImage(), link_icon);
    ClickRow(files, row);
    const auto shown = Properties(right);
    EXPECT_EQ(shown.at(Tr(kNodeKind)), QStringList{Tr(kKindSymlink)});
    EXPECT_EQ(shown.at(Tr(kLinkTarget)), QStringList{target});
  }

  // The two names of /links/one/shared.txt, from either folder; a plain file has the plain icon.
  ClickRow(tree, tree->GetRootItem()->child(1));
  DoubleClickRow(files, Row(files, "links"));
  DoubleClickRow(files, Row(files, "two"));
  QTreeWidgetItem* again = Row(files, "shared-again.txt");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->text(kInodeColumnIndex), "17");
  EXPECT_NE(again->icon(0).pixmap(16).toImage(), link_icon);
  ClickRow(files, again);
  QStringList names = Properties(right).at(Tr(kNodePath));
  names.sort();
  EXPECT_EQ(names, QStringList({"Root/links/one/shared.txt", "Root/links/two/shared-again.txt"}));
}

// The kernel-written "deleted" volume: removed names whose files cannot be
// told apart (name only: no inode, no content) and a removed symbolic link
// whose target is still in its inode.
TEST(DeletedFilesAndLinks, NamesWithoutAFileAndARemovedLinkOfAKernelVolume) {
  if (!test::HaveTool("xz")) GTEST_SKIP() << "needs xz";
  test::TempDir dir;
  const std::string image = dir.File("deleted.img");
  ASSERT_EQ(test::Shell("xz -dc " + std::string(TAMSOR_KERNEL_JFS_DIR) + "/deleted.img.xz > " + image), 0);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  CTamsorLeftTreeCtrl* tree = guitest::OpenFirstVolumeTab(frame, image);
  ASSERT_NE(tree, nullptr);
  CTamsorRightView* right = tree->RightView();
  CTamsorRightListCtrl* files = right->List();
  ClickRow(tree, tree->GetRootItem()->child(1));
  for (const QString name : {"solo-small.txt", "solo-blocks.bin"}) {
    SCOPED_TRACE(name.toStdString());
    QTreeWidgetItem* row = Row(files, name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(kDeletedColumnIndex), Tr(kNameOnlyMark));
    EXPECT_EQ(row->text(kInodeColumnIndex), "");
    EXPECT_EQ(row->foreground(0).color(), DeletedTextColor());
    ClickRow(files, row);
    const auto shown = Properties(right);
    EXPECT_EQ(shown.at(Tr(kDeletedColumn)), QStringList{Tr(kDeletedNameOnly)});
    EXPECT_EQ(shown.at(Tr(kNodePath)), QStringList{"Root/" + name});
    EXPECT_FALSE(shown.count(Tr(kNodeExtent))) << "a name alone has no content";
  }
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(134), Tr(kShowDeletedFiles)));
  EXPECT_EQ(VisibleRows(files), 2);  // the folders "after" and "keep"
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(134), Tr(kShowDeletedFiles)));
  EXPECT_EQ(VisibleRows(files), 4);

  ClickRow(tree, tree->GetRootItem()->child(0));
  DoubleClickRow(files, Row(files, "#Folder1"));
  QTreeWidgetItem* link = nullptr;
  for (int i = 0; i < files->topLevelItemCount() && !link; ++i)
    if (files->topLevelItem(i)->text(kInodeColumnIndex) == "12") link = files->topLevelItem(i);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->text(kDeletedColumnIndex), Tr(kDeletedMark));
  EXPECT_EQ(link->icon(0).pixmap(16).toImage(),
            files->style()->standardIcon(QStyle::SP_FileLinkIcon).pixmap(16).toImage());
  ClickRow(files, link);
  const auto shown = Properties(right);
  EXPECT_EQ(shown.at(Tr(kNodeKind)), QStringList{Tr(kKindSymlink)});
  EXPECT_EQ(shown.at(Tr(kLinkTarget)), QStringList{"../keep/stays.txt"});
  EXPECT_EQ(shown.at(Tr(kDeletedColumn)), QStringList{Tr(kDeletedUnlinked)});
}

// With the whole volume read (the Partition menu's switch, set before the
// volume is opened), a removed folder's pages give its files back at their
// names: /doomed lists entry-1001 with the inode its page names.
TEST(DeletedFilesAndLinks, ReadingTheWholeVolumeGivesARemovedFolderItsFiles) {
  if (!test::HaveTool("xz")) GTEST_SKIP() << "needs xz";
  const std::string data = TAMSOR_KERNEL_JFS_DIR;
  test::TempDir dir;
  const std::string image = dir.File("deleted-in-pages.img");
  ASSERT_EQ(test::Shell("xz -dc " + data + "/deleted-in-pages.img.xz > " + image), 0);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  frame.resize(1600, 900);
  ASSERT_TRUE(OpenImageFile(image, frame.Devices()));
  frame.CreateDeviceTab();
  frame.show();
  guitest::PumpUntilIdle();
  EXPECT_FALSE(frame.ScanWholeVolumeAction()->isChecked());
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(134), Tr(kScanWholeVolume)));
  EXPECT_TRUE(frame.ScanWholeVolumeAction()->isChecked());
  // The volume opened as a user opens it: a double click on it in the device tree.
  QTreeWidgetItem* volume = frame.DeviceTree()->topLevelItem(0)->child(0);
  ASSERT_NE(volume, nullptr);
  guitest::DoubleClick(frame.DeviceTree()->viewport(), frame.DeviceTree()->visualItemRect(volume).center());
  guitest::PumpUntilIdle();
  ASSERT_EQ(frame.Tabs()->count(), 2);
  CTamsorLeftTreeCtrl* tree = frame.ActiveTree();
  ASSERT_NE(tree, nullptr);
  CTamsorRightListCtrl* files = tree->RightView()->List();
  ClickRow(tree, tree->GetRootItem()->child(1));
  DoubleClickRow(files, Row(files, "doomed"));
  QTreeWidgetItem* entry = Row(files, "entry-1001");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->text(kInodeColumnIndex), "434");
  EXPECT_EQ(entry->text(kDeletedColumnIndex), Tr(kDeletedMark));
  EXPECT_GE(files->topLevelItemCount(), 178);
}

}  // namespace
}  // namespace tamsor::gui
