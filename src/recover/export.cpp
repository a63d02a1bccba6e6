#include "recover/export.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/log.h"
#include "core/numbers.h"
#include "core/read_buffer.h"
#include "core/text.h"
#include "jfs2/extent_tree.h"
#include "platform/evidence_registry.h"
#include "platform/output_file.h"
#include "recover/background_hash.h"
#include "recover/export_names.h"
#include "recover/sha256.h"

namespace tamsor {

const char* ExportStatusName(ExportStatus status) {
  switch (status) {
    case ExportStatus::Complete: return "complete";
    case ExportStatus::Partial: return "partial";
    case ExportStatus::Skipped: return "skipped";
    case ExportStatus::Failed: return "failed";
  }
  return "";
}

namespace {

constexpr uint64_t kPiece = 4 << 20;
// Files from this size on are hashed on a hashing thread of their own, while
// the next piece is read, and go on being hashed while the next files are
// copied; smaller ones are hashed at once, which costs less than handing
// them over.
constexpr uint64_t kHashBehindFrom = 8 << 20;
// Large files hashed at once, each on its thread; pieces in flight: one
// being read, one being written, and those waiting for a hashing thread.
unsigned HashingThreads() { return std::clamp(std::thread::hardware_concurrency(), 3u, 6u) - 2; }
constexpr uint64_t kReadAhead = 4 * kPiece;
// Holes are hashed a chunk at a time, so that a cancel is seen between
// chunks however large the hole.
constexpr uint64_t kHoleChunk = 64 << 20;
// Folder descriptors held open at once; deeper levels are opened again from
// their child when the walk comes back up to them.
constexpr size_t kOpenLevels = 64;
// The largest file the format can describe: an extent's file offset is a
// 40-bit block number.
constexpr uint64_t kMaxFileBlocks = uint64_t{1} << 40;

struct ByteRange {
  uint64_t offset, length;
};

class Exporter {
 public:
  Exporter(JfsEngine& engine, const ExportRequest& request) : engine_(engine), request_(request) {}

  ExportOutcome Run();

 private:
  // A piece's place in a hashing thread's queue: the thread, and the ticket
  // of the piece's bytes; none for bytes hashed at once.
  struct Ticket {
    int hasher = -1;
    uint64_t ticket = 0;
  };
  // A manifest line, in the order the files were done: ready, or waiting
  // for its file's digest on a hashing thread (taken into the line when
  // `keepDigest`, else dropped: a file not written whole has none).
  struct Line {
    std::string path;
    const FileNode* node;
    std::string sha256;
    ExportStatus status;
    std::vector<ByteRange> unread;
    std::string note;
    int hasher = -1;
    bool keepDigest = false;
  };
  // What one file's bytes came to.
  struct Content {
    // Empty while `hasher` still hashes them.
    std::string sha256;
    int hasher = -1;
    std::vector<ByteRange> unread;
    bool cancelled = false;
    // The bytes the file was given: its size, or the end of its last extent
    // when the size claimed is more than the volume's format can hold.
    uint64_t size = 0;
    bool oversized = false;
  };
  using Emit = std::function<bool(uint64_t offset, const uint8_t* bytes, uint64_t length)>;

  bool Stopped() const { return outcome_.cancelled || !outcome_.failure.empty(); }
  void Fail(const std::string& why) {
    if (outcome_.failure.empty()) outcome_.failure = why;
  }
  bool CheckCancel() {
    if (engine_.Run.Cancel.Cancelled()) outcome_.cancelled = true;
    return outcome_.cancelled;
  }
  void Progress(uint64_t bytes) {
    done_ = SaturatingAdd(done_, bytes);
    if (engine_.Run.Progress)
      engine_.Run.Progress->SetPosition(static_cast<uint32_t>(std::min<uint64_t>(done_ >> 20, UINT32_MAX)));
  }

  Content ReadContent(const FileNode& node, const Emit& emit);
  void ReadDeviceRange(uint64_t aggregate_offset, uint64_t file_offset, uint64_t length, Content& c,
                       const Emit& emit);
  bool Flush(const Emit& emit);
  bool EmitZeros(uint64_t offset, uint64_t length, Content& c, const Emit& emit);
  void FailSubtree(const std::string& path, const FileNode& folder, std::unordered_set<const FileNode*>& seen);
  void ExportFile(int dirfd, const std::string& name, const std::string& path, const FileNode& node);
  void ExportSymlink(int dirfd, const std::string& name, const std::string& path, const FileNode& node);
  int ExportFolder(int dirfd, const std::string& name, const std::string& path, const FileNode& node);
  void Record(const std::string& path, const FileNode& node, const std::string& sha256, ExportStatus status,
              const std::vector<ByteRange>& unread, const std::string& note);
  // The line of a file whose digest `c.hasher` may still be computing.
  void RecordContent(const std::string& path, const FileNode& node, const Content& c, ExportStatus status,
                     const std::string& note, bool keep_digest);
  // Writes the lines whose digests are there, in order; with `wait` all of
  // them, waiting; with `one` no more than the first.
  void WriteLines(bool wait, bool one = false);
  void WriteLine(const Line& line);
  void WriteManifest(const std::string& text);
  // A hashing thread for the next large file, once one is free; -1 (hash at
  // once) when none can be.
  int AcquireHasher();
  std::string TakeDigest(int hasher);
  void WaitFor(const Ticket& t) {
    if (t.hasher >= 0) hashers_[static_cast<size_t>(t.hasher)]->Wait(t.ticket);
  }

  JfsEngine& engine_;
  const ExportRequest& request_;
  DeviceAccess access_;
  ExportOutcome outcome_;
  OsHandle manifest_ = kNoHandle;
  uint64_t done_ = 0;
  std::vector<ReadBuffer> buffers_;
  std::vector<Ticket> tickets_;  // the hashing of each buffer's last piece
  size_t next_buffer_ = 0;
  Ticket last_;  // of the last bytes queued for hashing
  std::deque<Line> lines_;
  // The piece being gathered: the file's bytes from staged_from_ on, staged_
  // of them, in buffers_[staged_buffer_]. Extents that follow one another in
  // the file fill one piece, so a file of thousands of small extents is
  // written and hashed in pieces of kPiece bytes, not extent by extent.
  size_t staged_buffer_ = 0;
  uint64_t staged_from_ = 0, staged_ = 0;
  // Last: they stop (each after its queue, whose bytes lie in buffers_)
  // before the buffers go.
  std::vector<std::unique_ptr<BackgroundSha256>> hashers_;
  std::vector<bool> hasherBusy_;  // a file's digest is in it, not yet taken
};

// Each line is written as soon as its file is done and hashed, in the order
// the files were done, so that the manifest says what was finished whatever
// stops the export (a full disk, a kill).
void Exporter::WriteManifest(const std::string& text) {
  std::string why;
  if (manifest_ != kNoHandle && !WriteAll(manifest_, text.data(), text.size(), &why)) {
    Fail(fmt::format("{}: {}", outcome_.manifestPath, why));
    outcome_.manifestFailed = true;
    CloseOutputFile(manifest_, nullptr);
    manifest_ = kNoHandle;
  }
}

void Exporter::Record(const std::string& path, const FileNode& node, const std::string& sha256, ExportStatus status,
                      const std::vector<ByteRange>& unread, const std::string& note) {
  lines_.push_back({path, &node, sha256, status, unread, note});
  WriteLines(false);
}

void Exporter::RecordContent(const std::string& path, const FileNode& node, const Content& c, ExportStatus status,
                             const std::string& note, bool keep_digest) {
  lines_.push_back({path, &node, keep_digest ? c.sha256 : "", status, c.unread, note, c.hasher, keep_digest});
  WriteLines(false);
}

void Exporter::WriteLines(bool wait, bool one) {
  while (!lines_.empty()) {
    Line& line = lines_.front();
    if (line.hasher >= 0) {
      if (!wait && !hashers_[static_cast<size_t>(line.hasher)]->Idle()) return;
      std::string digest = TakeDigest(line.hasher);
      if (line.keepDigest) line.sha256 = std::move(digest);
    }
    WriteLine(line);
    lines_.pop_front();
    if (one) return;
  }
}

int Exporter::AcquireHasher() {
  for (;;) {
    for (size_t h = 0; h < hashers_.size(); ++h)
      if (!hasherBusy_[h]) {
        hasherBusy_[h] = true;
        return static_cast<int>(h);
      }
    // Every thread holds the digest of a file done before: the oldest line's
    // comes first.
    if (lines_.empty()) return -1;
    WriteLines(true, true);
  }
}

std::string Exporter::TakeDigest(int hasher) {
  const auto h = static_cast<size_t>(hasher);
  std::string digest = hashers_[h]->HexDigest();
  hasherBusy_[h] = false;
  return digest;
}

void Exporter::WriteLine(const Line& line) {
  const std::string& path = line.path;
  const FileNode& node = *line.node;
  const std::string& sha256 = line.sha256;
  const ExportStatus status = line.status;
  const std::vector<ByteRange>& unread = line.unread;
  const std::string& note = line.note;
  const bool folder = node.kind == kDirectoryNode;
  if (!folder) {
    auto& tally = outcome_.byStatus[static_cast<int>(status)];
    ++tally.files;
    tally.bytes = SaturatingAdd(tally.bytes, node.size);
  } else if (status != ExportStatus::Failed) {
    ++outcome_.folders;
  } else {
    ++outcome_.foldersFailed;
  }
  std::string ranges;
  for (const ByteRange& r : unread) ranges += fmt::format("{}{}+{}", ranges.empty() ? "" : ";", r.offset, r.length);
  const size_t slash = path.rfind('/');
  const std::string written = slash == std::string::npos ? path : path.substr(slash + 1);
  WriteManifest(fmt::format("{},{},{},{},{},{},{},{},{},{},{},{}\n", CsvField(path),
                            written == node.name ? "" : CsvField(node.name), node.inode, int{node.kind},
                            folder ? 0 : node.size, node.modifyTime, node.changeTime, sha256,
                            ExportStatusName(status), ranges, CsvField(note),
                            node.deletedName || node.unlinked ? "deleted" : ""));
}

void Exporter::ReadDeviceRange(uint64_t aggregate_offset, uint64_t file_offset, uint64_t length, Content& c,
                               const Emit& emit) {
  const uint64_t readable = ReadableBytes(engine_);
  const uint64_t sector = static_cast<uint64_t>(std::max<int32_t>(engine_.Volume.Device->SectorSize, 512));
  auto unreadable = [&](uint64_t at, uint64_t n) {
    if (!c.unread.empty() && c.unread.back().offset + c.unread.back().length == at) c.unread.back().length += n;
    else c.unread.push_back({at, n});
  };
  while (length > 0 && !Stopped()) {
    if (CheckCancel()) {
      c.cancelled = true;
      return;
    }
    const uint64_t absolute = engine_.Volume.Partition->Start + aggregate_offset;
    if (aggregate_offset >= readable) {
      // Past the end of the volume or of the device: nothing there can be
      // read, and the rest of the range stays a hole of zeros.
      AddLogLineNumber(engine_.Run.Output, "error", engine_.Volume.Device->DisplayName, LogKind::Error,
                       static_cast<int64_t>(absolute));
      unreadable(file_offset, length);
      if (Flush(emit)) EmitZeros(file_offset, length, c, emit);
      return;
    }
    if (staged_ > 0 && (file_offset != staged_from_ + staged_ || staged_ == kPiece) && !Flush(emit)) return;
    if (staged_ == 0) {
      staged_buffer_ = next_buffer_++ % buffers_.size();
      WaitFor(tickets_[staged_buffer_]);  // the buffer's last piece is hashed: it can be read into
      staged_from_ = file_offset;
    }
    const uint64_t n = std::min({length, kPiece - staged_, readable - aggregate_offset});
    // The rest of the extent, a few pieces ahead, comes in from the device
    // while this piece is read, written and hashed.
    if (length > n && access_.Reader != nullptr)
      access_.Reader->WillNeed(absolute + n, std::min(length - n, kReadAhead));
    uint8_t* const buffer = buffers_[staged_buffer_].data() + staged_;
    const uint64_t got = ReadDevice(access_, buffer, static_cast<uint32_t>(n), absolute);
    if (got < n) {
      // Around a failed read, sector by sector: only the sectors that fail are lost.
      AddLogLineNumber(engine_.Run.Output, "error", engine_.Volume.Device->DisplayName, LogKind::Error,
                       static_cast<int64_t>(absolute + got));
      for (uint64_t at = got; at < n;) {
        const uint64_t step = std::min(sector - (absolute + at) % sector, n - at);
        if (ReadDevice(access_, buffer + at, static_cast<uint32_t>(step), absolute + at) != step) {
          std::fill_n(buffer + at, step, 0);
          unreadable(file_offset + at, step);
        }
        at += step;
      }
    }
    staged_ += n;
    aggregate_offset += n;
    file_offset += n;
    length -= n;
  }
}

// Zeros (a hole, or bytes that could not be read) hashed and handed on a
// chunk at a time: nothing is read for them, and a cancel stops them.
bool Exporter::EmitZeros(uint64_t offset, uint64_t length, Content& c, const Emit& emit) {
  Ticket before = last_;
  while (length > 0) {
    if (CheckCancel()) {
      c.cancelled = true;
      return false;
    }
    const uint64_t n = std::min(length, kHoleChunk);
    if (!emit(offset, nullptr, n)) return false;
    // On the hashing thread at most two chunks wait: the one before must be
    // done before a third is queued.
    WaitFor(before);
    before = last_;
    offset += n;
    length -= n;
  }
  return true;
}

bool Exporter::Flush(const Emit& emit) {
  if (staged_ == 0) return true;
  const uint64_t n = staged_;
  staged_ = 0;
  const bool go_on = emit(staged_from_, buffers_[staged_buffer_].data(), n);
  tickets_[staged_buffer_] = last_;
  return go_on;
}

Exporter::Content Exporter::ReadContent(const FileNode& node, const Emit& emit) {
  Content c;
  Sha256 hash;
  const int hasher = node.form != kInline && node.size >= kHashBehindFrom ? AcquireHasher() : -1;
  const bool behind = hasher >= 0;
  last_ = {};
  const Emit hashed = [&](uint64_t offset, const uint8_t* bytes, uint64_t length) {
    if (behind)
      last_ = {hasher, hashers_[static_cast<size_t>(hasher)]->Add(bytes, length)};
    else if (bytes)
      hash.Update(bytes, length);
    else
      hash.UpdateZeros(length);
    Progress(length);
    return emit(offset, bytes, length);
  };
  const uint64_t bs = engine_.Volume.Geometry.BlockSize;
  uint64_t size = node.size;
  uint64_t pos = 0;
  if (node.form == kInline) {
    // The inode holds no more than its inline area: a larger size is damage.
    const uint64_t held = node.extents.empty() ? 0 : node.extents.front().Length;
    if (size > held) {
      size = held;
      c.oversized = true;
    }
    std::vector<uint8_t> bytes(size);
    uint64_t lost = 0;
    ReadNodeData(engine_, access_, 0, bytes.data(), size, node, &lost);
    if (lost > 0) c.unread.push_back({0, size});  // inline bytes are read in one piece
    hashed(0, bytes.data(), size);
    pos = size;
  } else if (node.form == kDataExtents || node.form == kTreePages) {
    std::vector<Extent> extents =
        node.form == kDataExtents ? std::vector<Extent>(node.extents.begin(), node.extents.end())
                                  : CollectTreeExtents(engine_, access_, node, bs == 0 ? 0 : (size + bs - 1) / bs);
    std::stable_sort(extents.begin(), extents.end(),
                     [](const Extent& a, const Extent& b) { return a.FileOffset < b.FileOffset; });
    uint64_t largest = 0;
    if (bs != 0 && !__builtin_mul_overflow(kMaxFileBlocks, bs, &largest) && size > largest) {
      // A size the format cannot hold is damage: the file gets the bytes its
      // extents give and no more.
      uint64_t end = 0;
      for (const Extent& e : extents)
        if (e.FileOffset < kMaxFileBlocks) end = std::max(end, std::min<uint64_t>(e.FileOffset + e.Length, kMaxFileBlocks));
      size = end * bs;
      c.oversized = true;
    }
    for (const Extent& e : extents) {
      uint64_t f, l, d, end;
      if (__builtin_mul_overflow(e.FileOffset, bs, &f) || __builtin_mul_overflow(e.Length, bs, &l) ||
          __builtin_mul_overflow(e.Address, bs, &d) || __builtin_add_overflow(f, l, &end))
        continue;
      // An extent never writes past the file's size, nor again over bytes
      // an earlier one gave (overlapping extents of a damaged tree).
      const uint64_t from = std::max(f, pos), to = std::min(end, size);
      if (from >= to) continue;
      if (from > pos && (!Flush(hashed) || !EmitZeros(pos, from - pos, c, hashed))) break;
      ReadDeviceRange(d + (from - f), from, to - from, c, hashed);
      pos = to;
      if (c.cancelled || Stopped()) break;
    }
  }
  if (Stopped()) staged_ = 0;  // the destination failed: nothing more is written
  else Flush(hashed);
  if (pos < size && !c.cancelled && !Stopped()) EmitZeros(pos, size - pos, c, hashed);
  c.size = size;
  c.hasher = hasher;
  if (!behind) c.sha256 = hash.HexDigest();
  return c;
}

// A file that exists where one is to be written gives way to a new one
// (never through a link, never when it is evidence): the old file is not
// written into, so another name of it keeps its bytes.
int ReplaceExisting(int dirfd, const std::string& name, std::string* reason) {
  std::string dropped;  // the reason, when the caller asks for none
  std::string& why = reason != nullptr ? *reason : dropped;
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) why = std::strerror(errno);
  else if (S_ISLNK(st.st_mode)) why = "a symbolic link is in its place";
  else if (!S_ISREG(st.st_mode)) why = "something that is not a regular file is in its place";
  else why = EvidenceConflict(st);
  return why.empty() ? ReplaceFileAt(dirfd, name, &why) : -1;
}

// The SHA-256 of a file that exists, or "" when it cannot be read.
std::string HashOfExisting(int dirfd, const std::string& name, uint64_t size) {
  const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  struct stat st {};
  std::string digest;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == size) {
    Sha256 hash;
    ReadBuffer buffer(1 << 20);
    uint64_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0; total += static_cast<uint64_t>(n))
      hash.Update(buffer.data(), static_cast<size_t>(n));
    if (total == size) digest = hash.HexDigest();
  }
  ::close(fd);
  return digest;
}

void Exporter::ExportFile(int dirfd, const std::string& name, const std::string& path, const FileNode& node) {
  int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno != EEXIST) {
    const std::string why = std::strerror(errno);
    Record(path, node, "", ExportStatus::Failed, {}, why);
    Fail(fmt::format("{}: {}", path, why));
    return;
  }
  if (fd < 0) {
    if (request_.existing == ExistingFile::Keep) {
      Record(path, node, "", ExportStatus::Skipped, {}, "exists already");
      Progress(node.size);
      return;
    }
    if (request_.existing == ExistingFile::Resume) {
      const std::string there = HashOfExisting(dirfd, name, node.size);
      if (!there.empty()) {
        Content c = ReadContent(node, [](uint64_t, const uint8_t*, uint64_t) { return true; });
        if (c.hasher >= 0) c.sha256 = TakeDigest(std::exchange(c.hasher, -1));
        if (c.cancelled || Stopped()) return;
        if (c.sha256 == there && c.unread.empty()) {
          Record(path, node, c.sha256, ExportStatus::Skipped, {}, "complete already");
          return;
        }
      }
    }
    std::string why;
    fd = ReplaceExisting(dirfd, name, &why);
    if (fd < 0) {
      Record(path, node, "", ExportStatus::Failed, {}, why);
      return;
    }
  }
  std::string write_error;
  uint64_t written_end = 0;
  const Content c = ReadContent(node, [&](uint64_t offset, const uint8_t* bytes, uint64_t length) {
    // Holes are not written: the file is sized at the end and keeps them sparse.
    if (bytes == nullptr) return true;
    for (uint64_t done = 0; done < length;) {
      const ssize_t n = ::pwrite(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        write_error = std::strerror(n < 0 ? errno : ENOSPC);
        return false;
      }
      done += static_cast<uint64_t>(n);
    }
    written_end = std::max(written_end, offset + length);
    return true;
  });
  // A file that ends in a hole, or was cut short, is sized here.
  const uint64_t size = c.cancelled ? written_end : c.size;
  if (write_error.empty() && written_end != size && ::ftruncate(fd, static_cast<off_t>(size)) != 0)
    write_error = std::strerror(errno);
  const struct timespec times[2] = {{node.modifyTime, 0}, {node.modifyTime, 0}};
  ::futimens(fd, times);
  if (::close(fd) != 0 && write_error.empty()) write_error = std::strerror(errno);
  if (!write_error.empty()) {
    Content failed = c;
    failed.unread.clear();
    RecordContent(path, node, failed, ExportStatus::Failed, write_error, false);
    Fail(fmt::format("{}: {}", path, write_error));
    return;
  }
  if (c.oversized) {
    AddLogLine(engine_.Run.Output, "error",
               fmt::format("{}: {}: its size, {} bytes, is more than the volume can hold; written to the end of its "
                           "last extent, {} bytes",
                           engine_.Volume.Device->DisplayName, path, node.size, c.size),
               LogKind::Error);
  }
  const bool whole = !c.cancelled && !c.oversized && c.unread.empty() && !Stopped();
  const char* note = c.cancelled || outcome_.cancelled ? "cancelled"
                     : c.oversized                     ? "size beyond what the volume can hold"
                                                       : "";
  RecordContent(path, node, c, whole ? ExportStatus::Complete : ExportStatus::Partial, note, whole);
}

// A symbolic link is written as a link to the same target, never followed;
// the manifest gives the target. What stands in its place is replaced only
// when asked, and only when it is a link too.
void Exporter::ExportSymlink(int dirfd, const std::string& name, const std::string& path, const FileNode& node) {
  const std::string target = ReadSymlinkTarget(engine_, access_, node);
  const std::string note = "symbolic link to " + target;
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (request_.existing == ExistingFile::Keep) {
      Record(path, node, "", ExportStatus::Skipped, {}, "exists already; " + note);
      return;
    }
    // Asked to write it again: a link or a file in its place gives way (its
    // name only: another name of that file keeps its bytes); a folder does not.
    std::string why = S_ISLNK(st.st_mode) || S_ISREG(st.st_mode) ? EvidenceConflict(st) : "a folder is in its place";
    if (why.empty() && ::unlinkat(dirfd, name.c_str(), 0) != 0) why = std::strerror(errno);
    if (!why.empty()) {
      Record(path, node, "", ExportStatus::Failed, {}, why + "; " + note);
      return;
    }
  }
  if (::symlinkat(target.c_str(), dirfd, name.c_str()) != 0) {
    Record(path, node, "", ExportStatus::Failed, {}, std::strerror(errno));
    return;
  }
  const struct timespec times[2] = {{node.modifyTime, 0}, {node.modifyTime, 0}};
  ::utimensat(dirfd, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
  Record(path, node, "", ExportStatus::Complete, {}, note);
}

// Creates (or, when it is a folder already, reuses) a folder and opens it;
// -1 when it cannot be written into.
int Exporter::ExportFolder(int dirfd, const std::string& name, const std::string& path, const FileNode& node) {
  if (::mkdirat(dirfd, name.c_str(), 0755) != 0 && errno != EEXIST) {
    const std::string why = std::strerror(errno);
    Record(path, node, "", ExportStatus::Failed, {}, why);
    Fail(fmt::format("{}: {}", path, why));
    return -1;
  }
  const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    Record(path, node, "", ExportStatus::Failed, {}, errno == ELOOP || errno == ENOTDIR
                                                          ? "something that is not a folder is in its place"
                                                          : std::strerror(errno));
    return -1;
  }
  Record(path, node, "", ExportStatus::Complete, {}, "");
  return fd;
}

// Everything below a folder that could not be made is a failure too, each
// node once, recorded under the path it would have had.
void Exporter::FailSubtree(const std::string& path, const FileNode& folder,
                           std::unordered_set<const FileNode*>& seen) {
  std::vector<std::pair<const FileNode*, std::string>> stack;
  for (auto it = folder.children.rbegin(); it != folder.children.rend(); ++it) stack.push_back({*it, path});
  while (!stack.empty()) {
    auto [node, parent] = stack.back();
    stack.pop_back();
    if (!seen.insert(node).second) continue;
    const std::string at = parent + "/" + DestinationName(node->name, node->inode);
    Record(at, *node, "", ExportStatus::Failed, {}, "its folder could not be written");
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back({*it, at});
  }
}

ExportOutcome Exporter::Run() {
  outcome_.manifestPath =
      request_.manifestPath.empty() ? request_.destination + "/tamsor-manifest.csv" : request_.manifestPath;
  std::string made_why;
  if (!MakeOutputFolders(request_.destination, &made_why)) {
    outcome_.failure = made_why;
    return outcome_;
  }
  const int top = ::open(request_.destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) {
    outcome_.failure = fmt::format("{}: {}", request_.destination, std::strerror(errno));
    return outcome_;
  }
  // Nothing is written onto a file system of a device being read.
  struct stat st {};
  if (::fstat(top, &st) == 0) {
    st.st_ino = 0;
    if (std::string why = EvidenceConflict(st); !why.empty()) outcome_.failure = request_.destination + ": " + why;
  }
  std::string why;
  if (outcome_.failure.empty()) {
    manifest_ = CreateOutputFile(outcome_.manifestPath,
                                 request_.existing == ExistingFile::Keep ? OutputMode::CreateNew : OutputMode::Replace,
                                 &why);
    if (manifest_ == kNoHandle) {
      outcome_.failure = fmt::format("{}: refused: {}", outcome_.manifestPath, why);
      outcome_.manifestFailed = true;
    }
  }
  access_ = DeviceAccess{engine_.Volume.Device, engine_.Run.Output};
  if (outcome_.failure.empty() && !OpenDevice(access_)) {
    AddLogLineColon(engine_.Run.Output, "error", engine_.Volume.Device->DisplayName, LogKind::Error);
    outcome_.failure = engine_.Volume.Device->DisplayName + ": cannot be opened";
  }
  if (!outcome_.failure.empty()) {
    if (manifest_ != kNoHandle) CloseOutputFile(manifest_, &why);
    ::close(top);
    return outcome_;
  }
  const unsigned threads = HashingThreads();
  for (unsigned t = 0; t < threads; ++t) {
    hashers_.push_back(std::make_unique<BackgroundSha256>());
    hasherBusy_.push_back(false);
  }
  buffers_.resize(threads + 2);
  for (auto& b : buffers_) b.resize(kPiece);
  tickets_.assign(buffers_.size(), Ticket{});
  WriteManifest("path,original_name,inode,kind,size,mtime,ctime,sha256,status,unreadable,note,deleted\n");

  // Everything below the chosen nodes, each node once, for the progress range.
  {
    std::unordered_set<const FileNode*> counted;
    std::vector<const FileNode*> stack(request_.nodes.begin(), request_.nodes.end());
    uint64_t total = 0;
    while (!stack.empty()) {
      const FileNode* n = stack.back();
      stack.pop_back();
      if (!counted.insert(n).second) continue;
      if (n->kind == kFileNode) total = SaturatingAdd(total, n->size);
      stack.insert(stack.end(), n->children.begin(), n->children.end());
    }
    if (engine_.Run.Progress) engine_.Run.Progress->SetRange(static_cast<uint32_t>(std::min<uint64_t>(total >> 20, UINT32_MAX)));
  }

  // Depth first; a folder's time is set once all below it is written. Only
  // the deepest levels hold their folder open (kOpenLevels): a level above
  // them is opened again through ".." of its child on the way back up, and
  // must be the very folder that was made, so a tree of any depth is
  // written with a bounded number of descriptors.
  struct Level {
    int fd;
    const FileNode* node;  // null for the destination itself
    std::string path;
    size_t next = 0;
    SiblingNames names;
    dev_t device = 0;
    ino_t inode = 0;
  };
  // A file that several folders name is in each of their children under the
  // name it has there, and is written at each place.
  std::unordered_set<const FileNode*> seen;
  std::vector<Level> levels;
  levels.push_back({top, nullptr, "", 0, {}});
  while (!levels.empty()) {
    Level& level = levels.back();
    const std::vector<FileNode*>* children = level.node ? &level.node->children : nullptr;
    const size_t count = children ? children->size() : request_.nodes.size();
    if (level.next >= count || Stopped()) {
      if (level.node) {
        const struct timespec times[2] = {{level.node->modifyTime, 0}, {level.node->modifyTime, 0}};
        ::futimens(level.fd, times);
      }
      const int fd = level.fd;
      levels.pop_back();
      if (!levels.empty() && levels.back().fd < 0) {
        Level& parent = levels.back();
        parent.fd = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat again {};
        if (parent.fd < 0 || ::fstat(parent.fd, &again) != 0 || again.st_dev != parent.device ||
            again.st_ino != parent.inode) {
          if (parent.fd >= 0) ::close(parent.fd);
          parent.fd = -1;
          Fail(fmt::format("{}: the folder was moved away while it was written", parent.path));
        }
      }
      ::close(fd);
      if (!levels.empty() && levels.back().fd < 0) {
        // Stopped: the levels above cannot be finished.
        while (!levels.empty()) {
          if (levels.back().fd >= 0) ::close(levels.back().fd);
          levels.pop_back();
        }
      }
      continue;
    }
    const size_t i = level.next++;
    const FileNode* child = children ? (*children)[i] : request_.nodes[i];
    if (!seen.insert(child).second) continue;
    const std::string name = level.names.Claim(DestinationName(child->name, child->inode));
    const std::string path = level.path.empty() ? name : level.path + "/" + name;
    if (child->nameOnly) {
      Record(path, *child, "", ExportStatus::Skipped, {}, "deleted name alone: the file it named is not known");
      continue;
    }
    if (child->kind == kSymlinkNode) {
      ExportSymlink(level.fd, name, path, *child);
      continue;
    }
    if (IsSpecialNode(child->kind)) {
      Record(path, *child, "", ExportStatus::Skipped, {},
             fmt::format("{}: nothing is written for it", SpecialNodeName(child->kind)));
      continue;
    }
    if (child->kind != kDirectoryNode) {
      ExportFile(level.fd, name, path, *child);
      continue;
    }
    const int fd = ExportFolder(level.fd, name, path, *child);
    if (fd < 0) {
      FailSubtree(path, *child, seen);
      continue;
    }
    struct stat made {};
    ::fstat(fd, &made);
    if (levels.size() > kOpenLevels) {
      Level& far = levels[levels.size() - kOpenLevels];
      ::close(far.fd);
      far.fd = -1;
    }
    levels.push_back({fd, child, path, 0, {}, made.st_dev, made.st_ino});
  }
  CheckCancel();
  WriteLines(true);
  CloseDevice(access_);

  std::string summary = "# summary";
  for (int s = 0; s < 4; ++s)
    summary += fmt::format(", {} {} files {} bytes", ExportStatusName(static_cast<ExportStatus>(s)),
                           outcome_.byStatus[s].files, outcome_.byStatus[s].bytes);
  summary += fmt::format(", {} folders", outcome_.folders);
  if (outcome_.foldersFailed > 0) summary += fmt::format(", {} folders failed", outcome_.foldersFailed);
  // The last line says whether the lines above are all there is.
  summary += outcome_.cancelled          ? ", cancelled: partial\n"
             : !outcome_.failure.empty() ? ", stopped: partial: " + CsvField(outcome_.failure) + "\n"
                                         : ", complete\n";
  WriteManifest(summary);
  if (manifest_ != kNoHandle && !CloseOutputFile(manifest_, &why)) {
    Fail(fmt::format("{}: {}", outcome_.manifestPath, why));
    outcome_.manifestFailed = true;
  }
  return outcome_;
}

}  // namespace

ExportOutcome ExportNodes(JfsEngine& engine, const ExportRequest& request) {
  const OperationErrors errors(engine.Run);
  Exporter exporter(engine, request);
  ExportOutcome outcome = exporter.Run();
  outcome.errors = errors.Errors();
  return outcome;
}

}  // namespace tamsor
