#include "storage/raid6_syndrome.h"

#include <array>
#include <cstring>

namespace tamsor {

namespace {

// Powers of g and their logarithms, and from them every product: one
// 256-byte row per constant, so a block times a constant is one look-up a
// byte.
struct Tables {
  std::array<uint8_t, 510> power{};  // g^i for i < 510: a sum of two logarithms needs no reduction
  std::array<uint8_t, 256> log{};    // log[0] is never used
  std::array<std::array<uint8_t, 256>, 256> product{};

  Tables() {
    unsigned x = 1;
    for (unsigned i = 0; i < 255; ++i) {
      power[i] = power[i + 255] = static_cast<uint8_t>(x);
      log[x] = static_cast<uint8_t>(i);
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
    for (unsigned a = 1; a < 256; ++a)
      for (unsigned b = 1; b < 256; ++b) product[a][b] = power[log[a] + log[b]];
  }
};

// Built at the first use (64 KiB: too many steps for a compiler's constant
// evaluation).
const Tables& GfTables() {
  static const Tables tables;
  return tables;
}

// Eight bytes times g at once: each shifted left, and those that overflowed
// reduced by 0x1D.
uint64_t TimesTwo(uint64_t w) {
  constexpr uint64_t kHigh = 0x8080808080808080u;
  return ((w & ~kHigh) << 1) ^ (((w & kHigh) >> 7) * 0x1D);
}

// bytes = g * bytes, and ^ in when `in` is given: one pass.
void TimesTwoAdding(uint8_t* bytes, const uint8_t* in, size_t n) {
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    uint64_t w, v = 0;
    std::memcpy(&w, bytes + k, 8);
    if (in != nullptr) std::memcpy(&v, in + k, 8);
    w = TimesTwo(w) ^ v;
    std::memcpy(bytes + k, &w, 8);
  }
  const uint8_t* times_two = GfTables().product[2].data();
  for (; k < n; ++k) bytes[k] = times_two[bytes[k]] ^ (in != nullptr ? in[k] : 0);
}

}  // namespace

uint8_t GfMul(uint8_t a, uint8_t b) { return GfTables().product[a][b]; }

uint8_t GfInverse(uint8_t a) { return a == 0 ? 0 : GfTables().power[255 - GfTables().log[a]]; }

uint8_t GfPowerOfTwo(uint32_t i) { return GfTables().power[i % 255]; }

void GfScale(uint8_t* bytes, size_t n, uint8_t c) {
  const uint8_t* times = GfTables().product[c].data();
  for (size_t k = 0; k < n; ++k) bytes[k] = times[bytes[k]];
}

void GfCombine(uint8_t* out, uint8_t a, const uint8_t* in, uint8_t b, size_t n) {
  const uint8_t* times_a = GfTables().product[a].data();
  const uint8_t* times_b = GfTables().product[b].data();
  for (size_t k = 0; k < n; ++k) out[k] = times_a[out[k]] ^ times_b[in[k]];
}

void GfTimesPowerOfTwo(uint8_t* bytes, size_t n, uint32_t times) {
  for (times %= 255; times > 0; --times) TimesTwoAdding(bytes, nullptr, n);
}

void GfHornerStep(uint8_t* sum, const uint8_t* in, size_t n, uint32_t steps) {
  steps %= 255;
  if (steps == 0) {
    for (size_t k = 0; k < n; ++k) sum[k] ^= in[k];
    return;
  }
  GfTimesPowerOfTwo(sum, n, steps - 1);
  TimesTwoAdding(sum, in, n);
}

}  // namespace tamsor
