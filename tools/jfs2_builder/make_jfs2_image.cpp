// make-jfs2-image: writes a JFS2 aggregate into a file, sparse, at a byte offset.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "jfs2_builder.h"

// Turns the command line into VolumeParams, lets one of the three presets describe a volume, and
// has Volume::write put it into OUT at the byte offset. The BuildResult of that write supplies the
// manifest and the counts for the summary line on stderr, so both have to come after it. The exit
// status is 0 on success or help, 2 for bad arguments and 1 for other failures.
int main(int argc, char** argv) {
  CLI::App app{"Writes a JFS2 aggregate at byte OFFSET of OUT, sparsely; bytes of OUT outside the "
               "aggregate's range are kept.",
               "make-jfs2-image"};
  std::string out, preset, manifest;
  std::uint64_t offset = 0, files = 1000000;
  std::uint32_t folders = 10000;
  jfs2fix::VolumeParams params;
  app.add_option("OUT", out, "The image file")->required();
  app.add_option("--offset", offset, "Where the aggregate starts, in bytes");
  app.add_option("--preset", preset, "demo, small or bench (default: bench with --files/--folders, else demo)")
      ->check(CLI::IsMember({"demo", "small", "bench"}));
  auto* files_given = app.add_option("--files", files, "Files of the bench preset (default 1000000)");
  auto* folders_given = app.add_option("--folders", folders, "Folders of the bench preset (default 10000)");
  app.add_option("--size", params.size_bytes, "Aggregate size in bytes");
  app.add_option("--label", params.label, "Volume label");
  app.add_option("--block-size", params.block_size, "Block size in bytes");
  app.add_option("--groups", params.allocation_groups, "Allocation groups");
  app.add_option("--seed", params.seed, "Seed of the generated contents");
  app.add_flag("--lvcb", params.lvcb, "Put an AIX logical volume control block at the aggregate's first byte");
  app.add_option("--manifest", manifest,
                 "Write one line per inode slot written: inode, kind (3 directory, 4 file), size, ctime, "
                 "mtime, parent inode (0: none), path (empty for orphans)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the error text and gives 0 for a help request. Its various error
    // codes are folded into 2, the status also used for invalid_argument below.
    const int status = app.exit(e);
    return status == 0 ? 0 : 2;
  }
  // An explicit --preset wins, so --files and --folders have no effect beside demo or small.
  if (preset.empty()) preset = files_given->count() || folders_given->count() ? "bench" : "demo";

  try {
    const auto t0 = std::chrono::steady_clock::now();
    jfs2fix::Volume vol = preset == "demo"    ? jfs2fix::preset_demo(params)
                          : preset == "small" ? jfs2fix::preset_small(params)
                                              : jfs2fix::preset_bench(files, folders, params);
    const jfs2fix::BuildResult r = vol.write(out, offset);
    // Taken before the manifest is written, so the reported seconds cover only describing and
    // writing the volume.
    const auto t1 = std::chrono::steady_clock::now();
    if (!manifest.empty()) {
      std::ofstream m(manifest);
      r.manifest.write_tsv(m);
      // A stream that failed to open stays in its failed state and ignores output, so one test
      // after the writing covers a failed open too.
      if (!m) throw std::runtime_error("cannot write " + manifest);
    }
    std::fprintf(stderr, "%s: %s preset, %zu inodes, %llu bytes at offset %llu, %.2f s\n",
                 out.c_str(), preset.c_str(), r.manifest.size(),
                 static_cast<unsigned long long>(r.aggregate_bytes),
                 static_cast<unsigned long long>(offset),
                 std::chrono::duration<double>(t1 - t0).count());
  } catch (const std::invalid_argument& e) {
    // This handler has to precede the one for std::exception, its base class, or rejected
    // parameters would exit with 1.
    std::cerr << "make-jfs2-image: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "make-jfs2-image: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
