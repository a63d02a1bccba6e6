#pragma once
// CMyProgressDlg: the job progress dialog. Modeless, with the job's title,
// "%s,please wait..." under it, a bar and a Cancel button that asks the
// running job to stop.
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <atomic>

#include "core/progress.h"

namespace tamsor::gui {

class CPictureEx;

class CMyProgressDlg : public QDialog, public ProgressSink {
  Q_OBJECT
 public:
  explicit CMyProgressDlg(QWidget* parent);
  // Shows the dialog for a job: its title, the label, an empty bar, the animation.
  void Start(const QString& title);
  QString Label() const;
  int Maximum() const;
  int Value() const;
  // From the worker. The range waits until the bar has it; positions are
  // handed over without waiting, at most about 30 a second (the last one,
  // and the end of the range, always), so that a job of many small steps
  // does not wait for the window at each.
  void SetRange(uint32_t range) override;
  void SetPosition(uint32_t position) override;

 protected:
  void hideEvent(QHideEvent* e) override;

 private:
  QLabel* text_;
  QProgressBar* bar_;
  CPictureEx* animation_;
  std::atomic<uint32_t> range_{0}, pending_{0};
  std::atomic<int64_t> handedOver_{0};  // steady-clock nanoseconds of the last hand-over
  std::atomic<bool> queued_{false};     // a hand-over waits to be shown
};

}  // namespace tamsor::gui
