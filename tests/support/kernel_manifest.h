#pragma once
// The manifests that the guest writes beside each kernel-written volume
// (tests/data/kernel-jfs): a `#` line naming the columns, then one row per
// node; the deleted lists add `reused_by`.
#include <cstdint>
#include <string>
#include <vector>

namespace tamsor::test {

struct KernelManifestRow {
  std::string path, kind, sha256, target, reusedBy;
  uint32_t inode = 0;
  uint64_t size = 0, links = 0;
  uint32_t mode = 0, uid = 0, gid = 0;  // st_mode, type bits included
  int64_t mtime = 0, ctime = 0;  // the seconds before the point
  // As the guest's stat wrote them: seconds, a point, nine digits.
  std::string mtimeText, ctimeText, atimeText;
};

std::vector<KernelManifestRow> ReadKernelManifest(const std::string& file);

}  // namespace tamsor::test
