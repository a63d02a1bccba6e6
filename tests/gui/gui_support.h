#pragma once
// What the GUI tests share: letting workers' hand-overs through, and
// screenshots for people to look at.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QWidget>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/right_view.h"
#include "core/job_flags.h"
#include "open/image_files.h"

namespace tamsor::gui::guitest {

// Workers hand their requests to this thread: keep it pumping while they run.
inline void PumpUntilIdle() {
  while (JobBusyFlag.load()) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  QApplication::processEvents();
}

// Opens an image in the window and its first volume in a partition tab, as a
// double-click in the device tree does, and waits for the analysis. Returns
// the tab's tree, or null when the image has no volume.
inline CTamsorLeftTreeCtrl* OpenFirstVolumeTab(CMainFrame& frame, const std::string& image) {
  if (!OpenImageFile(image, frame.Devices()) || frame.Devices().back().Partitions.empty()) return nullptr;
  frame.CreateDeviceTab();
  frame.show();
  DeviceRecord& device = frame.Devices().back();
  frame.OpenPartitionTab(&device, device.Partitions[0], QString::fromStdString(device.Partitions[0].Name));
  PumpUntilIdle();
  return frame.ActiveTree();
}

// Right-clicks a point of a tree's viewport as the mouse does (a context-menu
// event to the viewport) and returns the menu that opens, each item's text
// with whether it is enabled, or nothing when none opens; the menu is closed again.
inline std::optional<std::map<QString, bool>> RightClickMenu(QTreeWidget* tree, const QPoint& at) {
  std::optional<std::map<QString, bool>> texts;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      texts.emplace();
      for (QAction* a : menu->actions())
        if (!a->isSeparator()) (*texts)[a->text()] = a->isEnabled();
      menu->close();
    }
  });
  poll.start(10);
  QTimer::singleShot(500, &poll, [&] { poll.stop(); });  // dropped with `poll` when no menu came
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
  QApplication::sendEvent(tree->viewport(), &event);
  QApplication::processEvents();
  return texts;
}

// Mouse and keys as the window system delivers them to a widget: a click is
// a press and a release, a double-click adds a second press and the
// double-click itself.
inline void SendMouse(QWidget* w, QEvent::Type type, const QPoint& at, Qt::MouseButton button,
                      Qt::KeyboardModifiers keys = Qt::NoModifier) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent event(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, keys);
  QApplication::sendEvent(w, &event);
}

// `keys`: the keys held during the click (Ctrl or Shift to add to a selection).
inline void Click(QWidget* w, const QPoint& at, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers keys = Qt::NoModifier) {
  SendMouse(w, QEvent::MouseButtonPress, at, button, keys);
  SendMouse(w, QEvent::MouseButtonRelease, at, button, keys);
  QApplication::processEvents();
}

inline void DoubleClick(QWidget* w, const QPoint& at) {
  Click(w, at);
  SendMouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
  SendMouse(w, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
  SendMouse(w, QEvent::MouseButtonRelease, at, Qt::LeftButton);
  QApplication::processEvents();
}

inline void PressKey(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
  QApplication::processEvents();
}

// Clicks the item of an open pop-up menu whose text is `item`; false when
// the menu has none.
inline bool ClickMenuItem(QMenu* menu, const QString& item) {
  for (QAction* a : menu->actions())
    if (a->text() == item && a->isEnabled()) {
      Click(menu, menu->actionGeometry(a).center());
      return true;
    }
  return false;
}

// Types into a line edit as the keyboard does: Ctrl+A selects what is
// there, then one key press per character replaces it.
inline void TypeText(QWidget* w, const QString& text) {
  QKeyEvent all(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
  QApplication::sendEvent(w, &all);
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &release);
  }
  QApplication::processEvents();
}

// Clicks, in the next message box that opens, the button whose text is
// `button` (empty: its escape button) and keeps the box's text.
class MessageBoxAnswer {
 public:
  explicit MessageBoxAnswer(QString button) : button_(std::move(button)) {
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      poll_.stop();
      text = box->text();
      informative = box->informativeText();
      QAbstractButton* chosen = box->escapeButton();
      for (QAbstractButton* b : box->buttons())
        if (!button_.isEmpty() && b->text() == button_) chosen = b;
      if (chosen)
        Click(chosen, chosen->rect().center());
      else
        box->close();
    });
    poll_.start(10);
  }
  QString text;
  QString informative;

 private:
  QString button_;
  QTimer poll_;
};

// The top-level row of a list whose first column reads `name`, or null.
inline QTreeWidgetItem* Row(QTreeWidget* list, const QString& name) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == name) return list->topLevelItem(i);
  return nullptr;
}

// A left click, or a double-click, on the row's rectangle, scrolled into view first.
inline void ClickRow(QTreeWidget* view, QTreeWidgetItem* row) {
  ASSERT_NE(row, nullptr);
  view->scrollToItem(row);
  Click(view->viewport(), view->visualItemRect(row).center());
}
inline void DoubleClickRow(QTreeWidget* view, QTreeWidgetItem* row) {
  ASSERT_NE(row, nullptr);
  view->scrollToItem(row);
  DoubleClick(view->viewport(), view->visualItemRect(row).center());
}

// The properties the pane below the file list shows: every value of each property, in order.
inline std::map<QString, QStringList> FileProperties(CTamsorRightView* right) {
  std::map<QString, QStringList> shown;
  CTamsorRightListCtrl* list = right->FileProperties();
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    shown[list->topLevelItem(i)->text(0)] << list->topLevelItem(i)->text(1);
  return shown;
}

// Opens `menu` of the window's menu bar with a click and clicks `item` in it.
inline bool ChooseFromMenuBar(QMainWindow& window, const QString& menu, const QString& item) {
  QMenuBar* bar = window.menuBar();
  for (QAction* a : bar->actions())
    if (a->text() == menu && a->menu()) {
      Click(bar, bar->actionGeometry(a).center());
      return a->menu()->isVisible() && ClickMenuItem(a->menu(), item);
    }
  return false;
}

// Right-clicks a point of a list's viewport and clicks `item` in the menu
// that opens; false when no menu opens or it has no such enabled item.
inline bool RightClickAndChoose(QAbstractItemView* view, const QPoint& at, const QString& item) {
  bool chosen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      poll.stop();
      chosen = ClickMenuItem(menu, item);
      if (!chosen) menu->close();
    }
  });
  poll.start(10);
  QTimer::singleShot(500, &poll, [&] { poll.stop(); });
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &event);
  QApplication::processEvents();
  return chosen;
}

// Hovers over a point of a widget as long as a tooltip takes to come and
// returns the tooltip it shows, empty when none.
inline QString ToolTipAt(QWidget* w, const QPoint& at) {
  QToolTip::hideText();  // a shown tooltip fades: wait until it has gone
  for (int i = 0; i < 100 && QToolTip::isVisible(); ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  QHelpEvent event(QEvent::ToolTip, at, w->mapToGlobal(at));
  QApplication::sendEvent(w, &event);
  QApplication::processEvents();
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// Closes the next modal dialog (a message box, say) that opens within a
// second, as the user would, and keeps its text.
class ModalCloser {
 public:
  ModalCloser() {
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) text = box->text();
        modal->close();
        poll_.stop();
      }
    });
    poll_.start(10);
    QTimer::singleShot(1000, &poll_, [this] { poll_.stop(); });
  }
  QString text;

 private:
  QTimer poll_;
};

// Picks `folder` in the next folder dialog that opens, as a user would.
inline void PickFolderInNextDialog(const QString& folder) {
  auto* dialogs = new QTimer;
  QObject::connect(dialogs, &QTimer::timeout, [dialogs, folder] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      dialog->setDirectory(folder);
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
      dialogs->deleteLater();
    }
  });
  dialogs->start(10);
}

// A file's bytes as text.
inline std::string FileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Saves the widget as build/screenshots/NAME.png.
inline void Screenshot(QWidget& w, const QString& name) {
  QDir().mkpath(QString(TAMSOR_BIN_DIR) + "/../screenshots");
  w.grab().save(QString(TAMSOR_BIN_DIR) + "/../screenshots/" + name + ".png");
}

}  // namespace tamsor::gui::guitest
