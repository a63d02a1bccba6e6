// make-aix-disk: writes an AIX disk image without partition table: logical volumes
// with JFS2 aggregates at irregular offsets, decoys and stray inode sectors.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "aix_disk.h"

int main(int argc, char** argv) {
  CLI::App app{"Writes a sparse AIX disk image. Presets: demo (512 MiB: /home, /var, /opt, /export), small (3 "
               "small volumes, sized to fit), bench (4 GiB, 4 volumes of 25,000 files).",
               "make-aix-disk"};
  std::string out, preset = "demo", content, manifest;
  std::optional<std::uint64_t> size;
  std::optional<unsigned> volumes;
  std::uint64_t seed = 1;
  const std::map<std::string, aixfix::Content> contents{{"demo", aixfix::Content::Demo},
                                                         {"small", aixfix::Content::Small},
                                                         {"generated", aixfix::Content::Generated},
                                                         {"bench", aixfix::Content::Bench}};
  app.add_option("OUT", out, "The image file")->required();
  app.add_option("--size", size, "Disk size in bytes; 0 sizes the disk to fit its contents");
  app.add_option("--volumes", volumes, "Number of logical volumes");
  app.add_option("--seed", seed, "Seed of the layout and contents");
  app.add_option("--preset", preset, "demo, small or bench")->check(CLI::IsMember({"demo", "small", "bench"}));
  app.add_option("--content", content, "Give every real volume the same contents: demo, small, generated or bench")
      ->check(CLI::IsMember(contents));
  app.add_option("--manifest", manifest,
                 "Write a tab-separated manifest: disk, volume, decoy, stray, near-miss and inode lines ('#' "
                 "lines name the columns)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : 2;
  }
  aixfix::DiskParams params;
  try {
    params = aixfix::preset(preset, volumes.value_or(aixfix::default_volume_count(preset)), seed);
  } catch (const std::exception& e) {
    std::cerr << "make-aix-disk: " << e.what() << "\n";
    return 2;
  }
  if (size) params.size_bytes = *size;
  if (!content.empty())
    for (auto& v : params.volumes) v.content = contents.at(content);

  try {
    const auto t0 = std::chrono::steady_clock::now();
    const aixfix::DiskManifest m = aixfix::build(params, out);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!manifest.empty()) {
      std::ofstream f(manifest);
      m.write_tsv(f);
      if (!f.flush()) throw std::runtime_error("cannot write " + manifest);
    }
    std::printf("%s: %s preset, %llu bytes, %zu volumes, %zu decoys, %zu stray and %zu near-miss sectors, %.2f s\n",
                out.c_str(), preset.c_str(), static_cast<unsigned long long>(m.disk_bytes), m.volumes.size(),
                m.decoys.size(), m.strays.size(), m.near_misses.size(), secs);
    for (const auto& v : m.volumes)
      std::printf("  %-10s %-8s start %12llu  length %11llu%s\n", v.label.c_str(), v.lv_name.c_str(),
                  static_cast<unsigned long long>(v.start), static_cast<unsigned long long>(v.length),
                  v.straddles ? "  (superblock in the next 1 MiB chunk)" : "");
  } catch (const std::exception& e) {
    std::cerr << "make-aix-disk: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
