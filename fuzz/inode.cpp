// ParseInode over one inode slot of outside bytes (the slot is the whole input).
#include <cstdlib>

#include "fuzz_support.h"
#include "jfs2/inode.h"

using namespace tamsor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::DroppingLogSink log;
  static JfsEngine engine;
  engine.Run.Output = &log;
  FileNode node;
  const uint64_t position = 0x10000 + 512 * (size % 64);
  if (!ParseInode(engine, position, Bytes(data, size), node)) return 0;
  // A node the reader keeps is a FIFO, device or socket with no data, or a
  // directory, file or link with a storage form; a file's inode root holds
  // at most 16 extents.
  if (node.inode == 0) std::abort();
  if (IsSpecialNode(node.kind)) {
    if (node.form != kNoForm || !node.extents.empty()) std::abort();
    return 0;
  }
  if ((node.kind != kDirectoryNode && node.kind != kFileNode && node.kind != kSymlinkNode) || node.form == kNoForm ||
      (node.kind != kDirectoryNode && node.extents.size() > 16))
    std::abort();
  if (node.form == kInline && (node.extents.size() != 1 || node.extents[0].Address < position)) std::abort();
  return 0;
}
