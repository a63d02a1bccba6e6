// What both AIX disk builders (the scans' disks and the volume-group disks)
// share: a seeded generator, so that the same parameters give the same disk,
// and big-endian field writing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace aixfix::detail {

inline std::uint64_t mix(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Each builder salts its seed, so that the same seed does not lay out two
// kinds of disk alike.
class Rng {
 public:
  Rng(std::uint64_t seed, std::uint64_t salt) : s_(mix(seed ^ salt)) {}
  std::uint64_t next() { return mix(s_ += 0x9E3779B97F4A7C15ull); }
  std::uint64_t below(std::uint64_t n) { return n ? next() % n : 0; }

 private:
  std::uint64_t s_;
};

inline void put_be(std::uint8_t* p, std::size_t off, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i, v >>= 8) p[off + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
}

}  // namespace aixfix::detail
