// ReadNodeData (whole, and in pieces against a read per piece), the
// directory leaf walk and the tree extent walk for one node decoded from a
// fuzzed inode slot, reading a fuzzed image.
//
// Input: 16 header bytes (block size, physical block size, partition bound,
// start, length, slot position), a 512-byte inode slot, then the image.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "jfs2/extent_tree.h"
#include "jfs2/inode.h"

using namespace tamsor;

namespace {
constexpr size_t kSlot = 512;
constexpr uint64_t kMaxRead = 256 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::InputFile file("read_node_data");
  static fuzz::DroppingLogSink log;
  fuzz::Header h(data, size);
  const uint32_t block_size = 512u << (h.Take(1) % 8);  // 512 .. 65536
  const uint8_t physical = static_cast<uint8_t>(h.Take(1));
  const uint64_t start = h.Take(4);
  const uint64_t length = h.Take(4) % (kMaxRead + 1);
  const uint64_t position = h.Take(4);
  h.Take(2);
  const Bytes rest = h.rest();
  const Bytes slot = rest.first(std::min(rest.size(), kSlot));
  const Bytes image = rest.subspan(slot.size());

  DeviceRecord device;
  device.Path = device.DisplayName = file.Put(image);
  device.Size = image.size();
  PartitionRecord partition;
  partition.DevicePath = device.Path;
  partition.FsType = "JFS";
  partition.BlockSize = block_size;
  partition.SectorSize = 512u << (physical % 4);
  // With the high bit the partition has no length, as records from some scans do.
  partition.Length = physical & 0x80 ? 0 : image.size();
  device.Partitions.push_back(partition);

  JfsEngine engine;
  engine.Run.Output = &log;
  engine.Volume.Device = &device;
  engine.Volume.Partition = &device.Partitions.back();
  engine.Volume.Geometry = DecodeJfs2Geometry(*engine.Volume.Partition);
  FileNode node;
  if (!ParseInode(engine, image.empty() ? 0 : position % image.size(), slot, node)) return 0;

  DeviceAccess access{&device};
  std::string why;
  if (!OpenDevice(access, &why)) {
    // A flat file always opens; only a container that its library refuses
    // is turned away, and then with a reason.
    if (why.empty()) std::abort();
    return 0;
  }
  std::vector<uint8_t> out(length, 0xEE);
  ReadNodeData(engine, access, start, out.data(), out.size(), node);
  // Read in pieces, the bytes are those of one read per piece.
  constexpr uint64_t kPiece = 4096;
  std::vector<uint8_t> pieces, one(kPiece);
  ReadNodeDataInPieces(engine, access, node, start, kPiece, length / kPiece,
                       [&](Bytes p) { pieces.insert(pieces.end(), p.begin(), p.end()); });
  for (uint64_t k = 0; k < length / kPiece; ++k) {
    ReadNodeData(engine, access, start + k * kPiece, one.data(), kPiece, node);
    if (!std::equal(one.begin(), one.end(), pieces.begin() + static_cast<ptrdiff_t>(k * kPiece))) std::abort();
  }
  if (node.kind == kDirectoryNode) {
    ForEachDirectoryLeaf(engine, access, node, [&](Bytes page, uint64_t) {
      if (page.size() != block_size) std::abort();
      return true;
    });
  } else if (node.form == kTreePages) {
    // Only the last extent collected may bring the blocks to the limit.
    const uint64_t max_blocks = 1 + start % 65536;
    const std::vector<Extent> extents = CollectTreeExtents(engine, access, node, max_blocks);
    uint64_t before_last = 0;
    for (size_t i = 0; i + 1 < extents.size(); ++i) before_last += extents[i].Length;
    if (before_last >= max_blocks) std::abort();
  }
  CloseDevice(access);
  return 0;
}
