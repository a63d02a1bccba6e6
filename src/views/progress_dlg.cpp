#include "views/progress_dlg.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui_thread.h"
#include "app/language.h"
#include "core/job_flags.h"

namespace tamsor::gui {

CMyProgressDlg::CMyProgressDlg(QWidget* parent) : QDialog(parent), text_(new QLabel(this)), bar_(new QProgressBar(this)) {
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addWidget(bar_);
  auto* cancel = new QPushButton(Tr(336), this);
  layout->addWidget(cancel, 0, Qt::AlignRight);
  connect(cancel, &QPushButton::clicked, this, [] { JobCancelFlag.store(1); });
  setMinimumWidth(420);
}

void CMyProgressDlg::Start(const QString& title) {
  setWindowTitle(title);
  text_->setText(QString("%1,please wait...").arg(title));
  bar_->setRange(0, 0);
  bar_->setValue(0);
  show();
  raise();
}

void CMyProgressDlg::SetRange(uint32_t range) {
  RunOnGui(this, [this, range] {
    bar_->setRange(0, static_cast<int>(std::min<uint32_t>(range, INT32_MAX)));
    bar_->setValue(0);
  });
}

void CMyProgressDlg::SetPosition(uint32_t position) {
  RunOnGui(this, [this, position] { bar_->setValue(static_cast<int>(std::min<uint32_t>(position, INT32_MAX))); });
}

}  // namespace tamsor::gui
