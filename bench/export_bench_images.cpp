// Writes the two volumes that bench/export_vs_cp exports:
//
//   export_bench_images small OUT   50,000 files of 0.5-16 KiB in 300 folders
//   export_bench_images large OUT   8 files of 128 MiB: two in one extent each,
//                                   the others in extents of 1 MiB, 64 KiB
//                                   and 4 KiB (32,768 of them, a two-level
//                                   tree), some with a free block between
//                                   consecutive extents
//
// Contents are the builder's default fill: deterministic, incompressible.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "jfs2_builder.h"

namespace {

std::uint64_t splitmix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::string numbered(const char* format, unsigned long long n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, n);
  return buf;
}

jfs2fix::Volume SmallFiles() {
  jfs2fix::VolumeParams params;
  params.label = "export-small";
  jfs2fix::Volume v(params);
  constexpr unsigned kTop = 15, kPerTop = 20;  // 15 + 300 folders, files in the 300
  constexpr unsigned kFiles = 50000;
  std::vector<jfs2fix::NodeId> folders;
  for (unsigned t = 0; t < kTop; ++t) {
    const jfs2fix::NodeId top = v.add_dir(jfs2fix::kRoot, numbered("dept%02llu", t));
    for (unsigned s = 0; s < kPerTop; ++s) folders.push_back(v.add_dir(top, numbered("project-%04llu", t * kPerTop + s)));
  }
  for (unsigned f = 0; f < kFiles; ++f) {
    const std::uint64_t h = splitmix(f);
    const std::uint64_t size = 512 + h % (16384 - 512 + 1);
    const std::string name = f % 8 == 0 ? numbered("report-%06llu-final.txt", f) : numbered("f%06llu.dat", f);
    v.add_file(folders[f % folders.size()], name, size);
  }
  return v;
}

jfs2fix::Volume LargeFiles() {
  jfs2fix::VolumeParams params;
  params.label = "export-large";
  jfs2fix::Volume v(params);
  constexpr std::uint64_t kSize = 128ull << 20;
  struct Shape {
    const char* name;
    std::uint32_t extent_blocks, gap_blocks;
  };
  const Shape shapes[] = {
      {"whole-1.bin", 0, 0},           {"whole-2.bin", 0, 0},
      {"extents-1m-a.bin", 256, 0},    {"extents-1m-b.bin", 256, 1},
      {"extents-64k-a.bin", 16, 1},    {"extents-64k-b.bin", 16, 1},
      {"extents-4k-a.bin", 1, 0},      {"extents-4k-b.bin", 1, 1},
  };
  const jfs2fix::NodeId dir = v.add_dir(jfs2fix::kRoot, "dumps");
  for (const Shape& s : shapes) {
    jfs2fix::FileSpec spec;
    spec.size = kSize;
    spec.max_extent_blocks = s.extent_blocks;
    spec.extent_gap_blocks = s.gap_blocks;
    v.add_file(dir, s.name, spec);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc == 3 ? argv[1] : "";
  if (kind != "small" && kind != "large") {
    std::fprintf(stderr, "usage: export_bench_images small|large OUT\n");
    return 2;
  }
  try {
    jfs2fix::Volume v = kind == "small" ? SmallFiles() : LargeFiles();
    const jfs2fix::BuildResult r = v.write(argv[2]);
    std::fprintf(stderr, "%s: %zu inodes, %llu bytes\n", argv[2], r.manifest.size(),
                 static_cast<unsigned long long>(r.aggregate_bytes));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "export_bench_images: %s\n", e.what());
    return 1;
  }
  return 0;
}
