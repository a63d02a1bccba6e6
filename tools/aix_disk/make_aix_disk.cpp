// make-aix-disk: writes an AIX disk image without partition table: logical volumes
// with JFS2 aggregates at irregular offsets, decoys and stray inode sectors.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "aix_disk.h"

namespace {

const char kUsage[] =
    "usage: make-aix-disk OUT [--size BYTES] [--volumes N] [--seed N]\n"
    "                     [--preset demo|small|bench] [--content demo|small|generated|bench]\n"
    "                     [--manifest FILE]\n"
    "Writes a sparse disk image. Presets: demo (512 MiB: /home, /var, /opt, /export),\n"
    "small (3 small volumes, sized to fit), bench (4 GiB, 4 volumes of 25,000\n"
    "files). --size 0 sizes the disk to fit its contents.\n"
    "--content gives every real volume the same contents. The manifest is\n"
    "tab-separated: disk, volume, decoy, stray, near-miss and inode lines ('#' lines\n"
    "name the columns).\n";

std::uint64_t number(const std::string& opt, const char* text) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (!*text || *end) throw std::invalid_argument("bad number for " + opt + ": " + text);
  return v;
}

aixfix::Content content_named(const std::string& s) {
  if (s == "demo") return aixfix::Content::Demo;
  if (s == "small") return aixfix::Content::Small;
  if (s == "generated") return aixfix::Content::Generated;
  if (s == "bench") return aixfix::Content::Bench;
  throw std::invalid_argument("unknown content " + s);
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, preset = "demo", manifest;
  std::optional<std::uint64_t> size;
  std::optional<unsigned> volumes;
  std::optional<aixfix::Content> content;
  std::uint64_t seed = 1;
  aixfix::DiskParams params;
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
      } else if (a == "--size") size = number(a, value());
      else if (a == "--volumes") volumes = static_cast<unsigned>(number(a, value()));
      else if (a == "--seed") seed = number(a, value());
      else if (a == "--preset") preset = value();
      else if (a == "--content") content = content_named(value());
      else if (a == "--manifest") manifest = value();
      else if (!a.empty() && a[0] != '-' && out.empty()) out = a;
      else throw std::invalid_argument("unknown argument " + a);
    }
    if (out.empty()) throw std::invalid_argument("no output file");
    params = aixfix::preset(preset, volumes.value_or(aixfix::default_volume_count(preset)), seed);
    if (size) params.size_bytes = *size;
    if (content)
      for (auto& v : params.volumes) v.content = *content;
  } catch (const std::exception& e) {
    std::cerr << "make-aix-disk: " << e.what() << "\n" << kUsage;
    return 2;
  }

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
