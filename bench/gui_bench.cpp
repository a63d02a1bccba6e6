// The partition tab under load, offscreen: opening a tab on a large volume
// (the analysis runs on its worker while the window keeps answering) and
// filling the file list with the biggest folder.
//
//   gui_bench IMAGE [--partition NAME]
//
// Reports the analysis time, the longest time the window did not answer
// (measured by a 5 ms timer), and the time the folder click takes.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/right_view.h"
#include "core/job_flags.h"
#include "jfs2/file_tree.h"
#include "open/image_files.h"
#include "widgets/language.h"

using namespace tamsor;
using namespace tamsor::gui;

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_bench IMAGE [--partition NAME]\n");
    return 2;
  }
  std::string partition_name = "Partition0";
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--partition") == 0) partition_name = argv[i + 1];
  const QString bin = QCoreApplication::applicationDirPath();
  LoadLanguagePack(bin + "/TamsorAz.dll");

  CMainFrame frame(bin);
  if (!OpenImageFile(argv[1], frame.Devices())) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  frame.CreateDeviceTab();
  frame.show();
  DeviceRecord& device = frame.Devices().back();
  const PartitionRecord* partition = nullptr;
  for (const PartitionRecord& p : device.Partitions)
    if (p.Name == partition_name) partition = &p;
  if (!partition) {
    std::fprintf(stderr, "no %s on %s\n", partition_name.c_str(), argv[1]);
    return 1;
  }

  // The longest gap between two ticks of a 5 ms timer is the longest time
  // the window could not answer the user.
  QElapsedTimer since_tick;
  qint64 longest_gap = 0;
  QTimer ticker;
  ticker.setInterval(5);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longest_gap = std::max(longest_gap, since_tick.restart());
  });
  QElapsedTimer total;
  total.start();
  since_tick.start();
  ticker.start();
  // The window's own event loop runs while the job works, as in the program.
  QEventLoop loop;
  QTimer done;
  QObject::connect(&done, &QTimer::timeout, [&] {
    if (!JobBusyFlag.load()) loop.quit();
  });
  done.start(5);
  frame.OpenPartitionTab(&device, *partition, QString::fromStdString(partition->Name));
  loop.exec();
  QApplication::processEvents();
  const double analysis = total.elapsed() / 1000.0;
  longest_gap = std::max(longest_gap, since_tick.elapsed());
  ticker.stop();

  CTamsorLeftTreeCtrl* tree = frame.ActiveTree();
  const JfsEngine& engine = tree->Jobs().engine;
  std::printf("analysis tab      %8.3f s  %zu nodes, longest time without answering %lld ms\n", analysis,
              engine.Nodes.size(), static_cast<long long>(longest_gap));

  // The folder item with the most children among the tree's folders.
  CTamsorCtrlItem* biggest = nullptr;
  size_t most = 0;
  CTamsorCtrlItem* root = tree->GetRootItem();
  auto consider = [&](CTamsorCtrlItem* item) {
    const FileNode* folder = CTamsorLeftTreeCtrl::NodeOf(item, 1);
    if (folder && folder->children.size() > most) {
      most = folder->children.size();
      biggest = item;
    }
  };
  for (int i = 0; root && i < root->childCount(); ++i) {
    consider(root->child(i));
    for (int j = 0; j < root->child(i)->childCount(); ++j) consider(root->child(i)->child(j));
  }
  if (!biggest) return 0;
  tree->clearSelection();
  tree->SelectItem(biggest);
  QElapsedTimer click;
  click.start();
  tree->FolderClicked();
  QApplication::processEvents();
  std::printf("folder click      %8.3f s  %d rows in the file list (folder of %zu entries)\n", click.elapsed() / 1000.0,
              tree->RightView()->List()->topLevelItemCount(), most);
  return 0;
}
