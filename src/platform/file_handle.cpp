/*
 * Opens files and block devices for reading, checks on the descriptor what was really opened, and
 * reads by explicit offset. With the Examine purpose, both open functions record the identity
 * through RememberEvidence before the handle goes out, so output checks know of it before a caller
 * reads a byte. Reads carry their own offset and leave the file position alone, so the lseek calls
 * of the data and hole searches do not disturb them. The cache functions answer "no", "nothing" or
 * no handle when the OS cannot help, which leaves the caller the ordinary read.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/evidence_registry.h"

// The page-cache census call (Linux 6.5); older C library headers lack it.
#if !defined(__NR_cachestat) && (defined(__x86_64__) || defined(__aarch64__))
#define __NR_cachestat 451
#endif

namespace tamsor {

OsHandle OpenForReading(const std::string& path, std::string* why, OpenPurpose purpose) {
  auto refuse = [&](const std::string& reason) {
    if (why) *why = reason;
    return kNoHandle;
  };
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return refuse(std::strerror(errno));
  struct stat st {};
  std::string reason;
  // Judging the descriptor instead of the path means the thing checked is the thing that will be
  // read. The last branch takes O_NONBLOCK off again, since only the open needed it.
  if (::fstat(fd, &st) != 0) reason = std::strerror(errno);
  else if (S_ISDIR(st.st_mode)) reason = "it is a folder";
  else if (S_ISCHR(st.st_mode)) reason = "it is a character device, not a disk or an image file";
  else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) reason = "it is not a regular file or a block device";
  else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) reason = std::strerror(errno);
  if (!reason.empty()) {
    ::close(fd);
    return refuse(reason);
  }
  // The path is made absolute because the registry calls stat on it again later, when the working
  // directory may be another.
  if (purpose == OpenPurpose::Examine) RememberEvidence(st, AbsolutePath(path));
  return fd;
}

OsHandle OpenPlainNameInFolder(const std::string& folder, const std::string& name, std::string* why,
                               OpenPurpose purpose) {
  auto refuse = [&](const std::string& reason) {
    if (why) *why = reason;
    return kNoHandle;
  };
  // A NUL inside the name would cut it short at c_str(), so that "a\0b" would be checked as one
  // name and opened as "a".
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
      name.find('\0') != std::string::npos)
    return refuse("it is not a plain file name");
  // Holding the folder open makes the look and the open below happen in the same folder, even if
  // its path is renamed in between. O_PATH needs no read permission on the folder itself.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return refuse(std::strerror(errno));
  struct stat seen {}, opened {};
  std::string reason;
  int fd = -1;
  // The chain stops at the first failure. Looking before opening keeps a device or FIFO from being
  // opened at all; O_NOFOLLOW catches a link put there after the look, and the identity comparison
  // catches another file put there.
  if (::fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) reason = std::strerror(errno);
  else if (S_ISLNK(seen.st_mode)) reason = "it is a link";
  else if (!S_ISREG(seen.st_mode)) reason = "it is not a regular file";
  else if ((fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)) < 0)
    reason = std::strerror(errno);
  else if (::fstat(fd, &opened) != 0) reason = std::strerror(errno);
  else if (!S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
    reason = "it changed while it was opened";
  ::close(dir);
  if (!reason.empty()) {
    // The last two checks fail with the descriptor already open, the earlier ones with fd still
    // -1.
    if (fd >= 0) ::close(fd);
    return refuse(reason);
  }
  if (purpose == OpenPurpose::Examine) RememberEvidence(opened, AbsolutePath((std::filesystem::path(folder) / name).string()));
  return fd;
}

void CloseHandle(OsHandle handle) {
  if (handle != kNoHandle) ::close(handle);
}

int64_t PositionedRead(OsHandle handle, void* buffer, size_t length, uint64_t offset) {
  // off_t is signed, so a larger offset would turn negative in the cast.
  if (handle == kNoHandle || offset > static_cast<uint64_t>(INT64_MAX)) return -1;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  // Goes on until pread returns 0, the end. Asked for 4096 bytes at offset 1000 of a 3000-byte
  // file, the first call gives 2000, the next 0, and the result is 2000.
  while (done < length) {
    const ssize_t n = ::pread(handle, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t PositionedReadv(OsHandle handle, const struct iovec* parts, int count, uint64_t offset) {
  if (handle == kNoHandle || offset > static_cast<uint64_t>(INT64_MAX)) return -1;
  // Only an interrupted call is repeated; a short count is returned as it came.
  for (;;) {
    const ssize_t n = ::preadv(handle, parts, count, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

void AdviseWillNeed(OsHandle handle, uint64_t offset, uint64_t length) {
  if (handle == kNoHandle || offset > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX))
    return;
  ::posix_fadvise(handle, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

// What was copied before a stop is a valid run from the offset on, so a caller can go on at offset
// plus the count with a read that waits.
size_t PositionedReadIfCached(OsHandle handle, void* buffer, size_t length, uint64_t offset) {
  if (handle == kNoHandle || offset > static_cast<uint64_t>(INT64_MAX)) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    struct iovec part {out + done, length - done};
    const ssize_t n = ::preadv2(handle, &part, 1, static_cast<off_t>(offset + done), RWF_NOWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: the rest would wait; EOPNOTSUPP: the OS cannot say
    done += static_cast<size_t>(n);
  }
  return done;
}

OsHandle ReopenUncached(OsHandle handle) {
  if (handle == kNoHandle) return kNoHandle;
  // The descriptor's link names the open file itself, not a path that could
  // have changed since; the identity check below makes sure of it.
  const std::string link = "/proc/self/fd/" + std::to_string(handle);
  // Opening through the link makes a new open file description with flags of its own, so O_DIRECT
  // does not affect the first handle. The caller closes both. Nothing is registered here, as the
  // identity is the same.
  const int fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
  if (fd < 0) return kNoHandle;
  struct stat a {}, b {};
  if (::fstat(handle, &a) != 0 || ::fstat(fd, &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino ||
      a.st_rdev != b.st_rdev) {
    ::close(fd);
    return kNoHandle;
  }
  return fd;
}

bool RangeCached(OsHandle handle, uint64_t offset, uint64_t length) {
#ifdef __NR_cachestat
  // Both structs are the kernel's layout for this call, so field order and widths must stay.
  struct Range {
    uint64_t off, len;
  } range{offset, length};
  struct Census {
    uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
  } census{};
  // Length 0 is turned away because the kernel takes it to mean everything up to the end of the
  // file.
  if (handle == kNoHandle || length == 0 || ::syscall(__NR_cachestat, handle, &range, &census, 0) != 0) return false;
  const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  // Counts the pages the range touches, partly covered ones included: with 4096-byte pages, offset
  // 4000 and length 200 give 8295 / 4096 - 0 = 2.
  const uint64_t pages = (offset + length + page - 1) / page - offset / page;
  return census.cached >= pages;
#else
  (void)handle, (void)offset, (void)length;
  return false;
#endif
}

uint64_t NextDataOffset(OsHandle handle, uint64_t offset, uint64_t end) {
  if (handle == kNoHandle || offset >= end || offset > static_cast<uint64_t>(INT64_MAX)) return offset;
  const off_t data = ::lseek(handle, static_cast<off_t>(offset), SEEK_DATA);
  if (data >= 0) return std::max<uint64_t>(offset, static_cast<uint64_t>(data));
  // ENXIO means that no data lies at or after the offset. After other errors the offset itself
  // counts as data, so holes are read as zeros and nothing is skipped by mistake.
  return errno == ENXIO ? end : offset;
}

uint64_t NextHoleOffset(OsHandle handle, uint64_t offset, uint64_t end) {
  if (handle == kNoHandle || offset >= end || offset > static_cast<uint64_t>(INT64_MAX)) return end;
  const off_t hole = ::lseek(handle, static_cast<off_t>(offset), SEEK_HOLE);
  // The end of a file counts as a hole and may lie past the range: for offset 0, end 1000 and a
  // 5000-byte file without holes, lseek gives 5000 and the result is 1000.
  return hole >= 0 ? std::clamp<uint64_t>(static_cast<uint64_t>(hole), offset, end) : end;
}

bool QuerySize(OsHandle handle, uint64_t& size) {
  struct stat st {};
  if (::fstat(handle, &st) != 0) return false;
  // st_size does not hold the capacity of a block device, so the driver is asked.
  if (S_ISBLK(st.st_mode)) return ::ioctl(handle, BLKGETSIZE64, &size) == 0;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

PathKind KindOfPath(const std::string& path) {
  struct stat st {};
  // Every failure of stat counts as Missing, a folder that may not be searched included. Links are
  // followed, so a link has the kind of its target.
  if (::stat(path.c_str(), &st) != 0) return PathKind::Missing;
  if (S_ISREG(st.st_mode)) return PathKind::RegularFile;
  if (S_ISBLK(st.st_mode)) return PathKind::BlockDevice;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  return PathKind::Other;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  // Works on the text alone: "/data/./x" becomes "/data/x". If the path cannot be made absolute,
  // it comes back unchanged.
  return ec ? path : p.lexically_normal().string();
}

}  // namespace tamsor
