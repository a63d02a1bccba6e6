#pragma once
// SHA-256 (FIPS 180-4) over a stream of bytes: the hash the manifests of
// recovered files carry, so that anyone can check a copy with sha256sum.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tamsor {

class Sha256 {
 public:
  Sha256();
  void Update(const void* bytes, size_t length);
  // Feeds `length` zero bytes (a hole of a sparse file) without a buffer of that size.
  void UpdateZeros(uint64_t length);
  // The digest as 64 lowercase hex digits; the object is spent afterwards.
  std::string HexDigest();

 private:
  void Block(const uint8_t* block);
  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> pending_{};
  size_t pendingLength_ = 0;
  uint64_t totalBytes_ = 0;
};

}  // namespace tamsor
