#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/evidence_registry.h"

namespace tamsor {

namespace {

std::string TypeRefusal(const struct stat& st) {
  if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) return "it is a device; outputs are never written to devices";
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link; outputs do not follow links";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  return "";
}

std::string ExistsRefusal() { return "it exists already and is not overwritten unless asked"; }

// The folder an output would be created in.
std::string ParentOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

}  // namespace

std::string RefuseOutputPath(const std::string& path, OutputMode mode) {
  if (path.empty()) return "no file name given";
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (std::string why = TypeRefusal(st); !why.empty()) return why;
    if (std::string why = EvidenceConflict(st); !why.empty()) return why;
    if (mode == OutputMode::CreateNew) return ExistsRefusal();
    return ::access(path.c_str(), W_OK) == 0 ? "" : std::strerror(errno);
  }
  if (errno != ENOENT) return std::strerror(errno);
  const std::string parent = ParentOf(path);
  if (::stat(parent.c_str(), &st) != 0) return parent + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return parent + " is not a folder";
  // A file created there would be on the file system of that folder.
  struct stat placed = st;
  placed.st_ino = 0;
  if (std::string why = EvidenceConflict(placed); !why.empty()) return why;
  return ::access(parent.c_str(), W_OK) == 0 ? "" : parent + ": " + std::strerror(errno);
}

OsHandle CreateOutputFile(const std::string& path, OutputMode mode, std::string& why) {
  why = RefuseOutputPath(path, mode);
  if (!why.empty()) return kNoHandle;
  // O_NONBLOCK: a FIFO put in the file's place meanwhile must not hold the open.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (mode == OutputMode::CreateNew) flags |= O_EXCL;
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    why = errno == EEXIST ? ExistsRefusal() : errno == ELOOP ? "it is a symbolic link; outputs do not follow links"
                                                            : std::strerror(errno);
    return kNoHandle;
  }
  // Checked again on what was opened: the name may have changed since.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (why = TypeRefusal(st); why.empty()) {
    why = EvidenceConflict(st);
  }
  if (why.empty() && mode == OutputMode::Replace && ::ftruncate(fd, 0) != 0) why = std::strerror(errno);
  if (why.empty() && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) why = std::strerror(errno);
  if (!why.empty()) {
    // Only a file this call created is removed again.
    if (mode == OutputMode::CreateNew && S_ISREG(st.st_mode)) ::unlink(path.c_str());
    ::close(fd);
    return kNoHandle;
  }
  return fd;
}

bool WriteAll(OsHandle handle, const void* bytes, size_t length, std::string& why) {
  const auto* from = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    const ssize_t n = ::write(handle, from, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      why = std::strerror(errno);
      return false;
    }
    if (n == 0) {
      why = std::strerror(ENOSPC);
      return false;
    }
    from += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool CloseOutputFile(OsHandle handle, std::string& why) {
  if (handle == kNoHandle) return true;
  if (::close(handle) != 0) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace tamsor
