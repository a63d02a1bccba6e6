/* A disk with bad sectors, for tests: preloaded into a program
 * (LD_PRELOAD=libbad_sectors.so), it makes positioned reads of one file fail
 * in chosen byte ranges the way the kernel fails reads of a disk that cannot
 * read some sectors: a read that starts in a bad range fails with EIO, a read
 * that runs into one delivers the bytes before it. Plain reads at the file
 * position fail the same way, for the container libraries that read so.
 *
 *   TAMSOR_BAD_FILE    the file's absolute path
 *   TAMSOR_BAD_RANGES  START-END[,START-END...]: byte ranges [START, END)
 *
 * Reads of every other file pass through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);
typedef ssize_t (*preadv_fn)(int, const struct iovec*, int, off_t);
typedef ssize_t (*preadv2_fn)(int, const struct iovec*, int, off_t, int);
typedef ssize_t (*read_fn)(int, void*, size_t);

/* Whether fd is the bad file. */
static int IsBadFile(int fd) {
  const char* bad = getenv("TAMSOR_BAD_FILE");
  if (bad == NULL || fd < 0) return 0;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return strcmp(path, bad) == 0;
}

/* How many bytes from offset can be read before the first bad byte: 0 when
 * offset itself is bad, SIZE_MAX when no bad range lies ahead. */
static size_t ReadableFrom(uint64_t offset) {
  const char* p = getenv("TAMSOR_BAD_RANGES");
  size_t readable = SIZE_MAX;
  while (p != NULL && *p != '\0') {
    char* end = NULL;
    const uint64_t start = strtoull(p, &end, 0);
    if (end == p || *end != '-') break;
    p = end + 1;
    const uint64_t stop = strtoull(p, &end, 0);
    if (end == p) break;
    p = *end == ',' ? end + 1 : end;
    if (offset >= start && offset < stop) return 0;
    if (start > offset && start - offset < readable) readable = (size_t)(start - offset);
  }
  return readable;
}

static ssize_t Pread(pread_fn real, int fd, void* buffer, size_t length, off_t offset) {
  if (!IsBadFile(fd)) return real(fd, buffer, length, offset);
  const size_t readable = ReadableFrom((uint64_t)offset);
  if (readable == 0 && length > 0) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, length < readable ? length : readable, offset);
}

/* preadv and preadv2 (whose flags, such as "only from the cache", pass on):
 * a bad sector never reached the cache, so it fails either way. */
static ssize_t Preadv2(preadv2_fn real, int fd, const struct iovec* parts, int count, off_t offset, int flags) {
  if (!IsBadFile(fd) || count <= 0) return real(fd, parts, count, offset, flags);
  size_t readable = ReadableFrom((uint64_t)offset), total = 0;
  for (int i = 0; i < count; ++i) total += parts[i].iov_len;
  if (readable == 0 && total > 0) {
    errno = EIO;
    return -1;
  }
  if (readable >= total) return real(fd, parts, count, offset, flags);
  /* Cut the request at the bad range, as the kernel's short read does. */
  struct iovec cut[IOV_MAX];
  int n = 0;
  for (int i = 0; i < count && n < IOV_MAX && readable > 0; ++i, ++n) {
    cut[n] = parts[i];
    if (cut[n].iov_len > readable) cut[n].iov_len = readable;
    readable -= cut[n].iov_len;
  }
  return real(fd, cut, n, offset, flags);
}

static preadv_fn real_preadv, real_preadv64;

static ssize_t ViaPreadv(int fd, const struct iovec* parts, int count, off_t offset, int flags) {
  (void)flags;
  return real_preadv(fd, parts, count, offset);
}

static ssize_t ViaPreadv64(int fd, const struct iovec* parts, int count, off_t offset, int flags) {
  (void)flags;
  return real_preadv64(fd, parts, count, offset);
}

ssize_t pread(int fd, void* buffer, size_t length, off_t offset) {
  static pread_fn real;
  if (real == NULL) real = (pread_fn)dlsym(RTLD_NEXT, "pread");
  return Pread(real, fd, buffer, length, offset);
}

ssize_t pread64(int fd, void* buffer, size_t length, off_t offset) {
  static pread_fn real;
  if (real == NULL) real = (pread_fn)dlsym(RTLD_NEXT, "pread64");
  return Pread(real, fd, buffer, length, offset);
}

ssize_t preadv(int fd, const struct iovec* parts, int count, off_t offset) {
  if (real_preadv == NULL) real_preadv = (preadv_fn)dlsym(RTLD_NEXT, "preadv");
  return Preadv2(ViaPreadv, fd, parts, count, offset, 0);
}

ssize_t preadv64(int fd, const struct iovec* parts, int count, off_t offset) {
  if (real_preadv64 == NULL) real_preadv64 = (preadv_fn)dlsym(RTLD_NEXT, "preadv64");
  return Preadv2(ViaPreadv64, fd, parts, count, offset, 0);
}

ssize_t preadv2(int fd, const struct iovec* parts, int count, off_t offset, int flags) {
  static preadv2_fn real;
  if (real == NULL) real = (preadv2_fn)dlsym(RTLD_NEXT, "preadv2");
  return Preadv2(real, fd, parts, count, offset, flags);
}

ssize_t preadv64v2(int fd, const struct iovec* parts, int count, off_t offset, int flags) {
  static preadv2_fn real;
  if (real == NULL) real = (preadv2_fn)dlsym(RTLD_NEXT, "preadv64v2");
  return Preadv2(real, fd, parts, count, offset, flags);
}

ssize_t read(int fd, void* buffer, size_t length) {
  static read_fn real;
  if (real == NULL) real = (read_fn)dlsym(RTLD_NEXT, "read");
  if (!IsBadFile(fd)) return real(fd, buffer, length);
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return real(fd, buffer, length);
  const size_t readable = ReadableFrom((uint64_t)at);
  if (readable == 0 && length > 0) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, length < readable ? length : readable);
}
