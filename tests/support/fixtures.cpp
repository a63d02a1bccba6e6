/*
 * Makes, patches and reads test images on disk, and runs external programs on them. The shell
 * helpers are the base for tool lookup and loop devices. The byte writers grow the buffer as
 * needed, and WriteMbr builds its sector with them before storing it at offset 0. MakeSparseFile,
 * WriteAt and ReadAt throw when a file cannot be opened, while EvictFromCache returns false.
 */
#include "support/fixtures.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <iterator>
#include <stdexcept>

namespace tamsor::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tamsor-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in tmpl itself, so the buffer must be writable and path_
  // is taken only afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

int Shell(const std::string& command) {
  // The braces make the redirection cover the entire command, including lists joined with || such
  // as the one in HaveTool.
  const int rc = std::system(("{ " + command + "; } >/dev/null 2>&1").c_str());
  return rc == -1 ? -1 : WEXITSTATUS(rc);
}

std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

bool HaveTool(const std::string& name) {
  return Shell("command -v " + name + " || test -x /usr/sbin/" + name + " || test -x /sbin/" + name) == 0;
}

void MakeSparseFile(const std::string& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) throw std::runtime_error("cannot make " + path);
  ::close(fd);
}

bool EvictFromCache(const std::string& path) {
  // A file system in memory keeps every page: nothing can be dropped there.
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0 || fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC) return false;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  // Pages not yet written out cannot be dropped.
  const bool dropped = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  ::close(fd);
  return dropped;
}

void WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // No O_TRUNC here: the rest of an existing image stays as it was, which lets WriteMbr add its
  // sector in front of a volume already written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  ::close(fd);
  if (n != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("short write to " + path);
}

std::vector<uint8_t> ReadAt(const std::string& path, uint64_t offset, size_t length) {
  std::vector<uint8_t> out(length);
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  const ssize_t n = ::pread(fd, out.data(), length, static_cast<off_t>(offset));
  ::close(fd);
  // Fewer bytes than asked for, as at the end of the file, shorten the result; a failed read gives
  // an empty one.
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

namespace {
void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, int width, bool big) {
  if (b.size() < at + width) b.resize(at + width);
  for (int i = 0; i < width; ++i) {
    // For 0x1234 in two bytes, big uses shifts 8 and 0 and stores 12 34; little uses 0 and 8 and
    // stores 34 12.
    const int shift = big ? 8 * (width - 1 - i) : 8 * i;
    b[at + i] = static_cast<uint8_t>(v >> shift);
  }
}
}  // namespace

void PutLe16(std::vector<uint8_t>& b, size_t at, uint16_t v) { Put(b, at, v, 2, false); }
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) { Put(b, at, v, 4, false); }
void PutLe64(std::vector<uint8_t>& b, size_t at, uint64_t v) { Put(b, at, v, 8, false); }
void PutBe16(std::vector<uint8_t>& b, size_t at, uint16_t v) { Put(b, at, v, 2, true); }
void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) { Put(b, at, v, 4, true); }
void PutBe64(std::vector<uint8_t>& b, size_t at, uint64_t v) { Put(b, at, v, 8, true); }
void PutText(std::vector<uint8_t>& b, size_t at, const std::string& text) {
  if (b.size() < at + text.size()) b.resize(at + text.size());
  for (size_t i = 0; i < text.size(); ++i) b[at + i] = static_cast<uint8_t>(text[i]);
}

int OpenDescriptorCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  // The count includes the . and .. entries and the descriptor that opendir itself uses, so
  // compare two calls rather than read it as an absolute number.
  return n;
}

ReadOnlyLoop::ReadOnlyLoop(const std::string& image) : device_(Capture("losetup -r -f --show " + image + " 2>/dev/null")) {
  while (!device_.empty() && (device_.back() == '\n' || device_.back() == ' ')) device_.pop_back();
}

ReadOnlyLoop::~ReadOnlyLoop() {
  if (!device_.empty()) Shell("losetup -d " + device_);
}

void WriteMbr(const std::string& path, uint64_t start, uint64_t bytes) {
  std::vector<uint8_t> mbr(512, 0);
  mbr[446 + 4] = 0x83;
  // The entry counts in 512-byte sectors: a start of 1048576 is stored as 2048.
  PutLe32(mbr, 446 + 8, static_cast<uint32_t>(start / 512));
  PutLe32(mbr, 446 + 12, static_cast<uint32_t>(bytes / 512));
  PutLe16(mbr, 510, 0xAA55);
  WriteAt(path, 0, mbr);
}

std::string BinPath(const std::string& name) { return std::string(TAMSOR_BIN_DIR) + "/" + name; }

CliResult RunCli(const std::string& args, const std::string& environment) {
  TempDir dir;
  // stderr goes to a file because popen hands back only stdout; it is read after pclose, when the
  // program has finished writing.
  const std::string cmd = environment + " " + BinPath("tamsor-cli") + " " + args + " 2>" + dir.File("err");
  CliResult run;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return run;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) run.out.append(buf, n);
  const int rc = ::pclose(p);
  run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream err(dir.File("err"), std::ios::binary);
  run.err.assign(std::istreambuf_iterator<char>(err), {});
  return run;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

}  // namespace tamsor::test
