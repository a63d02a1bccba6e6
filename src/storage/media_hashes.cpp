/*
 * Computes digests of a whole medium and fetches those stored in its container. ComputeMediaHashes
 * prepares one context for each algorithm, then feeds all of them from the same buffer, so the
 * device is read once however many digests are wanted. Both functions give lowercase hex, which
 * lets computed and stored values be compared as plain strings.
 */
#include "storage/media_hashes.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "core/read_buffer.h"
#include "core/text.h"

namespace tamsor {

std::vector<std::pair<std::string, std::string>> StoredMediaHashes(const DeviceRecord& image) {
  std::vector<std::pair<std::string, std::string>> stored;
  for (const auto& [key, value] : image.Container.Properties)
    if (key == "MD5" || key == "SHA-1") {
      std::string hex = value;
      // The parameter is unsigned char because std::tolower is undefined for negative values,
      // which a plain char may hold.
      std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
      stored.emplace_back(key, std::move(hex));
    }
  return stored;
}

bool ComputeMediaHashes(const DeviceRecord& image, const std::vector<std::string>& algorithms,
                        std::vector<std::string>& digests, std::string* why, ProgressSink* progress,
                        CancelToken cancel) {
  using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
  std::vector<Context> contexts;
  for (const std::string& name : algorithms) {
    const EVP_MD* md = name == "MD5"       ? EVP_md5()
                       : name == "SHA-1"   ? EVP_sha1()
                       : name == "SHA-256" ? EVP_sha256()
                                           : nullptr;
    Context& context = contexts.emplace_back(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // An unknown name leaves md null and is refused here, before the device is opened or any byte
    // read.
    if (md == nullptr || context == nullptr || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
      if (why != nullptr) *why = name + " is not available";
      return false;
    }
  }
  const auto reader = OpenDeviceReader(image, why);
  if (reader == nullptr) return false;
  ReadBuffer buffer(4 << 20);
  const uint64_t size = reader->Size();
  // Progress is counted in thousandths of the size. With a 4 MiB buffer, a medium of 10 MiB moves
  // the bar to 400, 800 and 1000.
  constexpr uint32_t kSteps = 1000;
  if (progress != nullptr) progress->SetRange(kSteps);
  uint32_t step = 0;
  for (uint64_t at = 0; at < size;) {
    // Cancelling is noticed between reads, so a read under way finishes first.
    if (cancel.Cancelled()) {
      if (why != nullptr) *why = fmt::format("{}: cancelled after {} of {} bytes", image.Path, at, size);
      return false;
    }
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), size - at));
    ReadFailure failure;
    const uint32_t got = reader->Read(buffer.data(), want, at, nullptr, &failure);
    // Since want never reaches past the reported size, a short read is an error even when the
    // reader calls it the end. Digests of part of the medium would look like valid ones.
    if (got < want) {
      if (why != nullptr) *why = fmt::format("{}: the read {}", image.Path, failure.Describe());
      return false;
    }
    for (const Context& context : contexts) EVP_DigestUpdate(context.get(), buffer.data(), got);
    at += got;
    // The bar moves when its share does, not on every read.
    if (const auto now = static_cast<uint32_t>(static_cast<long double>(at) * kSteps / size);
        progress != nullptr && now != step)
      progress->SetPosition(step = now);
  }
  // The caller's digests are replaced only now, so a failed or cancelled run leaves them as they
  // were.
  digests.clear();
  for (const Context& context : contexts) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalising ends a context's use and sets length to the algorithm's own digest size, which is
    // 16 bytes for MD5 and 32 for SHA-256.
    EVP_DigestFinal_ex(context.get(), digest, &length);
    digests.push_back(LowerHex(digest, length));
  }
  return true;
}

}  // namespace tamsor
