#include "storage/media_hashes.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "core/read_buffer.h"
#include "core/text.h"

namespace tamsor {

bool ComputeMediaHashes(const DeviceRecord& image, const std::vector<std::string>& algorithms,
                        std::vector<std::string>& digests, std::string* why) {
  using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
  std::vector<Context> contexts;
  for (const std::string& name : algorithms) {
    const EVP_MD* md = name == "MD5" ? EVP_md5() : name == "SHA-1" ? EVP_sha1() : nullptr;
    Context& context = contexts.emplace_back(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (md == nullptr || context == nullptr || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
      if (why != nullptr) *why = name + " is not available";
      return false;
    }
  }
  const auto reader = OpenDeviceReader(image, why);
  if (reader == nullptr) return false;
  ReadBuffer buffer(4 << 20);
  const uint64_t size = reader->Size();
  for (uint64_t at = 0; at < size;) {
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), size - at));
    ReadFailure failure;
    const uint32_t got = reader->Read(buffer.data(), want, at, nullptr, &failure);
    if (got < want) {
      if (why != nullptr) *why = fmt::format("{}: the read {}", image.Path, failure.Describe());
      return false;
    }
    for (const Context& context : contexts) EVP_DigestUpdate(context.get(), buffer.data(), got);
    at += got;
  }
  digests.clear();
  for (const Context& context : contexts) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    digests.push_back(LowerHex(digest, length));
  }
  return true;
}

}  // namespace tamsor
