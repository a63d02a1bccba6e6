#include "platform/evidence_registry.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace tamsor {

namespace {

using Identity = std::pair<dev_t, ino_t>;

struct Registry {
  std::mutex mutex;
  // Each file with the path it was opened by: an inode number is given to a
  // new file once the old one is deleted, so a match only counts while that
  // path still names the same file.
  std::map<Identity, std::string> files;
  std::set<dev_t> blockDevices;
  // The disks of partitions being read: a file system on the whole disk
  // covers the partition's bytes too.
  std::set<dev_t> partitionDisks;
};

bool StillNames(const std::string& path, const Identity& identity) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == identity.first && st.st_ino == identity.second;
}

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

std::string SysfsText(dev_t device, const std::string& attribute) {
  std::ifstream in("/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + "/" +
                   attribute);
  std::string text;
  std::getline(in, text);
  return text;
}

dev_t DeviceNumber(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return 0;
  try {
    return makedev(std::stoul(text.substr(0, colon)), std::stoul(text.substr(colon + 1)));
  } catch (const std::exception&) {
    return 0;
  }
}

// The whole disk that a partition belongs to, or the device itself.
dev_t WholeDisk(dev_t device) {
  if (SysfsText(device, "partition").empty()) return device;
  const dev_t parent = DeviceNumber(SysfsText(device, "../dev"));
  return parent == 0 ? device : parent;
}

// The devices a device-mapper or md device keeps its bytes on.
std::vector<dev_t> Slaves(dev_t device) {
  std::vector<dev_t> slaves;
  std::error_code error;
  const std::string folder =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + "/slaves";
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::ifstream in(entry.path() / "dev");
    std::string text;
    std::getline(in, text);
    if (const dev_t slave = DeviceNumber(text); slave != 0) slaves.push_back(slave);
  }
  return slaves;
}

// Why writing onto `device` would write into evidence, following what the
// device stores its bytes in all the way down: a partition's disk, a loop
// device's backing file (and the file system that file lies on), the
// devices under device-mapper and md. Caller holds the registry's lock.
std::string DeviceConflict(Registry& r, dev_t device, int depth) {
  if (depth > 16) return "";  // no real stack of devices is this deep
  if (r.blockDevices.count(device) || r.blockDevices.count(WholeDisk(device)) || r.partitionDisks.count(device))
    return "it lies on a file system of a device being read as evidence";
  if (const dev_t disk = WholeDisk(device); disk != device) return DeviceConflict(r, disk, depth + 1);
  const std::string backing = SysfsText(device, "loop/backing_file");
  struct stat st {};
  if (!backing.empty() && ::stat(backing.c_str(), &st) == 0) {
    const auto it = r.files.find({st.st_dev, st.st_ino});
    if (it != r.files.end() && StillNames(it->second, it->first))
      return "it lies on a file system stored in " + it->second + ", which is being read as evidence";
    if (std::string why = DeviceConflict(r, st.st_dev, depth + 1); !why.empty()) return why;
  }
  for (const dev_t slave : Slaves(device))
    if (std::string why = DeviceConflict(r, slave, depth + 1); !why.empty()) return why;
  return "";
}

}  // namespace

void RememberEvidence(const struct stat& opened, const std::string& path) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  if (S_ISREG(opened.st_mode)) {
    r.files[{opened.st_dev, opened.st_ino}] = path;
    return;
  }
  if (!S_ISBLK(opened.st_mode)) return;
  r.blockDevices.insert(opened.st_rdev);
  if (const dev_t disk = WholeDisk(opened.st_rdev); disk != opened.st_rdev) r.partitionDisks.insert(disk);
  // Writing to the file behind a loop device writes to the device.
  const std::string backing = SysfsText(opened.st_rdev, "loop/backing_file");
  struct stat st {};
  if (!backing.empty() && ::stat(backing.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    r.files[{st.st_dev, st.st_ino}] = backing;
}

std::string EvidenceConflict(const struct stat& target) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  const auto it = r.files.find({target.st_dev, target.st_ino});
  if (it != r.files.end()) {
    if (StillNames(it->second, it->first)) return "it is being read as evidence (the same file by another name or link)";
    r.files.erase(it);  // that file is gone; its inode number now names another
  }
  return DeviceConflict(r, target.st_dev, 0);
}

}  // namespace tamsor
