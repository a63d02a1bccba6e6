// "What happened last..." in the Partition menu of a tab on a volume the
// Linux kernel wrote: the journal's events listed, each operation the guest
// made with its kind and inode, a rename with its path before and after.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <fstream>
#include <map>
#include <set>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/right_view.h"
#include "gui/gui_support.h"
#include "jfs2/tree_walk.h"
#include "support/fixtures.h"
#include "views/journal_dlg.h"
#include "views/timeline_dlg.h"
#include "widgets/language.h"

namespace tamsor::gui {
namespace {

// Drives the main window as a user would on a JFS image unpacked from xz, then compares what the
// journal list, the folder tree and the timeline show with a recorded list of operations, fixed
// names and inodes, or the command line's output. Choosing a menu entry hands back no dialog, so
// the helpers search the visible top-level windows for one, which means the menu choice has to
// come first. The timeline test also depends on order: it counts rows before the journal is read
// and again afterwards. Each test unpacks into its own temporary directory and is skipped when xz
// is not there.
CJournalDlg* OpenJournalDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<CJournalDlg*>(w); d != nullptr && d->isVisible()) return d;
  return nullptr;
}

TEST(JournalDialog, ListsWhatTheGuestDidWithItsInodesAndRenamesWithBothPaths) {
  if (!test::HaveTool("xz")) GTEST_SKIP() << "needs xz";
  const std::string data = TAMSOR_KERNEL_JFS_DIR;
  test::TempDir dir;
  const std::string image = dir.File("journal.img");
  // With -dc xz writes to standard output and keeps its input, so the shared data directory stays
  // as it was.
  ASSERT_EQ(test::Shell("xz -dc " + data + "/journal.img.xz > " + image), 0);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_NE(guitest::OpenFirstVolumeTab(frame, image), nullptr);
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(134), Tr(32902)));
  // The event list is read from the dialog below, so the pending work has to finish first.
  guitest::PumpUntilIdle();
  CJournalDlg* dialog = OpenJournalDialog();
  ASSERT_NE(dialog, nullptr);

  // The guest's own list: op, path, new path, inode.
  const std::map<std::string, QString> kinds = {{"create", Tr(10121)}, {"delete", Tr(10122)}, {"rename", Tr(10123)}};
  // Multisets compare regardless of row order but still count repeats: a file renamed twice gives
  // the same kind and inode twice, and a plain set would hide the loss of one of them.
  std::multiset<std::pair<QString, QString>> made, shown;
  std::ifstream ops(data + "/journal.operations.tsv");
  for (std::string line; std::getline(ops, line);) {
    const QStringList f = QString::fromStdString(line).split('\t');
    // The size check keeps f[3] in range; comment lines and short lines describe no operation.
    if (line.starts_with("#") || f.size() < 4) continue;
    // An operation other than the three in the map makes at() throw, which fails the test instead
    // of dropping the line.
    made.insert({kinds.at(f[0].toStdString()), f[3]});
  }
  // If the list could not be opened, the loop above adds nothing, and an empty dialog would then
  // compare equal to it.
  ASSERT_GT(made.size(), 40u);
  QTreeWidget* list = dialog->list;
  QTreeWidgetItem* rename = nullptr;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    shown.insert({row->text(CJournalDlg::kEvent), row->text(CJournalDlg::kInode)});
    // A rename is listed under its new path; the old one is in the kBefore column, checked below.
    if (row->text(CJournalDlg::kPath) == "Root/inbox/report-03-final.txt") rename = row;
  }
  EXPECT_EQ(shown, made);
  ASSERT_NE(rename, nullptr);
  EXPECT_EQ(rename->text(CJournalDlg::kEvent), Tr(10123));
  EXPECT_EQ(rename->text(CJournalDlg::kBefore), "Root/inbox/report-03.txt");
  EXPECT_FALSE(rename->text(CJournalDlg::kTime).isEmpty());
  EXPECT_TRUE(dialog->caption->text().contains(Tr(10126))) << dialog->caption->text().toStdString();
  guitest::Screenshot(*dialog, "journal-events");
  dialog->close();
}

// Ticked in the Partition menu, the journal names what no folder names and
// gives a removed name the inode it left with; the properties say so.
TEST(JournalDialog, TheJournalsNamesAndInodesInTheTreeWhenTicked) {
  if (!test::HaveTool("xz")) GTEST_SKIP() << "needs xz";
  test::TempDir dir;
  const std::string image = dir.File("journal.img");
  ASSERT_EQ(test::Shell("xz -dc " + std::string(TAMSOR_KERNEL_JFS_DIR) + "/journal.img.xz > " + image), 0);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  frame.show();
  // Ticked before the volume is opened, so the setting already holds when the tab is created.
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(134), Tr(kNamesFromJournal)));
  EXPECT_TRUE(frame.NamesFromJournalAction()->isChecked());
  CTamsorLeftTreeCtrl* tree = guitest::OpenFirstVolumeTab(frame, image);
  ASSERT_NE(tree, nullptr);
  CTamsorRightListCtrl* files = tree->RightView()->List();

  guitest::ClickRow(tree, tree->GetRootItem()->child(1));
  guitest::DoubleClickRow(files, guitest::Row(files, "inbox"));
  guitest::ClickRow(files, guitest::Row(files, "report-11.txt"));
  // Reads the properties of the row just clicked. Comparing with a one-element list demands
  // exactly one value, and a property that is absent gives an empty list and fails too.
  auto shown = guitest::FileProperties(tree->RightView());
  EXPECT_EQ(shown[Tr(kInodeColumn)], QStringList{"43"});
  EXPECT_EQ(shown[Tr(kJournalProperty)], QStringList{Tr(kJournalGaveInode)});

  // The other top-level branch: here the journal supplied the file's name, while for report-11.txt
  // above it supplied the inode.
  guitest::ClickRow(tree, tree->GetRootItem()->child(0));
  guitest::DoubleClickRow(files, guitest::Row(files, "#Folder1"));
  guitest::ClickRow(files, guitest::Row(files, "report-06.txt"));
  shown = guitest::FileProperties(tree->RightView());
  EXPECT_EQ(shown[Tr(kInodeColumn)], QStringList{"38"});
  EXPECT_EQ(shown[Tr(kJournalProperty)], QStringList{Tr(kJournalGaveName)});
}

// Called straight after the menu choice with no pumping between, so the window must already be
// visible when ChooseFromMenuBar returns.
CTimelineDlg* OpenTimeline() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<CTimelineDlg*>(w); d != nullptr && d->isVisible()) return d;
  return nullptr;
}

// Clicks the middle of a section, away from the edges where a drag resizes it: a section at x 200
// that is 100 wide is clicked at x 250. The position is relative to the header's viewport, which
// is also the widget that takes the click, so the column has to be scrolled into view.
void ClickHeader(QTableView* table, int column) {
  QHeaderView* header = table->horizontalHeader();
  const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
  guitest::Click(header->viewport(), QPoint(x, header->height() / 2));
}

// Partition > Timeline...: every node with its times, the journal's events
// joining once What happened last... has read them; sorted by a header
// click either way, filtered by path, saved as the command line writes it.
TEST(Timeline, EveryNodeAndTheJournalsEventsSortedFilteredAndSaved) {
  if (!test::HaveTool("xz")) GTEST_SKIP() << "needs xz";
  test::TempDir dir;
  const std::string image = dir.File("journal.img");
  ASSERT_EQ(test::Shell("xz -dc " + std::string(TAMSOR_KERNEL_JFS_DIR) + "/journal.img.xz > " + image), 0);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  CTamsorLeftTreeCtrl* tree = guitest::OpenFirstVolumeTab(frame, image);
  ASSERT_NE(tree, nullptr);
  size_t nodes = 0;
  // Counted from the engine's own tree, so the row counts below need no fixed number.
  ForEachNodeDepthFirst(tree->Jobs().engine.Nodes, [&](FileNode&, const std::string&) { ++nodes; });

  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(134), Tr(kTimelineMenu)));
  CTimelineDlg* timeline = OpenTimeline();
  ASSERT_NE(timeline, nullptr);
  EXPECT_EQ(static_cast<size_t>(timeline->proxy->rowCount()), nodes);
  EXPECT_EQ(timeline->caption->text(), Tr(kTimelineNoJournal));

  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(134), Tr(32902)));
  guitest::PumpUntilIdle();
  CJournalDlg* journal = OpenJournalDialog();
  ASSERT_NE(journal, nullptr);
  // Taken while the dialog is still open; the list is not touched after close().
  const int events = journal->list->topLevelItemCount();
  journal->close();
  ASSERT_GT(events, 40);
  // The timeline stayed open throughout, so its rows must have grown by the events without being
  // reopened.
  EXPECT_EQ(timeline->proxy->rowCount(), static_cast<int>(nodes) + events);
  bool renamed = false;
  // Searches all rows because the position depends on the sorting; path and note must match in the
  // same row.
  for (int r = 0; r < timeline->proxy->rowCount(); ++r)
    renamed = renamed ||
              (timeline->proxy->index(r, CTimelineDlg::kPath).data().toString() == "Root/inbox/report-03-final.txt" &&
               timeline->proxy->index(r, CTimelineDlg::kNote).data().toString() ==
                   Tr(kTimelineJournalRenamed).arg("Root/inbox/report-03.txt"));
  EXPECT_TRUE(renamed);

  // A click on the changed column sorts by it, a second the other way.
  auto changed = [&](int r) {
    // Compares the number stored under UserRole, not the displayed text; a value that is no number
    // reads as 0.
    return timeline->proxy->index(r, CTimelineDlg::kChanged).data(Qt::UserRole).toULongLong();
  };
  // The orders stand in the sequence the clicks must produce: the first click on the column gives
  // ascending, the second reverses it.
  for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
    ClickHeader(timeline->table, CTimelineDlg::kChanged);
    EXPECT_EQ(timeline->table->horizontalHeader()->sortIndicatorSection(), CTimelineDlg::kChanged);
    EXPECT_EQ(timeline->table->horizontalHeader()->sortIndicatorOrder(), order);
    // Starts at 1 because each row is compared with the one before it; equal times are allowed
    // either way.
    for (int r = 1; r < timeline->proxy->rowCount(); ++r)
      ASSERT_TRUE(order == Qt::AscendingOrder ? changed(r - 1) <= changed(r) : changed(r - 1) >= changed(r)) << r;
  }
  guitest::Screenshot(*timeline, "timeline");

  // The click gives the field the focus. The text is typed in capitals while the paths are in
  // lower case, so rows remain only if the filter ignores case.
  guitest::Click(timeline->filter, timeline->filter->rect().center());
  guitest::TypeText(timeline->filter, "REPORT-1");
  const int shown = timeline->proxy->rowCount();
  ASSERT_GT(shown, 5);
  for (int r = 0; r < shown; ++r)
    EXPECT_TRUE(timeline->proxy->index(r, CTimelineDlg::kPath).data().toString().contains("report-1"));
  // The label gives the rows left by the filter first, then the unfiltered total of nodes and
  // events.
  EXPECT_EQ(timeline->count->text(), Tr(kTimelineCount).arg(shown).arg(static_cast<int>(nodes) + events));

  // Saved whole, whatever is filtered: the command line's timeline with the journal.
  for (const auto& [format, name] : {std::pair{TimelineFormat::Body, "body"}, {TimelineFormat::Csv, "csv"}}) {
    // The filter still holds REPORT-1 here, so a save limited to the visible rows would differ
    // from the command line's file.
    const std::string saved = dir.File(std::string("saved.") + name), cli = dir.File(std::string("cli.") + name);
    QString why;
    ASSERT_TRUE(timeline->SaveTo(QString::fromStdString(saved), format, &why)) << why.toStdString();
    // Messages on stderr are dropped, so the file holds only the timeline; a failing run still
    // shows in the exit status.
    ASSERT_EQ(test::Shell(std::string(TAMSOR_BIN_DIR) + "/tamsor-cli timeline --journal --quiet --format " + name +
                          " " + image + " > " + cli + " 2>/dev/null"),
              0);
    EXPECT_EQ(guitest::FileContent(saved), guitest::FileContent(cli)) << name;
  }
  timeline->close();
}

}  // namespace
}  // namespace tamsor::gui
