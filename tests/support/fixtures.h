#pragma once
// Small helpers for tests that build images on disk: a temporary folder that
// cleans up after itself, running the real tools, writing bytes at offsets.
#include <cstdint>
#include <string>
#include <vector>

namespace tamsor::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command quietly; returns its exit status (-1 if it could not run).
int Shell(const std::string& command);
// Runs a command and returns what it printed on stdout.
std::string Capture(const std::string& command);
bool HaveTool(const std::string& name);

void MakeSparseFile(const std::string& path, uint64_t size);
// n bytes of a seeded pseudo-random stream: content no structure mistakes for its own.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);
void WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadAt(const std::string& path, uint64_t offset, size_t length);
// Writes the file's pages out and drops them from the OS's cache, so that the
// next reads go to the disk. False when they cannot be dropped (a file
// system in memory, such as tmpfs).
bool EvictFromCache(const std::string& path);

// Byte writers for hand-built structures.
void PutLe16(std::vector<uint8_t>& b, size_t at, uint16_t v);
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v);
void PutLe64(std::vector<uint8_t>& b, size_t at, uint64_t v);
void PutBe16(std::vector<uint8_t>& b, size_t at, uint16_t v);
void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v);
void PutBe64(std::vector<uint8_t>& b, size_t at, uint64_t v);
void PutText(std::vector<uint8_t>& b, size_t at, const std::string& text);

// Writes a one-entry MBR (type 0x83) naming `bytes` bytes from byte `start`
// into sector 0 of the image, as a disk partitioned for a volume would have.
void WriteMbr(const std::string& path, uint64_t start, uint64_t bytes);

// The descriptors this process holds open (to see that nothing leaks).
int OpenDescriptorCount();

// A read-only loop device over an image file, detached again at the end of
// the scope. Empty when none could be attached (no permission, no loop
// support): the caller skips.
class ReadOnlyLoop {
 public:
  explicit ReadOnlyLoop(const std::string& image);
  ~ReadOnlyLoop();
  ReadOnlyLoop(const ReadOnlyLoop&) = delete;
  ReadOnlyLoop& operator=(const ReadOnlyLoop&) = delete;
  const std::string& device() const { return device_; }

 private:
  std::string device_;
};

// Path of a program built next to the tests (build/bin).
std::string BinPath(const std::string& name);

// tamsor-cli run through the shell with `args` (quoted by the caller) and
// optional environment assignments before it ("A=1 B=2"): its exit status,
// stdout and stderr.
struct CliResult {
  int status = -1;
  std::string out, err;
};
CliResult RunCli(const std::string& args, const std::string& environment = "");

}  // namespace tamsor::test
