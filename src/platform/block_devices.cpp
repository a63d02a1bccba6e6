/*
 * Gathers facts about Linux block devices from three kinds of source: attribute files and the
 * block directory, ioctls on device nodes, and the mount table. The functions share no state and
 * can be called in any order. Failure is told in the result (an error text, an empty value or
 * false), and descriptors are closed before returning.
 */
#include "platform/block_devices.h"

#include <fcntl.h>
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tamsor {

Attribute ReadAttribute(const std::string& path) {
  Attribute a;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // An attribute that does not exist is an ordinary case and leaves both text and error unset;
    // other failures carry their reason.
    if (errno != ENOENT && errno != ENOTDIR) a.error = std::strerror(errno);
    return a;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      a.error = std::strerror(errno);
      ::close(fd);
      return a;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  a.text = text;
  return a;
}

std::vector<std::string> ListBlockDevices(const BlockDeviceRoots& roots) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code given, a directory that cannot be opened yields an empty list instead of
  // an exception.
  for (const auto& entry : std::filesystem::directory_iterator(roots.sys + "/block", ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string InquireUnitSerial(const std::string& device_node) {
  const int fd = ::open(device_node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  unsigned char cdb[6] = {0x12, 0x01, 0x80, 0x00, 0xFC, 0x00};  // INQUIRY, EVPD, page 0x80
  unsigned char page[252] = {};
  unsigned char sense[32] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.cmd_len = sizeof cdb;
  io.cmdp = cdb;
  io.dxfer_len = sizeof page;
  io.dxferp = page;
  io.mx_sb_len = sizeof sense;
  io.sbp = sense;
  io.timeout = 5000;
  std::string serial;
  // A successful ioctl only means the request was carried through; the device's, host's and
  // driver's own statuses must be clear too.
  if (::ioctl(fd, SG_IO, &io) == 0 && io.status == 0 && io.host_status == 0 && io.driver_status == 0 &&
      page[1] == 0x80) {
    // The length byte can say up to 255, but 248 bytes follow the 4-byte header in the buffer.
    const size_t n = std::min<size_t>(page[3], sizeof page - 4);
    serial.assign(reinterpret_cast<const char*>(page + 4), n);
  }
  ::close(fd);
  return serial;
}

// The three outputs are written only on success.
bool QueryGeometry(const std::string& device_node, uint32_t& cylinders, uint32_t& heads, uint32_t& sectors) {
  const int fd = ::open(device_node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  hd_geometry g{};
  const bool ok = ::ioctl(fd, HDIO_GETGEO, &g) == 0;
  ::close(fd);
  if (!ok) return false;
  cylinders = g.cylinders;
  heads = g.heads;
  sectors = g.sectors;
  return true;
}

namespace {
// mountinfo writes a blank, a tab, a newline and a backslash as \040 and the like.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      // Three octal digits make one byte: "\040" gives 32, a blank.
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}
}  // namespace

std::vector<Mount> ReadMounts(const BlockDeviceRoots& roots) {
  std::vector<Mount> mounts;
  std::ifstream in(roots.mountinfo);
  for (std::string line; std::getline(in, line);) {
    // id parent major:minor root mount-point options ... - type source super-options
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point, word;
    fields >> id >> parent >> numbers >> root >> point;
    // The number of optional fields varies, so the type and source are found by the lone dash
    // before them.
    while (fields >> word && word != "-") {
    }
    std::string type, source;
    fields >> type >> source;
    // Keeps sources that are paths, such as /dev/sda1, and leaves out the likes of proc and tmpfs.
    if (source.rfind('/', 0) == 0) mounts.push_back({Unescape(source), Unescape(point)});
  }
  return mounts;
}

}  // namespace tamsor
