#pragma once
// A volume of the fixture builder (or bytes made by hand) opened as an image
// and analysed, its nodes by tree path: what the reader's tests look at.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "jfs2/analysis.h"
#include "jfs2/extent_tree.h"
#include "jfs2/tree_walk.h"
#include "jfs2_builder.h"
#include "open/image_files.h"
#include "support/fixtures.h"

namespace tamsor::test {

// A built volume opened as an image and analysed.
struct Analysed {
  test::TempDir dir;
  DeviceList devices;
  CollectingLogSink log;
  JfsEngine engine;
  jfs2fix::BuildResult built;
  std::map<std::string, FileNode*> by_path;

  explicit Analysed(jfs2fix::Volume& volume, uint64_t offset = 0) {
    const std::string path = dir.File("vol.img");
    built = volume.write(path, offset);
    if (offset > 0) test::WriteMbr(path, offset, built.aggregate_bytes);  // one partition holding the aggregate
    Open(path);
  }

  // An image made by hand (or patched) instead of written by the builder.
  explicit Analysed(const std::vector<uint8_t>& image) {
    const std::string path = dir.File("vol.img");
    test::WriteAt(path, 0, image);
    Open(path);
  }

  void Open(const std::string& path) {
    EXPECT_TRUE(OpenImageFile(path, devices));
    DeviceRecord& d = devices.back();
    PartitionRecord* jfs = nullptr;
    for (auto& p : d.Partitions)
      if (p.FsType == "JFS") jfs = &p;
    EXPECT_NE(jfs, nullptr);
    engine.Run.Output = &log;
    engine.Volume.Device = &d;
    engine.Volume.Partition = jfs;
    if (jfs == nullptr) return;
    AnalyseAndMount(engine);
    ForEachNodeDepthFirst(engine.Nodes, [&](FileNode& n, const std::string& p) { by_path[p] = &n; });
  }

  // A node's bytes, read as a reader of the volume reads them.
  std::vector<uint8_t> Content(const FileNode& node) {
    std::vector<uint8_t> out(node.size);
    DeviceAccess access{engine.Volume.Device};
    EXPECT_TRUE(OpenDevice(access));
    EXPECT_TRUE(ReadNodeData(engine, access, 0, out.data(), out.size(), node));
    CloseDevice(access);
    return out;
  }

  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (const auto& l : log.lines)
      if (l.kind == LogKind::Error) out.push_back(l.message);
    return out;
  }
};


}  // namespace tamsor::test
