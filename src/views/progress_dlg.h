#pragma once
// CMyProgressDlg: the job progress dialog. Modeless, with the job's title,
// "%s,please wait..." under it, a bar and a Cancel button that asks the
// running job to stop.
#include <QDialog>
#include <QLabel>
#include <QProgressBar>

#include "core/progress.h"

namespace tamsor::gui {

class CMyProgressDlg : public QDialog, public ProgressSink {
  Q_OBJECT
 public:
  explicit CMyProgressDlg(QWidget* parent);
  void Start(const QString& title);
  // From the worker; each waits until the bar shows it.
  void SetRange(uint32_t range) override;
  void SetPosition(uint32_t position) override;

 private:
  QLabel* text_;
  QProgressBar* bar_;
};

}  // namespace tamsor::gui
