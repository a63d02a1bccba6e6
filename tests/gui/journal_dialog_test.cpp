// "What happened last..." in the Partition menu of a tab on a volume the
// Linux kernel wrote: the journal's events listed, each operation the guest
// made with its kind and inode, a rename with its path before and after.
#include <gtest/gtest.h>

#include <QApplication>
#include <fstream>
#include <map>
#include <set>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/right_view.h"
#include "gui/gui_support.h"
#include "support/fixtures.h"
#include "views/journal_dlg.h"
#include "widgets/language.h"

namespace tamsor::gui {
namespace {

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
  ASSERT_EQ(test::Shell("xz -dc " + data + "/journal.img.xz > " + image), 0);
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_NE(guitest::OpenFirstVolumeTab(frame, image), nullptr);
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(134), Tr(32902)));
  guitest::PumpUntilIdle();
  CJournalDlg* dialog = OpenJournalDialog();
  ASSERT_NE(dialog, nullptr);

  // The guest's own list: op, path, new path, inode.
  const std::map<std::string, QString> kinds = {{"create", Tr(10121)}, {"delete", Tr(10122)}, {"rename", Tr(10123)}};
  std::multiset<std::pair<QString, QString>> made, shown;
  std::ifstream ops(data + "/journal.operations.tsv");
  for (std::string line; std::getline(ops, line);) {
    const QStringList f = QString::fromStdString(line).split('\t');
    if (line.starts_with("#") || f.size() < 4) continue;
    made.insert({kinds.at(f[0].toStdString()), f[3]});
  }
  ASSERT_GT(made.size(), 40u);
  QTreeWidget* list = dialog->list;
  QTreeWidgetItem* rename = nullptr;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    shown.insert({row->text(CJournalDlg::kEvent), row->text(CJournalDlg::kInode)});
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

QTreeWidgetItem* Row(QTreeWidget* list, const QString& name) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == name) return list->topLevelItem(i);
  return nullptr;
}

void ClickRow(QTreeWidget* view, QTreeWidgetItem* row, bool twice = false) {
  ASSERT_NE(row, nullptr);
  view->scrollToItem(row);
  const QPoint at = view->visualItemRect(row).center();
  twice ? guitest::DoubleClick(view->viewport(), at) : guitest::Click(view->viewport(), at);
}

// The selected file's property rows: name -> values.
std::map<QString, QStringList> Properties(CTamsorRightView* right) {
  std::map<QString, QStringList> shown;
  CTamsorRightListCtrl* list = right->FileProperties();
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    shown[list->topLevelItem(i)->text(0)] << list->topLevelItem(i)->text(1);
  return shown;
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
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(134), Tr(kNamesFromJournal)));
  EXPECT_TRUE(frame.NamesFromJournalAction()->isChecked());
  CTamsorLeftTreeCtrl* tree = guitest::OpenFirstVolumeTab(frame, image);
  ASSERT_NE(tree, nullptr);
  CTamsorRightListCtrl* files = tree->RightView()->List();

  ClickRow(tree, tree->GetRootItem()->child(1));
  ClickRow(files, Row(files, "inbox"), true);
  ClickRow(files, Row(files, "report-11.txt"));
  auto shown = Properties(tree->RightView());
  EXPECT_EQ(shown[Tr(kInodeColumn)], QStringList{"43"});
  EXPECT_EQ(shown[Tr(kJournalProperty)], QStringList{Tr(kJournalGaveInode)});

  ClickRow(tree, tree->GetRootItem()->child(0));
  ClickRow(files, Row(files, "#Folder1"), true);
  ClickRow(files, Row(files, "report-06.txt"));
  shown = Properties(tree->RightView());
  EXPECT_EQ(shown[Tr(kInodeColumn)], QStringList{"38"});
  EXPECT_EQ(shown[Tr(kJournalProperty)], QStringList{Tr(kJournalGaveName)});
}

}  // namespace
}  // namespace tamsor::gui
