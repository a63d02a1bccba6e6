/*
 * Offers a check box before a job and, in the second dialog, an output path as well. Both dialogs
 * store the box as a number when OK is pressed, not when it is toggled. The free-space dialog ends
 * with OK only if its path is filled in and not refused, and then remembers the folder for later
 * output dialogs.
 */
#include "views/option_dlgs.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "views/output_folder.h"
#include "views/output_refusal.h"
#include "widgets/language.h"

namespace tamsor::gui {

CExpandDetailDlg::CExpandDetailDlg(QWidget* parent) : QDialog(parent), option(new QCheckBox(Tr(32576), this)) {
  setWindowTitle(Tr(139));
  // The title bar's close box does not close it: only OK or Cancel.
  setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
  option->setChecked(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(option);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    // The number is inverted: 0 stands for a ticked box, 1 for an unticked one.
    result_ = option->isChecked() ? 0 : 1;
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, [this] {
    // Cancel leaves the same 0 as OK with the box ticked; only the dialog's own result code tells
    // the two apart.
    result_ = 0;
    reject();
  });
}

CFreeSpaceDlg::CFreeSpaceDlg(QWidget* parent)
    : QDialog(parent), path(new QLineEdit(this)), check(new QCheckBox(Tr(32679), this)) {
  setWindowTitle(Tr(322));
  check->setChecked(true);
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout();
  row->addWidget(path);
  auto* browse = new QPushButton(Tr(311), this);
  row->addWidget(browse);
  layout->addLayout(row);
  layout->addWidget(check);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString p = AskOutputFile(this, Tr(311), "free-space.vmdk", "vmdk files(*.vmdk);;All files(*)");
    // A cancelled file dialog returns an empty path, and whatever was typed before stays.
    if (!p.isEmpty()) path->setText(p);
  });
  // OK runs Accept instead of QDialog::accept, so a failed check can keep the dialog open.
  connect(buttons, &QDialogButtonBox::accepted, this, &CFreeSpaceDlg::Accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CFreeSpaceDlg::Accept() {
  option_ = check->isChecked() ? 0 : 1;
  if (path->text().isEmpty()) {
    QMessageBox::information(this, Tr(128), "Please select correct path");
    return;
  }
  // RefuseOutput has already shown the reason, so returning is enough and the user can correct the
  // path.
  if (RefuseOutput(this, path->text())) return;
  RememberOutputFile(path->text());  // typed or chosen, the next output dialog starts there
  accept();
}

}  // namespace tamsor::gui
