// Where the dialogs that name our own output start: in the home folder at
// first, then in the folder the last output went to, never beside the
// evidence; the offered name is selected, so a full path typed over it
// replaces it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/output_wnd.h"
#include "gui/gui_support.h"
#include "open/image_files.h"
#include "support/fixtures.h"
#include "views/output_folder.h"
#include "views/scan_para_dlg.h"
#include "widgets/language.h"

namespace tamsor::gui {
namespace {

// What the next file dialog showed when it opened: its folder, its name
// field and what of it is selected, then the name field after `typed` was
// pressed into it key by key. The dialog is cancelled: offscreen a file
// dialog does not take a chosen file, so the steps after it are driven
// through the dialogs of our own.
struct DialogSeen {
  QString folder, name, selected, after_typing;
  bool seen = false;
};

void AnswerNextDialog(DialogSeen& seen, const QString& typed) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, &seen, typed] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (edit == nullptr || !edit->hasSelectedText()) return;  // the name is selected once the dialog shows
    poll->deleteLater();
    seen.seen = true;
    seen.folder = dialog->directory().absolutePath();
    seen.name = edit->text();
    seen.selected = edit->selectedText();
    for (QChar c : typed) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(edit, &press);
    }
    seen.after_typing = edit->text();
    dialog->reject();
  });
  poll->start(10);
}

TEST(OutputDialogs, StartAtHomeThenWhereTheLastOutputWentAndATypedPathReplacesTheName) {
  test::TempDir evidence;
  const std::string image = evidence.File("disk.img");
  test::MakeSparseFile(image, 4 << 20);
  // The program started from the evidence's folder: its dialogs still start elsewhere.
  const QString kept = QDir::currentPath();
  QDir::setCurrent(QString::fromStdString(evidence.path()));
  ForgetOutputFolder();
  CMainFrame frame(QString(TAMSOR_BIN_DIR));
  ASSERT_TRUE(OpenImageFile(image, frame.Devices()));
  frame.CreateDeviceTab();
  frame.show();
  COutputWnd* pane = frame.Output();
  pane->AddLine({LogKind::Normal, "c", "a line to save"});
  QTreeWidget* list = pane->List();
  const QPoint row = list->visualItemRect(list->topLevelItem(0)).center();
  guitest::Click(list->viewport(), row);

  // First: the home folder, the log's name offered and selected whole; a full path typed replaces it.
  test::TempDir out;
  const QString typed = QString::fromStdString(out.File("typed.log"));
  DialogSeen first;
  AnswerNextDialog(first, typed);
  ASSERT_TRUE(guitest::RightClickAndChoose(list, row, Tr(32846)));
  ASSERT_TRUE(first.seen);
  EXPECT_EQ(first.folder, QDir::homePath());
  EXPECT_NE(first.folder, QString::fromStdString(evidence.path()));
  EXPECT_EQ(first.name, "tamsor.log");
  EXPECT_EQ(first.selected, "tamsor.log");
  EXPECT_EQ(first.after_typing, typed);
  EXPECT_EQ(OutputFolder(), QDir::homePath());  // cancelled: nothing was written anywhere

  // A sector file typed in the deep scan's dialog is output too.
  const QString sectors = QString::fromStdString(out.File("found.sec"));
  QTimer asks;
  QObject::connect(&asks, &QTimer::timeout, [&] {
    auto* ask = qobject_cast<CScanParaDlg*>(QApplication::activeModalWidget());
    if (ask == nullptr) return;
    asks.stop();
    guitest::TypeText(ask->findChild<QLineEdit*>("sectorFile"), sectors);
    QPushButton* ok = ask->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    guitest::Click(ok, ok->rect().center());
  });
  asks.start(10);
  CTamsorLeftTreeCtrl* tree = frame.DeviceTree();
  guitest::Click(tree->viewport(), tree->visualItemRect(tree->topLevelItem(0)).center());
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(131), Tr(32866)));
  guitest::PumpUntilIdle();
  ASSERT_TRUE(std::filesystem::exists(sectors.toStdString()));

  // Next: the folder the sector file went to, for any output.
  DialogSeen second;
  AnswerNextDialog(second, QString());
  ASSERT_TRUE(guitest::RightClickAndChoose(list, row, Tr(10218)));
  ASSERT_TRUE(second.seen);
  EXPECT_EQ(second.folder, QString::fromStdString(out.path()));
  EXPECT_EQ(second.name, "tamsor.txt");
  QDir::setCurrent(kept);
  ForgetOutputFolder();
}

}  // namespace
}  // namespace tamsor::gui
