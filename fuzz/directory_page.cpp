// ParseDirectoryPage and the free-list reader over a directory root (the first 288 bytes after a
// one-byte header) and a directory page (the rest), with a node map whose
// inode numbers the entries can hit: dense (2 to 41, a direct table) or
// sparse (spread over the 32-bit range, a sorted table).
#include <algorithm>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "fuzz_support.h"
#include "jfs2/directory.h"
#include "jfs2/freed_slots.h"

using namespace tamsor;

namespace {

constexpr size_t kRoot = 288;

void CheckChildren(const FileNode& dir, const std::unordered_set<const FileNode*>& nodes) {
  std::unordered_set<const FileNode*> seen;
  for (const FileNode* c : dir.children)
    if (!nodes.count(c) || !seen.insert(c).second || c->name.empty() || c->linked != kLinked) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Header header(data, size);
  const bool sparse = header.Take(1) & 1;
  const Bytes rest = header.rest();

  NodeMap map;
  for (uint32_t i = 0; i < 40; ++i) {
    FileNode n;
    n.inode = sparse ? 2 + i * 0x06400000u + i * i : 2 + i;
    n.kind = i % 3 == 0 ? kDirectoryNode : kFileNode;
    map.emplace(n.inode, n);
  }
  std::unordered_set<const FileNode*> nodes;
  for (auto& [key, node] : map) nodes.insert(&node);
  const InodeIndex inodes(map);

  std::vector<uint8_t> root(kRoot, 0);
  std::copy_n(rest.begin(), std::min(rest.size(), kRoot), root.begin());
  FileNode root_dir, page_dir;
  root_dir.inode = 2;
  page_dir.inode = 3;
  ParseDirectoryPage(inodes, true, root, kAixByteOrder, root_dir);
  if (root_dir.children.size() > 8) std::abort();
  CheckChildren(root_dir, nodes);
  if (rest.size() > kRoot) {
    ParseDirectoryPage(inodes, false, rest.subspan(kRoot), kAixByteOrder, page_dir);
    CheckChildren(page_dir, nodes);
  }
  // The free lists, in both byte orders: each slot once, so no more entries
  // than slots, and every name of at most 255 units.
  for (const ByteOrder order : {kAixByteOrder, kLinuxByteOrder}) {
    size_t skipped = 0;
    if (ReadFreedEntries(root, true, order, skipped).size() > 8) std::abort();
    if (rest.size() > kRoot) {
      const auto page = ReadFreedEntries(rest.subspan(kRoot), false, order, skipped);
      if (page.size() > 127) std::abort();
      for (const FreedEntry& e : page)
        if (e.name.empty() || (e.numberBits & ~e.numberMask) != 0) std::abort();
    }
  }
  return 0;
}
