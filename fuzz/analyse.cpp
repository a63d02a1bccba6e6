// The whole analysis of a fuzzed image: the image is opened and its volumes
// discovered; the first JFS volume found is analysed, or, when discovery finds
// none, a volume made from whatever superblock lies 32 KiB in (as a scan
// information file may hand over any record). Then the tree is walked and the
// first bytes of some of its files are read.
#include <cstdlib>

#include "fuzz_support.h"
#include "jfs2/analysis.h"
#include "jfs2/extent_tree.h"
#include "jfs2/superblock.h"
#include "jfs2/tree_walk.h"
#include "open/image_files.h"

using namespace tamsor;

namespace {
constexpr size_t kFilesRead = 16;
constexpr uint64_t kHeadBytes = 65536;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::InputFile image("analyse");
  static fuzz::DroppingLogSink log;
  const std::string& path = image.Put(data, size);

  DeviceList devices;
  std::string why;
  if (!OpenImageFile(path, devices, &why)) {
    // A flat file always opens; only a container that its library refuses is
    // turned away, and then with a reason.
    if (why.empty()) std::abort();
    return 0;
  }
  DeviceRecord& device = devices.back();
  PartitionRecord* partition = nullptr;
  for (PartitionRecord& p : device.Partitions)
    if (p.FsType == "JFS") {
      partition = &p;
      break;
    }
  if (partition == nullptr) {
    PartitionRecord r;
    r.DevicePath = path;
    r.Name = "Partition0";
    const Bytes all(data, size);
    if (size > kJfs2SuperblockOffset) ApplyJfs2Superblock(r, all.subspan(kJfs2SuperblockOffset));
    device.Partitions.push_back(r);
    partition = &device.Partitions.back();
  }

  JfsEngine engine;
  engine.Run.Output = &log;
  engine.Volume.Device = &device;
  engine.Volume.Partition = partition;
  // Half the inputs also go through the scan for inode extents the map let go.
  engine.ScanFreedInodeExtents = size > 0 && (data[size - 1] & 1) != 0;
  AnalyseAndMount(engine);

  // Both tops are always there, however broken the volume.
  const auto tops = TreeTops(engine.Nodes);
  if (tops.size() != 2 || ResolveTreePath(engine.Nodes, "Root") == nullptr) std::abort();
  size_t files = 0, visited = 0;
  ForEachNodeDepthFirst(engine.Nodes, [&](FileNode& node, const std::string&) {
    ++visited;
    if (node.kind != kFileNode || files == kFilesRead) return;
    ++files;
    const auto head = ReadFileHead(engine, node, kHeadBytes);
    if (head && head->size() != std::min(kHeadBytes, node.size)) std::abort();
  });
  const SubtreeCounts counts = CountSubtree({tops.begin(), tops.end()}, 0);
  if (counts.folders + counts.files > visited) std::abort();
  return 0;
}
