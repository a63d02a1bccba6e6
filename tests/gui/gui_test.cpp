// The desktop application, offscreen: language, output pane, device tree,
// a partition tab analysed by its job, and screenshots for people to see.
#include <gtest/gtest.h>

#include <QApplication>
#include <map>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QTreeWidget>

#include "app/left_tree_ctrl.h"
#include "gui/gui_support.h"
#include "app/main_frame.h"
#include "app/output_wnd.h"
#include "app/right_view.h"
#include "views/gif_frames.h"
#include "views/picture_ex.h"
#include "views/progress_dlg.h"
#include "views/setting_dlg.h"
#include "widgets/language.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QMenuBar>
#include <QPushButton>
#include <QRawFont>
#include <QTabBar>
#include <filesystem>
#include <set>
#include "core/format_size.h"
#include "core/job_flags.h"
#include "views/create_region_dlg.h"
#include "views/raid_form.h"
#include "aix_disk.h"
#include "aix_vg.h"
#include "jfs2_builder.h"
#include "scan/deep_scan.h"
#include "open/image_files.h"
#include "support/fixtures.h"

namespace tamsor::gui {
namespace {

using guitest::PumpUntilIdle;
using guitest::Screenshot;

// The language setting is the single byte at offset 219 of mvcrp.dll in the program folder.
// Reading hands that byte back as it stands, and LanguagePackName turns it into a file name, so 7,
// which has no pack of its own, reads as 7 and still leads to TamsorAz.dll.
TEST(Language, TheSettingByteChoosesThePack) {
  test::TempDir dir;
  const QString d = QString::fromStdString(dir.path());
  EXPECT_EQ(ReadLanguageSetting(d), 0);  // no file: the default
  EXPECT_FALSE(WriteLanguageSetting(d, 1));  // never created
  // 300 bytes reach well past offset 219, so the size check after the write can tell a one-byte
  // change in place from a file that was cut or rewritten shorter.
  std::vector<uint8_t> file(300, 0);
  for (uint8_t value : {uint8_t{1}, uint8_t{2}, uint8_t{7}}) {
    file[219] = value;
    test::WriteAt(dir.File("mvcrp.dll"), 0, file);
    EXPECT_EQ(ReadLanguageSetting(d), value);
  }
  EXPECT_EQ(LanguagePackName(7), "TamsorAz.dll");
  EXPECT_EQ(LanguagePackName(1), "TamsorAf.dll");
  EXPECT_EQ(LanguagePackName(2), "TamsorAe.dll");
  ASSERT_TRUE(WriteLanguageSetting(d, 2));
  EXPECT_EQ(ReadLanguageSetting(d), 2);
  EXPECT_EQ(test::ReadAt(dir.File("mvcrp.dll"), 0, 1000).size(), 300u);  // nothing else changed
  // Offset 219 exists only from a length of 220 bytes on. At 100 bytes there is nothing to read,
  // so the answer is 0 although 2 was stored a moment earlier.
  test::MakeSparseFile(dir.File("mvcrp.dll"), 100);  // shorter than 220 bytes: the default
  EXPECT_EQ(ReadLanguageSetting(d), 0);
}

TEST(OutputPane, KeepsTwoThousandLinesAndSavesUtf16) {
  COutputWnd pane;
  for (int i = 0; i < 2000; ++i) pane.AddLine({LogKind::Normal, "c", "line " + std::to_string(i)});
  EXPECT_EQ(pane.RowCount(), 2000);
  pane.AddLine({LogKind::Error, "c", "the 2001st"});
  EXPECT_EQ(pane.RowCount(), 0);
  EXPECT_EQ(pane.List()->topLevelItemCount(), 0);
  // The kind 7 is forced in by a cast to show that an unexpected kind is still listed, in black.
  // The tab in its message matters later, when the saved line is split at tabs.
  pane.AddLine({static_cast<LogKind>(7), "cap", "tab\there"});
  EXPECT_EQ(pane.List()->topLevelItem(0)->foreground(0).color(), QColor(0, 0, 0));
  pane.AddLine({LogKind::Warning, "w", "warned"});
  EXPECT_EQ(pane.List()->topLevelItem(1)->foreground(2).color(), QColor(200, 65, 20));

  test::TempDir dir;
  ASSERT_TRUE(pane.SaveTo(QString::fromStdString(dir.File("a.log"))));
  const auto bytes = test::ReadAt(dir.File("a.log"), 0, 1000);
  // The two bytes read next must exist, so a shorter file ends the test here. FF FE is the byte
  // order mark of little-endian UTF-16.
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  QString text;
  // Each character is put together from two bytes, low byte first, starting behind the mark: 77 00
  // gives 0x0077, which is 'w'. The condition i + 1 < size leaves out an odd last byte instead of
  // reading past the end.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) text.append(QChar(bytes[i] | (bytes[i + 1] << 8)));
  const QStringList lines = text.split("\r\n", Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  // Four parts mean three tabs: two between the pane's three columns and one from "tab\there". A
  // writer that replaced tabs inside messages would give three parts.
  EXPECT_EQ(lines[0].split('\t').size(), 4);  // the tab inside the message stays
  EXPECT_TRUE(lines[1].startsWith("w\t"));
  pane.Clear();
  ASSERT_TRUE(pane.SaveTo(QString::fromStdString(dir.File("empty.log"))));
  // An empty pane still saves successfully, and the file then holds just the two bytes of the byte
  // order mark.
  EXPECT_EQ(test::ReadAt(dir.File("empty.log"), 0, 10).size(), 2u);
}

// A disk image holding a JFS2 volume 1 MiB in, behind an MBR.
std::string JfsDisk(test::TempDir& dir) {
  // The volume has to be written first, because the partition entry needs the length that the
  // write reports. Both calls get the same start, 1 << 20 = 1048576 bytes, which is sector 2048 at
  // 512 bytes a sector. If the two differed, the partition would not begin at the volume's first
  // byte.
  const std::string path = dir.File("disk.img");
  jfs2fix::Volume v = jfs2fix::preset_demo();
  const auto built = v.write(path, 1 << 20);
  test::WriteMbr(path, 1 << 20, built.aggregate_bytes);
  return path;
}

// Follows one image through the window: its record in Devices(), its rows in the device tree, the
// properties of a volume, then a tab of its own that a worker fills. The steps build on each
// other, so a failed ASSERT early on ends the test.
TEST(MainWindow, DeviceTreePartitionTabAndStatistics) {
  test::TempDir dir;
  const std::string disk = JfsDisk(dir);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(disk, frame.Devices()));
  // A scan-found record: shown in green after the device's other volumes.
  PartitionRecord found = frame.Devices().back().Partitions[0];
  // The record was copied out of Partitions before being changed, so the first volume keeps its
  // own name and state, and adding to the list cannot disturb the copy.
  found.Name = "Partition9";
  found.State = 8;
  frame.Devices().back().Partitions.push_back(found);
  // The tree is built from the records present at this moment. A record added later shows up only
  // once the tree is filled again, as the region test further down does with FillDeviceTree.
  frame.CreateDeviceTab();
  frame.resize(1280, 800);
  frame.show();
  QApplication::processEvents();

  CTamsorLeftTreeCtrl* tree = frame.DeviceTree();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* device = tree->topLevelItem(0);
  EXPECT_EQ(device->text(0).toStdString(), disk);
  EXPECT_EQ(device->text(1), "raw");  // the container it is
  EXPECT_EQ(device->foreground(0).color(), QColor(0, 0, 60));
  ASSERT_EQ(device->childCount(), 2);
  EXPECT_EQ(device->child(0)->text(2), "JFS");
  EXPECT_EQ(device->child(1)->text(0), "Partition9");
  EXPECT_EQ(device->child(1)->foreground(0).color(), QColor(0, 200, 0));

  // The properties of the selected volume.
  tree->SelectItem(device->child(0));
  // Selecting and showing are two calls here because the test drives the tree directly.
  // ShowProperties works on the item that SelectItem has just made the selected one.
  tree->ShowProperties();
  CTamsorRightListCtrl* props = tree->RightView()->List();
  ASSERT_GT(props->topLevelItemCount(), 10);
  EXPECT_EQ(props->findItems(Tr(10023), Qt::MatchExactly).value(0)->text(1), "JFS");
  Screenshot(frame, "device-tab");

  // Double-clicking opens a tab and analyses the volume on a worker.
  const PartitionRecord& jfs = frame.Devices().back().Partitions[0];
  frame.OpenPartitionTab(&frame.Devices().back(), jfs, "Partition0");
  // The analysis runs on a worker that hands its results to this thread, so nothing in the new tab
  // can be relied on until the events have been pumped and the busy flag is down.
  PumpUntilIdle();
  EXPECT_TRUE(frame.IsOpen(frame.Devices().back(), jfs));
  // With the partition tab in front, ActiveTree is that tab's folder tree and no longer the device
  // tree. The two must be different objects, or the checks below would look at the wrong rows.
  CTamsorLeftTreeCtrl* folders = frame.ActiveTree();
  ASSERT_NE(folders, tree);
  QTreeWidgetItem* root = folders->GetRootItem();
  // The order of the two top folders is fixed, and other tests depend on it: they reach the
  // volume's real root as child(1) of the root item.
  ASSERT_EQ(root->childCount(), 2);
  EXPECT_EQ(root->child(0)->text(0), "Extra Found Files");
  EXPECT_EQ(root->child(1)->text(0), "Root");
  // The first top folder was clicked: its groups are listed.
  EXPECT_GT(folders->RightView()->List()->topLevelItemCount(), 0);

  // Clicking Root lists its children, folders first in name order.
  folders->SelectItem(root->child(1));
  folders->FolderClicked();
  CTamsorRightListCtrl* files = folders->RightView()->List();
  QStringList names;
  for (int i = 0; i < files->topLevelItemCount(); ++i) names << files->topLevelItem(i)->text(0);
  EXPECT_EQ(names, (QStringList{"etc", "home", "usr", "var"}));
  EXPECT_EQ(files->topLevelItem(0)->text(6), "0");

  // A second starter while nothing runs is fine; the output pane has the job's lines.
  QStringList messages;
  for (int i = 0; i < frame.Output()->List()->topLevelItemCount(); ++i)
    messages << frame.Output()->List()->topLevelItem(i)->text(2);
  // The completion line has to be the last one, so this also fails if the job logs something after
  // reporting that it is done.
  EXPECT_TRUE(messages.last().endsWith("Partition0 Analyse and Mount completed"));
  Screenshot(frame, "partition-tab");
}

// Right-clicks through real events: the menu is the clicked row's, the row
// becomes the selection, and empty space opens no row's menu.
TEST(DeviceTab, RightClickOpensTheClickedRowsMenu) {
  test::TempDir dir;
  const std::string disk = JfsDisk(dir);
  // A second device puts another top-level row below the first device's volume. The loop can then
  // compare two device rows with a volume row, and the last row of the tree has free space under
  // it.
  test::MakeSparseFile(dir.File("second.img"), 1 << 20);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(disk, frame.Devices()));
  ASSERT_TRUE(OpenImageFile(dir.File("second.img"), frame.Devices()));
  frame.CreateDeviceTab();
  frame.resize(1280, 800);
  frame.show();
  QApplication::processEvents();
  CTamsorLeftTreeCtrl* tree = frame.DeviceTree();
  QTreeWidgetItem* first = tree->topLevelItem(0);
  QTreeWidgetItem* volume = first->child(0);
  // A row inside a collapsed parent has an empty rectangle, and a click at its centre would miss
  // it. The tree is opened before any rectangle is asked for.
  tree->expandAll();
  QApplication::processEvents();

  // The menu texts are looked up by number, so they agree with whichever language pack is loaded
  // when the test runs.
  const QString create_region = Tr(32888), device_view = Tr(32828);
  for (QTreeWidgetItem* row : {first, volume, tree->topLevelItem(1)}) {
    const auto menu = guitest::RightClickMenu(tree, tree->visualItemRect(row).center());
    ASSERT_TRUE(menu) << row->text(0).toStdString();
    EXPECT_EQ(tree->currentItem(), row);
    EXPECT_TRUE(row->isSelected());
    EXPECT_TRUE(menu->count(device_view));
    // Only a device row can have a region made on it: the menu is the clicked row's.
    ASSERT_TRUE(menu->count(create_region));
    EXPECT_EQ(menu->at(create_region), row->parent() == nullptr) << row->text(0).toStdString();
  }
  // Below the last row: no menu at all.
  const QRect last = tree->visualItemRect(tree->topLevelItem(1));
  // 40 pixels under the last row is still inside the viewport of the 1280 x 800 window but on no
  // row. The helper then returns an empty optional, which differs from a menu without entries.
  EXPECT_FALSE(guitest::RightClickMenu(tree, QPoint(last.center().x(), last.bottom() + 40)));
}

TEST(SettingsPanel, BuildsTheFilterRecordFromItsControls) {
  CSettingDlg panel;
  // With its groups switched off, the panel builds a record that holds nothing back by size: the
  // range runs from 0 to 18446744073709551615, the largest 64-bit number, and the flags have their
  // eight bits set.
  FilterSettings off = panel.Build();
  EXPECT_EQ(off.sizeMinimum, 0u);
  EXPECT_EQ(off.sizeMaximum, 18446744073709551615ull);
  EXPECT_EQ(off.flags, 255);
  EXPECT_EQ(off.timeMaximum, -1);
  EXPECT_FALSE(panel.sizeMin->isEnabled());
  EXPECT_FALSE(panel.name->isEnabled());

  panel.sizeOn->setChecked(true);
  EXPECT_TRUE(panel.sizeMin->isEnabled());
  panel.sizeMin->setText("10");
  // The unit's index is the power of 1024 the number is multiplied by. Index 1 makes 10 into 10 x
  // 1024 = 10240, and index 3 makes 2 into 2 x 1024 x 1024 x 1024 = 2147483648.
  panel.sizeMinUnit->setCurrentIndex(1);
  panel.sizeMax->setText("2");
  panel.sizeMaxUnit->setCurrentIndex(3);
  panel.timeOn->setChecked(true);
  // The time is given in UTC so that the expected 946684800 seconds, midnight on 1 January 2000,
  // comes out the same in whatever zone the machine is set to.
  panel.timeFrom->setDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC));
  panel.bit10->setChecked(false);
  panel.nameMode->setCurrentIndex(3);
  EXPECT_TRUE(panel.name->isEnabled());
  panel.name->setText("Rep");
  const FilterSettings f = panel.Build();
  EXPECT_EQ(f.sizeMinimum, 10240u);
  EXPECT_EQ(f.sizeMaximum, 2147483648u);
  EXPECT_EQ(static_cast<uint32_t>(f.timeMinimum), 946684800u);
  // Clearing one box takes away exactly its bit: 0xFF without 0x10 is 0xEF.
  EXPECT_EQ(f.flags, 0xEF);
  EXPECT_EQ(f.nameMode, 3);
  EXPECT_EQ(f.pattern, "Rep");
  panel.nameMode->setCurrentIndex(0);  // back to any name: the text is emptied and disabled
  EXPECT_TRUE(panel.name->text().isEmpty());
  EXPECT_FALSE(panel.name->isEnabled());
  panel.sizeMinUnit->setCurrentIndex(4);
  panel.sizeMin->setText("4294967297");  // TB: only the low 32 bits of the number
  // 4294967297 is 2^32 + 1, so its low 32 bits are 1. Times 1024^4 for unit index 4, that gives
  // 1099511627776.
  EXPECT_EQ(panel.Build().sizeMinimum, 1099511627776ull);
}

TEST(FileList, TimesInLocalTimeWithoutLeadingZeros) {
  // A variable that is not set gives a null array, while one set to nothing gives an empty array
  // that is not null. The restore at the end needs that difference to decide between unsetting TZ
  // and writing it back.
  const QByteArray saved = qgetenv("TZ");
  struct Case {
    const char* tz;
    uint32_t seconds;
    const char* text;
  } cases[] = {{"UTC", 0, "1970-1-1 0:0:0"},
               {"UTC", 1262304000 + 3723, "2010-1-1 1:2:3"},
               {"UTC", 4294967295u, "2106-2-7 6:28:15"},
               {"EST5", 1262304000, "2009-12-31 19:0:0"}};
  // 3723 seconds are 1 hour, 2 minutes and 3 seconds, hence "1:2:3" without zeros in front.
  // 4294967295 must be taken as unsigned to land in 2106. EST5 lies five hours behind UTC, so
  // midnight on 1 January becomes 19:00 on the last day of the year before.
  for (const Case& c : cases) {
    qputenv("TZ", c.tz);
    // The C library keeps the zone it worked out earlier; tzset makes it read the changed TZ
    // before the time is formatted.
    tzset();
    EXPECT_EQ(FormatTime(c.seconds), c.text) << c.tz << " " << c.seconds;
  }
  saved.isNull() ? qunsetenv("TZ") : qputenv("TZ", saved);
  tzset();
}

TEST(PartitionTab, FoldersFilesFilterAndStatistics) {
  test::TempDir dir;
  const std::string path = dir.File("disk.img");
  jfs2fix::Volume v;
  const auto many = v.add_dir(jfs2fix::kRoot, "many");
  // Adding 10000 gives the names d10000 to d11999 the same width, so their order by name is also
  // their order by number.
  for (int i = 0; i < 2000; ++i) v.add_dir(many, "d" + std::to_string(10000 + i));
  const auto docs = v.add_dir(jfs2fix::kRoot, "docs");
  // The four names test what counts as an extension. "a.b.jpg" has one after its last dot, while
  // "jpg" is a whole name without a dot and must not pass the extension filter below. Each file
  // holds 10 bytes.
  for (const char* name : {"report.txt", "a.b.jpg", "jpg", "monthly_report.txt"}) v.add_text(docs, name, "0123456789");
  v.write(path);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  CTamsorLeftTreeCtrl* tree = guitest::OpenFirstVolumeTab(frame, path);
  ASSERT_NE(tree, nullptr);
  QTreeWidgetItem* root = tree->GetRootItem()->child(1);
  ASSERT_EQ(root->text(0), "Root");
  auto child = [](QTreeWidgetItem* item, const QString& name) -> QTreeWidgetItem* {
    for (int i = 0; i < item->childCount(); ++i)
      if (item->child(i)->text(0) == name) return item->child(i);
    return nullptr;
  };
  QTreeWidgetItem* many_item = child(root, "many");
  ASSERT_NE(many_item, nullptr);
  tree->SelectItem(many_item);
  tree->FolderClicked();
  EXPECT_EQ(many_item->childCount(), 501);  // the tree stops after 1000 children looked at
  EXPECT_EQ(tree->RightView()->List()->topLevelItemCount(), 2000);  // the list shows them all

  QTreeWidgetItem* docs_item = child(root, "docs");
  tree->SelectItem(docs_item);
  tree->FolderClicked();
  // Four files of 10 bytes are 40 bytes, about 0.04 KB, which one decimal shows as 0.0. The folder
  // counted is docs itself, as it holds no other.
  EXPECT_EQ(tree->StatisticsText(false), "size: 0.0 KB  Folders: 1  Files: 4");
  // The root gets state 2 and docs state 1. The statistics of the ticked items then come to docs
  // alone, the same numbers as before, so a parent in state 2 adds neither itself nor its other
  // folder.
  tree->SetCheck(root, 2);
  tree->SetCheck(docs_item, 1);
  EXPECT_EQ(tree->StatisticsText(true), "size: 0.0 KB  Folders: 1  Files: 4");
  CTamsorRightListCtrl* files = tree->RightView()->List();
  ASSERT_EQ(files->topLevelItemCount(), 4);
  EXPECT_EQ(files->topLevelItem(0)->text(1), "10");
  // The time is shown in the machine's own zone, so its form is checked and not its value. One or
  // two digits are allowed wherever a leading zero is left out.
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d{1,2}-\d{1,2} \d{1,2}:\d{1,2}:\d{1,2}$)")
                  .match(files->topLevelItem(0)->text(3))
                  .hasMatch())
      << files->topLevelItem(0)->text(3).toStdString();
  files->SetCheck(files->topLevelItem(0), 1);
  files->SetCheck(files->topLevelItem(1), 1);
  EXPECT_EQ(files->StatisticsText(true), "size: 0.0 KB  Folders: 0  files: 2");

  // A filter by extension: only the passing file and the folders above it remain.
  CSettingDlg* settings = frame.Settings();
  // Mode 1 compares extensions. "JPG" typed in capitals has to find "a.b.jpg", so the comparison
  // ignores case.
  settings->nameMode->setCurrentIndex(1);
  settings->name->setText("JPG");
  // ApplyFilter starts a job that fills the tree again. The root is therefore fetched anew by its
  // position after the wait, as item pointers from before the run must not be relied on.
  frame.ApplyFilter(settings->Build());
  PumpUntilIdle();
  root = tree->GetRootItem()->child(1);
  ASSERT_NE(child(root, "docs"), nullptr);
  EXPECT_EQ(child(root, "many"), nullptr);
  tree->SelectItem(child(root, "docs"));
  tree->FolderClicked();
  ASSERT_EQ(files->topLevelItemCount(), 1);
  EXPECT_EQ(files->topLevelItem(0)->text(0), "a.b.jpg");
  Screenshot(frame, "partition-tab-filtered");

  // With bit 0x10 clear nothing below the two tops is shown.
  settings->bit10->setChecked(false);
  frame.ApplyFilter(settings->Build());
  PumpUntilIdle();
  EXPECT_EQ(tree->GetRootItem()->child(1)->childCount(), 0);

  // Analysing again shows everything.
  RestartAnalyse(tree->Jobs());
  PumpUntilIdle();
  // The pane still has its box cleared and "JPG" typed in, yet both folders, many and docs, are
  // back. A new analysis does not take its filter from the pane, and it returns the filter mark to
  // 0.
  EXPECT_EQ(tree->GetRootItem()->child(1)->childCount(), 2);
  EXPECT_EQ(tree->Jobs().filterMark, 0u);
}

// An animated GIF made by ImageMagick: three 40 x 30 frames, the middle one a
// 10 x 10 patch at (5, 6) that is restored to what it covered (disposal 3).
std::vector<uint8_t> AnimatedGif(test::TempDir& dir) {
  const std::string out = dir.File("anim.gif");
  // In this command an option applies to the images named after it, so each frame's delay,
  // disposal, size and page offset stand before its colour. Delays are in hundredths of a second:
  // 50, 10 and 3.
  const std::string cmd = "convert -size 40x30 -delay 50 -dispose none xc:red -delay 10 -dispose previous "
                          "-size 10x10 -page +5+6 xc:blue -delay 3 -dispose background -size 40x30 -page +0+0 "
                          "xc:green " + out;
  // An empty result tells the callers that the tool is missing or failed, and they skip their test
  // instead of failing it.
  if (test::Shell(cmd) != 0) return {};
  return test::ReadAt(out, 0, 1 << 20);
}

TEST(GifFrames, SplitsFramesWithTheirDelaysAndDisposal) {
  test::TempDir dir;
  const auto gif = AnimatedGif(dir);
  if (gif.empty()) GTEST_SKIP() << "needs ImageMagick's convert";
  const GifStream s = SplitGif(gif);
  // The values below are those of the command in AnimatedGif, so the two have to be changed
  // together. In the file format, "previous" is disposal 3 and "background" is disposal 2.
  ASSERT_TRUE(s.isGif);
  EXPECT_EQ(s.width, 40);
  EXPECT_EQ(s.height, 30);
  ASSERT_EQ(s.frames.size(), 3u);
  EXPECT_EQ(s.frames[0].delay, 50);
  EXPECT_EQ(s.frames[1].delay, 10);
  EXPECT_EQ(s.frames[1].disposal, 3);
  EXPECT_EQ(s.frames[1].left, 5);
  EXPECT_EQ(s.frames[1].top, 6);
  EXPECT_EQ(s.frames[1].width, 10);
  EXPECT_EQ(s.frames[2].disposal, 2);
  // The bytes kept for a frame must form a complete GIF by themselves, since an ordinary decoder
  // has to read each one without the rest of the stream.
  for (const GifFrame& f : s.frames) {
    const QImage image = QImage::fromData(f.gif.data(), static_cast<int>(f.gif.size()), "GIF");
    EXPECT_FALSE(image.isNull());
  }
  const QImage middle = QImage::fromData(s.frames[1].gif.data(), static_cast<int>(s.frames[1].gif.size()), "GIF");
  // The patch covers x from 5 to 14 and y from 6 to 15, so (7, 8) lies two pixels in from its
  // corner.
  EXPECT_EQ(middle.pixelColor(7, 8), QColor(0, 0, 255));  // inside the patch at (5, 6)

  // Cut anywhere, the walk stays inside the bytes and keeps only whole frames.
  for (size_t cut = 0; cut < gif.size(); cut += 7) {
    const GifStream part = SplitGif(std::vector<uint8_t>(gif.begin(), gif.begin() + static_cast<ptrdiff_t>(cut)));
    EXPECT_LE(part.frames.size(), 3u);
    // A GIF starts with a 6-byte signature and a 7-byte screen descriptor. Below 13 bytes there is
    // no room for a frame; in steps of 7 this concerns the cuts at 0 and 7.
    if (cut < 13) {
      EXPECT_TRUE(part.frames.empty());
    }
  }
  EXPECT_FALSE(SplitGif({'B', 'M', 0, 0}).isGif);

  // Delays count hundredths of a second, so 50 becomes 500 ms. Results under 100 ms are raised to
  // 100: a delay of 4 would be 40 ms, and 0 and -1 also end at 100.
  const struct { int delay, ms; } timings[] = {{0, 100}, {4, 100}, {10, 100}, {50, 500}, {-1, 100}};
  for (const auto& t : timings) EXPECT_EQ(CPictureEx::FrameMilliseconds(t.delay), t.ms) << t.delay;
}

TEST(GifFrames, AnimatedPicturesPlayAndStillOnesDoNot) {
  test::TempDir dir;
  const auto gif = AnimatedGif(dir);
  if (gif.empty()) GTEST_SKIP() << "needs ImageMagick's convert";
  CPictureEx animated;
  ASSERT_TRUE(animated.Load(gif));
  EXPECT_EQ(animated.FrameCount(), 3u);
  // Draw answers true when a still picture has been drawn at once. False has two meanings: here a
  // thread has taken over the playing, while for the broken picture below nothing was loaded.
  // Playing tells the first case from the second.
  EXPECT_FALSE(animated.Draw());  // a thread plays it
  EXPECT_TRUE(animated.Playing());
  animated.Stop();
  EXPECT_FALSE(animated.Playing());

  CPictureEx still;
  // The first frame cut out of the animation serves as the still picture. It has one frame, so it
  // must load and draw without starting a thread, and it shows the red that the command gave it.
  const auto one = SplitGif(gif).frames[0].gif;
  ASSERT_TRUE(still.Load(one));
  EXPECT_TRUE(still.Draw());
  EXPECT_FALSE(still.Playing());
  EXPECT_EQ(still.Snapshot().pixelColor(3, 3), QColor(255, 0, 0));

  CPictureEx broken;
  // 20 bytes include the whole 13-byte head but no complete frame, so a recognisable start alone
  // is not enough for Load to succeed.
  EXPECT_FALSE(broken.Load(std::vector<uint8_t>(gif.begin(), gif.begin() + 20)));
  EXPECT_FALSE(broken.Draw());
}

TEST(ProgressDialog, TitleLabelBarAndStop) {
  QWidget parent;
  CMyProgressDlg dialog(&parent);
  JobCancelFlag.store(1);
  dialog.Start("Analyse File system");
  EXPECT_EQ(dialog.windowTitle(), "Analyse File system");
  EXPECT_EQ(dialog.Label(), "Analyse File system,please wait...");
  dialog.SetRange(0);
  EXPECT_EQ(dialog.Maximum(), 0);
  dialog.SetRange(3);
  dialog.SetPosition(2);
  EXPECT_EQ(dialog.Value(), 2);
  // The flag is cleared before the click, so the 1 read afterwards can only have been set by the
  // button.
  JobCancelFlag.store(0);
  for (QPushButton* b : dialog.findChildren<QPushButton*>()) b->click();
  EXPECT_EQ(JobCancelFlag.load(), 1);
  EXPECT_TRUE(dialog.isVisible());  // stays until the job closes it
  // The flag is shared by the whole process. Left at 1, it would reach the jobs that later tests
  // start.
  JobCancelFlag.store(0);
}

// Turns the menu of a device tree item into a map from command number to enabled. Entries with
// number 0 are left out, as they would share one key. Reading a number that is not in the map with
// [] gives false, so such a check holds for a missing command as well as a disabled one, whereas
// at() insists that the command is there.
std::map<uint32_t, bool> Menu(CTamsorLeftTreeCtrl* tree, QTreeWidgetItem* item) {
  std::map<uint32_t, bool> out;
  for (const auto& [id, enabled] : tree->DeviceMenu(item))
    if (id != 0) out[id] = enabled;
  return out;
}

TEST(DeviceTab, ContextMenuRulesQuickScanAndRegions) {
  test::TempDir dir;
  const aixfix::DiskManifest m = aixfix::build(aixfix::preset_small(2, 6), dir.File("aix.img"));
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(dir.File("aix.img"), frame.Devices()));
  DeviceRecord disk;  // a physical disk as the drive list makes it
  disk.Kind = DeviceKind::Disk;
  disk.Path = "/dev/sdz";
  disk.DisplayName = "ATAWDC WD10EZEXWD-WMAY10";
  disk.Detail = "WD-WMAY1";
  // The disk goes to the front, so it becomes the tree's first row and the image its second.
  // Devices().back() still means the image through the rest of the test.
  frame.Devices().push_front(disk);
  frame.CreateDeviceTab();
  frame.show();
  CTamsorLeftTreeCtrl* tree = frame.DeviceTree();
  QTreeWidgetItem* disk_item = tree->topLevelItem(0);
  QTreeWidgetItem* image_item = tree->topLevelItem(1);
  EXPECT_FALSE(Menu(tree, disk_item)[32778]);   // a physical disk cannot be removed
  EXPECT_TRUE(Menu(tree, image_item)[32778]);   // an image can
  EXPECT_FALSE(Menu(tree, image_item)[32791]);  // nothing found yet: nothing to save or clear
  EXPECT_FALSE(Menu(tree, image_item)[32776]);
  const auto on_volume = Menu(tree, image_item->child(0));
  for (uint32_t id : {32778u, 32888u, 32776u, 32892u, 32791u, 32790u}) EXPECT_FALSE(on_volume.at(id)) << id;

  // The quick scan from the tree: its lines, and the tree refilled with the found volumes in green.
  tree->SelectItem(image_item);
  // QuickScan takes its device from the selected item, which is why the image is selected first.
  // It returns while the worker is still running.
  tree->QuickScan();
  PumpUntilIdle();
  // The scan refilled the tree, so the pointer from before it is replaced by a fresh one. The
  // image stays at index 1 because the order of the devices has not changed.
  image_item = tree->topLevelItem(1);
  // The refilled tree keeps the scanned device selected: the next command
  // acts on it, not on the first device of the tree.
  EXPECT_EQ(tree->GetSelectedItem(), image_item);
  // One volume was listed before the scan, and the scan adds one row for each volume the builder
  // reports. Index 1 is therefore the first found one.
  ASSERT_EQ(image_item->childCount(), 1 + static_cast<int>(m.volumes.size()));
  EXPECT_EQ(image_item->child(1)->foreground(0).color(), QColor(0, 200, 0));
  EXPECT_EQ(image_item->child(1)->text(2), "JFS");
  EXPECT_TRUE(Menu(tree, image_item)[32791]);
  QStringList messages;
  for (int i = 0; i < frame.Output()->List()->topLevelItemCount(); ++i)
    messages << frame.Output()->List()->topLevelItem(i)->text(2);
  EXPECT_EQ(messages.first(), QString::fromStdString("Quick scan: " + dir.File("aix.img") + ",please wait..."));
  EXPECT_EQ(messages.last(), QString::fromStdString("Quick scan: " + dir.File("aix.img") + " completed"));

  // While a job runs, starters and the tree's own commands refuse with the busy line.
  JobBusyFlag.store(1);
  tree->SelectItem(image_item);
  tree->QuickScan();
  tree->ClearScanResults();
  JobBusyFlag.store(0);
  const int rows = frame.Output()->List()->topLevelItemCount();
  // Two refused commands leave two lines, so the last row and the one before it must both carry
  // the busy text.
  EXPECT_EQ(frame.Output()->List()->topLevelItem(rows - 1)->text(2), "The other threads is working,please wait...");
  EXPECT_EQ(frame.Output()->List()->topLevelItem(rows - 2)->text(2), "The other threads is working,please wait...");

  // A region's item can be removed; removing it takes its record off the device.
  frame.Devices().back().Partitions.push_back([&] {
    PartitionRecord r;
    r.Name = "Region9 On " + dir.File("aix.img");
    r.Label = "Region";
    r.FsType = "Unknown";
    return r;
  }());
  // Adding a record changes the device but not the tree on screen. The refill makes the region's
  // row, and the row is then searched by name, so the test does not depend on where it is placed.
  tree->FillDeviceTree();
  image_item = tree->topLevelItem(1);
  QTreeWidgetItem* region = nullptr;
  for (int i = 0; i < image_item->childCount(); ++i)
    if (image_item->child(i)->text(0).startsWith("Region9")) region = image_item->child(i);
  ASSERT_NE(region, nullptr);
  ASSERT_EQ(region->text(1), "Region");
  EXPECT_TRUE(Menu(tree, region)[32778]);
  const size_t before = frame.Devices().back().Partitions.size();
  tree->SelectItem(region);
  // RemoveItem acts on the selected row. The count taken just before shows that exactly one record
  // left the device.
  tree->RemoveItem();
  EXPECT_EQ(frame.Devices().back().Partitions.size(), before - 1);
  Screenshot(frame, "device-tab-scanned");

  // A partition open in a tab is open once; closing the tab allows it again.
  const PartitionRecord jfs = frame.Devices().back().Partitions[1];
  // The record was copied this time, so it can still be compared after the tab has been closed.
  // IsOpen is asked about the device and the partition together.
  frame.OpenPartitionTab(&frame.Devices().back(), jfs, QString::fromStdString(jfs.Name));
  PumpUntilIdle();
  EXPECT_TRUE(frame.IsOpen(frame.Devices().back(), jfs));
  // Tab 0 is the device tab, so the partition's tab is number 1. Emitting the signal does what the
  // tab's close button would do.
  frame.Tabs()->tabCloseRequested(1);
  EXPECT_FALSE(frame.IsOpen(frame.Devices().back(), jfs));
}


// ---- the application under a user's hands -----------------------------

// The placeholders (%1, %2, ...) of a text, sorted.
QStringList Placeholders(const QString& text) {
  QStringList found;
  // Sorting lets a translation change the order of its values: "%1 of %2" and "%2, %1" both give
  // %1, %2. Repeats are kept, so a placeholder used twice in one language must be used twice in
  // the other.
  for (auto it = QRegularExpression("%\\d").globalMatch(text); it.hasNext();) found << it.next().captured();
  found.sort();
  return found;
}

std::map<uint32_t, QString> Pack(const char* name) {
  std::map<uint32_t, QString> texts;
  // A pack that cannot be read marks the test as failed but still returns an empty map, so the
  // caller goes on with no texts.
  EXPECT_TRUE(ReadLanguagePack(QString(TAMSOR_BIN_DIR) + "/" + name, texts)) << name;
  return texts;
}

TEST(LanguagePacks, EveryEnglishTextIsInEveryPackWithItsPlaceholders) {
  const auto english = Pack("TamsorAz.dll");
  // Without a minimum, an English pack that came back empty would let the loops below pass without
  // comparing anything.
  ASSERT_GT(english.size(), 150u);
  for (const char* name : {"TamsorAf.dll", "TamsorAe.dll"}) {
    const auto texts = Pack(name);
    for (const auto& [id, text] : english) {
      auto it = texts.find(id);
      // This has to be an ASSERT: the lines after it read through the iterator, which is not
      // allowed when the text was not found.
      ASSERT_NE(it, texts.end()) << name << " has no text " << id << " (" << text.toStdString() << ")";
      EXPECT_FALSE(it->second.isEmpty()) << name << " " << id;
      EXPECT_EQ(Placeholders(it->second), Placeholders(text)) << name << " " << id;
    }
  }
  // German keeps only names and the words it shares with English.
  const std::set<uint32_t> shared = {128,   134,   140,   10000, 10001, 10013, 10014, 10016, 10018, 10019,
                                     10021, 10032, 10041, 10043, 10046, 10060, 10072, 10085, 10093, 32688,
                                     32689, 32849, 32851, 32853, 10130, 33902, 10205, 10209, 10210};
  const auto german = Pack("TamsorAe.dll");
  for (const auto& [id, text] : english) {
    if (!shared.count(id)) {
      // at() finds each number here because the loop above has already ended the test if the
      // German pack lacked one. When a new text is meant to read the same in both languages, its
      // number must be added to the shared set.
      EXPECT_NE(german.at(id), text) << id << " is still in English";
    }
  }
}

// A pack loaded for one test; English again after it, whatever happens.
struct PackForTest {
  explicit PackForTest(const char* name) : loaded(LoadLanguagePack(QString(TAMSOR_BIN_DIR) + "/" + name)) {}
  // The loaded pack is shared by the whole process, and the destructor also runs when an ASSERT
  // leaves the test early. Declared first in a test, this object is destroyed last, so windows
  // built with the pack are gone before English returns.
  ~PackForTest() { LoadLanguagePack(QString(TAMSOR_BIN_DIR) + "/TamsorAz.dll"); }
  bool loaded;
};

TEST(LanguagePacks, ChineseHasAFontThatDrawsItsCharacters) {
  PackForTest chinese("TamsorAf.dll");
  ASSERT_TRUE(chinese.loaded);
  const QString family = CjkFontFamily();
  ASSERT_FALSE(family.isEmpty()) << "no CJK font on this machine (scripts/setup installs fonts-noto-cjk)";
  EXPECT_TRUE(QApplication::font().families().contains(family));
  const QRawFont raw = QRawFont::fromFont(QFont(family), QFontDatabase::SimplifiedChinese);
  const QFontMetrics ui(QApplication::font());
  for (const auto& [id, text] : Pack("TamsorAf.dll"))
    for (QChar c : text)
      if (c.script() == QChar::Script_Han) {
        // Two things are checked for each Han character: that the CJK font itself has it, and that
        // the application's font, which the widgets use, reaches it too.
        EXPECT_TRUE(raw.supportsCharacter(c)) << id;
        EXPECT_TRUE(ui.inFont(c)) << id;
      }
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  frame.CreateDeviceTab();
  frame.show();
  QApplication::processEvents();
  Screenshot(frame, "chinese-device-tab");
}

TEST(LanguagePacks, GermanMenusListsFiltersDialogsAndLog) {
  PackForTest german("TamsorAe.dll");
  ASSERT_TRUE(german.loaded);
  test::TempDir dir;
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  CTamsorLeftTreeCtrl* tree = guitest::OpenFirstVolumeTab(frame, JfsDisk(dir));
  ASSERT_NE(tree, nullptr);
  QStringList menus;
  for (QAction* a : frame.menuBar()->actions()) menus << a->text();
  EXPECT_EQ(menus, QStringList({"&Datei", "&Suchen", "&Partition", "&Sprache", "&Hilfe"}));
  CTamsorRightListCtrl* files = tree->RightView()->List();
  EXPECT_EQ(files->headerItem()->text(1), "Größe");
  EXPECT_EQ(frame.Output()->List()->headerItem()->text(2), "Meldung");
  EXPECT_EQ(frame.Settings()->bit08->text(), "Dateien");
  EXPECT_EQ(frame.Settings()->bit20->text(), "Ordner");

  // The context menus of the folder tree and of the file list, by right-clicks.
  QTreeWidgetItem* root = tree->GetRootItem()->child(1);
  const auto folder_menu = guitest::RightClickMenu(tree, tree->visualItemRect(root).center());
  ASSERT_TRUE(folder_menu);
  EXPECT_TRUE(folder_menu->count("Statistik des gewählten Ordners"));
  // This left click makes Root the selected folder and fills the file list. The right-click after
  // it needs a first row to aim at.
  guitest::Click(tree->viewport(), tree->visualItemRect(root).center());
  ASSERT_GT(files->topLevelItemCount(), 0);
  const auto file_menu = guitest::RightClickMenu(files, files->visualItemRect(files->topLevelItem(0)).center());
  ASSERT_TRUE(file_menu);
  EXPECT_TRUE(file_menu->count("Hex-Ansicht"));
  EXPECT_TRUE(file_menu->count("Statistik der gewählten Zeile"));
  frame.resize(1280, 800);
  Screenshot(frame, "german-partition-tab");

  // A dialog's title and the buttons Qt labels itself.
  CCreateRegionDlg region(1 << 20, 512, &frame);
  EXPECT_EQ(region.windowTitle(), "Bereich anlegen");
  EXPECT_EQ(region.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->text(), "Abbrechen");

  // The log: a build of an array without members says why, in German.
  frame.NewVirtualRaid();
  // The form was just opened and has no members, so the build must fail. It logs two lines, the
  // failure and then the reason, which is why the checks look at the last two rows and first make
  // sure that there are two.
  guitest::Click(frame.RaidForm()->build, frame.RaidForm()->build->rect().center());
  QTreeWidget* log = frame.Output()->List();
  ASSERT_GE(log->topLevelItemCount(), 2);
  EXPECT_EQ(log->topLevelItem(log->topLevelItemCount() - 2)->text(2), "Das virtuelle RAID konnte nicht aufgebaut werden");
  EXPECT_EQ(log->topLevelItem(log->topLevelItemCount() - 1)->text(2),
            "Das Formular hat keine Mitglieder: fügen Sie sie aus dem Gerätebaum hinzu");
  Screenshot(frame, "german-device-tab");
}

// A program folder of its own, with the setting file, for commands that write it.
struct ProgramDir {
  // The setting file has to exist beforehand because WriteLanguageSetting does not create it. 256
  // bytes are enough to include offset 219. The folder belongs to this object, so it must outlive
  // the window that uses it.
  explicit ProgramDir(uint8_t setting) {
    std::vector<uint8_t> file(256, 0);
    file[219] = setting;
    test::WriteAt(dir.File("mvcrp.dll"), 0, file);
  }
  QString path() const { return QString::fromStdString(dir.path()); }
  test::TempDir dir;
};

TEST(MainWindow, TheLanguageMenuMarksTheChosenLanguage) {
  ProgramDir program(2);
  CMainFrame frame(program.path());
  frame.show();
  QMenu* menu = nullptr;
  for (QAction* a : frame.menuBar()->actions())
    if (a->text() == Tr(135)) menu = a->menu();
  ASSERT_NE(menu, nullptr);
  // Collects the texts of all entries that are ticked at the moment of the call. Comparing the
  // result with a list of one text shows both that the right entry is ticked and that no second
  // one is.
  auto marked = [&] {
    QStringList out;
    for (QAction* a : menu->actions())
      if (a->isCheckable() && a->isChecked()) out << a->text();
    return out;
  };
  EXPECT_EQ(marked(), QStringList({"Deutsch"}));
  for (QAction* a : menu->actions()) EXPECT_TRUE(a->isCheckable()) << a->text().toStdString();

  // Choosing English stores it, after the message that it takes effect at the next start.
  guitest::ModalCloser closer;
  // The closer must exist before this click. The message box holds up the call that opened it
  // until someone closes it, and the closer does so from its timer while the click is still being
  // handled.
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(135), "English"));
  EXPECT_EQ(closer.text, Tr(10086));
  // English is stored as 0, the same value that is read when there is no usable setting file.
  EXPECT_EQ(ReadLanguageSetting(program.path()), 0);
  EXPECT_EQ(marked(), QStringList({"English"}));
}

TEST(MainWindow, HelpOpensInAViewerOfItsOwnWithoutAUrlLauncher) {
  // The offscreen platform has no URL launcher, as a bare desktop has none.
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  frame.show();
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(136), Tr(32815)));
  QTextBrowser* viewer = frame.HelpViewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_EQ(viewer->windowTitle(), Tr(32815));
  EXPECT_EQ(viewer->documentTitle(), "tamsor help");
  EXPECT_TRUE(viewer->toPlainText().contains("HardWare Device"));
  // Asked again, the same window comes forward.
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(136), Tr(32815)));
  EXPECT_EQ(frame.HelpViewer(), viewer);
}

TEST(DeviceTab, StartUpPropertiesNameThisMachinesSystem) {
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  frame.CreateDeviceTab();
  CTamsorRightListCtrl* props = frame.DeviceTree()->RightView()->List();
  // No image has been opened, so these two rows are there from the start, without any row having
  // been clicked.
  ASSERT_EQ(props->topLevelItemCount(), 2);
  EXPECT_EQ(props->topLevelItem(1)->text(0), Tr(10041));
  EXPECT_EQ(props->topLevelItem(1)->text(1), QString::fromStdString(test::Capture("uname -srm")).trimmed());
}

// Clicks the item in the device tree, as a user would, and reads the
// properties it shows: name to value.
std::map<QString, QString> ClickForProperties(CTamsorLeftTreeCtrl* tree, QTreeWidgetItem* item) {
  tree->scrollToItem(item);
  QApplication::processEvents();
  const QRect rect = tree->visualItemRect(item);
  // A row that is scrolled away or inside a closed parent has an empty rectangle, and a click at
  // its centre would hit something else. The helper reports that as a failure and returns no
  // properties.
  if (rect.isEmpty()) {
    ADD_FAILURE() << "the row " << item->text(0).toStdString() << " is not on screen";
    return {};
  }
  guitest::Click(tree->viewport(), rect.center());
  std::map<QString, QString> rows;
  CTamsorRightListCtrl* props = tree->RightView()->List();
  // A name that occurs more than once keeps its last value only. Tests about repeated properties
  // ignore this map and read the list itself.
  for (int i = 0; i < props->topLevelItemCount(); ++i) rows[props->topLevelItem(i)->text(0)] = props->topLevelItem(i)->text(1);
  return rows;
}

TEST(DeviceTab, VolumePropertiesGiveExactByteCounts) {
  test::TempDir dir;
  const std::string disk = JfsDisk(dir);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(disk, frame.Devices()));
  frame.CreateDeviceTab();
  frame.show();
  QApplication::processEvents();
  CTamsorLeftTreeCtrl* tree = frame.DeviceTree();
  std::map<QString, QString> rows = ClickForProperties(tree, tree->topLevelItem(0)->child(0));
  const PartitionRecord& p = frame.Devices().back().Partitions[0];
  ASSERT_EQ(p.Start, 1u << 20);
  // The start is 1 << 20 = 1048576 bytes, which is 1.0 MB and 1048576 / 512 = 2048 sectors.
  EXPECT_EQ(rows[Tr(10030)], "1.0 MB (1048576 Bytes, 2048 sectors)");
  EXPECT_TRUE(rows[Tr(10029)].startsWith(QString::fromStdString(FormatSize(static_cast<int64_t>(p.Length))) + " (" +
                                         QString::number(p.Length) + " Bytes, "))
      << rows[Tr(10029)].toStdString();
}

// A device read through a container says which, and what the container
// says of itself: an EWF image's examiner and stored hash.
TEST(DeviceTab, ContainerPropertiesShowTheFormatAndWhatTheImageSays) {
  if (!test::HaveTool("ewfacquirestream")) GTEST_SKIP() << "needs ewfacquirestream (ewf-tools)";
  test::TempDir dir;
  const std::string disk = JfsDisk(dir);
  // The tool reads the disk from its standard input and adds the ending .E01 to the target name.
  // The examiner given with -E is what the test looks for among the properties.
  ASSERT_EQ(test::Shell("ewfacquirestream -q -C 42 -E jdoe -c none -t " + dir.File("ev") + " < " + disk +
                        " > /dev/null 2>&1"),
            0);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(dir.File("ev.E01"), frame.Devices()));
  frame.CreateDeviceTab();
  frame.show();
  QApplication::processEvents();
  CTamsorLeftTreeCtrl* tree = frame.DeviceTree();
  std::map<QString, QString> rows = ClickForProperties(tree, tree->topLevelItem(0));
  EXPECT_EQ(rows[Tr(kContainerFormat)], "EWF");
  bool examiner = false, md5 = false;
  // The examiner is searched by value, so the test does not depend on the name of that property.
  // An MD5 has 16 bytes, which makes 32 hexadecimal digits.
  for (const auto& [name, value] : rows) {
    examiner = examiner || value == "jdoe";
    md5 = md5 || (value.size() == 32 && name.contains("MD5", Qt::CaseInsensitive));
  }
  EXPECT_TRUE(examiner && md5);
}

// An AIX logical volume's properties give its map: which of its bytes come
// from which place of the disk, piece by piece as the PP map puts them.
TEST(DeviceTab, AnAixLogicalVolumeShowsWhereItsBytesLie) {
  test::TempDir dir;
  const std::string pv = dir.File("pv.img");
  const aixfix::VgManifest m = aixfix::build_vg(aixfix::preset_vg(3), pv);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(pv, frame.Devices()));
  frame.CreateDeviceTab();
  frame.show();
  QApplication::processEvents();
  CTamsorLeftTreeCtrl* tree = frame.DeviceTree();
  const aixfix::VgLvRecord& lv = m.lvs[0];  // fragmented: its PPs out of order
  QTreeWidgetItem* item = nullptr;
  // The logical volume is a top-level item of the tree, not a child of the disk. It is found by
  // how its text ends, as the text may have something in front of the name.
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (tree->topLevelItem(i)->text(0).endsWith(QString::fromStdString(lv.name))) item = tree->topLevelItem(i);
  ASSERT_NE(item, nullptr) << lv.name;
  // The returned map is not used: each piece has the same property name, and the map would keep
  // just the last one. The pieces are read from the list in their order.
  ClickForProperties(tree, item);
  QStringList pieces;
  CTamsorRightListCtrl* props = tree->RightView()->List();
  for (int i = 0; i < props->topLevelItemCount(); ++i)
    if (props->topLevelItem(i)->text(0) == Tr(10151)) pieces << props->topLevelItem(i)->text(1);
  ASSERT_FALSE(pieces.isEmpty());
  // The first piece starts where LP 1's PP lies; it is as long as the PPs that follow it on the disk.
  uint32_t run = 1;
  while (run < lv.lps && lv.pps[0][run] == lv.pps[0][run - 1] + 1) ++run;
  const QString disk = QString::fromStdString(frame.Devices().front().DisplayName);
  // PP numbers count from 1, so PP n starts at first_pp_sector * 512 + (n - 1) * pp_bytes. A run
  // of two PPs covers the volume's bytes 0 to 2 * pp_bytes - 1, and a run ends at the first PP
  // that does not directly follow the one before it.
  EXPECT_EQ(pieces.front(), Tr(10152)
                                .arg("0", QString::number(run * m.pp_bytes - 1), disk)
                                .arg(uint64_t{m.first_pp_sector} * 512 + (lv.pps[0][0] - 1) * m.pp_bytes));
}

// A volume group of three disks with the second not opened: one row for the
// group, its three PVs (the one left out said) and its LVs; an LV's
// properties list each LP's copies by PV and PP with their stale and read
// marks, as the builder placed them; a double-click on the group's row of
// an LV leads to the LV.
TEST(DeviceTab, AVolumeGroupShowsItsDisksAndEachLvItsCopies) {
  test::TempDir dir;
  std::vector<std::string> paths;
  for (int k = 0; k < 3; ++k) paths.push_back(dir.File("pv" + std::to_string(k) + ".img"));
  const aixfix::VgGroupManifest m = aixfix::build_vg_group(aixfix::preset_vg_group(7, 3), paths);
  // Writes the first 8 bytes of an id as 16 digits, two for each byte with a zero in front where
  // needed: 0x0a becomes "0a". The id must have at least 8 bytes.
  auto hex = [](const std::vector<uint8_t>& id) {
    QString s;
    for (size_t i = 0; i < 8; ++i) s += QString("%1").arg(id[i], 2, 16, QChar('0'));
    return s;
  };
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(paths[0], frame.Devices()));
  ASSERT_TRUE(OpenImageFile(paths[2], frame.Devices()));
  frame.CreateDeviceTab();
  frame.show();
  QApplication::processEvents();
  CTamsorLeftTreeCtrl* tree = frame.DeviceTree();
  QTreeWidgetItem* group = nullptr;
  QTreeWidgetItem* mirror = nullptr;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    if (tree->topLevelItem(i)->text(0) == Tr(kVolumeGroupItem).arg(hex(m.vg_id))) group = tree->topLevelItem(i);
    if (tree->topLevelItem(i)->text(0) == "mirrorlv") mirror = tree->topLevelItem(i);
  }
  ASSERT_NE(group, nullptr);
  ASSERT_NE(mirror, nullptr);
  // The group's children are the three disks first, then one row for each logical volume. The disk
  // that was not opened keeps its place among them.
  ASSERT_EQ(group->childCount(), static_cast<int>(3 + m.lvs.size()));
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(group->child(k)->text(0), Tr(kPhysicalVolumeItem).arg(hex(m.pv_ids[k])));
    // Comparing two truth values checks both directions at once: the middle disk must carry the
    // text, and the other two must not.
    EXPECT_EQ(group->child(k)->text(1) == Tr(kNotOpened), k == 1) << k;
  }
  // The rows of the group are clicked later, and they have a place on screen only while the group
  // is open.
  tree->expandItem(group);
  EXPECT_EQ(ClickForProperties(tree, group)[Tr(kVolumeGroupProperty)], hex(m.vg_id));

  ClickForProperties(tree, mirror);
  QStringList shown;
  CTamsorRightListCtrl* props = tree->RightView()->List();
  for (int i = 0; i < props->topLevelItemCount(); ++i)
    if (props->topLevelItem(i)->text(0).startsWith(Tr(kLogicalPartitionProperty).arg("")))
      shown << props->topLevelItem(i)->text(0) + ": " + props->topLevelItem(i)->text(1);
  const aixfix::VgGroupLvRecord& lv =
      *std::find_if(m.lvs.begin(), m.lvs.end(), [](const auto& l) { return l.name == "mirrorlv"; });
  ASSERT_GT(lv.copies, 1);
  size_t stale = 0;
  for (uint32_t lp = 1; lp <= lv.lps; ++lp)
    for (size_t c = 0; c < lv.copies; ++c) {
      // The copy's own number is not compared: "#" takes its place, and the search uses the text
      // from the colon on. The tables are indexed by copy and then by LP number minus 1, as LPs
      // count from 1, and the disk they give is an index into pv_ids.
      const QString place =
          Tr(kLpCopy).arg(QString("#"), hex(m.pv_ids[lv.pv[c][lp - 1]]), QString::number(lv.pp[c][lp - 1]));
      // The ": " at the end keeps LP 1 from matching the rows of LP 10 and above.
      const QString head = Tr(kLogicalPartitionProperty).arg(lp) + ": ";
      const auto row = std::find_if(shown.begin(), shown.end(), [&](const QString& r) {
        return r.startsWith(head) && r.contains(place.mid(place.indexOf(':')));
      });
      ASSERT_NE(row, shown.end()) << "LP " << lp << " copy " << c;
      EXPECT_EQ(row->contains(Tr(kLpCopyStale)), static_cast<bool>(lv.stale[c][lp - 1])) << row->toStdString();
      stale += lv.stale[c][lp - 1];
    }
  // If the builder had marked no copy as stale, the comparison above would hold without showing a
  // mark even once. This makes sure that there was at least one.
  EXPECT_GT(stale, 0u);
  guitest::Screenshot(frame, "volume-group");

  // The group's row of the LV leads to it.
  QTreeWidgetItem* row = nullptr;
  for (int i = 0; i < group->childCount(); ++i)
    if (group->child(i)->text(0) == Tr(kLogicalVolumeItem).arg("mirrorlv")) row = group->child(i);
  ASSERT_NE(row, nullptr);
  tree->scrollToItem(row);
  guitest::DoubleClick(tree->viewport(), tree->visualItemRect(row).center());
  EXPECT_EQ(tree->currentItem(), mirror);
}

// A JFS volume says which family wrote it, AIX or Linux.
TEST(DeviceTab, JfsVolumePropertiesNameTheFamily) {
  if (!test::HaveTool("mkfs.jfs")) GTEST_SKIP() << "needs mkfs.jfs (jfsutils)";
  test::TempDir dir;
  const std::string linux_jfs = dir.File("linux.img");
  // The file system fills the bare 32 MB file without a partition table, and the device still gets
  // a volume row as its first child.
  ASSERT_EQ(test::Shell("truncate -s 32M " + linux_jfs + " && mkfs.jfs -q -L penguin " + linux_jfs + " > /dev/null 2>&1"), 0);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(JfsDisk(dir), frame.Devices()));
  ASSERT_TRUE(OpenImageFile(linux_jfs, frame.Devices()));
  frame.CreateDeviceTab();
  frame.show();
  QApplication::processEvents();
  CTamsorLeftTreeCtrl* tree = frame.DeviceTree();
  EXPECT_EQ(ClickForProperties(tree, tree->topLevelItem(0)->child(0))[Tr(kJfsFamily)], "JFS2 (AIX)");
  std::map<QString, QString> rows = ClickForProperties(tree, tree->topLevelItem(1)->child(0));
  EXPECT_EQ(rows[Tr(kJfsFamily)], "Linux JFS");
  EXPECT_EQ(rows[Tr(10022)], "penguin");
  // Its inode map counts its inodes; a Linux superblock keeps no creation time.
  EXPECT_TRUE(QRegularExpression("^\\d+ in use, \\d+ free \\(\\d+ in all\\)$").match(rows[Tr(10205)]).hasMatch())
      << rows[Tr(10205)].toStdString();
  EXPECT_EQ(rows[Tr(10207)], Tr(10211));
  EXPECT_EQ(rows[Tr(10024)], "4096 Bytes");
}

// A JFS volume's properties open with what a user asks of it (label, family,
// block size, size, inodes, creation time), read from the volume; the record's
// raw fields, which are no byte counts, come last under Advanced.
TEST(DeviceTab, JfsVolumePropertiesPutWhatAUserAsksFirstAndRawFieldsUnderAdvanced) {
  test::TempDir dir;
  const std::string disk = dir.File("disk.img");
  jfs2fix::VolumeParams params;
  params.label = "payroll";
  // The number is unusual enough to be recognised wherever it appears, so the test can show that
  // it is listed under Advanced and in no row above it.
  params.word84 = 725731301;  // the record's "data origin", no byte count of anything
  jfs2fix::Volume v(params);
  const auto docs = v.add_dir(jfs2fix::kRoot, "docs");
  for (int i = 0; i < 5; ++i) v.add_file(docs, "f" + std::to_string(i) + ".txt", 100);
  const auto built = v.write(disk, 1 << 20);
  test::WriteMbr(disk, 1 << 20, built.aggregate_bytes);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(disk, frame.Devices()));
  frame.CreateDeviceTab();
  frame.show();
  QApplication::processEvents();
  CTamsorLeftTreeCtrl* tree = frame.DeviceTree();
  ClickForProperties(tree, tree->topLevelItem(0)->child(0));
  CTamsorRightListCtrl* props = tree->RightView()->List();
  std::vector<std::pair<QString, QString>> rows;
  for (int i = 0; i < props->topLevelItemCount(); ++i)
    rows.emplace_back(props->topLevelItem(i)->text(0), props->topLevelItem(i)->text(1));
  ASSERT_GE(rows.size(), 7u);
  // Removed files remain in the builder's list but no longer use an inode, so they are taken off.
  // The free inodes are then the volume's slots minus this number.
  const uint64_t in_use = built.manifest.size() - built.manifest.removed().size();
  const uint64_t all = built.layout.inode_slots;
  const std::vector<std::pair<QString, QString>> first = {
      {Tr(10018), Tr(10019)},
      {Tr(10022), "payroll"},
      {Tr(kJfsFamily), "JFS2 (AIX)"},
      {Tr(10024), QString("%1 Bytes").arg(params.block_size)},
      {Tr(10029), QString::fromStdString(FormatByteCount(built.aggregate_bytes)) +
                      QString(" (%1 Bytes, %2 sectors)").arg(built.aggregate_bytes).arg(built.aggregate_bytes / 512)},
      {Tr(10205), Tr(10206).arg(in_use).arg(all - in_use).arg(all)},
      {Tr(10207), "2010-01-01 00:00:00 UTC"},  // the builder's base time
  };
  // Rows are compared by position, so an extra row among the first seven fails as well. The size
  // check above keeps the index inside the list.
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(rows[i].first.toStdString(), first[i].first.toStdString()) << i;
    EXPECT_EQ(rows[i].second.toStdString(), first[i].second.toStdString()) << i;
  }
  // The raw fields follow the bold Advanced heading, as plain numbers.
  size_t advanced = 0;
  while (advanced < rows.size() && rows[advanced].first != Tr(10208)) ++advanced;
  // The search stops at the list's end when there is no such heading, and the next line would then
  // ask for a row that does not exist.
  ASSERT_LT(advanced, rows.size());
  EXPECT_TRUE(props->topLevelItem(static_cast<int>(advanced))->font(0).bold());
  std::map<QString, size_t> at;
  // emplace keeps the first position of a name that appears twice. A raw field that is missing
  // altogether reads as position 0, which is not behind the heading, so the check still fails.
  for (size_t i = 0; i < rows.size(); ++i) at.emplace(rows[i].first, i);
  for (uint32_t raw : {10025u, 10026u, 10027u, 10028u}) EXPECT_GT(at[Tr(raw)], advanced) << raw;
  EXPECT_EQ(rows[at[Tr(10028)]].second, "725731301");
  for (size_t i = 0; i < advanced; ++i) EXPECT_FALSE(rows[i].second.contains("725731301")) << i;
  Screenshot(frame, "jfs-volume-properties");
}

// Names and paths that a column cuts short show in full when hovered; the
// tab of a partition names its device and partition.
TEST(Tooltips, CutNamesAndPathsAndPartitionTabs) {
  test::TempDir dir;
  const std::string disk = dir.File(std::string(120, 'n') + ".img");
  // JfsDisk gives its file a short name, so the file is renamed within the same folder. The 120
  // letters make the path too long for the name column, which is what brings up the tooltip.
  std::filesystem::rename(JfsDisk(dir), disk);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  CTamsorLeftTreeCtrl* folders = guitest::OpenFirstVolumeTab(frame, disk);
  ASSERT_NE(folders, nullptr);
  // Opening the partition put its tab in front. The device tab has to be shown again before its
  // cells can be hovered.
  frame.Tabs()->setCurrentIndex(0);
  QApplication::processEvents();
  CTamsorLeftTreeCtrl* devices = frame.DeviceTree();
  QTreeWidgetItem* device = devices->topLevelItem(0);
  // The rectangle is asked for by cell, since the tooltip depends on the column. The rectangle of
  // the whole item would have its centre in some other column.
  const QPoint name_cell = devices->visualRect(devices->indexFromItem(device, 0)).center();
  const QPoint size_cell = devices->visualRect(devices->indexFromItem(device, 4)).center();
  EXPECT_EQ(guitest::ToolTipAt(devices->viewport(), name_cell), QString::fromStdString(disk));
  EXPECT_EQ(guitest::ToolTipAt(devices->viewport(), size_cell), "");  // "…MB" fits: no tooltip

  const QRect tab = frame.Tabs()->tabBar()->tabRect(1);
  EXPECT_EQ(guitest::ToolTipAt(frame.Tabs()->tabBar(), tab.center()),
            QString::fromStdString(disk + ": " + frame.Devices().back().Partitions[0].Name));
  EXPECT_EQ(frame.Tabs()->tabText(1), QString::fromStdString(frame.Devices().back().Partitions[0].Name));
  // The tooltip belongs to the application and not to this window, so it is hidden before the next
  // test starts.
  QToolTip::hideText();
}

TEST(DeviceTab, DoubleClickOnAVolumeThatCannotBeAnalysedSaysWhy) {
  test::TempDir dir;
  const std::string ext = dir.File("ext.img");
  test::MakeSparseFile(ext, 16 << 20);
  // Sector 2048 x 512 bytes is 1048576, the offset given to mkfs.ext2. Of the 16 MB image, 15 MB
  // remain behind it, so the 14 MB file system fits inside the partition.
  ASSERT_EQ(test::Shell("echo 'start=2048, type=83' | sfdisk -q " + ext + " && mkfs.ext2 -q -F -E offset=1048576 " + ext +
                        " 14M"),
            0);
  test::MakeSparseFile(dir.File("blank.img"), 4 << 20);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(ext, frame.Devices()));
  ASSERT_TRUE(OpenImageFile(dir.File("blank.img"), frame.Devices()));
  frame.CreateDeviceTab();
  frame.show();
  QApplication::processEvents();
  CTamsorLeftTreeCtrl* tree = frame.DeviceTree();
  QTreeWidget* log = frame.Output()->List();
  const struct {
    int device;
    const char* fs;
    QString says;
  } cases[] = {{0, "Ext2", "cannot be analysed: it holds Ext2, and only JFS volumes open in a tab"},
               {1, "Unknown", "cannot be analysed: no file system was recognised on it"}};
  for (const auto& c : cases) {
    QTreeWidgetItem* volume = tree->topLevelItem(c.device)->child(0);
    ASSERT_NE(volume, nullptr);
    ASSERT_EQ(volume->text(2), c.fs);
    const int before = log->topLevelItemCount();
    guitest::DoubleClick(tree->viewport(), tree->visualItemRect(volume).center());
    // Exactly one new line is expected. It also makes sure that the row at index `before`, which
    // is read next, exists.
    ASSERT_EQ(log->topLevelItemCount(), before + 1) << c.fs;
    const QTreeWidgetItem* line = log->topLevelItem(before);
    EXPECT_EQ(line->text(0), "warning");
    EXPECT_EQ(line->text(2), volume->text(0) + " " + c.says);
    EXPECT_EQ(frame.Tabs()->count(), 1);  // no tab opened
  }
}

TEST(PartitionTab, DoubleClickingAFolderInTheFileListOpensItInTheTree) {
  test::TempDir dir;
  const std::string path = dir.File("disk.img");
  jfs2fix::Volume v;
  const auto many = v.add_dir(jfs2fix::kRoot, "many");
  for (int i = 0; i < 1200; ++i) v.add_dir(many, "d" + std::to_string(10000 + i));
  const auto docs = v.add_dir(jfs2fix::kRoot, "docs");
  v.add_dir(docs, "old");
  v.add_text(docs, "report.txt", "0123456789");
  v.write(path);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  CTamsorLeftTreeCtrl* tree = guitest::OpenFirstVolumeTab(frame, path);
  ASSERT_NE(tree, nullptr);
  CTamsorRightListCtrl* files = tree->RightView()->List();
  auto row = [&](const QString& name) -> QTreeWidgetItem* {
    for (int i = 0; i < files->topLevelItemCount(); ++i)
      if (files->topLevelItem(i)->text(0) == name) return files->topLevelItem(i);
    return nullptr;
  };
  // The row is looked up at each call because every folder opened fills the list again. The lambda
  // must return nothing, as ASSERT_NE leaves it with a plain return.
  auto open = [&](const QString& name) {
    QTreeWidgetItem* r = row(name);
    ASSERT_NE(r, nullptr) << name.toStdString();
    files->scrollToItem(r);
    guitest::DoubleClick(files->viewport(), files->visualItemRect(r).center());
  };
  QTreeWidgetItem* root = tree->GetRootItem()->child(1);
  guitest::Click(tree->viewport(), tree->visualItemRect(root).center());
  open("docs");
  ASSERT_NE(tree->GetSelectedItem(), nullptr);
  EXPECT_EQ(tree->GetSelectedItem()->text(0), "docs");
  EXPECT_EQ(tree->GetSelectedItem()->parent(), root);
  EXPECT_TRUE(tree->GetSelectedItem()->isExpanded());
  // The tree holds folders only: docs has two entries, of which report.txt appears just in the
  // file list.
  EXPECT_EQ(tree->GetSelectedItem()->childCount(), 1);  // "old"
  QStringList listed;
  for (int i = 0; i < files->topLevelItemCount(); ++i) listed << files->topLevelItem(i)->text(0);
  EXPECT_EQ(listed, QStringList({"old", "report.txt"}));
  // A file row opens nothing.
  guitest::DoubleClick(files->viewport(), files->visualItemRect(row("report.txt")).center());
  EXPECT_EQ(tree->GetSelectedItem()->text(0), "docs");

  // A folder past those the tree lists under its parent gets its item.
  guitest::Click(tree->viewport(), tree->visualItemRect(root).center());
  open("many");
  const int listed_in_tree = tree->GetSelectedItem()->childCount();
  // Checks the condition the next step depends on: the tree must have stopped short of the 1200
  // folders. Otherwise d11199, the last by name, would already have an item and nothing would have
  // to be added.
  ASSERT_LT(listed_in_tree, 1200);
  open("d11199");
  EXPECT_EQ(tree->GetSelectedItem()->text(0), "d11199");
  EXPECT_EQ(tree->GetSelectedItem()->parent()->text(0), "many");
  // Exactly one item is added, for the folder that was asked for. The others beyond the tree's
  // limit stay out.
  EXPECT_EQ(tree->GetSelectedItem()->parent()->childCount(), listed_in_tree + 1);
  EXPECT_EQ(files->topLevelItemCount(), 0);  // an empty folder
}
// File > Open image files opens on every kind of image the engine reads, so
// a raw .img or a later EWF segment is listed without changing the filter.
TEST(MainWindow, OpenImageDialogListsEverySupportedImageFirst) {
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  frame.CreateDeviceTab();
  frame.show();
  QApplication::processEvents();
  QString filter;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    poll.stop();
    filter = dialog->selectedNameFilter();
    // The close is queued, so the timer's function returns before the dialog ends. The timer was
    // stopped first, which keeps a second tick from asking again.
    QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
  });
  poll.start(10);
  // The timer is already running at this point, because the dialog may hold up this call until it
  // is closed.
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(130), Tr(32824)));
  // If the click returns before the dialog has been seen, up to 100 rounds of events give the
  // timer its chance. The loop ends as soon as a filter text has arrived.
  for (int i = 0; i < 100 && filter.isEmpty(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(filter.startsWith("All supported images")) << filter.toStdString();
  // Takes what lies between the first opening bracket and the next closing one: "Images (*.img
  // *.E01)" gives "*.img *.E01", which is then split at the spaces.
  const QString inside = filter.section('(', 1).section(')', 0, 0);
  const QStringList patterns = inside.split(' ', Qt::SkipEmptyParts);
  for (const char* name : {"disk.img", "case.E01", "case.E02", "case.Ex01", "disk.001", "disk.002", "disk.vmdk",
                           "disk.vhdx", "disk.qcow2"})
    EXPECT_TRUE(QDir::match(patterns, name)) << name;
}

}  // namespace
}  // namespace tamsor::gui

int main(int argc, char** argv) {
  // Qt chooses its platform while the QApplication is being built, so the variable has to be set
  // before that line. It replaces a value from the environment, and no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Many tests compare with English words, so this pack is loaded before the first of them runs.
  // PackForTest brings back the same one after a test in another language.
  tamsor::gui::LoadLanguagePack(QString(TAMSOR_BIN_DIR) + "/TamsorAz.dll");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
