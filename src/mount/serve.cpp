#define FUSE_USE_VERSION 31
#include "mount/serve.h"

#include <fuse.h>
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "jfs2/extent_tree.h"
#include "jfs2/inode.h"
#include "mount/mount_table.h"
#include "platform/evidence_registry.h"
#include "recover/export_names.h"

namespace tamsor {

namespace {

// What the callbacks see: the table and what reads go through. The loop is
// single-threaded, so the device access is never used by two at once.
struct Served {
  MountTable table;
  JfsEngine* engine = nullptr;  // null when raw files are served
  DeviceAccess access;
  // The assembled devices' raw files read through accesses of their own.
  std::vector<std::pair<const DeviceRecord*, DeviceAccess>> assembled;
  LogSink* log = nullptr;
  // The kernel opens files without asking once the first open says so.
  bool kernelOpens = false;
};

Served& Current() { return *static_cast<Served*>(fuse_get_context()->private_data); }

// The type is the one the tree shows; the permission bits are the inode's,
// or read-only ones for what the volume gives none (the tops, the groups of
// found folders, a name whose inode is gone, the raw files).
mode_t ModeOf(const MountEntry& e) {
  const bool own = e.node != nullptr && !e.node->nameOnly && !e.raw && e.node->mode != 0;
  const mode_t permissions = own ? e.node->mode & 07777 : 0;
  if (e.folder) return S_IFDIR | (own ? permissions : 0555);
  if (e.raw || e.node == nullptr || e.node->nameOnly) return S_IFREG | 0444;
  switch (e.node->kind) {
    case kSymlinkNode: return S_IFLNK | 0777;
    case kFifoNode: return S_IFIFO | (own ? permissions : 0444);
    case kCharacterDeviceNode: return S_IFCHR | (own ? permissions : 0444);
    case kBlockDeviceNode: return S_IFBLK | (own ? permissions : 0444);
    case kSocketNode: return S_IFSOCK | (own ? permissions : 0444);
    default: return S_IFREG | (own ? permissions : 0444);
  }
}

uint64_t SizeOf(const MountEntry& e) {
  if (e.raw) return e.rawLength;
  if (e.node == nullptr || e.node->nameOnly) return 0;
  return e.node->size;
}

void FillAttributes(const MountEntry* e, struct stat* st) {
  *st = {};
  st->st_ino = e->ino;
  st->st_mode = ModeOf(*e);
  st->st_nlink = e->links;
  st->st_size = static_cast<off_t>(std::min<uint64_t>(SizeOf(*e), INT64_MAX));
  st->st_blksize = 4096;
  st->st_blocks = static_cast<blkcnt_t>((SizeOf(*e) + 511) / 512);
  if (const FileNode* n = e->node; n != nullptr && !n->nameOnly && !e->raw) {
    st->st_uid = n->uid;
    st->st_gid = n->gid;
    if (n->kind == kCharacterDeviceNode || n->kind == kBlockDeviceNode) {
      const DeviceNumbers device = DecodeDeviceNumber(n->deviceNumber);
      st->st_rdev = makedev(device.major, device.minor);
    }
  }
  if (const FileNode* n = e->node) {
    st->st_atim = {static_cast<time_t>(n->accessTime), static_cast<long>(n->accessNanoseconds)};
    st->st_mtim = {static_cast<time_t>(n->modifyTime), static_cast<long>(n->modifyNanoseconds)};
    st->st_ctim = {static_cast<time_t>(n->changeTime), static_cast<long>(n->changeNanoseconds)};
  }
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  const MountEntry* e = FindEntry(Current().table, path);
  if (e == nullptr) return -ENOENT;
  FillAttributes(e, st);
  return 0;
}

// Every name comes with its attributes: a folder walk then costs the kernel
// one request for each folder instead of one more for each name in it.
// A listing goes as far as the kernel's buffer holds, each name with the
// offset of the next: ".", "..", then the children in order.
int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info*,
            fuse_readdir_flags) {
  const Served& s = Current();
  const MountEntry* e = FindEntry(s.table, path);
  if (e == nullptr) return -ENOENT;
  if (!e->folder) return -ENOTDIR;
  if (offset < 1 && fill(buffer, ".", nullptr, 1, fuse_fill_dir_flags{}) != 0) return 0;
  if (offset < 2 && fill(buffer, "..", nullptr, 2, fuse_fill_dir_flags{}) != 0) return 0;
  struct stat st {};
  for (size_t i = offset < 2 ? 0 : static_cast<size_t>(offset) - 2; i < e->children.size(); ++i) {
    const MountEntry& entry = s.table.entries[e->children[i]];
    FillAttributes(&entry, &st);
    if (fill(buffer, entry.name.c_str(), &st, static_cast<off_t>(i + 3), FUSE_FILL_DIR_PLUS) != 0) break;
  }
  return 0;
}

int ReadLink(const char* path, char* buffer, size_t size) {
  Served& s = Current();
  const MountEntry* e = FindEntry(s.table, path);
  if (e == nullptr) return -ENOENT;
  if (e->node == nullptr || e->node->kind != kSymlinkNode || e->node->nameOnly || s.engine == nullptr)
    return -EINVAL;
  if (size == 0) return -EINVAL;
  const std::string target = ReadSymlinkTarget(*s.engine, s.access, *e->node);
  const size_t n = std::min(target.size(), size - 1);
  std::memcpy(buffer, target.data(), n);
  buffer[n] = '\0';
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  const MountEntry* e = FindEntry(Current().table, path);
  if (e == nullptr) return -ENOENT;
  if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0) return -EROFS;
  // Only files have bytes to give: a FIFO or device of the evidence is
  // never opened through.
  if (!S_ISREG(ModeOf(*e))) return -EACCES;
  // From here the kernel opens files itself, keeping their cached bytes, and
  // sends no open, flush or release for them: a file read costs its reads
  // alone. The mount being read-only and without devices, the kernel refuses
  // what this refuses.
  if (Current().kernelOpens) return -ENOSYS;
  fi->keep_cache = 1;
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
  Served& s = Current();
  const MountEntry* e = FindEntry(s.table, path);
  if (e == nullptr) return -ENOENT;
  if (offset < 0) return -EINVAL;
  const uint64_t total = SizeOf(*e), start = static_cast<uint64_t>(offset);
  if (start >= total) return 0;
  // The kernel asks for at most a few pages at a time; an int holds the count.
  const auto length = static_cast<uint32_t>(std::min<uint64_t>({size, total - start, uint64_t{1} << 30}));
  if (e->raw) {
    const DeviceAccess* from = &s.access;
    for (const auto& [device, access] : s.assembled)
      if (device == e->rawDevice) from = &access;
    const uint32_t got = ReadDevice(*from, buffer, length, e->rawStart + start);
    if (got != length) {
      AddLogLine(s.log, "error",
                 fmt::format("{}: bytes {} to {} cannot be read", path, start + got, start + length - 1),
                 LogKind::Error);
      return -EIO;
    }
    return static_cast<int>(length);
  }
  uint64_t unreadable = 0;
  if (!ReadNodeData(*s.engine, s.access, start, reinterpret_cast<uint8_t*>(buffer), length, *e->node, &unreadable) ||
      unreadable > 0) {
    AddLogLine(s.log, "error",
               fmt::format("{}: {} of the bytes {} to {} cannot be read", path, unreadable == 0 ? length : unreadable,
                           start, start + length - 1),
               LogKind::Error);
    return -EIO;
  }
  return static_cast<int>(length);
}

// SEEK_DATA and SEEK_HOLE by the file's extents: what no extent maps is a
// hole, the end of the file the last one. A raw file, and a file kept in its
// inode, is data throughout.
off_t Seek(const char* path, off_t offset, int whence, fuse_file_info*) {
  Served& s = Current();
  const MountEntry* e = FindEntry(s.table, path);
  if (e == nullptr) return -ENOENT;
  if (whence != SEEK_DATA && whence != SEEK_HOLE) return -EINVAL;
  const uint64_t size = SizeOf(*e);
  if (offset < 0 || static_cast<uint64_t>(offset) >= size) return -ENXIO;
  const auto at = static_cast<uint64_t>(offset);
  const FileNode* n = e->raw ? nullptr : e->node;
  const uint64_t block = s.engine == nullptr ? 0 : s.engine->Volume.Geometry.BlockSize;
  if (n == nullptr || block == 0 || (n->form != kDataExtents && n->form != kTreePages))
    return static_cast<off_t>(whence == SEEK_DATA ? at : size);
  const std::vector<Extent> extents = n->form == kDataExtents
                                          ? std::vector<Extent>(n->extents.begin(), n->extents.end())
                                          : CollectTreeExtents(*s.engine, s.access, *n, (size + block - 1) / block);
  // The mapped byte ranges in file order, cut at the file's end.
  std::vector<std::pair<uint64_t, uint64_t>> data;
  for (const Extent& x : extents) {
    uint64_t from = 0, length = 0;
    if (__builtin_mul_overflow(x.FileOffset, block, &from) || __builtin_mul_overflow(x.Length, block, &length) ||
        from >= size)
      continue;
    data.emplace_back(from, from + std::min(length, size - from));
  }
  std::sort(data.begin(), data.end());
  if (whence == SEEK_DATA) {
    for (const auto& [from, to] : data)
      if (to > at) return static_cast<off_t>(std::max(from, at));
    return -ENXIO;
  }
  uint64_t hole = at;
  for (const auto& [from, to] : data) {
    if (from > hole) break;
    hole = std::max(hole, to);
  }
  return static_cast<off_t>(std::min(hole, size));
}

// The numbers given above are the ones shown, so that the names of one
// file share one.
void* Init(fuse_conn_info* connection, fuse_config* config) {
  auto* served = static_cast<Served*>(fuse_get_context()->private_data);
  served->kernelOpens = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
  // Folders are always listed with their names' attributes.
  connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  config->use_ino = 1;
  config->readdir_ino = 1;
  // Nothing served ever changes: the kernel may keep names, attributes and
  // file bytes as long as it likes instead of asking again for each.
  config->entry_timeout = 86400;
  config->attr_timeout = 86400;
  config->negative_timeout = 86400;
  config->kernel_cache = 1;
  return served;
}

int StatFs(const char*, struct statvfs* st) {
  *st = {};
  st->f_bsize = 4096;
  st->f_frsize = 4096;
  st->f_namemax = kMaxFileNameBytes;
  st->f_flag = ST_RDONLY;
  return 0;
}

// The mount is made read-only, so the kernel refuses writes itself; these
// answer the same should one get through.
int RefuseMake(const char*, mode_t) { return -EROFS; }
int RefuseMakeNode(const char*, mode_t, dev_t) { return -EROFS; }
int RefusePath(const char*) { return -EROFS; }
int RefuseTwoPaths(const char*, const char*) { return -EROFS; }
int RefuseRename(const char*, const char*, unsigned int) { return -EROFS; }
int RefuseChmod(const char*, mode_t, fuse_file_info*) { return -EROFS; }
int RefuseChown(const char*, uid_t, gid_t, fuse_file_info*) { return -EROFS; }
int RefuseTruncate(const char*, off_t, fuse_file_info*) { return -EROFS; }
int RefuseWrite(const char*, const char*, size_t, off_t, fuse_file_info*) { return -EROFS; }
int RefuseCreate(const char*, mode_t, fuse_file_info*) { return -EROFS; }
int RefuseTimes(const char*, const timespec[2], fuse_file_info*) { return -EROFS; }
int RefuseSetXattr(const char*, const char*, const char*, size_t, int) { return -EROFS; }
int RefuseRemoveXattr(const char*, const char*) { return -EROFS; }
int RefuseAllocate(const char*, int, off_t, off_t, fuse_file_info*) { return -EROFS; }

fuse_operations Operations() {
  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.readlink = ReadLink;
  ops.open = Open;
  ops.read = Read;
  ops.lseek = Seek;
  ops.statfs = StatFs;
  ops.init = Init;
  ops.mkdir = RefuseMake;
  ops.mknod = RefuseMakeNode;
  ops.unlink = RefusePath;
  ops.rmdir = RefusePath;
  ops.symlink = RefuseTwoPaths;
  ops.link = RefuseTwoPaths;
  ops.rename = RefuseRename;
  ops.chmod = RefuseChmod;
  ops.chown = RefuseChown;
  ops.truncate = RefuseTruncate;
  ops.write = RefuseWrite;
  ops.create = RefuseCreate;
  ops.utimens = RefuseTimes;
  ops.setxattr = RefuseSetXattr;
  ops.removexattr = RefuseRemoveXattr;
  ops.fallocate = RefuseAllocate;
  return ops;
}

// The requests, one at a time, until the mount ends or a signal ends the
// session. A reader going through many small files asks again a few
// microseconds after each answer; a server asleep in its read of the device
// is woken on another processor each time, which costs more than serving the
// request (several times the time of the read itself on a virtual machine).
// So after each request the server keeps asking the device without sleeping
// for a short while before it sleeps again: busy while files are being
// read, idle otherwise.
bool ServeRequests(fuse_session* session) {
  constexpr auto kStayAwake = std::chrono::microseconds(200);
  const int fd = fuse_session_fd(session);
  const int flags = ::fcntl(fd, F_GETFL);
  const bool polled = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  fuse_buf buffer{};
  auto last = std::chrono::steady_clock::now();
  bool ok = true;
  while (!fuse_session_exited(session)) {
    const int got = fuse_session_receive_buf(session, &buffer);
    if (got == -EAGAIN) {
      if (std::chrono::steady_clock::now() - last < kStayAwake) continue;
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, -1) < 0 && errno != EINTR) ok = false;
      if (!ok) break;
      continue;
    }
    if (got == -EINTR) continue;
    // 0: the mount is gone; below: the device failed.
    if (got <= 0) {
      ok = got == 0 || got == -ENODEV;
      break;
    }
    fuse_session_process_buf(session, &buffer);
    if (polled) last = std::chrono::steady_clock::now();
  }
  std::free(buffer.mem);
  fuse_session_reset(session);
  return ok;
}

bool Serve(Served& served, const MountRequest& request, std::string* reason) {
  std::string dropped;  // the reason, when the caller asks for none
  std::string& why = reason != nullptr ? *reason : dropped;
  // Opened before mounting, to say so when it cannot be, and kept open
  // through the detach: a relative path would not open again from "/".
  if (!OpenDevice(served.access, &why)) return false;
  for (auto& [device, access] : served.assembled)
    if (!OpenDevice(access, &why)) {
      CloseDevice(served.access);
      for (auto& opened : served.assembled) CloseDevice(opened.second);
      why = device->DisplayName + ": " + why;
      return false;
    }
  struct Closer {
    Served& served;
    ~Closer() {
      CloseDevice(served.access);
      for (auto& [device, access] : served.assembled) CloseDevice(access);
    }
  } closer{served};
  const fuse_operations ops = Operations();
  // nodev: a device node of the evidence never opens a device of this
  // machine; nosuid: its set-user-ID bits give nobody anything. The modes
  // shown are the volume's, not checked against the user: whoever mounted
  // it reads every file, as an examiner must.
  std::vector<std::string> words = {"tamsor-cli", "-o", "ro,nodev,nosuid,fsname=tamsor,subtype=tamsor"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  fuse* f = fuse_new(&args, &ops, sizeof(ops), &served);
  fuse_opt_free_args(&args);
  if (f == nullptr) {
    why = "the FUSE file system could not be set up";
    return false;
  }
  // Ctrl-C and SIGTERM end the loop, which then unmounts: set before the
  // mount is there, so that one that comes as soon as it is (the program's
  // own handler only cancels a job) is never lost; FUSE installs its
  // handlers only where none is set, and a detached server inherits them.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
  fuse_session* session = fuse_get_session(f);
  fuse_set_signal_handlers(session);
  // Mounted by its whole path: the server's working folder becomes "/"
  // once the mount is up, and the unmount at its end names the same path.
  const std::string point = AbsolutePath(request.mountPoint);
  if (fuse_mount(f, point.c_str()) != 0) {
    fuse_remove_signal_handlers(session);
    fuse_destroy(f);
    why = "it could not be mounted (is /dev/fuse there, and fusermount3?)";
    return false;
  }
  // The mount is in place: from here the command may return to its caller
  // and the kernel queues requests until the loop takes them.
  if (fuse_daemonize(request.foreground ? 1 : 0) != 0) {
    fuse_remove_signal_handlers(session);
    fuse_unmount(f);
    fuse_destroy(f);
    why = "the server could not detach";
    return false;
  }
  const bool served_ok = ServeRequests(session);
  fuse_remove_signal_handlers(session);
  if (!served_ok) why = "the FUSE loop ended with an error";
  fuse_unmount(f);
  fuse_destroy(f);
  return served_ok;
}

}  // namespace

std::string RefuseMountPoint(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (std::string why = EvidenceConflict(st); !why.empty()) return why;
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) return std::strerror(errno);
  bool empty = true;
  while (const dirent* d = ::readdir(folder))
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) empty = false;
  ::closedir(folder);
  return empty ? "" : "the folder is not empty";
}

bool ServeTree(JfsEngine& engine, LogSink* log, const MountRequest& request, std::string* reason) {
  std::string dropped;  // the reason, when the caller asks for none
  std::string& why = reason != nullptr ? *reason : dropped;
  Served served;
  served.table = BuildTreeTable(engine.Nodes);
  served.engine = &engine;
  served.access = DeviceAccess(engine.Volume.Device, log);
  served.log = log;
  return Serve(served, request, &why);
}

bool ServeRaw(DeviceRecord& device, const std::vector<DeviceRecord*>& assembled, LogSink* log,
              const MountRequest& request, std::string* reason) {
  std::string dropped;  // the reason, when the caller asks for none
  std::string& why = reason != nullptr ? *reason : dropped;
  Served served;
  served.table = BuildRawTable(device, {assembled.begin(), assembled.end()});
  served.access = DeviceAccess(&device, log);
  for (DeviceRecord* lv : assembled) served.assembled.emplace_back(lv, DeviceAccess(lv, log));
  served.log = log;
  return Serve(served, request, &why);
}

}  // namespace tamsor
