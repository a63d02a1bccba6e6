// Writing the aggregate: where the bytes go, and the build itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "builder_internal.h"

namespace jfs2fix {

// Receives the aggregate's bytes at positions counted from the aggregate's start.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void begin(std::uint64_t aggregate_bytes) = 0;
  virtual void write_at(std::uint64_t pos, const std::uint8_t* data, std::size_t len) = 0;
};

// An open descriptor; the aggregate starts `offset` bytes into it. The file grows
// sparsely (ftruncate) to hold the whole aggregate and is never shrunk.
class FdSink : public Sink {
 public:
  FdSink(int fd, std::uint64_t offset) : fd_(fd), offset_(offset) {}
  void begin(std::uint64_t aggregate_bytes) override;
  void write_at(std::uint64_t pos, const std::uint8_t* data, std::size_t len) override;

 protected:
  int fd_;
  std::uint64_t offset_;
};

class FileSink : public FdSink {
 public:
  FileSink(const std::string& path, std::uint64_t offset);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
};

class MemSink : public Sink {
 public:
  MemSink(std::vector<std::uint8_t>& bytes, std::uint64_t offset) : bytes_(bytes), offset_(offset) {}
  void begin(std::uint64_t aggregate_bytes) override;
  void write_at(std::uint64_t pos, const std::uint8_t* data, std::size_t len) override;

 private:
  std::vector<std::uint8_t>& bytes_;
  std::uint64_t offset_;
};

struct ManifestAccess {
  static Manifest make(std::shared_ptr<const Store> store,
                       std::shared_ptr<const std::vector<std::uint64_t>> extent_addr,
                       std::shared_ptr<const std::vector<LinkEntry>> links);
};

BuildResult build_image(const std::shared_ptr<Store>& store, Sink& sink);

}  // namespace jfs2fix
