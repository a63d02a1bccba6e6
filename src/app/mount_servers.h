#pragma once
// The read-only mounts made from the device tree. Each is served by a
// tamsor-cli process of its own, given the device as the device grammar
// writes it: the file system lives as long as that process, a reader that
// hangs in it never holds the application, and quitting unmounts them all.
#include <QObject>
#include <QProcess>
#include <QString>
#include <map>

#include "core/log.h"
#include "storage/device.h"

namespace tamsor::gui {

class CMountServers : public QObject {
  Q_OBJECT

 public:
  CMountServers(const QString& program_dir, LogSink* log, QObject* parent = nullptr);
  ~CMountServers() override;

  // A device's mount, or one volume's: the device's and volume's names.
  static QString Key(const QString& device, const QString& volume);
  // Where it is mounted; empty when it is not.
  QString MountPointOf(const QString& key) const;

  // Serves the volume's tree (or, with no volume, the device and its
  // volumes as raw files) at `folder`; false, with a line, when the device
  // cannot be named for the server. The server checks the folder as the
  // command line does; its refusal comes as the lines of a failed mount.
  bool Mount(const DeviceRecord& device, const PartitionRecord* volume, const QString& folder);
  // Ends the mount's server, which unmounts; the line comes when it has.
  void Unmount(const QString& key);

 private:
  struct Server {
    QProcess* process = nullptr;
    QString point;
    QString what;  // "device: volume", for the lines
    bool stopping = false;
    QByteArray partial;  // the server's last line while it is not ended yet
  };
  // The server's lines (its analysis, reads that failed) go to the output
  // pane as they come: a pipe left unread would stop the server at its next line.
  void Forward(const QString& key, bool all);
  void Ended(const QString& key);

  QString program_;
  LogSink* log_;
  std::map<QString, Server> servers_;
};

}  // namespace tamsor::gui
