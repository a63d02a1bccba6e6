/*
 * Shows a job's progress in a modeless dialog while the job runs on another thread. SetRange and
 * SetPosition keep the figures in atomics and bring them to the bar on the GUI thread, so that the
 * worker does not touch the widgets. Cancel only sets JobCancelFlag and leaves the dialog open.
 */
#include "views/progress_dlg.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <chrono>

#include "core/job_flags.h"
#include "views/picture_ex.h"
#include "widgets/gui_thread.h"
#include "widgets/language.h"

namespace tamsor::gui {

CMyProgressDlg::CMyProgressDlg(QWidget* parent)
    : QDialog(parent), text_(new QLabel(this)), bar_(new QProgressBar(this)), animation_(new CPictureEx(this)) {
  setModal(false);
  setStyleSheet("QDialog { background-color: rgb(225, 225, 225); } QLabel { background: transparent; }");
  auto* layout = new QVBoxLayout(this);
  // The animation is the GIF of resource 350, next to the program; without it
  // the dialog works as well.
  if (animation_->LoadFile(QCoreApplication::applicationDirPath() + "/progress350.gif"))
    layout->addWidget(animation_, 0, Qt::AlignHCenter);
  else
    animation_->hide();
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
  bar_->setRange(0, 100);
  bar_->setValue(0);
  show();
  raise();
  animation_->Draw();
}

void CMyProgressDlg::hideEvent(QHideEvent* e) {
  animation_->Stop();
  QDialog::hideEvent(e);
}

QString CMyProgressDlg::Label() const { return text_->text(); }
int CMyProgressDlg::Maximum() const { return bar_->maximum(); }
int CMyProgressDlg::Value() const { return bar_->value(); }

void CMyProgressDlg::SetRange(uint32_t range) {
  range_.store(range);
  // A hand-over still queued from before now shows 0, not the old position.
  pending_.store(0);
  RunOnGui(this, [this, range] {
    bar_->setRange(0, static_cast<int>(std::min<uint32_t>(range, INT32_MAX)));
    bar_->setValue(0);
  });
}

void CMyProgressDlg::SetPosition(uint32_t position) {
  // Reads pending_ when it runs, so a queued call shows the newest position. The clamp keeps
  // values above INT32_MAX from turning negative.
  const auto show = [this] { bar_->setValue(static_cast<int>(std::min<uint32_t>(pending_.load(), INT32_MAX))); };
  pending_.store(position);
  if (QThread::currentThread() == thread()) return show();
  constexpr int64_t kBetween = 33'000'000;  // nanoseconds
  const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  // With a range of 100, position 40 coming 10 ms after the last hand-over stays in pending_ only;
  // position 100 goes on at once.
  if (position < range_.load() && now - handedOver_.load() < kBetween) return;
  handedOver_.store(now);
  // One hand-over on its way at a time: it shows the latest position when it runs.
  if (queued_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this, show] {
        // Cleared before the bar is set: a position stored from here on queues its own call.
        // Cleared afterwards, one stored in between could stay unshown.
        queued_.store(false);
        show();
      },
      Qt::QueuedConnection);
}

}  // namespace tamsor::gui
