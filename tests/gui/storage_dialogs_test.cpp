// The dialogs that describe storage, driven as a user drives them: the RAID
// form (members from the device tree, the generated grid, a build through a
// missing member, definitions saved and reopened) with its cell editor, the
// region dialog and the logic-volume dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QDir>
#include <QKeyEvent>
#include <QThread>
#include <fstream>

#include "aix_disk.h"
#include "app/left_tree_ctrl.h"
#include "gui/gui_support.h"
#include "app/main_frame.h"
#include "app/output_wnd.h"
#include "core/format_size.h"
#include "core/job_flags.h"
#include "raid_members.h"
#include "open/image_files.h"
#include "support/fixtures.h"
#include "views/create_region_dlg.h"
#include "views/lg_dlg.h"
#include "views/raid_form.h"
#include "widgets/language.h"

namespace tamsor::gui {
namespace {

using guitest::PumpUntilIdle;
using guitest::Screenshot;

QString Type(CItemEdit& edit, const QString& start, const std::vector<std::pair<int, QString>>& keys) {
  edit.setText(start);
  for (const auto& [key, text] : keys) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&edit, &press);
  }
  return edit.text();
}

TEST(GridCellEditor, KeepsOnlyWhatALayoutCellMayHold) {
  CItemEdit edit;
  const std::pair<int, QString> k1{Qt::Key_1, "1"}, k2{Qt::Key_2, "2"}, k3{Qt::Key_3, "3"}, P{Qt::Key_P, "P"},
      p{Qt::Key_P, "p"}, back{Qt::Key_Backspace, "\b"}, q{Qt::Key_Q, "q"};
  struct Case {
    QString start;
    std::vector<std::pair<int, QString>> keys;
    QString expected;
  } cases[] = {
      {"", {k1, k2, k3}, "3"},  // a third digit starts the number again
      {"", {k1, P}, "P"},
      {"", {P, k1}, "P1"},
      {"", {k1, p, q}, "1"},   // lower-case letters are dropped
      {"7", {back}, "7"},      // so is backspace
      {"12", {back}, ""},      // but a full cell is emptied first
      {"P1", {p}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Type(edit, c.start, c.keys), c.expected) << c.start.toStdString();
  // Delete keeps its usual effect.
  edit.setText("42");
  edit.setCursorPosition(0);
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(&edit, &del);
  EXPECT_EQ(edit.text(), "2");
}

QStringList Row(const CEditListCtrl* grid, int r) {
  QStringList out;
  for (int c = 0; c < grid->columnCount(); ++c) out << grid->item(r, c)->text();
  return out;
}

QTreeWidgetItem* ItemNamed(QTreeWidget* tree, const std::string& name) {
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (tree->topLevelItem(i)->text(0) == QString::fromStdString(name)) return tree->topLevelItem(i);
  return nullptr;
}

QString LastMessage(CMainFrame& frame) {
  QTreeWidget* list = frame.Output()->List();
  return list->topLevelItemCount() ? list->topLevelItem(list->topLevelItemCount() - 1)->text(2) : QString();
}

TEST(RaidForm, MembersFromTheTreeBuildAnArrayThroughAMissingMember) {
  test::TempDir dir;
  const aixfix::DiskManifest m = aixfix::build(aixfix::preset_small(2, 6), dir.File("source.img"));
  const std::vector<std::string> members = {dir.File("m0.img"), dir.File("m1.img"), dir.File("m2.img")};
  raidfix::CutMembers(dir.File("source.img"), {{{"0", "1", "P"}, {"3", "P", "2"}, {"P", "4", "5"}}, 65536, 0}, members);

  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  for (const std::string& path : members) ASSERT_TRUE(OpenImageFile(path, frame.Devices()));
  frame.CreateDeviceTab();
  frame.show();
  CTamsorLeftTreeCtrl* tree = frame.DeviceTree();
  CRaidFormDlg* form = frame.RaidForm();
  EXPECT_FALSE(form->isEnabled());

  DeviceRecord& raid = frame.NewVirtualRaid();
  EXPECT_EQ(raid.DisplayName, "Virtual Raid 3");
  QTreeWidgetItem* raid_item = ItemNamed(tree, raid.DisplayName);
  ASSERT_NE(raid_item, nullptr);
  EXPECT_EQ(raid_item->foreground(0).color(), QColor(0, 0, 150));
  EXPECT_TRUE(form->isEnabled());
  // An array is not a member of another.
  tree->SelectItem(static_cast<CTamsorCtrlItem*>(raid_item));
  tree->AddToRaid();
  EXPECT_EQ(form->members->topLevelItemCount(), 0);

  // Members in the order the user selects them: m0, m2, m1 here, then moved into place.
  tree->clearSelection();
  for (int i : {0, 2, 1}) tree->topLevelItem(i)->setSelected(true);
  tree->AddToRaid();
  ASSERT_EQ(form->members->topLevelItemCount(), 3);
  EXPECT_EQ(form->members->topLevelItem(1)->text(1), QString::fromStdString(members[2]));
  // The same image again is refused with a line; the form's button adds a
  // placeholder for a member whose image is gone, removed again here.
  tree->clearSelection();
  ASSERT_TRUE(guitest::RightClickAndChoose(tree, tree->visualItemRect(tree->topLevelItem(0)).center(), Tr(32826)));
  EXPECT_EQ(form->members->topLevelItemCount(), 3);
  const int lines = frame.Output()->List()->topLevelItemCount();
  ASSERT_GT(lines, 0);
  EXPECT_EQ(frame.Output()->List()->topLevelItem(lines - 1)->text(2),
            QString::fromStdString(members[0]) + " is a member already");
  guitest::Click(form->add_missing, form->add_missing->rect().center());
  ASSERT_EQ(form->members->topLevelItemCount(), 4);
  EXPECT_EQ(form->members->topLevelItem(3)->checkState(0), Qt::Checked);
  delete form->members->takeTopLevelItem(3);
  form->members->topLevelItem(1)->setCheckState(0, Qt::Checked);  // m2 is missing
  // Move m2 down below m1: its missing mark goes with it.
  form->MoveMemberDown(1);
  EXPECT_EQ(form->members->topLevelItem(2)->checkState(0), Qt::Checked);
  EXPECT_EQ(form->members->topLevelItem(2)->text(1), QString::fromStdString(members[2]));

  // Level 2, rotation 0 (left symmetric) over three members.
  form->level->setCurrentIndex(2);
  ASSERT_EQ(form->grid->rowCount(), 3);
  EXPECT_EQ(Row(form->grid, 0), QStringList({"0", "1", "P"}));
  EXPECT_EQ(Row(form->grid, 1), QStringList({"3", "P", "2"}));
  EXPECT_EQ(Row(form->grid, 2), QStringList({"P", "4", "5"}));
  form->level->setCurrentIndex(4);
  form->delay->setText("2");
  EXPECT_EQ(form->grid->rowCount(), 6);
  form->level->setCurrentIndex(2);

  std::filesystem::remove(members[2]);  // a missing member is not read at all
  ASSERT_TRUE(form->Build());
  raid_item = ItemNamed(tree, raid.DisplayName);
  ASSERT_NE(raid_item, nullptr);
  EXPECT_EQ(raid_item->text(4), QString::fromStdString(FormatSize(raid.Size)));
  EXPECT_EQ(raid.Size, 2 * std::filesystem::file_size(members[0]));
  EXPECT_TRUE(raid_item->isSelected());
  // Every logical volume of the source is found through the array, m2's blocks rebuilt from parity.
  tree->clearSelection();
  tree->SelectItem(static_cast<CTamsorCtrlItem*>(raid_item));
  tree->QuickScan();
  PumpUntilIdle();
  raid_item = ItemNamed(tree, raid.DisplayName);
  int jfs = 0;
  for (int i = 0; i < raid_item->childCount(); ++i) jfs += raid_item->child(i)->text(2) == "JFS";
  EXPECT_EQ(jfs, static_cast<int>(m.volumes.size()));
  Screenshot(frame, "raid-form");

  // A definition saved and opened again gives back every control.
  form->blockSize->setCurrentIndex(9);
  form->start->setText("4096");
  form->grid->item(1, 2)->setText("17");
  const std::string tmd = dir.File("array.tmd");
  ASSERT_TRUE(form->Save(QString::fromStdString(tmd)));
  const RaidForm saved = form->Form();
  form->level->setCurrentIndex(0);
  form->blockSize->setCurrentIndex(0);
  form->start->setText("0");
  ASSERT_TRUE(form->Open(QString::fromStdString(tmd)));
  const RaidForm reopened = form->Form();
  EXPECT_EQ(reopened.grid.rows, saved.grid.rows);
  EXPECT_EQ(reopened.level, 2);
  EXPECT_EQ(reopened.blockSizeIndex, 9);
  EXPECT_EQ(reopened.startText, "4096");

  // Three members missing: the build fails with its line and the array is emptied.
  for (int i = 0; i < 3; ++i) form->members->topLevelItem(i)->setCheckState(0, Qt::Checked);
  EXPECT_FALSE(form->Build());
  EXPECT_EQ(raid.Size, 0u);
  EXPECT_TRUE(form->build->isEnabled());

  // Removing the array leaves the form with nothing to build.
  tree->clearSelection();
  tree->SelectItem(static_cast<CTamsorCtrlItem*>(ItemNamed(tree, "Virtual Raid 3")));
  tree->RemoveItem();
  EXPECT_EQ(form->CurrentRaid(), nullptr);
  EXPECT_FALSE(form->Build());
}

// Types a start and a size with their units and presses OK; a refusal's
// message box is closed as the user would and reported as false.
bool Confirm(CCreateRegionDlg& dialog, const QString& start, int start_unit, const QString& size, int size_unit) {
  const auto edits = dialog.findChildren<QLineEdit*>();
  const auto units = dialog.findChildren<QComboBox*>();
  edits[0]->setText(start);
  units[0]->setCurrentIndex(start_unit);
  edits[1]->setText(size);
  units[1]->setCurrentIndex(size_unit);
  QString refusal;
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      refusal = box->text();
      box->close();
    }
  });
  dialog.setResult(QDialog::Rejected);
  dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  QApplication::processEvents();
  EXPECT_TRUE(refusal.isEmpty() || refusal == "parameter error!") << refusal.toStdString();
  return dialog.result() == QDialog::Accepted && refusal.isEmpty();
}

TEST(RegionDialog, UnitsSizeLineAndTheRangeCheck) {
  const uint64_t ten_gib = 10737418240ull;
  CCreateRegionDlg dialog(ten_gib, 512, nullptr);
  QStringList lines;
  for (QLabel* l : dialog.findChildren<QLabel*>()) lines << l->text();
  EXPECT_TRUE(lines.contains("size: 10.0 GB(20971520 sectors)")) << lines.join("|").toStdString();
  const auto units = dialog.findChildren<QComboBox*>();
  ASSERT_EQ(units.size(), 2);
  EXPECT_EQ(units[0]->count(), 6);
  EXPECT_EQ(units[0]->itemText(5), "Sectors");

  EXPECT_FALSE(Confirm(dialog, "0", 0, "10", 3));  // would end exactly at the end of the device
  EXPECT_TRUE(Confirm(dialog, "0", 0, "10737418239", 0));
  EXPECT_TRUE(Confirm(dialog, "1", 5, "1", 1));
  EXPECT_EQ(dialog.Start(), 512u);
  EXPECT_EQ(dialog.Size(), 1024u);
  EXPECT_TRUE(Confirm(dialog, "abc", 2, "4", 2));
  EXPECT_EQ(dialog.Start(), 0u);
  for (int unit = 0; unit < 6; ++unit) EXPECT_FALSE(Confirm(dialog, "0", 0, "0", unit)) << unit;
}

TEST(LogicVolumeDialog, PiecesOfTwoImagesMakeOneVolume) {
  test::TempDir dir;
  aixfix::build(aixfix::preset_small(2, 6), dir.File("a.img"));
  std::filesystem::copy_file(dir.File("a.img"), dir.File("b.img"));
  const uint64_t size = std::filesystem::file_size(dir.File("a.img"));
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(dir.File("a.img"), frame.Devices()));
  ASSERT_TRUE(OpenImageFile(dir.File("b.img"), frame.Devices()));
  frame.CreateDeviceTab();

  CLgDlg dialog(frame.Devices(), frame.Output(), &frame);
  ASSERT_EQ(dialog.devices->topLevelItemCount(), 2);
  dialog.Build();
  EXPECT_EQ(LastMessage(frame), "No paramer");
  dialog.AddPiece();  // nothing selected: nothing added
  EXPECT_EQ(dialog.pieces->topLevelItemCount(), 0);

  dialog.devices->SelectItem(dialog.devices->topLevelItem(0));
  dialog.size->clear();
  dialog.AddPiece();
  EXPECT_EQ(LastMessage(frame), "Paramer error");
  EXPECT_EQ(dialog.pieces->topLevelItemCount(), 0);
  // The first half from a, the rest from b at the same place: the source again.
  dialog.start->clear();  // an empty start is byte 0
  dialog.size->setText(QString::number(size / 2));
  dialog.AddPiece();
  dialog.devices->SelectItem(dialog.devices->topLevelItem(1));
  dialog.start->setText(QString::number(size / 2));
  dialog.size->setText(QString::number(size - size / 2));
  dialog.AddPiece();
  ASSERT_EQ(dialog.pieces->topLevelItemCount(), 2);
  EXPECT_EQ(dialog.pieces->topLevelItem(1)->text(0), QString::fromStdString(dir.File("b.img")));
  dialog.Build();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  ASSERT_EQ(frame.Devices().size(), 3u);
  const DeviceRecord& lv = frame.Devices().back();
  EXPECT_EQ(lv.DisplayName, "Logic Volume2");
  EXPECT_EQ(lv.Size, size);
  ASSERT_FALSE(lv.Partitions.empty());
  EXPECT_EQ(lv.Partitions[0].FsType, frame.Devices().front().Partitions[0].FsType);
  frame.RefillDeviceTrees();
  EXPECT_NE(ItemNamed(frame.DeviceTree(), "Logic Volume2"), nullptr);

  // A piece whose image has gone: the build fails and the dialog stays open.
  CLgDlg again(frame.Devices(), frame.Output(), &frame);
  again.devices->SelectItem(again.devices->topLevelItem(1));
  again.size->setText("4096");
  again.AddPiece();
  std::filesystem::remove(dir.File("b.img"));
  again.Build();
  EXPECT_NE(again.result(), QDialog::Accepted);
  EXPECT_EQ(frame.Devices().size(), 3u);
  EXPECT_EQ(frame.Output()->List()->topLevelItem(frame.Output()->List()->topLevelItemCount() - 1)->text(0),
            "error");
}


// A lost disk needs no stand-in: "Add missing member" gives its column a
// placeholder row, and the array is built and read through parity.
TEST(RaidForm, AMissingMemberPlaceholderBuildsThroughParity) {
  test::TempDir dir;
  const aixfix::DiskManifest m = aixfix::build(aixfix::preset_small(2, 6), dir.File("source.img"));
  const std::vector<std::string> members = {dir.File("m0.img"), dir.File("m1.img"), dir.File("m2.img")};
  raidfix::CutMembers(dir.File("source.img"), {{{"0", "1", "P"}, {"3", "P", "2"}, {"P", "4", "5"}}, 65536, 0}, members);
  std::filesystem::remove(members[1]);  // lost: the user has only m0 and m2

  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(members[0], frame.Devices()));
  ASSERT_TRUE(OpenImageFile(members[2], frame.Devices()));
  frame.CreateDeviceTab();
  frame.resize(1280, 800);
  frame.show();
  QApplication::processEvents();
  CTamsorLeftTreeCtrl* tree = frame.DeviceTree();
  CRaidFormDlg* form = frame.RaidForm();
  DeviceRecord& raid = frame.NewVirtualRaid();

  // Building with nothing in the form says why.
  guitest::Click(form->build, form->build->rect().center());
  EXPECT_EQ(LastMessage(frame), Tr(10101));

  // Both disks, by the tree's menu; then the placeholder, by the member list's.
  tree->clearSelection();
  tree->topLevelItem(0)->setSelected(true);
  tree->topLevelItem(1)->setSelected(true);
  ASSERT_TRUE(guitest::RightClickAndChoose(tree, tree->visualItemRect(tree->topLevelItem(1)).center(), Tr(32826)));
  ASSERT_EQ(form->members->topLevelItemCount(), 2);
  const QRect last = form->members->visualItemRect(form->members->topLevelItem(1));
  ASSERT_TRUE(guitest::RightClickAndChoose(form->members, QPoint(last.center().x(), last.bottom() + 30), Tr(10096)));
  ASSERT_EQ(form->members->topLevelItemCount(), 3);
  QTreeWidgetItem* placeholder = form->members->topLevelItem(2);
  EXPECT_EQ(placeholder->text(0), Tr(10097));
  EXPECT_EQ(placeholder->text(1), "");
  EXPECT_EQ(placeholder->checkState(0), Qt::Checked);
  EXPECT_FALSE(placeholder->flags() & Qt::ItemIsUserCheckable);  // it cannot be made present
  // Into m1's column.
  ASSERT_TRUE(guitest::RightClickAndChoose(form->members, form->members->visualItemRect(placeholder).center(), Tr(10079)));
  EXPECT_EQ(form->members->topLevelItem(1)->text(0), Tr(10097));
  EXPECT_EQ(form->members->topLevelItem(1)->checkState(0), Qt::Checked);
  EXPECT_EQ(form->members->topLevelItem(2)->text(1), QString::fromStdString(members[2]));

  form->level->setCurrentIndex(2);
  ASSERT_EQ(form->grid->rowCount(), 3);
  guitest::Click(form->build, form->build->rect().center());
  EXPECT_EQ(raid.Size, 2 * std::filesystem::file_size(members[0]));
  tree->clearSelection();
  tree->SelectItem(static_cast<CTamsorCtrlItem*>(ItemNamed(tree, raid.DisplayName)));
  tree->QuickScan();
  PumpUntilIdle();
  QTreeWidgetItem* raid_item = ItemNamed(tree, raid.DisplayName);
  ASSERT_NE(raid_item, nullptr);
  int jfs = 0;
  for (int i = 0; i < raid_item->childCount(); ++i) jfs += raid_item->child(i)->text(2) == "JFS";
  EXPECT_EQ(jfs, static_cast<int>(m.volumes.size()));
  // The member list shows a path the column cuts in full when hovered.
  form->members->setColumnWidth(1, 40);
  const QRect path_cell = form->members->visualRect(form->members->model()->index(2, 1));
  EXPECT_EQ(guitest::ToolTipAt(form->members->viewport(), path_cell.center()), QString::fromStdString(members[2]));
  QToolTip::hideText();
  form->members->resizeColumnToContents(1);
  Screenshot(frame, "raid-form-missing-member");

  // Three missing of three: the engine's line, then the form's reason.
  for (int i = 0; i < 3; ++i) form->members->topLevelItem(i)->setCheckState(0, Qt::Checked);
  guitest::Click(form->build, form->build->rect().center());
  EXPECT_EQ(LastMessage(frame), Tr(10103).arg(3));
  EXPECT_EQ(raid.Size, 0u);
}

// A piece is checked when it is added; refused ones say why under the list
// and are not added. Pieces go again with Delete or the list's menu.
TEST(LogicVolumeDialog, PiecesAreCheckedWhenAddedAndCanBeRemoved) {
  test::TempDir dir;
  const std::string image = dir.File(std::string(100, 'p') + ".img");
  test::MakeSparseFile(image, 1 << 20);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(image, frame.Devices()));
  CLgDlg dialog(frame.Devices(), frame.Output(), &frame);
  dialog.show();
  dialog.devices->SelectItem(dialog.devices->topLevelItem(0));
  auto add = [&](const QString& start, const QString& size) {
    dialog.start->setText(start);
    dialog.size->setText(size);
    guitest::Click(dialog.add, dialog.add->rect().center());
  };
  const struct {
    const char* start;
    const char* size;
    const char* why;
  } refused[] = {
      {"abc", "512", "the start \"abc\" is not a number of bytes"},
      {"0", "1k", "the size \"1k\" is not a number of bytes"},
      {"0", "0", "the size is 0"},
      {"1048000", "1024", "lie past the end of"},
      {"18446744073709551615", "2", "is beyond any device"},
  };
  for (const auto& r : refused) {
    add(r.start, r.size);
    EXPECT_EQ(dialog.pieces->topLevelItemCount(), 0) << r.start << " " << r.size;
    EXPECT_TRUE(dialog.refusal->text().startsWith(Tr(10098).arg("")));
    EXPECT_TRUE(dialog.refusal->text().contains(r.why)) << dialog.refusal->text().toStdString();
  }
  // Up to the last byte is fine; an empty start is byte 0. The refusal goes.
  add("1047552", "1024");
  add("", "4096");
  add("4096", "4096");
  ASSERT_EQ(dialog.pieces->topLevelItemCount(), 3);
  EXPECT_EQ(dialog.refusal->text(), "");
  EXPECT_EQ(dialog.pieces->topLevelItem(1)->text(1), "0");
  // The device's long name shows in full in its cut cell.
  const QRect name_cell = dialog.pieces->visualRect(dialog.pieces->model()->index(0, 0));
  EXPECT_EQ(guitest::ToolTipAt(dialog.pieces->viewport(), name_cell.center()), QString::fromStdString(image));
  QToolTip::hideText();

  // Delete removes the selected piece; the menu removes the clicked one.
  dialog.pieces->setCurrentItem(dialog.pieces->topLevelItem(0));
  guitest::PressKey(dialog.pieces, Qt::Key_Delete);
  ASSERT_EQ(dialog.pieces->topLevelItemCount(), 2);
  EXPECT_EQ(dialog.pieces->topLevelItem(0)->text(1), "0");
  ASSERT_TRUE(guitest::RightClickAndChoose(dialog.pieces, dialog.pieces->visualItemRect(dialog.pieces->topLevelItem(1)).center(),
                                           Tr(32778)));
  ASSERT_EQ(dialog.pieces->topLevelItemCount(), 1);
  EXPECT_EQ(dialog.pieces->topLevelItem(0)->text(1), "0");
  dialog.Build();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(frame.Devices().back().Size, 4096u);
}
}  // namespace
}  // namespace tamsor::gui
