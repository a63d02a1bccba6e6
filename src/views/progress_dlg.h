#pragma once
// CMyProgressDlg: the job progress dialog. Modeless, with the job's title,
// "%s,please wait..." under it, a bar and a Cancel button that asks the
// running job to stop.
#include <QDialog>
#include <QLabel>
#include <QProgressBar>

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
  // From the worker; each waits until the bar shows it.
  void SetRange(uint32_t range) override;
  void SetPosition(uint32_t position) override;

 protected:
  void hideEvent(QHideEvent* e) override;

 private:
  QLabel* text_;
  QProgressBar* bar_;
  CPictureEx* animation_;
};

}  // namespace tamsor::gui
