#pragma once
// A read-only FUSE file system over an analysed volume's tree or over a
// device's raw bytes, served until it is unmounted or interrupted.
#include <string>
#include <vector>

#include "core/log.h"
#include "jfs2/engine.h"

namespace tamsor {

struct MountRequest {
  std::string mountPoint;
  bool foreground = false;  // else the process detaches once the mount is up
};

// Why `path` cannot take the mount, or "" when it can: it must be an empty
// folder (not a link to one) on no file system stored on the evidence.
// Asked once the devices are open, so that their file systems are known.
std::string RefuseMountPoint(const std::string& path);

// Serves engine's analysed tree (Root/, Extra Found Files/); false, with
// `why`, when the mount could not be made. Reads that fail log one line
// each to `log`.
bool ServeTree(JfsEngine& engine, LogSink* log, const MountRequest& request, std::string* why);

// Serves the device and each of its volumes as "<name>.raw" files, and the
// devices of `assembled` (the AIX LVs it holds) as theirs.
bool ServeRaw(DeviceRecord& device, const std::vector<DeviceRecord*>& assembled, LogSink* log,
              const MountRequest& request, std::string* why);

}  // namespace tamsor
