#pragma once
// CLgDlg: the logic-volume dialog. The user picks devices in a tree, adds
// pieces (device, start, size) to a list and builds a logic volume that joins
// them end to end. A piece its device cannot hold is refused when it is
// added, with the reason under the list; pieces are removed with the Delete
// key or the list's context menu.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "core/log.h"
#include "storage/device.h"

namespace tamsor::gui {

class CTamsorCtrlCtrl;

class CLgDlg : public QDialog {
  Q_OBJECT
 public:
  CLgDlg(DeviceList& devices, LogSink* log, QWidget* parent = nullptr);

  void AddPiece();
  // Removes the selected pieces.
  void RemovePieces();
  // Builds the volume; the dialog ends with OK only when it opened.
  void Build();
  void reject() override;

  CTamsorCtrlCtrl* devices;
  QTreeWidget* pieces;
  QLineEdit *start, *size;
  QPushButton *add, *build;
  QLabel* refusal;  // why the last piece was refused; empty once one is taken

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  DeviceList& list_;
  LogSink* log_;
};

}  // namespace tamsor::gui
