#pragma once
// CLgDlg: the logic-volume dialog. The user picks devices in a tree, adds
// pieces (device, start, size) to a list and builds a logic volume that joins
// them end to end.
#include <QDialog>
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
  // Builds the volume; the dialog ends with OK only when it opened.
  void Build();
  void reject() override;

  CTamsorCtrlCtrl* devices;
  QTreeWidget* pieces;
  QLineEdit *start, *size;
  QPushButton *add, *build;

 private:
  DeviceList& list_;
  LogSink* log_;
};

}  // namespace tamsor::gui
