// make-jfs2-image: writes a JFS2 aggregate into a file, sparse, at a byte offset.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "jfs2_builder.h"

namespace {

const char kUsage[] =
    "usage: make-jfs2-image OUT [--offset BYTES] [--preset demo|small|bench]\n"
    "                       [--files N --folders M] [--size BYTES] [--label TEXT]\n"
    "                       [--block-size B] [--groups N] [--seed N] [--lvcb]\n"
    "                       [--manifest FILE]\n"
    "Writes the aggregate at byte `offset` of OUT, sparsely; bytes of OUT outside\n"
    "the aggregate's range are kept. --files/--folders select the bench preset\n"
    "(defaults 1000000/10000).\n"
    "--lvcb puts an AIX logical volume control block at the aggregate's first byte.\n"
    "The manifest has one line per inode slot written: inode, kind (3 directory,\n"
    "4 file), size, ctime, mtime, parent inode (0: none), path (empty for orphans).\n";

std::uint64_t number(const std::string& opt, const char* text) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (!*text || *end) throw std::invalid_argument("bad number for " + opt + ": " + text);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, preset, manifest;
  std::uint64_t offset = 0, files = 1000000;
  std::uint32_t folders = 10000;
  bool counts_given = false;
  jfs2fix::VolumeParams params;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      auto value = [&]() -> const char* {
        if (i + 1 >= argc) throw std::invalid_argument("missing value for " + a);
        return argv[++i];
      };
      if (a == "--help" || a == "-h") {
        std::cout << kUsage;
        return 0;
      } else if (a == "--offset") offset = number(a, value());
      else if (a == "--preset") preset = value();
      else if (a == "--files") { files = number(a, value()); counts_given = true; }
      else if (a == "--folders") { folders = static_cast<std::uint32_t>(number(a, value())); counts_given = true; }
      else if (a == "--size") params.size_bytes = number(a, value());
      else if (a == "--label") params.label = value();
      else if (a == "--block-size") params.block_size = static_cast<std::uint32_t>(number(a, value()));
      else if (a == "--groups") params.allocation_groups = static_cast<std::uint32_t>(number(a, value()));
      else if (a == "--seed") params.seed = number(a, value());
      else if (a == "--lvcb") params.lvcb = true;
      else if (a == "--manifest") manifest = value();
      else if (!a.empty() && a[0] != '-' && out.empty()) out = a;
      else throw std::invalid_argument("unknown argument " + a);
    }
    if (out.empty()) throw std::invalid_argument("no output file");
    if (preset.empty()) preset = counts_given ? "bench" : "demo";
  } catch (const std::exception& e) {
    std::cerr << "make-jfs2-image: " << e.what() << "\n" << kUsage;
    return 2;
  }

  try {
    const auto t0 = std::chrono::steady_clock::now();
    jfs2fix::Volume vol = preset == "demo"    ? jfs2fix::preset_demo(params)
                          : preset == "small" ? jfs2fix::preset_small(params)
                          : preset == "bench" ? jfs2fix::preset_bench(files, folders, params)
                                              : throw std::invalid_argument("unknown preset " + preset);
    const jfs2fix::BuildResult r = vol.write(out, offset);
    const auto t1 = std::chrono::steady_clock::now();
    if (!manifest.empty()) {
      std::ofstream m(manifest);
      r.manifest.write_tsv(m);
      if (!m) throw std::runtime_error("cannot write " + manifest);
    }
    std::fprintf(stderr, "%s: %s preset, %zu inodes, %llu bytes at offset %llu, %.2f s\n",
                 out.c_str(), preset.c_str(), r.manifest.size(),
                 static_cast<unsigned long long>(r.aggregate_bytes),
                 static_cast<unsigned long long>(offset),
                 std::chrono::duration<double>(t1 - t0).count());
  } catch (const std::invalid_argument& e) {
    std::cerr << "make-jfs2-image: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "make-jfs2-image: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
