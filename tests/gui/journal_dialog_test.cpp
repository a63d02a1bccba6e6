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

}  // namespace
}  // namespace tamsor::gui
