/*
 * Opens disk images held in container formats and gives each one out as a DeviceReader over the
 * disk inside. IdentifyContainer picks the kind, mostly from signatures, and OpenContainerReader
 * hands the path to the opener for it. An opener makes the checks its format calls for, lets the
 * library open the image, reads the size, fills the optional facts and wraps a read closure in a
 * ContainerReader, which runs one call at a time. The closure shares ownership of the library
 * handles, so they stay open as long as the reader. Split raw sets differ: their segments are
 * joined as plain files.
 */
#include "storage/container_readers.h"

#include <libbfio.h>
#include <libewf.h>
#include <libqcow.h>
#include <libsmraw.h>
#include <libvhdi.h>
#include <libvmdk.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/byte_order.h"
#include "core/text.h"
#include "platform/file_handle.h"
#include "storage/container_checks.h"
#include "storage/readers.h"

namespace tamsor {
namespace {

// One read through a library handle: the count, or -1 when the library
// failed it, with the library's own reason in `reason`. `bad_at` is set to
// the first media offset the library read but could not vouch for (an EWF
// chunk whose checksum does not match).
using LibraryRead =
    std::function<int64_t(uint8_t* out, size_t length, uint64_t offset, uint64_t* bad_at, std::string* reason)>;

// The libraries' handles are not thread-safe: every read holds the mutex.
class ContainerReader final : public DeviceReader {
 public:
  ContainerReader(uint64_t size, LibraryRead read) : size_(size), read_(std::move(read)) {}

  // Turns the closure's answer into a count and a failure. The count is the number of leading
  // bytes that can be used; whenever it is below `length`, `failure` (if given) tells where they
  // stop and whether that is the end of the media or a failed read.
  uint32_t Read(uint8_t* out, uint32_t length, uint64_t offset, LogSink*, ReadFailure* failure) const override {
    std::string reason;
    auto fail = [&](ReadFailure::Kind kind, uint64_t at) {
      if (failure != nullptr) *failure = {kind, at, 0, kind == ReadFailure::Kind::Failed ? reason : std::string()};
    };
    if (offset >= size_) {
      if (length > 0) fail(ReadFailure::Kind::PastEnd, size_);
      return 0;
    }
    // A request across the end is cut: with a size of 1000, 512 bytes at 900 become 100, which are
    // returned with PastEnd at 1000.
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(length, size_ - offset));
    uint64_t bad_at = UINT64_MAX;
    int64_t got;
    {
      // The EWF closure also walks the handle's list of checksum errors, so the lock spans the
      // whole call and not just the library's read.
      const std::lock_guard lock(mutex_);
      got = read_(out, want, offset, &bad_at, &reason);
    }
    if (got < 0) {
      fail(ReadFailure::Kind::Failed, offset);
      return 0;
    }
    // Only the bytes before the first doubtful one are reported as read. 4096 bytes read at 4096
    // with bad_at 6144 return 2048, with the failure at 6144. The start value, UINT64_MAX, means
    // that nothing was doubtful.
    if (bad_at < offset + static_cast<uint64_t>(got)) {
      reason = "the stored checksum of the bytes there does not match";
      fail(ReadFailure::Kind::Failed, std::max(bad_at, offset));
      return static_cast<uint32_t>(std::max(bad_at, offset) - offset);
    }
    // A short count is a failure even without an error, since `want` was already cut to the media.
    // `reason` may be empty here, or filled when OpenQcow's closure failed after at least one good
    // piece.
    if (static_cast<uint64_t>(got) < want) {
      fail(ReadFailure::Kind::Failed, offset + static_cast<uint64_t>(got));
      return static_cast<uint32_t>(got);
    }
    if (want < length) fail(ReadFailure::Kind::PastEnd, size_);
    return want;
  }

  uint64_t Size() const override { return size_; }

 private:
  uint64_t size_;
  LibraryRead read_;
  mutable std::mutex mutex_;
};

// The library's own account of a failure, one line, and the error freed.
template <typename Error, typename Sprint, typename Free>
std::string Message(Error*& error, Sprint sprint, Free release) {
  // The error comes in by reference because the library's free function sets the pointer to null;
  // the `error != nullptr` tests that follow in the read closures then do not free it twice.
  if (error == nullptr) return "the library gave no reason";
  char text[2048] = {};
  sprint(error, text, sizeof text);
  release(&error);
  std::string s(text);
  // The innermost cause comes first, after the name of the function that
  // met it; the rest is the library's call chain.
  const size_t end = s.find('\n');
  if (end != std::string::npos) s.resize(end);
  const size_t name = s.find(": ");
  // The function name is cut only when no space comes before the colon. In "libqcow_file_open:
  // unable to open file" the colon is at 17 and the first space at 18, so "unable to open file" is
  // left; in "unable to open file: denied" the first space is at 6 and the text stays whole.
  if (name != std::string::npos && s.find(' ') > name) s.erase(0, name + 2);
  return s;
}

// Opens every file of the container as evidence before the library reads
// it, so that no output can ever overwrite a segment.
bool OpenAsEvidence(const std::vector<std::string>& files, std::string* why, OpenPurpose purpose) {
  // The first file that cannot be opened ends the loop and is named in `why`. The handles are
  // closed again at once, as the library opens the files on its own.
  for (const std::string& file : files) {
    std::string reason;
    const OsHandle handle = OpenForReading(file, &reason, purpose);
    if (handle == kNoHandle) {
      if (why != nullptr) *why = fmt::format("{}: {}", file, reason);
      return false;
    }
    CloseHandle(handle);
  }
  return true;
}

std::unique_ptr<DeviceReader> Refuse(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return nullptr;
}

// The order matters: find the segments, pass every one through OpenAsEvidence, and only then let
// the library open the set.
std::unique_ptr<DeviceReader> OpenEwf(const std::string& path, std::string* why, OpenPurpose purpose,
                                      ContainerFacts* facts) {
  libewf_error_t* error = nullptr;
  auto fail = [&](const std::string& what) {
    return Refuse(why, fmt::format("{}: {}: {}", path, what, Message(error, libewf_error_backtrace_sprint, libewf_error_free)));
  };
  char** names = nullptr;
  int count = 0;
  if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) != 1)
    return fail("the segment files of the EWF image cannot be found");
  // OpenAsEvidence takes strings, and the count is still used after the library's array is freed.
  const std::vector<std::string> files(names, names + count);
  libewf_handle_t* raw = nullptr;
  const bool made = libewf_handle_initialize(&raw, &error) == 1;
  std::shared_ptr<libewf_handle_t> handle(raw, [](libewf_handle_t* h) {
    libewf_handle_close(h, nullptr);
    libewf_handle_free(&h, nullptr);
  });
  const bool opened = made && OpenAsEvidence(files, why, purpose) &&
                      libewf_handle_open(handle.get(), names, count, LIBEWF_OPEN_READ, &error) == 1;
  libewf_glob_free(names, count, nullptr);
  if (!made) return fail("the EWF library cannot start");
  // A null error here means that OpenAsEvidence refused a file and has already put the reason in
  // `why`; calling fail would overwrite it.
  if (!opened) return error != nullptr ? fail("the EWF image cannot be opened") : nullptr;
  // The library opens a set that lacks a segment or ends early; it only
  // notes that the set does not end where its last section says it does.
  if (libewf_handle_segment_files_corrupted(handle.get(), nullptr) != 0)
    return Refuse(why, fmt::format("{}: the EWF image is incomplete: a segment file is missing or cut short ({} found)",
                                   path, files.size()));
  size64_t size = 0;
  uint32_t sector = 512;
  if (libewf_handle_get_media_size(handle.get(), &size, &error) != 1 ||
      libewf_handle_get_bytes_per_sector(handle.get(), &sector, &error) != 1)
    return fail("the EWF image does not say its media size");
  if (facts != nullptr) {
    facts->Format = "EWF";
    const std::pair<const char*, const char*> headers[] = {
        {"case_number", "Case number"}, {"examiner_name", "Examiner"}, {"evidence_number", "Evidence number"},
        {"description", "Description"}, {"notes", "Notes"}};
    for (const auto& [id, label] : headers) {
      uint8_t value[1024] = {};
      // Headers that are absent or empty are left out of the facts.
      if (libewf_handle_get_utf8_header_value(handle.get(), reinterpret_cast<const uint8_t*>(id), std::strlen(id),
                                              value, sizeof value, nullptr) == 1 &&
          value[0] != 0)
        facts->Properties.emplace_back(label, reinterpret_cast<const char*>(value));
    }
    // These are the hashes stored in the image, not ones computed here; a set without them gets no
    // such property.
    uint8_t md5[16], sha1[20];
    if (libewf_handle_get_md5_hash(handle.get(), md5, sizeof md5, nullptr) == 1)
      facts->Properties.emplace_back("MD5", LowerHex(md5, sizeof md5));
    if (libewf_handle_get_sha1_hash(handle.get(), sha1, sizeof sha1, nullptr) == 1)
      facts->Properties.emplace_back("SHA-1", LowerHex(sha1, sizeof sha1));
    facts->Properties.emplace_back("Segments", std::to_string(files.size()));
  }
  auto read = [handle, sector](uint8_t* out, size_t length, uint64_t offset, uint64_t* bad_at,
                                std::string* reason) -> int64_t {
    libewf_error_t* error = nullptr;
    const ssize_t n = libewf_handle_read_random(handle.get(), out, length, static_cast<off64_t>(offset), &error);
    if (n < 0) *reason = Message(error, libewf_error_backtrace_sprint, libewf_error_free);
    if (error != nullptr) libewf_error_free(&error);
    if (n <= 0) return n == 0 ? 0 : -1;
    // A chunk whose checksum fails is delivered as read and noted among the
    // handle's checksum errors; its bytes are not the evidence.
    uint32_t errors = 0;
    libewf_handle_get_number_of_checksum_errors(handle.get(), &errors, nullptr);
    for (uint32_t i = 0; i < errors; ++i) {
      uint64_t first = 0, sectors = 0;
      if (libewf_handle_get_checksum_error(handle.get(), i, &first, &sectors, nullptr) != 1) continue;
      const uint64_t from = first * sector, to = (first + sectors) * sector;
      // The list belongs to the handle, so it can hold errors from earlier reads, and only those
      // that overlap this one count. Sector 128 for 64 sectors of 512 bytes is 65536 to 98304; a
      // read of 4096 bytes at 90000 overlaps it, and bad_at becomes 90000, as the range began
      // earlier.
      if (from < offset + static_cast<uint64_t>(n) && to > offset) *bad_at = std::min(*bad_at, std::max(from, offset));
    }
    return n;
  };
  return std::make_unique<ContainerReader>(size, read);
}

// The library names the segments of the set; each is then read as a plain
// file with positioned reads, as fast as a raw image (the library's own reads
// ran at half that rate).
std::unique_ptr<DeviceReader> OpenSplitRaw(const std::string& path, std::string* why, OpenPurpose purpose,
                                           ContainerFacts* facts) {
  libsmraw_error_t* error = nullptr;
  char** names = nullptr;
  int count = 0;
  if (libsmraw_glob(path.c_str(), path.size(), &names, &count, &error) != 1)
    return Refuse(why, fmt::format("{}: the segment files of the split raw image cannot be found: {}", path,
                                   Message(error, libsmraw_error_backtrace_sprint, libsmraw_error_free)));
  const std::vector<std::string> files(names, names + count);
  libsmraw_glob_free(names, count, nullptr);
  std::vector<std::unique_ptr<DeviceReader>> segments;
  // Segments are joined in the order in which the library names them. One that cannot be opened
  // refuses the whole set, as leaving it out would shift every byte after it.
  for (const std::string& file : files) {
    std::string reason;
    auto segment = OpenPlainFileReader(file, &reason, purpose);
    if (segment == nullptr) return Refuse(why, fmt::format("{}: {}", file, reason));
    segments.push_back(std::move(segment));
  }
  if (facts != nullptr) {
    facts->Format = "split raw";
    facts->Properties.emplace_back("Segments", std::to_string(files.size()));
  }
  // No library handle is left by now, so ContainerReader and its mutex are not needed.
  return JoinReaders(std::move(segments));
}

// The descriptor's text: the file itself, or the part of a sparse extent
// that its header points to. Read only to quote an extent line.
std::string VmdkDescriptorText(const std::string& path) {
  // The most text that is read, 1 MiB. A plain descriptor is asked for that much from byte 0, and
  // the count read gives its true length.
  constexpr uint64_t kMaxText = 1 << 20;
  const OsHandle handle = OpenForReading(path);
  if (handle == kNoHandle) return {};
  std::vector<uint8_t> head(512);
  uint64_t at = 0, length = kMaxText;
  if (PositionedRead(handle, head.data(), head.size(), 0) == static_cast<int64_t>(head.size()) &&
      HasText(head, 0, "KDMV")) {
    // Sectors of 512 bytes: the descriptor's start at 28, its length at 36.
    at = le64(head, 28);
    length = le64(head, 36);
    // Both values are held to 2048 sectors before they are multiplied; beyond that the length
    // becomes 0 and no text is returned. A start of 1 and a length of 20 read 10240 bytes from
    // byte 512.
    length = at > kMaxText / 512 || length > kMaxText / 512 ? 0 : length * 512;
    at *= 512;
  }
  std::vector<char> text(length);
  const int64_t got = PositionedRead(handle, text.data(), text.size(), at);
  CloseHandle(handle);
  return got > 0 ? std::string(text.data(), static_cast<size_t>(got)) : std::string();
}

// The descriptor's line that names the extent file `name`, as it stands
// there; the name in quotes when no line does.
std::string VmdkExtentLine(const std::string& path, const std::string& name) {
  // The quotes are part of the search, so that "s1.vmdk" does not match a line that names
  // "disk-s1.vmdk".
  const std::string text = VmdkDescriptorText(path), quoted = "\"" + name + "\"";
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    if (line.find(quoted) != std::string::npos) {
      const size_t first = line.find_first_not_of(" \t"), last = line.find_last_not_of(" \t");
      return line.substr(first, last - first + 1);
    }
    begin = end + 1;
  }
  return quoted;
}

// The extent files of a VMDK image, each opened by this system (a plain
// name beside the descriptor, a regular file, no link) and handed to the
// library by its descriptor's link, so that the library reads exactly the
// files that passed and never joins a stored name into a path itself.
struct VmdkExtentFiles {
  // The struct owns these handles. OpenVmdk adds each one as soon as it is open, so an early
  // return closes those opened so far.
  std::vector<OsHandle> handles;
  libbfio_pool_t* pool = nullptr;
  VmdkExtentFiles() = default;
  VmdkExtentFiles(const VmdkExtentFiles&) = delete;
  VmdkExtentFiles& operator=(const VmdkExtentFiles&) = delete;
  // The pool goes first because its entries reach the files through links to these handles.
  ~VmdkExtentFiles() {
    if (pool != nullptr) libbfio_pool_free(&pool, nullptr);
    for (const OsHandle handle : handles) CloseHandle(handle);
  }
};

// Works in two stages: the library first opens the image for its descriptor, then this function
// opens each extent that the descriptor lists and gives the library a pool of them. Images that
// rest on a parent are refused in between, before any extent is opened.
std::unique_ptr<DeviceReader> OpenVmdk(const std::string& path, std::string* why, OpenPurpose purpose,
                                       ContainerFacts* facts) {
  libvmdk_error_t* error = nullptr;
  auto fail = [&](const std::string& what) {
    return Refuse(why, fmt::format("{}: {}: {}", path, what, Message(error, libvmdk_error_backtrace_sprint, libvmdk_error_free)));
  };
  // Declared before the handle, so that the handle closes first.
  auto extents = std::make_shared<VmdkExtentFiles>();
  libvmdk_handle_t* raw = nullptr;
  if (libvmdk_handle_initialize(&raw, &error) != 1) return fail("the VMDK library cannot start");
  // The deleter holds `extents` too, so the pool and its files outlast the library handle however
  // the function or the reader ends.
  std::shared_ptr<libvmdk_handle_t> handle(raw, [extents](libvmdk_handle_t* h) {
    libvmdk_handle_close(h, nullptr);
    libvmdk_handle_free(&h, nullptr);
  });
  if (libvmdk_handle_open(handle.get(), path.c_str(), LIBVMDK_OPEN_READ, &error) != 1)
    return fail("the VMDK image cannot be opened");
  size_t parent = 0;
  // The size counts the terminating zero, so 1 is an empty name and means no parent.
  if (libvmdk_handle_get_utf8_parent_filename_size(handle.get(), &parent, nullptr) == 1 && parent > 1)
    return Refuse(why, fmt::format("{}: a VMDK image that holds only the changes to a parent disk cannot be read alone",
                                   path));
  int count = 0;
  if (libvmdk_handle_get_number_of_extents(handle.get(), &count, &error) != 1)
    return fail("the VMDK descriptor cannot be read");
  libbfio_error_t* bfio_error = nullptr;
  if (libbfio_pool_initialize(&extents->pool, 0, LIBBFIO_POOL_UNLIMITED_NUMBER_OF_OPEN_HANDLES, &bfio_error) != 1) {
    libbfio_error_free(&bfio_error);
    return Refuse(why, fmt::format("{}: the VMDK extents cannot be read: no file pool", path));
  }
  const std::string folder = std::filesystem::path(path).parent_path().string();
  for (int i = 0; i < count; ++i) {
    libvmdk_extent_descriptor_t* extent = nullptr;
    if (libvmdk_handle_get_extent_descriptor(handle.get(), i, &extent, &error) != 1)
      return fail("the VMDK descriptor cannot be read");
    uint8_t name[4096] = {};
    const bool named = libvmdk_extent_descriptor_get_utf8_filename(extent, name, sizeof name, &error) == 1;
    libvmdk_extent_descriptor_free(&extent, nullptr);
    if (!named) return fail("the VMDK descriptor names an extent that cannot be read");
    const std::string file(reinterpret_cast<const char*>(name));
    std::string reason;
    const OsHandle opened = OpenPlainNameInFolder(folder, file, &reason, purpose);
    if (opened == kNoHandle)
      return Refuse(why, fmt::format("{}: the extent line {} is refused ({}): an extent is read only from a regular "
                                     "file beside the descriptor, named without a folder",
                                     path, VmdkExtentLine(path, file), reason));
    extents->handles.push_back(opened);
    // The link leads to the file that is already open, even if its name in the folder has since
    // come to mean another file. It works only while the handle is open, which is why `extents`
    // keeps them all. Handle 7 becomes "/proc/self/fd/7".
    const std::string link = "/proc/self/fd/" + std::to_string(opened);
    libbfio_handle_t* io = nullptr;
    int entry = 0;
    // Until the append succeeds, `io` belongs to this function and is freed on failure; afterwards
    // the pool owns it and frees it with itself.
    if (libbfio_file_initialize(&io, &bfio_error) != 1 ||
        libbfio_file_set_name(io, link.c_str(), link.size(), &bfio_error) != 1 ||
        libbfio_pool_append_handle(extents->pool, &entry, io, LIBBFIO_OPEN_READ, &bfio_error) != 1) {
      if (io != nullptr) libbfio_handle_free(&io, nullptr);
      libbfio_error_free(&bfio_error);
      return Refuse(why, fmt::format("{}: {}: the VMDK extent cannot be handed to the library", path, file));
    }
  }
  if (libvmdk_handle_open_extent_data_files_file_io_pool(handle.get(), extents->pool, &error) != 1)
    return fail("the VMDK extent files cannot be opened");
  size64_t size = 0;
  int type = 0;
  if (libvmdk_handle_get_media_size(handle.get(), &size, &error) != 1 ||
      libvmdk_handle_get_disk_type(handle.get(), &type, &error) != 1)
    return fail("the VMDK image does not say its size");
  if (facts != nullptr) {
    facts->Format = type == LIBVMDK_DISK_TYPE_STREAM_OPTIMIZED ? "VMDK stream-optimised"
                    : type == LIBVMDK_DISK_TYPE_MONOLITHIC_FLAT || type == LIBVMDK_DISK_TYPE_2GB_EXTENT_FLAT
                        ? "VMDK flat"
                        : "VMDK sparse";
    facts->Properties.emplace_back("Extents", std::to_string(count));
  }
  auto read = [handle](uint8_t* out, size_t length, uint64_t offset, uint64_t*, std::string* reason) -> int64_t {
    libvmdk_error_t* error = nullptr;
    const ssize_t n = libvmdk_handle_read_buffer_at_offset(handle.get(), out, length, static_cast<off64_t>(offset), &error);
    if (n < 0) *reason = Message(error, libvmdk_error_backtrace_sprint, libvmdk_error_free);
    if (error != nullptr) libvmdk_error_free(&error);
    return n;
  };
  return std::make_unique<ContainerReader>(size, read);
}

// Library handles that must be closed in order: a differencing image's before
// the parent its reads fall through to.
struct HandleChain {
  // Run from first to last. An image adds its closer before its parent is opened, so children
  // close before parents, and once a chain is open the number of closers is the number of files in
  // it.
  std::vector<std::function<void()>> closers;
  HandleChain() = default;
  HandleChain(const HandleChain&) = delete;
  HandleChain& operator=(const HandleChain&) = delete;
  ~HandleChain() {
    for (auto& close : closers) close();
  }
};

// A chain of differencing images deeper than this is taken for a loop.
constexpr int kMaxParents = 16;

// The parent that a differencing image names, looked for only beside it and
// only by its file name: a name stored in the evidence never leads the
// reader elsewhere on this machine. Empty when no such file is there.
std::string ParentBeside(const std::string& path, const std::string& named) {
  // Both separators count, since an image made on Windows may name its parent with backslashes:
  // "C:\vm\base.vhd" is looked for as "base.vhd" beside `path`.
  const size_t cut = named.find_last_of("/\\");
  const std::string leaf = cut == std::string::npos ? named : named.substr(cut + 1);
  if (leaf.empty() || leaf == "." || leaf == "..") return {};
  const std::string beside = (std::filesystem::path(path).parent_path() / leaf).string();
  return KindOfPath(beside) == PathKind::RegularFile ? beside : std::string();
}

// Opens the VHD or VHDX at `path` into `chain`, with its parents when it is a
// differencing image; null with the reason in `why`.
libvhdi_file_t* OpenVhdFile(const std::string& path, int depth, OpenPurpose purpose, HandleChain& chain, std::string* why) {
  // Calls itself for each parent: the image is opened, then its parent with that one's own
  // parents, and the two are joined last. The pointer returned belongs to `chain`, which also
  // cleans up after a failure half way.
  libvhdi_error_t* error = nullptr;
  auto fail = [&](const std::string& what) {
    if (why != nullptr)
      *why = fmt::format("{}: {}: {}", path, what, Message(error, libvhdi_error_backtrace_sprint, libvhdi_error_free));
    return nullptr;
  };
  std::string reason;
  // This reader comes before the library: a file that it cannot open, or whose VHDX tables do not
  // hold, is not passed on. The table check is for files with the VHDX signature; the older VHD
  // form goes straight to the library.
  const auto plain = OpenPlainFileReader(path, &reason, purpose);
  if (plain == nullptr) {
    if (why != nullptr) *why = fmt::format("{}: {}", path, reason);
    return nullptr;
  }
  uint8_t head[8] = {};
  if (plain->Read(head, sizeof head, 0, nullptr, nullptr) == sizeof head && std::memcmp(head, "vhdxfile", 8) == 0 &&
      !CheckVhdxTables(*plain, &reason)) {
    if (why != nullptr) *why = fmt::format("{}: {}", path, reason);
    return nullptr;
  }
  libvhdi_file_t* file = nullptr;
  if (libvhdi_file_initialize(&file, &error) != 1) return fail("the VHD library cannot start");
  // Added as soon as the handle exists, so every return from here on leaves the closing to the
  // chain. The lambda is mutable because the library's free function takes the address of the
  // captured pointer.
  chain.closers.emplace_back([file]() mutable {
    libvhdi_file_close(file, nullptr);
    libvhdi_file_free(&file, nullptr);
  });
  if (libvhdi_file_open(file, path.c_str(), LIBVHDI_OPEN_READ, &error) != 1) return fail("the VHD image cannot be opened");
  uint32_t type = 0;
  if (libvhdi_file_get_disk_type(file, &type, &error) != 1) return fail("the VHD image does not say its form");
  if (type != LIBVHDI_DISK_TYPE_DIFFERENTIAL) return file;
  char named[1024] = {};
  // One byte is held back, so the name stays terminated. If the call fails the name is emptied,
  // and ParentBeside then finds nothing.
  if (libvhdi_file_get_utf8_parent_filename(file, reinterpret_cast<uint8_t*>(named), sizeof named - 1, nullptr) != 1)
    named[0] = 0;
  const std::string parent_path = ParentBeside(path, named);
  // Depth is 0 for the image itself, so up to 16 parents are opened and a 17th is refused; a chain
  // that leads back to itself ends here as well.
  if (parent_path.empty() || depth >= kMaxParents) {
    if (why != nullptr)
      *why = fmt::format("{}: a differencing VHD image holds only the changes to its parent \"{}\", which is not "
                         "beside it",
                         path, named);
    return nullptr;
  }
  libvhdi_file_t* parent = OpenVhdFile(parent_path, depth + 1, purpose, chain, why);
  if (parent == nullptr) return nullptr;
  uint8_t wanted[16] = {}, found[16] = {};
  // A file of the right name may still be another disk. The identifier that the child stores for
  // its parent has to equal the parent's own, or the blocks that the child leaves out would come
  // from the wrong disk.
  if (libvhdi_file_get_parent_identifier(file, wanted, sizeof wanted, nullptr) != 1 ||
      libvhdi_file_get_identifier(parent, found, sizeof found, nullptr) != 1 ||
      std::memcmp(wanted, found, sizeof wanted) != 0) {
    if (why != nullptr)
      *why = fmt::format("{}: {} is not the parent this differencing image was made from", path, parent_path);
    return nullptr;
  }
  if (libvhdi_file_set_parent_file(file, parent, &error) != 1) return fail("the VHD image's parent cannot be joined");
  return file;
}

std::unique_ptr<DeviceReader> OpenVhd(const std::string& path, std::string* why, OpenPurpose purpose,
                                      ContainerFacts* facts) {
  auto chain = std::make_shared<HandleChain>();
  // The handle belongs to `chain`; on the null return the chain goes out of scope and closes
  // whatever had been opened.
  libvhdi_file_t* file = OpenVhdFile(path, 0, purpose, *chain, why);
  if (file == nullptr) return nullptr;
  libvhdi_error_t* error = nullptr;
  int version = 0;
  uint32_t type = 0;
  size64_t size = 0;
  if (libvhdi_file_get_file_type(file, &version, &error) != 1 || libvhdi_file_get_disk_type(file, &type, &error) != 1 ||
      libvhdi_file_get_media_size(file, &size, &error) != 1)
    return Refuse(why, fmt::format("{}: the VHD image does not say its form and size: {}", path,
                                   Message(error, libvhdi_error_backtrace_sprint, libvhdi_error_free)));
  if (facts != nullptr) {
    const std::string form = version == LIBVHDI_FILE_TYPE_VHDX ? "VHDX" : "VHD";
    facts->Format = type == LIBVHDI_DISK_TYPE_DIFFERENTIAL ? form + " differencing"
                    : version == LIBVHDI_FILE_TYPE_VHDX    ? form
                    : type == LIBVHDI_DISK_TYPE_FIXED      ? "VHD fixed"
                                                           : "VHD dynamic";
    if (chain->closers.size() > 1) facts->Properties.emplace_back("Parents", std::to_string(chain->closers.size() - 1));
  }
  // Holds `chain` and not just the bare `file`, which would be closed when this function returns.
  auto read = [chain, file](uint8_t* out, size_t length, uint64_t offset, uint64_t*, std::string* reason) -> int64_t {
    libvhdi_error_t* error = nullptr;
    const ssize_t n = libvhdi_file_read_buffer_at_offset(file, out, length, static_cast<off64_t>(offset), &error);
    if (n < 0) *reason = Message(error, libvhdi_error_backtrace_sprint, libvhdi_error_free);
    if (error != nullptr) libvhdi_error_free(&error);
    return n;
  };
  return std::make_unique<ContainerReader>(size, read);
}

// Opens the QCOW image at `path` into `chain`, with the images it is backed
// by; `cluster` becomes the smallest cluster size along the chain.
libqcow_file_t* OpenQcowFile(const std::string& path, int depth, OpenPurpose purpose, HandleChain& chain,
                             uint64_t& cluster, std::string* why) {
  libqcow_error_t* error = nullptr;
  auto fail = [&](const std::string& what) {
    if (why != nullptr)
      *why = fmt::format("{}: {}: {}", path, what, Message(error, libqcow_error_backtrace_sprint, libqcow_error_free));
    return nullptr;
  };
  std::string reason;
  const auto plain = OpenPlainFileReader(path, &reason, purpose);
  // 0 stands for both failures: a file that cannot be opened, and tables that do not hold. Either
  // call leaves its own account in `reason`.
  const uint64_t own_cluster = plain == nullptr ? 0 : CheckQcowTables(*plain, &reason);
  if (own_cluster == 0) {
    if (why != nullptr) *why = fmt::format("{}: {}", path, reason);
    return nullptr;
  }
  libqcow_file_t* file = nullptr;
  if (libqcow_file_initialize(&file, &error) != 1) return fail("the QCOW library cannot start");
  chain.closers.emplace_back([file]() mutable {
    libqcow_file_close(file, nullptr);
    libqcow_file_free(&file, nullptr);
  });
  if (libqcow_file_open(file, path.c_str(), LIBQCOW_OPEN_READ, &error) != 1) return fail("the QCOW image cannot be opened");
  // 0 means that no image has been counted yet. Clusters of 64 KiB over a backing file with
  // clusters of 4 KiB give 4 KiB.
  cluster = cluster == 0 ? own_cluster : std::min(cluster, own_cluster);
  char named[1024] = {};
  if (libqcow_file_get_utf8_backing_filename(file, reinterpret_cast<uint8_t*>(named), sizeof named - 1, nullptr) != 1 ||
      named[0] == 0)
    return file;
  const std::string backing_path = ParentBeside(path, named);
  if (backing_path.empty() || depth >= kMaxParents) {
    if (why != nullptr)
      *why = fmt::format("{}: a QCOW image holds only the changes to its backing file \"{}\", which is not beside it",
                         path, named);
    return nullptr;
  }
  libqcow_file_t* backing = OpenQcowFile(backing_path, depth + 1, purpose, chain, cluster, why);
  if (backing == nullptr) {
    // `why` already holds the backing file's own message. It is read while the new text is
    // formatted and then replaced, so a failure deep in the chain names each image on the way to
    // it.
    if (why != nullptr) *why = fmt::format("{}: its backing file cannot be read: {}", path, *why);
    return nullptr;
  }
  // The library reads the clusters past a shorter backing file's end for ever.
  size64_t own_size = 0, backing_size = 0;
  if (libqcow_file_get_media_size(file, &own_size, &error) != 1 ||
      libqcow_file_get_media_size(backing, &backing_size, &error) != 1)
    return fail("the QCOW image does not say its size");
  if (backing_size < own_size) {
    if (why != nullptr)
      *why = fmt::format("{}: its backing file {} holds {} bytes, fewer than the image's {}: it is not read", path,
                         backing_path, backing_size, own_size);
    return nullptr;
  }
  if (libqcow_file_set_parent_file(file, backing, &error) != 1) return fail("the QCOW image's backing file cannot be joined");
  return file;
}

std::unique_ptr<DeviceReader> OpenQcow(const std::string& path, std::string* why, OpenPurpose purpose,
                                       ContainerFacts* facts) {
  auto chain = std::make_shared<HandleChain>();
  uint64_t cluster = 0;
  libqcow_file_t* file = OpenQcowFile(path, 0, purpose, *chain, cluster, why);
  if (file == nullptr) return nullptr;
  libqcow_error_t* error = nullptr;
  uint32_t version = 0;
  size64_t size = 0;
  if (libqcow_file_get_format_version(file, &version, &error) != 1 || libqcow_file_get_media_size(file, &size, &error) != 1)
    return Refuse(why, fmt::format("{}: the QCOW image does not say its size: {}", path,
                                   Message(error, libqcow_error_backtrace_sprint, libqcow_error_free)));
  if (facts != nullptr) {
    facts->Format = version == 1 ? "QCOW" : "QCOW2";
    if (chain->closers.size() > 1)
      facts->Properties.emplace_back("Backing files", std::to_string(chain->closers.size() - 1));
  }
  // Over a backing file the library misreads a request that runs from a
  // cluster the image leaves to its backing file into one it holds itself:
  // such reads go out one cluster at a time.
  const uint64_t piece = chain->closers.size() > 1 ? cluster : UINT64_MAX;
  auto read = [chain, file, piece](uint8_t* out, size_t length, uint64_t offset, uint64_t*,
                                   std::string* reason) -> int64_t {
    size_t done = 0;
    while (done < length) {
      const uint64_t at = offset + done;
      // Each piece ends at the next multiple of `piece`: with 65536, 2000 bytes at 65000 go out as
      // 536 and 1464. Cluster sizes are powers of two, so the borders of the smallest in the chain
      // include those of every larger one. For a single image `piece` is UINT64_MAX and the
      // request goes out whole.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, piece - at % piece));
      libqcow_error_t* error = nullptr;
      const ssize_t got = libqcow_file_read_buffer_at_offset(file, out + done, n, static_cast<off64_t>(at), &error);
      if (got < 0) *reason = Message(error, libqcow_error_backtrace_sprint, libqcow_error_free);
      if (error != nullptr) libqcow_error_free(&error);
      // Pieces already read are kept: the count goes back with `reason` filled, and
      // ContainerReader reports the failure at the first byte that is lacking.
      if (got < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
      done += static_cast<size_t>(got);
      // A short piece ends the loop. That covers 0 bytes too, which would otherwise repeat for
      // ever.
      if (static_cast<size_t>(got) < n) break;
    }
    return static_cast<int64_t>(done);
  };
  return std::make_unique<ContainerReader>(size, read);
}

bool StartsWith(const std::vector<uint8_t>& bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

// Works from the extension: `disk.003` gives `disk.001`, `case.E05` and `case.FAB` give
// `case.E01`, and the case of the first letter is kept. The path comes back unchanged when it is
// the first already, has no such extension, or has no first segment beside it.
std::string FirstSegmentOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  // Takes a dot and exactly three characters, none of them a slash, so `ext` can be indexed up to
  // 2 below.
  if (dot == std::string::npos || path.size() - dot != 4 || path.find('/', dot) != std::string::npos) return path;
  const std::string ext = path.substr(dot + 1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  std::string first;
  if (digit(ext[0]) && digit(ext[1]) && digit(ext[2])) {
    if (ext != "000" && ext != "001") first = "001";
  } else if (std::strchr("EeSs", ext[0]) != nullptr && digit(ext[1]) && digit(ext[2])) {
    if (ext.substr(1) != "00" && ext.substr(1) != "01") first = std::string(1, ext[0]) + "01";
  } else if (std::strchr("EFGHIJKLMNOPQRSTUVWXYZefghijklmnopqrstuvwxyz", ext[0]) != nullptr && letter(ext[1]) &&
             letter(ext[2])) {
    // After `.E99` the segments go on `.EAA` … `.EZZ`, `.FAA` …
    first = std::islower(static_cast<unsigned char>(ext[0])) != 0 ? "e01" : "E01";
  }
  if (first.empty()) return path;
  const std::string candidate = path.substr(0, dot + 1) + first;
  if (KindOfPath(candidate) != PathKind::RegularFile) return path;
  // An EWF segment carries the signature; split raw has none, its name is all.
  if (!digit(ext[0])) {
    // Three letters are a common extension: `disk.img` beside a `disk.e01` gets as far as this. It
    // leads to the first segment only when it starts with the signature itself.
    const OsHandle handle = OpenForReading(path);
    if (handle == kNoHandle) return path;
    char head[3] = {};
    const bool ewf = PositionedRead(handle, head, 3, 0) == 3 && std::memcmp(head, "EVF", 3) == 0;
    CloseHandle(handle);
    if (!ewf) return path;
  }
  return candidate;
}

// Contents go before names: signatures at the start are tested first, then the footer of a fixed
// VHD, and the `.001` name only when neither matched. So an EWF segment named `.001` is still
// opened as EWF.
ContainerKind IdentifyContainer(const std::string& path, const DeviceReader& file) {
  std::vector<uint8_t> head(512), tail(512);
  // Cut to what was read, so a short file is not matched against the zeros left in the buffer.
  head.resize(file.Read(head.data(), 512, 0, nullptr, nullptr));
  using namespace std::string_view_literals;
  if (StartsWith(head, "EVF\x09\x0d\x0a\xff\x00"sv)) return ContainerKind::Ewf;
  if (StartsWith(head, "QFI\xfb"sv)) return ContainerKind::Qcow;
  if (StartsWith(head, "vhdxfile"sv) || StartsWith(head, "conectix"sv)) return ContainerKind::Vhd;
  if (StartsWith(head, "KDMV"sv) || StartsWith(head, "# Disk DescriptorFile"sv)) return ContainerKind::Vmdk;
  // A fixed VHD is the raw disk with its footer in the last 512 bytes.
  const uint64_t size = file.Size();
  // With at least 1024 bytes the last 512 do not overlap the first 512, which were tested above.
  if (size >= 1024) {
    tail.resize(file.Read(tail.data(), 512, size - 512, nullptr, nullptr));
    if (StartsWith(tail, "conectix"sv)) return ContainerKind::Vhd;
  }
  // A `.001` file counts as split only with a `.002` beside it; alone it gives None and is not
  // taken for a container.
  if (path.size() > 4 && path.ends_with(".001")) {
    std::string second = path;
    second.replace(second.size() - 3, 3, "002");
    if (KindOfPath(second) == PathKind::RegularFile) return ContainerKind::SplitRaw;
  }
  return ContainerKind::None;
}

std::unique_ptr<DeviceReader> OpenContainerReader(ContainerKind kind, const std::string& path, std::string* why,
                                                  OpenPurpose purpose, ContainerFacts* facts) {
  switch (kind) {
    case ContainerKind::Ewf:
      return OpenEwf(path, why, purpose, facts);
    case ContainerKind::SplitRaw:
      return OpenSplitRaw(path, why, purpose, facts);
    case ContainerKind::Vmdk:
      return OpenVmdk(path, why, purpose, facts);
    case ContainerKind::Vhd:
      return OpenVhd(path, why, purpose, facts);
    case ContainerKind::Qcow:
      return OpenQcow(path, why, purpose, facts);
    // None goes on to the refusal below, as would a value outside the list.
    case ContainerKind::None:
      break;
  }
  return Refuse(why, fmt::format("{}: not a container", path));
}

}  // namespace tamsor
