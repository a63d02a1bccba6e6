/*
 * Runs each mount as a child process of tamsor-cli and keeps one entry per running server in a
 * map. Mount records the entry and starts the process. From then on the process's signals drive
 * everything: error output passes through Forward into the log, and the end of the process, or its
 * failure to start, leads to Ended, which logs the outcome and drops the entry. Unmount only asks
 * a server to stop, so its entry stays until Ended runs.
 */
#include "app/mount_servers.h"

#include "open/device_description.h"

namespace tamsor::gui {

namespace {
constexpr const char* kCaption = "Mount";
}  // namespace

CMountServers::CMountServers(const QString& program_dir, LogSink* log, QObject* parent)
    : QObject(parent), program_(program_dir + "/tamsor-cli"), log_(log) {}

// All servers are told to stop before the first wait, so they shut down side by side. The
// disconnect comes first because waitForFinished can emit finished, and Ended would then erase
// from the map while this loop walks it. A server still running after its 10 seconds is killed.
CMountServers::~CMountServers() {
  for (auto& [key, server] : servers_) {
    server.stopping = true;
    server.process->disconnect(this);
    server.process->terminate();
  }
  for (auto& [key, server] : servers_)
    if (!server.process->waitForFinished(10000)) server.process->kill();
}

// The line break keeps the two names apart: device "ab" with volume "c" differs from "a" with
// "bc". A whole device has an empty volume, so its key ends in the line break.
QString CMountServers::Key(const QString& device, const QString& volume) { return device + '\n' + volume; }

QString CMountServers::MountPointOf(const QString& key) const {
  const auto it = servers_.find(key);
  return it == servers_.end() ? QString() : it->second.point;
}

bool CMountServers::Mount(const DeviceRecord& device, const PartitionRecord* volume, const QString& folder) {
  const QString key = Key(QString::fromStdString(device.DisplayName),
                          volume ? QString::fromStdString(volume->Name) : QString());
  const std::string what = device.DisplayName + (volume ? ": " + volume->Name : "");
  // One mount per key: a second request returns here before anything is logged or started.
  if (servers_.count(key)) return false;
  const auto described = DescribeDevice(device);
  if (!described) {
    AddLogLine(log_, "warning",
               what + ": cannot be served from here: the array's layout is not in a file (save its definition, "
                      "then: tamsor-cli mount raid:DEF.tmd:MEMBERS... MOUNTPOINT)",
               LogKind::Warning);
    return false;
  }
  QStringList arguments = {"mount", "--quiet", "--foreground",
                           QString::fromStdString(FormatDeviceDescription(*described)), folder};
  if (volume) arguments << "--partition" << QString::fromStdString(volume->Name);
  else arguments << "--raw";

  auto* process = new QProcess(this);
  process->setProgram(program_);
  process->setArguments(arguments);
  process->setProcessChannelMode(QProcess::SeparateChannels);
  // The entry must be in the map before start(), since the handlers below find their server by key
  // and do nothing without it.
  servers_[key] = {process, folder, QString::fromStdString(what), false, {}};
  connect(process, &QProcess::readyReadStandardError, this, [this, key] { Forward(key, false); });
  connect(process, &QProcess::finished, this, [this, key] { Ended(key); });
  // QProcess emits no finished signal for a program that never started, so this case is passed on
  // here. After a crash finished does follow, so other errors are left to it.
  connect(process, &QProcess::errorOccurred, this, [this, key](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) Ended(key);
  });
  AddLogLine(log_, kCaption, "Mount read-only: " + what + " at " + folder.toStdString(), LogKind::Normal);
  process->start();
  // True means the start was requested; a server that fails later is reported by Ended.
  return true;
}

void CMountServers::Unmount(const QString& key) {
  const auto it = servers_.find(key);
  if (it == servers_.end()) return;
  // Makes Ended log a plain unmount even if the process exits with a nonzero status or by a
  // signal.
  it->second.stopping = true;
  // The server unmounts when it is asked to end, as at Ctrl-C.
  it->second.process->terminate();
}

void CMountServers::Forward(const QString& key, bool all) {
  const auto it = servers_.find(key);
  if (it == servers_.end()) return;
  Server& server = it->second;
  server.partial += server.process->readAllStandardError();
  // Output arrives in arbitrary pieces. With "error: x\nrea" the break is at 8: eight bytes are
  // logged, nine removed, and "rea" waits for its rest. With all set, that remainder is logged as
  // a last line too.
  for (qsizetype end; (end = server.partial.indexOf('\n')) >= 0 || (all && !server.partial.isEmpty());) {
    const QByteArray line = end >= 0 ? server.partial.left(end) : server.partial;
    server.partial.remove(0, end >= 0 ? end + 1 : server.partial.size());
    if (line.isEmpty()) continue;
    const bool error = line.startsWith("error:");
    AddLogLine(log_, error ? "error" : kCaption, server.what.toStdString() + ": " + line.toStdString(),
               error ? LogKind::Error : LogKind::Normal);
  }
}

void CMountServers::Ended(const QString& key) {
  // Flushes the last output, even without a closing line break, while the entry still exists; the
  // lines thus precede the closing message.
  Forward(key, true);
  const auto it = servers_.find(key);
  if (it == servers_.end()) return;
  // A copy, because erasing the entry destroys the original while its texts and process pointer
  // are still needed.
  Server server = it->second;
  servers_.erase(it);
  const bool failed = server.process->exitStatus() != QProcess::NormalExit || server.process->exitCode() != 0;
  if (server.process->error() == QProcess::FailedToStart) {
    AddLogLine(log_, "error", server.what.toStdString() + ": " + program_.toStdString() + " could not be started",
               LogKind::Error);
  } else if (failed && !server.stopping) {
    // Its own lines above say why it stopped.
    AddLogLine(log_, "error",
               server.what.toStdString() + ": the mount ended (status " +
                   std::to_string(server.process->exitCode()) + ")",
               LogKind::Error);
  } else {
    AddLogLine(log_, kCaption, "Unmount: " + server.what.toStdString() + " from " + server.point.toStdString(),
               LogKind::Normal);
  }
  // This runs inside a signal of the same process object, so deletion has to wait for the event
  // loop.
  server.process->deleteLater();
}

}  // namespace tamsor::gui
