#include "jfs2/analysis.h"

#include "core/job_flags.h"
#include "jfs2/directory.h"
#include "jfs2/file_tree.h"
#include "jfs2/inode.h"
#include "jfs2/inode_map.h"

namespace tamsor {

namespace {
constexpr uint64_t kChunk = 1 << 20;

// JFS2 blocks and inode slots are 512 to 4096 bytes; a superblock claiming
// more than 64 KiB would only make every read allocate without bound.
bool UsableGeometry(const PartitionRecord& p) {
  return p.BlockSize >= 512 && p.BlockSize <= 65536 && p.SectorSize >= 512 && p.SectorSize <= 65536;
}
}  // namespace

void CollectInodes(JfsEngine& engine, DeviceAccess& access) {
  const PartitionRecord& p = *engine.Partition;
  const uint64_t bs = p.BlockSize, slot = p.SectorSize;
  const auto extents = static_cast<uint32_t>(engine.FilesetInodeExtents.size());
  if (engine.Progress) engine.Progress->SetRange(extents);
  if (extents == 0) return;
  std::vector<uint8_t> chunk(kChunk);
  uint32_t done = 0;
  for (const Extent& e : engine.FilesetInodeExtents) {
    uint64_t start, bytes;
    // An extent is read only as far as the partition reaches.
    if (!__builtin_mul_overflow(e.Address, bs, &start) && !__builtin_mul_overflow(e.Length, bs, &bytes) &&
        (p.Length == 0 || start < p.Length)) {
      if (p.Length != 0) bytes = std::min(bytes, p.Length - start);
      for (uint64_t off = 0; off < bytes; off += kChunk) {
        const auto n = static_cast<uint32_t>(std::min(kChunk, bytes - off));
        if (!ReadAggregate(engine, access, start + off, chunk.data(), n)) continue;
        for (uint64_t b = 0; b + slot <= n; b += slot) {
          FileNode node;
          if (ParseInode(engine, start + off + b, Bytes(chunk.data() + b, slot), node))
            engine.Nodes.emplace(node.inode, std::move(node));
        }
      }
    }
    if (engine.Progress) engine.Progress->SetPosition(++done);
    if (JobCancelFlag.load() != 0) break;
  }
  engine.FilesetInodeExtents.clear();
}

void AnalyseAndMount(JfsEngine& engine) {
  engine.Nodes.clear();
  engine.FilesetInodeExtents.clear();
  engine.AggregateInodeExtents.clear();
  DeviceAccess access{kNoHandle, engine.Device};
  if (!OpenDevice(access)) {
    AddLogLineColon(engine.Output, "error", engine.Device->DisplayName, LogKind::Error);
    return;
  }
  if (UsableGeometry(*engine.Partition)) {
    ReadAggregateInodeMap(engine, access);
    ReadFilesetInodeMap(engine, access);
    CollectInodes(engine, access);
    ReadDirectories(engine, access);
  }
  BuildFileTree(engine);
  CloseDevice(access);
}

}  // namespace tamsor
