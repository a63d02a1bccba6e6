#include "platform/evidence_registry.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <utility>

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

// The whole disk that a partition belongs to, or the device itself.
dev_t WholeDisk(dev_t device) {
  if (SysfsText(device, "partition").empty()) return device;
  const std::string parent = SysfsText(device, "../dev");
  const size_t colon = parent.find(':');
  if (colon == std::string::npos) return device;
  try {
    return makedev(std::stoul(parent.substr(0, colon)), std::stoul(parent.substr(colon + 1)));
  } catch (const std::exception&) {
    return device;
  }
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
  if (r.blockDevices.count(target.st_dev) || r.blockDevices.count(WholeDisk(target.st_dev)))
    return "it lies on a file system of a device being read as evidence";
  return "";
}

}  // namespace tamsor
