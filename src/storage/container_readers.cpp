#include "storage/container_readers.h"

#include <libewf.h>
#include <libqcow.h>
#include <libsmraw.h>
#include <libvhdi.h>
#include <libvmdk.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/text.h"

namespace tamsor {
namespace {

// One read through a library handle: the count, or -1 when the library
// failed it. `bad_at` is set to the first media offset the library read but
// could not vouch for (an EWF chunk whose checksum does not match).
using LibraryRead = std::function<int64_t(uint8_t* out, size_t length, uint64_t offset, uint64_t* bad_at)>;

// The libraries' handles are not thread-safe: every read holds the mutex.
class ContainerReader final : public DeviceReader {
 public:
  ContainerReader(uint64_t size, LibraryRead read) : size_(size), read_(std::move(read)) {}

  uint32_t Read(uint8_t* out, uint32_t length, uint64_t offset, LogSink*, ReadFailure* failure) const override {
    auto fail = [&](ReadFailure::Kind kind, uint64_t at) {
      if (failure != nullptr) *failure = {kind, at, 0};
    };
    if (offset >= size_) {
      if (length > 0) fail(ReadFailure::Kind::PastEnd, size_);
      return 0;
    }
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(length, size_ - offset));
    uint64_t bad_at = UINT64_MAX;
    int64_t got;
    {
      const std::lock_guard lock(mutex_);
      got = read_(out, want, offset, &bad_at);
    }
    if (got < 0) {
      fail(ReadFailure::Kind::Failed, offset);
      return 0;
    }
    if (bad_at < offset + static_cast<uint64_t>(got)) {
      fail(ReadFailure::Kind::Failed, std::max(bad_at, offset));
      return static_cast<uint32_t>(std::max(bad_at, offset) - offset);
    }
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
  if (name != std::string::npos && s.find(' ') > name) s.erase(0, name + 2);
  return s;
}

// Opens every file of the container as evidence before the library reads
// it, so that no output can ever overwrite a segment.
bool OpenAsEvidence(const std::vector<std::string>& files, std::string* why, OpenPurpose purpose) {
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
      if (libewf_handle_get_utf8_header_value(handle.get(), reinterpret_cast<const uint8_t*>(id), std::strlen(id),
                                              value, sizeof value, nullptr) == 1 &&
          value[0] != 0)
        facts->Properties.emplace_back(label, reinterpret_cast<const char*>(value));
    }
    uint8_t md5[16], sha1[20];
    if (libewf_handle_get_md5_hash(handle.get(), md5, sizeof md5, nullptr) == 1)
      facts->Properties.emplace_back("MD5", LowerHex(md5, sizeof md5));
    if (libewf_handle_get_sha1_hash(handle.get(), sha1, sizeof sha1, nullptr) == 1)
      facts->Properties.emplace_back("SHA-1", LowerHex(sha1, sizeof sha1));
    facts->Properties.emplace_back("Segments", std::to_string(files.size()));
  }
  auto read = [handle, sector](uint8_t* out, size_t length, uint64_t offset, uint64_t* bad_at) -> int64_t {
    const ssize_t n = libewf_handle_read_random(handle.get(), out, length, static_cast<off64_t>(offset), nullptr);
    if (n <= 0) return n == 0 ? 0 : -1;
    // A chunk whose checksum fails is delivered as read and noted among the
    // handle's checksum errors; its bytes are not the evidence.
    uint32_t errors = 0;
    libewf_handle_get_number_of_checksum_errors(handle.get(), &errors, nullptr);
    for (uint32_t i = 0; i < errors; ++i) {
      uint64_t first = 0, sectors = 0;
      if (libewf_handle_get_checksum_error(handle.get(), i, &first, &sectors, nullptr) != 1) continue;
      const uint64_t from = first * sector, to = (first + sectors) * sector;
      if (from < offset + static_cast<uint64_t>(n) && to > offset) *bad_at = std::min(*bad_at, std::max(from, offset));
    }
    return n;
  };
  return std::make_unique<ContainerReader>(size, read);
}

std::unique_ptr<DeviceReader> OpenSplitRaw(const std::string& path, std::string* why, OpenPurpose purpose,
                                           ContainerFacts* facts) {
  libsmraw_error_t* error = nullptr;
  auto fail = [&](const std::string& what) {
    return Refuse(why,
                  fmt::format("{}: {}: {}", path, what, Message(error, libsmraw_error_backtrace_sprint, libsmraw_error_free)));
  };
  char** names = nullptr;
  int count = 0;
  if (libsmraw_glob(path.c_str(), path.size(), &names, &count, &error) != 1)
    return fail("the segment files of the split raw image cannot be found");
  const std::vector<std::string> files(names, names + count);
  libsmraw_handle_t* raw = nullptr;
  const bool made = libsmraw_handle_initialize(&raw, &error) == 1;
  std::shared_ptr<libsmraw_handle_t> handle(raw, [](libsmraw_handle_t* h) {
    libsmraw_handle_close(h, nullptr);
    libsmraw_handle_free(&h, nullptr);
  });
  const bool opened = made && OpenAsEvidence(files, why, purpose) &&
                      libsmraw_handle_open(handle.get(), names, count, LIBSMRAW_OPEN_READ, &error) == 1;
  libsmraw_glob_free(names, count, nullptr);
  if (!made) return fail("the split raw library cannot start");
  if (!opened) return error != nullptr ? fail("the split raw image cannot be opened") : nullptr;
  size64_t size = 0;
  if (libsmraw_handle_get_media_size(handle.get(), &size, &error) != 1)
    return fail("the split raw image does not say its size");
  if (facts != nullptr) {
    facts->Format = "split raw";
    facts->Properties.emplace_back("Segments", std::to_string(files.size()));
  }
  auto read = [handle](uint8_t* out, size_t length, uint64_t offset, uint64_t*) -> int64_t {
    return libsmraw_handle_read_buffer_at_offset(handle.get(), out, length, static_cast<off64_t>(offset), nullptr);
  };
  return std::make_unique<ContainerReader>(size, read);
}

std::unique_ptr<DeviceReader> OpenVmdk(const std::string& path, std::string* why, OpenPurpose purpose,
                                       ContainerFacts* facts) {
  libvmdk_error_t* error = nullptr;
  auto fail = [&](const std::string& what) {
    return Refuse(why, fmt::format("{}: {}: {}", path, what, Message(error, libvmdk_error_backtrace_sprint, libvmdk_error_free)));
  };
  libvmdk_handle_t* raw = nullptr;
  if (libvmdk_handle_initialize(&raw, &error) != 1) return fail("the VMDK library cannot start");
  std::shared_ptr<libvmdk_handle_t> handle(raw, [](libvmdk_handle_t* h) {
    libvmdk_handle_close(h, nullptr);
    libvmdk_handle_free(&h, nullptr);
  });
  if (libvmdk_handle_open(handle.get(), path.c_str(), LIBVMDK_OPEN_READ, &error) != 1)
    return fail("the VMDK image cannot be opened");
  size_t parent = 0;
  if (libvmdk_handle_get_utf8_parent_filename_size(handle.get(), &parent, nullptr) == 1 && parent > 1)
    return Refuse(why, fmt::format("{}: a VMDK image that holds only the changes to a parent disk cannot be read alone",
                                   path));
  // The extents the descriptor names, beside it unless the names say otherwise.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (libvmdk_handle_set_extent_data_files_path(handle.get(), folder.c_str(), folder.size(), &error) != 1)
    return fail("the VMDK extents cannot be located");
  int extents = 0;
  if (libvmdk_handle_get_number_of_extents(handle.get(), &extents, &error) != 1)
    return fail("the VMDK descriptor cannot be read");
  std::vector<std::string> files;
  for (int i = 0; i < extents; ++i) {
    libvmdk_extent_descriptor_t* extent = nullptr;
    if (libvmdk_handle_get_extent_descriptor(handle.get(), i, &extent, &error) != 1)
      return fail("the VMDK descriptor cannot be read");
    uint8_t name[4096] = {};
    const bool named = libvmdk_extent_descriptor_get_utf8_filename(extent, name, sizeof name, &error) == 1;
    libvmdk_extent_descriptor_free(&extent, nullptr);
    if (!named) return fail("the VMDK descriptor names an extent that cannot be read");
    const std::filesystem::path file(reinterpret_cast<const char*>(name));
    files.push_back(file.is_absolute() ? file.string() : (std::filesystem::path(folder) / file).string());
  }
  if (!OpenAsEvidence(files, why, purpose)) return nullptr;
  if (libvmdk_handle_open_extent_data_files(handle.get(), &error) != 1)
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
    facts->Properties.emplace_back("Extents", std::to_string(files.size()));
  }
  auto read = [handle](uint8_t* out, size_t length, uint64_t offset, uint64_t*) -> int64_t {
    return libvmdk_handle_read_buffer_at_offset(handle.get(), out, length, static_cast<off64_t>(offset), nullptr);
  };
  return std::make_unique<ContainerReader>(size, read);
}

std::unique_ptr<DeviceReader> OpenVhd(const std::string& path, std::string* why, ContainerFacts* facts) {
  libvhdi_error_t* error = nullptr;
  auto fail = [&](const std::string& what) {
    return Refuse(why, fmt::format("{}: {}: {}", path, what, Message(error, libvhdi_error_backtrace_sprint, libvhdi_error_free)));
  };
  libvhdi_file_t* raw = nullptr;
  if (libvhdi_file_initialize(&raw, &error) != 1) return fail("the VHD library cannot start");
  std::shared_ptr<libvhdi_file_t> file(raw, [](libvhdi_file_t* f) {
    libvhdi_file_close(f, nullptr);
    libvhdi_file_free(&f, nullptr);
  });
  if (libvhdi_file_open(file.get(), path.c_str(), LIBVHDI_OPEN_READ, &error) != 1)
    return fail("the VHD image cannot be opened");
  int version = 0;
  uint32_t type = 0;
  size64_t size = 0;
  if (libvhdi_file_get_file_type(file.get(), &version, &error) != 1 ||
      libvhdi_file_get_disk_type(file.get(), &type, &error) != 1 ||
      libvhdi_file_get_media_size(file.get(), &size, &error) != 1)
    return fail("the VHD image does not say its form and size");
  if (type == LIBVHDI_DISK_TYPE_DIFFERENTIAL)
    return Refuse(why, fmt::format("{}: a differencing VHD image holds only the changes to its parent and cannot be "
                                   "read alone",
                                   path));
  if (facts != nullptr)
    facts->Format = version == LIBVHDI_FILE_TYPE_VHDX ? "VHDX" : type == LIBVHDI_DISK_TYPE_FIXED ? "VHD fixed" : "VHD dynamic";
  auto read = [file](uint8_t* out, size_t length, uint64_t offset, uint64_t*) -> int64_t {
    return libvhdi_file_read_buffer_at_offset(file.get(), out, length, static_cast<off64_t>(offset), nullptr);
  };
  return std::make_unique<ContainerReader>(size, read);
}

std::unique_ptr<DeviceReader> OpenQcow(const std::string& path, std::string* why, ContainerFacts* facts) {
  libqcow_error_t* error = nullptr;
  auto fail = [&](const std::string& what) {
    return Refuse(why, fmt::format("{}: {}: {}", path, what, Message(error, libqcow_error_backtrace_sprint, libqcow_error_free)));
  };
  libqcow_file_t* raw = nullptr;
  if (libqcow_file_initialize(&raw, &error) != 1) return fail("the QCOW library cannot start");
  std::shared_ptr<libqcow_file_t> file(raw, [](libqcow_file_t* f) {
    libqcow_file_close(f, nullptr);
    libqcow_file_free(&f, nullptr);
  });
  if (libqcow_file_open(file.get(), path.c_str(), LIBQCOW_OPEN_READ, &error) != 1)
    return fail("the QCOW image cannot be opened");
  size_t backing = 0;
  if (libqcow_file_get_utf8_backing_filename_size(file.get(), &backing, nullptr) == 1 && backing > 1)
    return Refuse(why, fmt::format("{}: a QCOW image over a backing file holds only the changes to it and cannot be "
                                   "read alone",
                                   path));
  uint32_t version = 0;
  size64_t size = 0;
  if (libqcow_file_get_format_version(file.get(), &version, &error) != 1 ||
      libqcow_file_get_media_size(file.get(), &size, &error) != 1)
    return fail("the QCOW image does not say its size");
  if (facts != nullptr) facts->Format = version == 1 ? "QCOW" : "QCOW2";
  auto read = [file](uint8_t* out, size_t length, uint64_t offset, uint64_t*) -> int64_t {
    return libqcow_file_read_buffer_at_offset(file.get(), out, length, static_cast<off64_t>(offset), nullptr);
  };
  return std::make_unique<ContainerReader>(size, read);
}

bool StartsWith(const std::vector<uint8_t>& bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

ContainerKind IdentifyContainer(const std::string& path, const DeviceReader& file) {
  std::vector<uint8_t> head(512), tail(512);
  head.resize(file.Read(head.data(), 512, 0, nullptr, nullptr));
  using namespace std::string_view_literals;
  if (StartsWith(head, "EVF\x09\x0d\x0a\xff\x00"sv)) return ContainerKind::Ewf;
  if (StartsWith(head, "QFI\xfb"sv)) return ContainerKind::Qcow;
  if (StartsWith(head, "vhdxfile"sv) || StartsWith(head, "conectix"sv)) return ContainerKind::Vhd;
  if (StartsWith(head, "KDMV"sv) || StartsWith(head, "# Disk DescriptorFile"sv)) return ContainerKind::Vmdk;
  // A fixed VHD is the raw disk with its footer in the last 512 bytes.
  const uint64_t size = file.Size();
  if (size >= 1024) {
    tail.resize(file.Read(tail.data(), 512, size - 512, nullptr, nullptr));
    if (StartsWith(tail, "conectix"sv)) return ContainerKind::Vhd;
  }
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
      return OpenVhd(path, why, facts);
    case ContainerKind::Qcow:
      return OpenQcow(path, why, facts);
    case ContainerKind::None:
      break;
  }
  return Refuse(why, fmt::format("{}: not a container", path));
}

bool ComputeMediaMd5(const DeviceRecord& image, std::string& md5, std::string* why) {
  const auto reader = OpenDeviceReader(image, why);
  if (reader == nullptr) return false;
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
    if (why != nullptr) *why = "MD5 is not available";
    return false;
  }
  std::vector<uint8_t> buffer(1 << 20);
  const uint64_t size = reader->Size();
  for (uint64_t at = 0; at < size;) {
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), size - at));
    ReadFailure failure;
    const uint32_t got = reader->Read(buffer.data(), want, at, nullptr, &failure);
    if (got < want) {
      if (why != nullptr) *why = fmt::format("{}: the read {}", image.Path, failure.Describe());
      return false;
    }
    EVP_DigestUpdate(context.get(), buffer.data(), got);
    at += got;
  }
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  md5 = LowerHex(digest, length);
  return true;
}

}  // namespace tamsor
