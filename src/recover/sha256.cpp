/*
 * Wraps one OpenSSL digest context: the constructor starts it, updates feed it in stream order,
 * and HexDigest finalises it, after which no more can be added.
 */
#include "recover/sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/text.h"

namespace tamsor {

struct Sha256::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* bytes, size_t length) {
  if (length > 0) EVP_DigestUpdate(context_->md, bytes, length);
}

void Sha256::UpdateZeros(uint64_t length) {
  static const uint8_t zeros[1 << 16] = {};
  for (; length > 0;) {
    // Pieces of at most 64 KiB: 150000 zeros go in as 65536, 65536 and 18928, giving the same
    // digest as one run.
    const size_t n = length < sizeof zeros ? static_cast<size_t>(length) : sizeof zeros;
    Update(zeros, n);
    length -= n;
  }
}

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_->md, digest, &size);
  return LowerHex(digest, size);
}

void ReleaseHashingThreadState() { OPENSSL_thread_stop(); }

}  // namespace tamsor
