/*
 * Creates, replaces and writes output files, and refuses places that EvidenceConflict ties to
 * storage being read. RefuseOutputPath judges a path before anything is created; CreateOutputFile
 * starts with it, then judges the created file by its descriptor, because names can change in
 * between. Replacing goes through ReplaceFileAt, which puts a new file in the old one's place.
 * Reasons travel as text, where an empty string means allowed, so a later step runs only while the
 * reason is still empty. A caller then uses WriteAll and must heed the result of CloseOutputFile
 * too.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/evidence_registry.h"

namespace tamsor {

namespace {

// Needs a stat taken without following links; otherwise a link would show up as its target and
// pass.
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
  // A bare name such as "out.bin" has an empty parent path, which the system calls would not
  // accept, so it becomes ".".
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

}  // namespace

std::string RefuseOutputPath(const std::string& path, OutputMode mode) {
  if (path.empty()) return "no file name given";
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (std::string why = TypeRefusal(st); !why.empty()) return why;
    // Evidence is judged before the mode is looked at, so asking for Replace does not get past it.
    if (std::string why = EvidenceConflict(st); !why.empty()) return why;
    if (mode == OutputMode::CreateNew) return ExistsRefusal();
    // A file without write permission is refused here, although the rename in ReplaceFileAt
    // depends on the folder's permissions and not on the file's.
    return ::access(path.c_str(), W_OK) == 0 ? "" : std::strerror(errno);
  }
  // ENOENT also comes when the parent is missing; the stat of the parent below tells the two
  // apart.
  if (errno != ENOENT) return std::strerror(errno);
  const std::string parent = ParentOf(path);
  if (::stat(parent.c_str(), &st) != 0) return parent + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return parent + " is not a folder";
  // A file created there would be on the file system of that folder.
  struct stat placed = st;
  // The new file has no inode number yet. With 0 in its place the folder's own number is not
  // looked up among the evidence files, and the device decides.
  placed.st_ino = 0;
  if (std::string why = EvidenceConflict(placed); !why.empty()) return why;
  return ::access(parent.c_str(), W_OK) == 0 ? "" : parent + ": " + std::strerror(errno);
}

int ReplaceFileAt(int dirfd, const std::string& name, std::string* reason) {
  std::string dropped;  // the reason, when the caller asks for none
  std::string& why = reason != nullptr ? *reason : dropped;
  // The process id keeps names apart between processes, the atomic counter between threads. If a
  // leftover file still has the name, O_EXCL reports EEXIST and the next number is tried.
  static std::atomic<uint64_t> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = ".tamsor-new-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    const int fd = ::openat(dirfd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      why = std::strerror(errno);
      return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) why = std::strerror(errno);
    else why = EvidenceConflict(st);
    // Renamed only after the evidence check, so on a refusal `name` still holds its old file and
    // just the temporary one is removed.
    if (why.empty() && ::renameat(dirfd, temporary.c_str(), dirfd, name.c_str()) != 0) why = std::strerror(errno);
    // The descriptor belongs to the file and not to its name, so it stays good after the rename.
    // The caller closes it, and dirfd as well.
    if (why.empty()) return fd;
    ::unlinkat(dirfd, temporary.c_str(), 0);
    ::close(fd);
    return -1;
  }
  why = "no free temporary name in the folder";
  return -1;
}

OsHandle CreateOutputFile(const std::string& path, OutputMode mode, std::string* reason) {
  std::string dropped;  // the reason, when the caller asks for none
  std::string& why = reason != nullptr ? *reason : dropped;
  why = RefuseOutputPath(path, mode);
  if (!why.empty()) return kNoHandle;
  if (mode == OutputMode::Replace) {
    // With the folder held open, the second check, the creation and the rename all act in the same
    // folder, even if the path comes to mean another.
    const int dirfd = ::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
      why = std::strerror(errno);
      return kNoHandle;
    }
    // Checked again in the folder itself: the name may have changed since.
    struct stat st {};
    const std::string name = std::filesystem::path(path).filename().string();
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // A name that does not exist is fine here: Replace then simply creates the file.
      if (why = TypeRefusal(st); why.empty()) why = EvidenceConflict(st);
    } else if (errno != ENOENT) {
      why = std::strerror(errno);
    }
    const int fd = why.empty() ? ReplaceFileAt(dirfd, name, &why) : -1;
    ::close(dirfd);
    return fd < 0 ? kNoHandle : fd;
  }
  // O_EXCL makes the check for an existing name and the creation one step, so a file or link that
  // appeared since the first check is refused and not opened.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = errno == EEXIST ? ExistsRefusal() : errno == ELOOP ? "it is a symbolic link; outputs do not follow links"
                                                            : std::strerror(errno);
    return kNoHandle;
  }
  // Checked again on what was created: the folder may have changed since.
  struct stat st {};
  if (::fstat(fd, &st) != 0) why = std::strerror(errno);
  else why = EvidenceConflict(st);
  if (!why.empty()) {
    ::unlink(path.c_str());
    ::close(fd);
    return kNoHandle;
  }
  return fd;
}

bool MakeOutputFolders(const std::string& path, std::string* reason) {
  std::string dropped;  // the reason, when the caller asks for none
  std::string& why = reason != nullptr ? *reason : dropped;
  if (path.empty()) {
    why = "no folder given";
    return false;
  }
  // The folders from the outermost missing one inwards.
  std::vector<std::string> missing;
  struct stat st {};
  // Walks outwards until something exists. For "/a/b/c" with only "/a" present it collects
  // "/a/b/c" and "/a/b", and the loop below makes them in reverse. The root is its own parent,
  // which ends the walk there; a relative path ends when nothing is left.
  for (std::filesystem::path at = path; !at.empty(); at = at.parent_path()) {
    if (::stat(at.c_str(), &st) == 0) break;
    if (errno != ENOENT) {
      why = at.string() + ": " + std::strerror(errno);
      return false;
    }
    missing.push_back(at.string());
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const std::string parent = ParentOf(*it);
    // By now the parent exists, either from before or from the previous round, so its device
    // number is that of the folder about to be made.
    if (::stat(parent.c_str(), &st) != 0) {
      why = parent + ": " + std::strerror(errno);
      return false;
    }
    st.st_ino = 0;  // what is made there lies on the parent's file system
    if (why = EvidenceConflict(st); !why.empty()) {
      why = *it + ": refused: " + why;
      return false;
    }
    // EEXIST is accepted because someone else may have made the folder meanwhile, and because
    // "a/b/" is collected as both "a/b/" and "a/b".
    if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) {
      why = *it + ": " + std::strerror(errno);
      return false;
    }
  }
  // Settles what the steps above left open: an existing path, or one met with EEXIST, may be a
  // file.
  if (::stat(path.c_str(), &st) != 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    why = path + " is not a folder";
    return false;
  }
  return true;
}

bool WriteAll(OsHandle handle, const void* bytes, size_t length, std::string* reason) {
  std::string dropped;  // the reason, when the caller asks for none
  std::string& why = reason != nullptr ? *reason : dropped;
  const auto* from = static_cast<const uint8_t*>(bytes);
  // After a short write the rest follows: if 6000 of 10000 bytes go out, the next call starts at
  // byte 6000 with 4000 left. On failure the bytes already written stay in the file.
  while (length > 0) {
    const ssize_t n = ::write(handle, from, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      why = std::strerror(errno);
      return false;
    }
    // Without this a write that takes nothing would repeat for ever; it is reported as a full
    // disk.
    if (n == 0) {
      why = std::strerror(ENOSPC);
      return false;
    }
    from += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool CloseOutputFile(OsHandle handle, std::string* reason) {
  std::string dropped;  // the reason, when the caller asks for none
  std::string& why = reason != nullptr ? *reason : dropped;
  if (handle == kNoHandle) return true;
  // Some file systems report a failed write only at close. It is not tried again, since Linux
  // frees the descriptor even on an error and the number may already belong to another file.
  // Success does not mean that the bytes have reached the disk, as nothing here calls fsync.
  if (::close(handle) != 0) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace tamsor
