#pragma once
// SHA-256 over a stream of bytes: the hash the manifests of recovered files
// carry, so that anyone can check a copy with sha256sum. Computed by the
// system's crypto library, which uses the CPU's SHA instructions where it has
// them: hashing must not be what limits an export.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tamsor {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const void* bytes, size_t length);
  // Feeds `length` zero bytes (a hole of a sparse file) without a buffer of that size.
  void UpdateZeros(uint64_t length);
  // The digest as 64 lowercase hex digits; the object is spent afterwards.
  std::string HexDigest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Frees what the crypto library keeps for the calling thread. A detached
// thread that hashed calls it before it reports its work done: the process
// may end then, before the thread's own end would free it.
void ReleaseHashingThreadState();

}  // namespace tamsor
