#pragma once
// The arithmetic of a P+Q array's second parity: GF(2^8) with the
// polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D) and the generator g = 2.
// A row's Q block is the sum over its data blocks D_i of g^i * D_i, where i
// is the data block's key in its row (0..d-1, the row's blocks in stripe
// order); addition is XOR. A product by a constant is a look-up in that
// constant's table of 256, never a loop over the bits of a byte; a product
// by a power of g is a shift with a reduction, eight bytes at a time.
#include <cstddef>
#include <cstdint>

namespace tamsor {

uint8_t GfMul(uint8_t a, uint8_t b);
// 1/a; 0 has no inverse and gives 0.
uint8_t GfInverse(uint8_t a);
// g^i; g has order 255, so g^i = g^(i mod 255).
uint8_t GfPowerOfTwo(uint32_t i);

// bytes[k] = c * bytes[k] for each of the n bytes.
void GfScale(uint8_t* bytes, size_t n, uint8_t c);
// out[k] = a * out[k] ^ b * in[k] for each of the n bytes.
void GfCombine(uint8_t* out, uint8_t a, const uint8_t* in, uint8_t b, size_t n);
// bytes[k] = g^times * bytes[k] for each of the n bytes.
void GfTimesPowerOfTwo(uint8_t* bytes, size_t n, uint32_t times);
// sum[k] = g^steps * sum[k] ^ in[k]: Horner's rule for a sum of g^i * D_i,
// taken from the highest i down, `steps` the gap to the next i.
void GfHornerStep(uint8_t* sum, const uint8_t* in, size_t n, uint32_t steps);

}  // namespace tamsor
