#define FUSE_USE_VERSION 34
#include "mount/serve.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "jfs2/extent_tree.h"
#include "jfs2/inode.h"
#include "mount/mount_table.h"
#include "platform/evidence_registry.h"
#include "recover/export_names.h"

namespace tamsor {

namespace {

// Names, attributes and bytes never change: the kernel keeps them as long as it likes.
constexpr double kForever = 86400;
// Small files that follow the one being read in its folder are handed to the
// kernel's cache ahead of their reads, so that a reader going through a
// folder (tar, grep -r, a copy) finds them there instead of waiting for a
// request each.
constexpr uint64_t kAheadFileBytes = 1 << 20;
constexpr size_t kAheadFiles = 64;  // queued after one file's first read
constexpr uint64_t kAheadBytes = 8 << 20;

// What the requests see: the table and what reads go through. Requests are
// served one at a time, so the device accesses are never used by two at once.
// The kernel's node number of entries[i] is i + 1 (the root's is 1).
struct Served {
  MountTable table;
  JfsEngine* engine = nullptr;  // null when raw files are served
  DeviceAccess access;
  // The assembled devices' raw files read through accesses of their own.
  std::vector<std::pair<const DeviceRecord*, DeviceAccess>> assembled;
  LogSink* log = nullptr;
  fuse_session* session = nullptr;
  // The kernel opens files without asking once the first open says so.
  bool kernelOpens = false;
  // Found once before serving: each entry's folder, each folder's children
  // in the order of their names, and which files' bytes the kernel has been
  // handed already.
  std::vector<uint32_t> parent;
  std::vector<std::vector<uint32_t>> byName;
  std::vector<bool> handed;
  std::vector<uint8_t> buffer;
  // The files to hand over, taken by a thread of its own (HandingAhead).
  std::mutex aheadMutex;
  std::condition_variable aheadChanged;
  std::deque<uint32_t> ahead;
  bool aheadStop = false;
};

Served& Of(fuse_req_t req) { return *static_cast<Served*>(fuse_req_userdata(req)); }

const MountEntry* EntryOf(const Served& s, fuse_ino_t ino) {
  return ino >= 1 && ino <= s.table.entries.size() ? &s.table.entries[ino - 1] : nullptr;
}

// An entry's path in the mount, for the lines that name it.
std::string PathOf(const Served& s, uint32_t index) {
  std::string path;
  for (; index != 0; index = s.parent[index]) path = "/" + s.table.entries[index].name + path;
  return path.empty() ? "/" : path;
}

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

void FillAttributes(const MountEntry& e, struct stat* st) {
  *st = {};
  st->st_ino = e.ino;
  st->st_mode = ModeOf(e);
  st->st_nlink = e.links;
  st->st_size = static_cast<off_t>(std::min<uint64_t>(SizeOf(e), INT64_MAX));
  st->st_blksize = 4096;
  st->st_blocks = static_cast<blkcnt_t>((SizeOf(e) + 511) / 512);
  if (const FileNode* n = e.node; n != nullptr && !n->nameOnly && !e.raw) {
    st->st_uid = n->uid;
    st->st_gid = n->gid;
    if (n->kind == kCharacterDeviceNode || n->kind == kBlockDeviceNode) {
      const DeviceNumbers device = DecodeDeviceNumber(n->deviceNumber);
      st->st_rdev = makedev(device.major, device.minor);
    }
  }
  if (const FileNode* n = e.node) {
    st->st_atim = {static_cast<time_t>(n->accessTime), static_cast<long>(n->accessNanoseconds)};
    st->st_mtim = {static_cast<time_t>(n->modifyTime), static_cast<long>(n->modifyNanoseconds)};
    st->st_ctim = {static_cast<time_t>(n->changeTime), static_cast<long>(n->changeNanoseconds)};
  }
}

fuse_entry_param EntryParam(const Served& s, uint32_t index) {
  fuse_entry_param p{};
  p.ino = index + 1;
  p.attr_timeout = kForever;
  p.entry_timeout = kForever;
  FillAttributes(s.table.entries[index], &p.attr);
  return p;
}

// Reads `length` bytes of the entry from `start` into `out`; false, with the
// error line said, when some cannot be read.
bool ReadEntry(Served& s, uint32_t index, uint64_t start, uint32_t length, uint8_t* out) {
  const MountEntry& e = s.table.entries[index];
  if (e.raw) {
    const DeviceAccess* from = &s.access;
    for (const auto& [device, access] : s.assembled)
      if (device == e.rawDevice) from = &access;
    const uint32_t got = ReadDevice(*from, out, length, e.rawStart + start);
    if (got == length) return true;
    AddLogLine(s.log, "error",
               fmt::format("{}: bytes {} to {} cannot be read", PathOf(s, index), start + got, start + length - 1),
               LogKind::Error);
    return false;
  }
  uint64_t unreadable = 0;
  if (ReadNodeData(*s.engine, s.access, start, out, length, *e.node, &unreadable) && unreadable == 0) return true;
  AddLogLine(s.log, "error",
             fmt::format("{}: {} of the bytes {} to {} cannot be read", PathOf(s, index),
                         unreadable == 0 ? length : unreadable, start, start + length - 1),
             LogKind::Error);
  return false;
}

bool IsPlainFile(const MountEntry& e) { return !e.folder && S_ISREG(ModeOf(e)); }

// Queues the small files that follow `index` in its folder and have not been
// handed over, within the budget, for HandingAhead.
void HandAhead(Served& s, uint32_t index) {
  const MountEntry& folder = s.table.entries[s.parent[index]];
  auto it = std::find(folder.children.begin(), folder.children.end(), index);
  if (it == folder.children.end()) return;
  std::vector<uint32_t> files;
  uint64_t bytes = 0;
  for (++it; it != folder.children.end() && files.size() < kAheadFiles && bytes < kAheadBytes; ++it) {
    const MountEntry& e = s.table.entries[*it];
    const uint64_t size = SizeOf(e);
    if (s.handed[*it] || !IsPlainFile(e) || e.raw || size == 0 || size > kAheadFileBytes) continue;
    s.handed[*it] = true;
    files.push_back(*it);
    bytes += size;
  }
  if (files.empty()) return;
  {
    const std::lock_guard<std::mutex> lock(s.aheadMutex);
    s.ahead.insert(s.ahead.end(), files.begin(), files.end());
  }
  s.aheadChanged.notify_one();
}

// Hands the queued files' whole bytes to the kernel's cache. On a thread of
// its own, with a reader of its own: handing a file over waits for the pages
// the kernel may be reading for a request of its own, which the server's
// loop must be free to answer. A file that cannot be read whole is left for
// its own reads, which say why; a name the kernel has not looked up yet
// takes none and is read when asked.
void HandingAhead(Served& s) {
  JfsEngine reader;
  ShareReading(reader, *s.engine);
  CollectingLogSink quiet;
  reader.Run.Output = &quiet;
  DeviceAccess access{s.engine->Volume.Device, &quiet};
  if (!OpenDevice(access)) return;
  std::vector<uint8_t> bytes;
  for (;;) {
    uint32_t index = 0;
    {
      std::unique_lock<std::mutex> lock(s.aheadMutex);
      s.aheadChanged.wait(lock, [&] { return s.aheadStop || !s.ahead.empty(); });
      if (s.aheadStop) break;
      index = s.ahead.front();
      s.ahead.pop_front();
    }
    const MountEntry& e = s.table.entries[index];
    const uint64_t size = SizeOf(e);
    bytes.resize(size);
    uint64_t unreadable = 0;
    quiet.lines.clear();
    if (!ReadNodeData(reader, access, 0, bytes.data(), size, *e.node, &unreadable) || unreadable > 0) continue;
    fuse_bufvec data = FUSE_BUFVEC_INIT(size);
    data.buf[0].mem = bytes.data();
    fuse_lowlevel_notify_store(s.session, index + 1, 0, &data, fuse_buf_copy_flags{});
  }
  CloseDevice(access);
}

void Init(void* data, fuse_conn_info* connection) {
  auto* s = static_cast<Served*>(data);
  s->kernelOpens = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
  // Folders are always listed with their names' attributes; what is cached is
  // never dropped for a change of times, for nothing changes.
  if (connection->capable & FUSE_CAP_READDIRPLUS) connection->want |= FUSE_CAP_READDIRPLUS;
  connection->want &= ~(FUSE_CAP_READDIRPLUS_AUTO | FUSE_CAP_AUTO_INVAL_DATA);
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  const Served& s = Of(req);
  if (EntryOf(s, parent) == nullptr) return static_cast<void>(fuse_reply_err(req, ENOENT));
  const std::vector<uint32_t>& names = s.byName[parent - 1];
  const auto it = std::lower_bound(names.begin(), names.end(), std::string_view(name),
                                   [&](uint32_t i, std::string_view n) { return s.table.entries[i].name < n; });
  if (it == names.end() || s.table.entries[*it].name != name) {
    // The kernel may remember that the name is not there.
    fuse_entry_param none{};
    none.entry_timeout = kForever;
    return static_cast<void>(fuse_reply_entry(req, &none));
  }
  const fuse_entry_param p = EntryParam(s, *it);
  fuse_reply_entry(req, &p);
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  const MountEntry* e = EntryOf(Of(req), ino);
  if (e == nullptr) return static_cast<void>(fuse_reply_err(req, ENOENT));
  struct stat st {};
  FillAttributes(*e, &st);
  fuse_reply_attr(req, &st, kForever);
}

// A listing goes as far as the kernel's buffer holds, each name with the
// offset of the next: ".", "..", then the children in order; with its
// attributes when the kernel asks for them (a folder walk then costs one
// request per folder instead of one more per name in it).
void List(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, bool plus) {
  const Served& s = Of(req);
  const MountEntry* e = EntryOf(s, ino);
  if (e == nullptr) return static_cast<void>(fuse_reply_err(req, ENOENT));
  if (!e->folder) return static_cast<void>(fuse_reply_err(req, ENOTDIR));
  std::vector<char> out(size);
  size_t used = 0;
  auto add = [&](const char* name, const fuse_entry_param& p, off_t next) {
    const size_t need = plus ? fuse_add_direntry_plus(req, out.data() + used, size - used, name, &p, next)
                             : fuse_add_direntry(req, out.data() + used, size - used, name, &p.attr, next);
    if (need > size - used) return false;
    used += need;
    return true;
  };
  const uint32_t self = static_cast<uint32_t>(ino - 1);
  // "." and ".." come without a node of their own: the kernel knows both.
  fuse_entry_param dot{};
  FillAttributes(*e, &dot.attr);
  bool room = offset >= 1 || add(".", dot, 1);
  if (room && offset < 2) {
    fuse_entry_param up{};
    FillAttributes(s.table.entries[s.parent[self]], &up.attr);
    room = add("..", up, 2);
  }
  for (size_t i = offset < 2 ? 0 : static_cast<size_t>(offset) - 2; room && i < e->children.size(); ++i) {
    const uint32_t child = e->children[i];
    room = add(s.table.entries[child].name.c_str(), EntryParam(s, child), static_cast<off_t>(i + 3));
  }
  fuse_reply_buf(req, out.data(), used);
}

void ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  List(req, ino, size, offset, false);
}
void ReadDirPlus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  List(req, ino, size, offset, true);
}

void ReadLink(fuse_req_t req, fuse_ino_t ino) {
  Served& s = Of(req);
  const MountEntry* e = EntryOf(s, ino);
  if (e == nullptr) return static_cast<void>(fuse_reply_err(req, ENOENT));
  if (e->node == nullptr || e->node->kind != kSymlinkNode || e->node->nameOnly || s.engine == nullptr)
    return static_cast<void>(fuse_reply_err(req, EINVAL));
  const std::string target = ReadSymlinkTarget(*s.engine, s.access, *e->node);
  fuse_reply_readlink(req, target.c_str());
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  const Served& s = Of(req);
  const MountEntry* e = EntryOf(s, ino);
  if (e == nullptr) return static_cast<void>(fuse_reply_err(req, ENOENT));
  if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0)
    return static_cast<void>(fuse_reply_err(req, EROFS));
  // Only files have bytes to give: a FIFO or device of the evidence is
  // never opened through.
  if (!IsPlainFile(*e)) return static_cast<void>(fuse_reply_err(req, EACCES));
  // From here the kernel opens files itself, keeping their cached bytes, and
  // sends no open, flush or release for them: a file read costs its reads
  // alone. The mount being read-only and without devices, the kernel refuses
  // what this refuses.
  if (s.kernelOpens) return static_cast<void>(fuse_reply_err(req, ENOSYS));
  fi->keep_cache = 1;
  fuse_reply_open(req, fi);
}

void Read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  Served& s = Of(req);
  const MountEntry* e = EntryOf(s, ino);
  if (e == nullptr) return static_cast<void>(fuse_reply_err(req, ENOENT));
  if (offset < 0) return static_cast<void>(fuse_reply_err(req, EINVAL));
  const uint64_t total = SizeOf(*e), start = static_cast<uint64_t>(offset);
  if (start >= total) return static_cast<void>(fuse_reply_buf(req, nullptr, 0));
  const auto length = static_cast<uint32_t>(std::min<uint64_t>({size, total - start, uint64_t{1} << 30}));
  const auto index = static_cast<uint32_t>(ino - 1);
  s.buffer.resize(length);
  if (!ReadEntry(s, index, start, length, s.buffer.data())) return static_cast<void>(fuse_reply_err(req, EIO));
  fuse_reply_buf(req, reinterpret_cast<const char*>(s.buffer.data()), length);
  s.handed[index] = true;
  if (start == 0 && !e->raw) HandAhead(s, index);
}

// SEEK_DATA and SEEK_HOLE by the file's extents: what no extent maps is a
// hole, the end of the file the last one. A raw file, and a file kept in its
// inode, is data throughout.
void Seek(fuse_req_t req, fuse_ino_t ino, off_t offset, int whence, fuse_file_info*) {
  Served& s = Of(req);
  const MountEntry* e = EntryOf(s, ino);
  if (e == nullptr) return static_cast<void>(fuse_reply_err(req, ENOENT));
  if (whence != SEEK_DATA && whence != SEEK_HOLE) return static_cast<void>(fuse_reply_err(req, EINVAL));
  const uint64_t size = SizeOf(*e);
  if (offset < 0 || static_cast<uint64_t>(offset) >= size) return static_cast<void>(fuse_reply_err(req, ENXIO));
  const auto at = static_cast<uint64_t>(offset);
  const FileNode* n = e->raw ? nullptr : e->node;
  const uint64_t block = s.engine == nullptr ? 0 : s.engine->Volume.Geometry.BlockSize;
  if (n == nullptr || block == 0 || (n->form != kDataExtents && n->form != kTreePages))
    return static_cast<void>(fuse_reply_lseek(req, static_cast<off_t>(whence == SEEK_DATA ? at : size)));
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
      if (to > at) return static_cast<void>(fuse_reply_lseek(req, static_cast<off_t>(std::max(from, at))));
    return static_cast<void>(fuse_reply_err(req, ENXIO));
  }
  uint64_t hole = at;
  for (const auto& [from, to] : data) {
    if (from > hole) break;
    hole = std::max(hole, to);
  }
  fuse_reply_lseek(req, static_cast<off_t>(std::min(hole, size)));
}

void StatFs(fuse_req_t req, fuse_ino_t) {
  struct statvfs st {};
  st.f_bsize = 4096;
  st.f_frsize = 4096;
  st.f_namemax = kMaxFileNameBytes;
  st.f_flag = ST_RDONLY;
  fuse_reply_statfs(req, &st);
}

// The mount is made read-only, so the kernel refuses writes itself; these
// answer the same should one get through.
void RefuseSetAttr(fuse_req_t req, fuse_ino_t, struct stat*, int, fuse_file_info*) { fuse_reply_err(req, EROFS); }
void RefuseMakeNode(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) { fuse_reply_err(req, EROFS); }
void RefuseMakeFolder(fuse_req_t req, fuse_ino_t, const char*, mode_t) { fuse_reply_err(req, EROFS); }
void RefuseRemove(fuse_req_t req, fuse_ino_t, const char*) { fuse_reply_err(req, EROFS); }
void RefuseSymlink(fuse_req_t req, const char*, fuse_ino_t, const char*) { fuse_reply_err(req, EROFS); }
void RefuseRename(fuse_req_t req, fuse_ino_t, const char*, fuse_ino_t, const char*, unsigned int) {
  fuse_reply_err(req, EROFS);
}
void RefuseLink(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) { fuse_reply_err(req, EROFS); }
void RefuseCreate(fuse_req_t req, fuse_ino_t, const char*, mode_t, fuse_file_info*) { fuse_reply_err(req, EROFS); }
void RefuseWrite(fuse_req_t req, fuse_ino_t, const char*, size_t, off_t, fuse_file_info*) {
  fuse_reply_err(req, EROFS);
}
void RefuseSetXattr(fuse_req_t req, fuse_ino_t, const char*, const char*, size_t, int) { fuse_reply_err(req, EROFS); }
void RefuseRemoveXattr(fuse_req_t req, fuse_ino_t, const char*) { fuse_reply_err(req, EROFS); }
void RefuseAllocate(fuse_req_t req, fuse_ino_t, int, off_t, off_t, fuse_file_info*) { fuse_reply_err(req, EROFS); }

fuse_lowlevel_ops Operations() {
  fuse_lowlevel_ops ops{};
  ops.init = Init;
  ops.lookup = Lookup;
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.readdirplus = ReadDirPlus;
  ops.readlink = ReadLink;
  ops.open = Open;
  ops.read = Read;
  ops.lseek = Seek;
  ops.statfs = StatFs;
  ops.setattr = RefuseSetAttr;
  ops.mknod = RefuseMakeNode;
  ops.mkdir = RefuseMakeFolder;
  ops.unlink = RefuseRemove;
  ops.rmdir = RefuseRemove;
  ops.symlink = RefuseSymlink;
  ops.rename = RefuseRename;
  ops.link = RefuseLink;
  ops.create = RefuseCreate;
  ops.write = RefuseWrite;
  ops.setxattr = RefuseSetXattr;
  ops.removexattr = RefuseRemoveXattr;
  ops.fallocate = RefuseAllocate;
  return ops;
}

// Each entry's folder and each folder's children by name, found once.
void Index(Served& s) {
  const size_t n = s.table.entries.size();
  s.parent.assign(n, 0);
  s.byName.assign(n, {});
  s.handed.assign(n, false);
  for (uint32_t folder = 0; folder < n; ++folder) {
    const MountEntry& e = s.table.entries[folder];
    if (e.children.empty()) continue;
    for (const uint32_t child : e.children) s.parent[child] = folder;
    std::vector<uint32_t>& names = s.byName[folder];
    names = e.children;
    std::sort(names.begin(), names.end(),
              [&](uint32_t a, uint32_t b) { return s.table.entries[a].name < s.table.entries[b].name; });
  }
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
  Index(served);
  const fuse_lowlevel_ops ops = Operations();
  // nodev: a device node of the evidence never opens a device of this
  // machine; nosuid: its set-user-ID bits give nobody anything. The modes
  // shown are the volume's, not checked against the user: whoever mounted
  // it reads every file, as an examiner must.
  std::vector<std::string> words = {"tamsor-cli", "-o", "ro,nodev,nosuid,fsname=tamsor,subtype=tamsor"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  fuse_session* session = fuse_session_new(&args, &ops, sizeof(ops), &served);
  fuse_opt_free_args(&args);
  if (session == nullptr) {
    why = "the FUSE file system could not be set up";
    return false;
  }
  served.session = session;
  // Ctrl-C and SIGTERM end the loop, which then unmounts: set before the
  // mount is there, so that one that comes as soon as it is (the program's
  // own handler only cancels a job) is never lost; FUSE installs its
  // handlers only where none is set, and a detached server inherits them.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
  fuse_set_signal_handlers(session);
  // Mounted by its whole path: the server's working folder becomes "/"
  // once the mount is up, and the unmount at its end names the same path.
  const std::string point = AbsolutePath(request.mountPoint);
  if (fuse_session_mount(session, point.c_str()) != 0) {
    fuse_remove_signal_handlers(session);
    fuse_session_destroy(session);
    why = "it could not be mounted (is /dev/fuse there, and fusermount3?)";
    return false;
  }
  // The mount is in place: from here the command may return to its caller
  // and the kernel queues requests until the loop takes them.
  if (fuse_daemonize(request.foreground ? 1 : 0) != 0) {
    fuse_remove_signal_handlers(session);
    fuse_session_unmount(session);
    fuse_session_destroy(session);
    why = "the server could not detach";
    return false;
  }
  // Files are handed ahead only from a tree: raw files are read as asked.
  std::thread ahead;
  if (served.engine != nullptr) ahead = std::thread([&served] { HandingAhead(served); });
  const bool served_ok = ServeRequests(session);
  if (ahead.joinable()) {
    {
      const std::lock_guard<std::mutex> lock(served.aheadMutex);
      served.aheadStop = true;
    }
    served.aheadChanged.notify_one();
    ahead.join();
  }
  fuse_remove_signal_handlers(session);
  if (!served_ok) why = "the FUSE loop ended with an error";
  fuse_session_unmount(session);
  fuse_session_destroy(session);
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
