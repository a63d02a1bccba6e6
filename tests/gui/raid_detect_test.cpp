// "Detect layout" in the RAID form as a user drives it: member images added
// through the device tree in a shuffled order (and a placeholder for a lost
// one), the job run with its progress dialog, the best layout applied, and
// the array built from it reading as the source it was cut from; Cancel
// stops the job, and answers that are weak or fit nothing say why.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <random>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/output_wnd.h"
#include "gui/gui_support.h"
#include "jfs2_builder.h"
#include "raid_members.h"
#include "support/device_bytes.h"
#include "support/fixtures.h"
#include "views/progress_dlg.h"
#include "views/raid_form.h"
#include "widgets/language.h"

namespace tamsor::gui {
namespace {

constexpr uint64_t kMiB = 1 << 20;

// A partitioned disk: an MBR, and from 1 MiB a JFS2 volume of eight
// allocation groups whose inodes lie all over it, so that detection has
// self-placed sectors on every member.
struct Source {
  test::TempDir dir;
  std::string path = dir.File("source.img");
  uint64_t aggregateBytes = 0;
  std::vector<uint8_t> bytes;
  Source() {
    jfs2fix::VolumeParams params;
    params.size_bytes = 32 * kMiB;
    params.allocation_groups = 8;
    jfs2fix::Volume v(params);
    for (int d = 0; d < 12; ++d) {
      const auto folder = v.add_dir(jfs2fix::kRoot, "dept" + std::to_string(d));
      for (int f = 0; f < 50; ++f) v.add_file(folder, "f" + std::to_string(f) + ".dat", 20480 + 256 * f);
    }
    aggregateBytes = v.write(path, kMiB).aggregate_bytes;
    test::WriteMbr(path, kMiB, aggregateBytes);
    bytes = test::ReadAt(path, 0, kMiB + aggregateBytes);
  }
};

// Built once per test program; its folder goes when the program ends.
const Source& TheSource() {
  static const Source source;
  return source;
}

// Members cut from the source by a layout, under names that say nothing of
// their column; `lost` columns are cut and then deleted.
struct Members {
  test::TempDir dir;
  std::vector<std::string> byColumn;  // empty where the member is lost

  Members(int columns, int level, int rotation, int block_index, uint64_t start, std::vector<int> lost = {},
          int delay = 0) {
    RaidForm f;
    f.members.resize(static_cast<size_t>(columns));
    f.level = level;
    f.rotation = rotation;
    f.delayText = std::to_string(delay);
    RegenerateRaidLayout(f);
    std::vector<std::string> paths;
    for (int c = 0; c < columns; ++c) paths.push_back(dir.File("disk-" + std::string(1, char('q' - 3 * c)) + ".img"));
    raidfix::CutMembers(TheSource().path, {f.grid.rows, uint64_t{512} << block_index, start}, paths);
    for (int c = 0; c < columns; ++c) {
      const bool gone = std::find(lost.begin(), lost.end(), c) != lost.end();
      if (gone) std::filesystem::remove(paths[c]);
      byColumn.push_back(gone ? "" : paths[c]);
    }
  }
  // The members there are, in an order that is not their columns'.
  std::vector<std::string> Shuffled(uint32_t seed) const {
    std::vector<std::string> out;
    for (const std::string& p : byColumn)
      if (!p.empty()) out.push_back(p);
    const std::vector<std::string> in_order = out;
    for (std::mt19937 g(seed); out == in_order;) std::shuffle(out.begin(), out.end(), g);
    return out;
  }
};

QTreeWidgetItem* ItemNamed(QTreeWidget* tree, const std::string& name) {
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (tree->topLevelItem(i)->text(0) == QString::fromStdString(name)) return tree->topLevelItem(i);
  return nullptr;
}

std::vector<QString> Messages(CMainFrame& frame) {
  std::vector<QString> out;
  QTreeWidget* list = frame.Output()->List();
  for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(list->topLevelItem(i)->text(2));
  return out;
}

bool Logged(CMainFrame& frame, const QString& message) {
  const auto all = Messages(frame);
  return std::find(all.begin(), all.end(), message) != all.end();
}

// The window with the images opened, a new virtual RAID from the File menu,
// and the images added to it one by one from the device tree's menu.
struct Window {
  CMainFrame frame{QString(TAMSOR_BIN_DIR)};
  CTamsorLeftTreeCtrl* tree = nullptr;
  CRaidFormDlg* form = nullptr;
  DeviceRecord* raid = nullptr;

  explicit Window(const std::vector<std::string>& images) {
    for (const std::string& path : images) EXPECT_TRUE(OpenImageFile(path, frame.Devices()));
    frame.CreateDeviceTab();
    frame.resize(1400, 850);
    frame.show();
    QApplication::processEvents();
    tree = frame.DeviceTree();
    form = frame.RaidForm();
    EXPECT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(130), Tr(32823)));
    raid = form->CurrentRaid();
    EXPECT_NE(raid, nullptr);
    for (const std::string& path : images) AddToRaid(path);
  }
  void AddToRaid(const std::string& image) {
    QTreeWidgetItem* item = ItemNamed(tree, image);
    ASSERT_NE(item, nullptr) << image;
    const QPoint at = tree->visualItemRect(item).center();
    guitest::Click(tree->viewport(), at);
    ASSERT_TRUE(guitest::RightClickAndChoose(tree, at, Tr(32826))) << image;
  }
  QStringList RowPaths() const {
    QStringList out;
    for (int i = 0; i < form->members->topLevelItemCount(); ++i) out << form->members->topLevelItem(i)->text(1);
    return out;
  }
  // Clicks "Detect layout" and waits for the job.
  void Detect() {
    guitest::Click(form->detect, form->detect->rect().center());
    guitest::PumpUntilIdle();
  }
};

// The built array, read whole, against the source; and its volume in the tree.
::testing::AssertionResult ReadsAsTheSource(DeviceRecord& raid) { return test::ReadsAs(raid, TheSource().bytes); }

void ExpectTheSourcesVolume(Window& w) {
  bool found = false;
  for (const PartitionRecord& p : w.raid->Partitions)
    if (p.FsType == "JFS") {
      found = true;
      EXPECT_EQ(p.Start, kMiB);
      EXPECT_EQ(p.Length, TheSource().aggregateBytes);
    }
  EXPECT_TRUE(found) << "no JFS volume on the array";
  QTreeWidgetItem* item = ItemNamed(w.tree, w.raid->DisplayName);
  ASSERT_NE(item, nullptr);
  int jfs = 0;
  for (int i = 0; i < item->childCount(); ++i) jfs += item->child(i)->text(2) == "JFS";
  EXPECT_EQ(jfs, 1);
  EXPECT_TRUE(ReadsAsTheSource(*w.raid));
}

using Col = CRaidCandidatesDlg::Column;

TEST(DetectLayout, ShuffledMembersFromTheTreeGetTheirLayoutAndTheArrayReadsAsTheSource) {
  // Rotating parity with a delay of 8 rows, right-symmetric, 4 members, 32 KB blocks.
  const Members m(4, 4, 2, 6, 0, {}, 8);
  Window w(m.Shuffled(3));
  ASSERT_EQ(w.form->members->topLevelItemCount(), 4);
  const QStringList added = w.RowPaths();

  w.Detect();
  const QString d = QString::fromStdString(w.raid->DisplayName);
  EXPECT_TRUE(Logged(w.frame, "Detect layout: " + d + ",please wait..."));
  EXPECT_TRUE(Logged(w.frame, "Detect layout: " + d + " completed"));
  CRaidCandidatesDlg* list = w.form->Candidates();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->isVisible());
  EXPECT_FALSE(w.tree->findChild<CMyProgressDlg*>()->isVisible());
  EXPECT_TRUE(list->caption->text().startsWith("Confident: ")) << list->caption->text().toStdString();
  ASSERT_GE(list->list->topLevelItemCount(), 1);
  QTreeWidgetItem* best = list->list->topLevelItem(0);
  EXPECT_EQ(best->text(Col::kRank), "1");
  EXPECT_EQ(best->text(Col::kLevel), Tr(10054));
  EXPECT_EQ(best->text(Col::kRotation), Tr(10057));
  EXPECT_EQ(best->text(Col::kDelay), "8");
  EXPECT_EQ(best->text(Col::kBlock), "32 KB");
  EXPECT_EQ(best->text(Col::kStart), "0");
  // The members by their file names in column order; the tooltip gives each column's whole path.
  QStringList names, whole;
  for (int c = 0; c < 4; ++c) {
    names << QString::fromStdString(std::filesystem::path(m.byColumn[c]).filename().string());
    whole << QString("%1: %2").arg(c).arg(QString::fromStdString(m.byColumn[c]));
  }
  EXPECT_EQ(best->text(Col::kOrder), names.join(", "));
  EXPECT_EQ(best->toolTip(Col::kOrder), whole.join("\n"));
  EXPECT_EQ(best->text(Col::kAbsent), Tr(10118));
  EXPECT_GT(best->text(Col::kScore).toInt(), 0);
  EXPECT_TRUE(best->text(Col::kEvidence).endsWith("4 of 4 members placed by their own sectors"))
      << best->text(Col::kEvidence).toStdString();
  // Nothing changes before the user applies a layout.
  EXPECT_EQ(w.RowPaths(), added);
  EXPECT_EQ(w.raid->Size, 0u);
  QApplication::processEvents();
  guitest::Screenshot(*list, "raid-detect-candidates");

  list->list->setCurrentItem(best);
  guitest::Click(list->apply, list->apply->rect().center());
  EXPECT_EQ(w.RowPaths(), QStringList({QString::fromStdString(m.byColumn[0]), QString::fromStdString(m.byColumn[1]),
                                       QString::fromStdString(m.byColumn[2]), QString::fromStdString(m.byColumn[3])}));
  EXPECT_EQ(w.form->level->currentIndex(), 4);
  EXPECT_EQ(w.form->rotation->currentIndex(), 2);
  EXPECT_EQ(w.form->delay->text(), "8");
  EXPECT_EQ(w.form->blockSize->currentIndex(), 6);
  EXPECT_EQ(w.form->start->text(), "0");
  EXPECT_EQ(w.form->grid->columnCount(), 4);
  EXPECT_EQ(w.form->grid->rowCount(), 4 * 8);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w.form->members->topLevelItem(i)->checkState(0), Qt::Unchecked) << i;
  ExpectTheSourcesVolume(w);
  guitest::Screenshot(w.frame, "raid-detect-applied");
}

// A lost member's placeholder counts as a column: the array has five members,
// the placeholder lands in the absent column, and parity rebuilds its blocks.
TEST(DetectLayout, APlaceholderIsTheAbsentColumnAndTheArrayIsRebuiltThroughParity) {
  // Rotating parity, right-asymmetric, 5 members of 16 KB blocks from 1 MiB; column 0 lost.
  const Members m(5, 2, 3, 5, kMiB, {0});
  Window w(m.Shuffled(8));
  guitest::Click(w.form->add_missing, w.form->add_missing->rect().center());
  ASSERT_EQ(w.form->members->topLevelItemCount(), 5);

  w.Detect();
  CRaidCandidatesDlg* list = w.form->Candidates();
  ASSERT_NE(list, nullptr);
  ASSERT_GE(list->list->topLevelItemCount(), 1);
  QTreeWidgetItem* best = list->list->topLevelItem(0);
  EXPECT_EQ(best->text(Col::kLevel), Tr(10052));
  EXPECT_EQ(best->text(Col::kRotation), Tr(10058));
  EXPECT_EQ(best->text(Col::kDelay), "");
  EXPECT_EQ(best->text(Col::kBlock), "16 KB");
  EXPECT_EQ(best->text(Col::kStart), "1048576");
  EXPECT_EQ(best->text(Col::kOrder).section(", ", 0, 0), Tr(10097));
  EXPECT_EQ(best->text(Col::kAbsent), "0");
  guitest::Screenshot(*list, "raid-detect-candidates-absent");

  // A double-click on the row applies it.
  const QPoint at = list->list->visualItemRect(best).center();
  guitest::DoubleClick(list->list->viewport(), at);
  QTreeWidgetItem* first = w.form->members->topLevelItem(0);
  EXPECT_EQ(first->text(0), Tr(10097));
  EXPECT_EQ(first->text(1), "");
  EXPECT_EQ(first->checkState(0), Qt::Checked);
  for (int c = 1; c < 5; ++c) {
    EXPECT_EQ(w.form->members->topLevelItem(c)->text(1), QString::fromStdString(m.byColumn[c])) << c;
    EXPECT_EQ(w.form->members->topLevelItem(c)->checkState(0), Qt::Unchecked) << c;
  }
  EXPECT_EQ(w.form->start->text(), "1048576");
  ExpectTheSourcesVolume(w);
}

// "Save array..." keeps the layout and the member rows in one file; in a new
// array "Open array..." puts them back, and Build gives the same array.
// (The file dialogs are left out: offscreen they do not take a chosen file.)
TEST(DetectLayout, TheArraySavedInOneFileIsBuiltAgainFromIt) {
  const Members m(4, 2, 0, 7, 0, {});
  const std::string file = m.dir.File("array.json");
  {
    Window w(m.Shuffled(3));
    w.Detect();
    CRaidCandidatesDlg* list = w.form->Candidates();
    ASSERT_NE(list, nullptr);
    guitest::Click(list->apply, list->apply->rect().center());
    ASSERT_TRUE(ReadsAsTheSource(*w.raid));
    // What the buttons do once their file dialog has named the file.
    std::string why;
    ASSERT_TRUE(w.form->SaveArray(QString::fromStdString(file), &why)) << why;
  }
  Window again({});
  std::string why;
  ASSERT_TRUE(again.form->OpenArray(QString::fromStdString(file), &why)) << why;
  QStringList want;
  for (const std::string& path : m.byColumn) want << QString::fromStdString(path);
  EXPECT_EQ(again.RowPaths(), want);
  guitest::Click(again.form->build, again.form->build->rect().center());
  guitest::PumpUntilIdle();
  EXPECT_TRUE(ReadsAsTheSource(*again.raid));
}

// Cancel in the progress dialog stops the detection: no list, the rows as
// they were; the next detection is not stopped by the earlier Cancel.
TEST(DetectLayout, CancelStopsTheJobAndTheNextOneRuns) {
  const Members m(4, 0, 0, 7, 0);
  Window w(m.Shuffled(5));
  const QStringList added = w.RowPaths();

  // The worker hands each progress step to this thread, so it waits at its
  // first step until the Cancel click has come.
  guitest::Click(w.form->detect, w.form->detect->rect().center());
  auto* progress = w.tree->findChild<CMyProgressDlg*>();
  ASSERT_NE(progress, nullptr);
  ASSERT_TRUE(progress->isVisible());
  EXPECT_EQ(progress->windowTitle(), "Detect layout");
  QPushButton* cancel = progress->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  guitest::Click(cancel, cancel->rect().center());
  guitest::PumpUntilIdle();
  const QString d = QString::fromStdString(w.raid->DisplayName);
  EXPECT_TRUE(Logged(w.frame, "Detect layout: " + d + " is canceled"));
  EXPECT_FALSE(Logged(w.frame, "Detect layout: " + d + " completed"));
  EXPECT_EQ(w.form->Candidates(), nullptr);
  EXPECT_FALSE(progress->isVisible());
  EXPECT_EQ(w.RowPaths(), added);

  w.Detect();
  EXPECT_TRUE(Logged(w.frame, "Detect layout: " + d + " completed"));
  ASSERT_NE(w.form->Candidates(), nullptr);
  EXPECT_EQ(w.form->Candidates()->list->topLevelItem(0)->text(Col::kLevel), Tr(10050));
}

// A new array begun while the detection runs has a form of its own: what
// was found for the first array is not offered for it.
TEST(DetectLayout, WhatWasFoundIsNotOfferedToTheNextArray) {
  const Members m(4, 2, 0, 7, 0);
  Window w(m.Shuffled(2));
  DeviceRecord* first = w.raid;
  guitest::Click(w.form->detect, w.form->detect->rect().center());
  ASSERT_TRUE(guitest::ChooseFromMenuBar(w.frame, Tr(130), Tr(32823)));
  guitest::PumpUntilIdle();
  ASSERT_NE(w.form->CurrentRaid(), first);
  EXPECT_TRUE(Logged(w.frame, QString::fromStdString("Detect layout: " + first->DisplayName + " completed")));
  EXPECT_EQ(w.form->Candidates(), nullptr);
  EXPECT_EQ(w.form->members->topLevelItemCount(), 0);
}

// Members with no structure give only weak layouts: the list says why above
// them. Two copies of one disk are a mirror, which no level here describes:
// a line says that nothing fits, and no list opens. Too few members are
// refused before any job.
TEST(DetectLayout, WeakAnswersSayWhyAndNoneFittingIsALine) {
  test::TempDir dir;
  std::vector<std::string> noise;
  for (int i = 0; i < 3; ++i) {
    noise.push_back(dir.File("noise" + std::to_string(i) + ".img"));
    test::WriteAt(noise.back(), 0, test::RandomBytes(4 * kMiB, 20 + i));
  }
  {
    Window w(noise);
    w.Detect();
    CRaidCandidatesDlg* list = w.form->Candidates();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->caption->text().startsWith(Tr(10116).arg("too little structured data")))
        << list->caption->text().toStdString();
    guitest::Screenshot(*list, "raid-detect-weak");
  }
  {
    const std::string a = dir.File("copy-a.img"), b = dir.File("copy-b.img");
    std::filesystem::copy_file(TheSource().path, a);
    std::filesystem::copy_file(TheSource().path, b);
    Window w({a, b});
    w.Detect();
    EXPECT_EQ(w.form->Candidates(), nullptr);
    const auto lines = Messages(w.frame);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const QString& l) { return l.startsWith("no layout fits: no level fits: "); }),
              lines.end());

    // One member and a placeholder: refused with the form's reason, no job.
    delete w.form->members->takeTopLevelItem(1);
    guitest::Click(w.form->add_missing, w.form->add_missing->rect().center());
    const size_t before = Messages(w.frame).size();
    guitest::Click(w.form->detect, w.form->detect->rect().center());
    EXPECT_EQ(JobBusyFlag.load(), 0);
    const auto after = Messages(w.frame);
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back(), Tr(10119));
  }
}

}  // namespace
}  // namespace tamsor::gui
