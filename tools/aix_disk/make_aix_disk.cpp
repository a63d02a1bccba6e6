// make-aix-disk: writes an AIX disk image without partition table: logical volumes
// with JFS2 aggregates at irregular offsets, decoys and stray inode sectors.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "aix_disk.h"
#include "aix_vg.h"

// Turns command-line options into a parameter set, passes it to a disk builder and prints a
// summary of the manifest that comes back. The preset picks one of three branches: a volume group
// over several image files, a volume group on one disk, or a plain disk of volumes. In each, a
// preset function fills the parameters, options then replace single fields, and only after that
// does the builder run, so an override must stand between the two. Parsing and the path comparison
// come before any writing. Status 0 means success or help, 2 unusable arguments, 1 a failed build
// or write.
int main(int argc, char** argv) {
  CLI::App app{
      "Writes a sparse AIX disk image. Presets: demo (512 MiB: /home, /var, /opt, /export), small (3 "
      "small volumes, sized to fit), bench (4 GiB, 4 volumes of 25,000 files), vg (a volume group whose "
      "descriptor areas are intact: fragmented /usr and /var, a log LV, mirrored /home with stale "
      "copies, an LV with a lost LP), vg-map (the same kinds of LVs of seeded bytes in PPs of 4 KiB), vg-group "
      "(a volume group over --disks disks written as OUT with the disk's number before its extension: an "
      "LV spread over the disks, mirrored ones, one on the last disk, one made while the last disk was "
      "offline; with --factor over 1 an LV on PPs past 1016), vg-striped (the same kind of group in PPs of "
      "64 KiB: a striped LV of seeded bytes, and JFS2 aggregates striped, mirrored and spread).",
      "make-aix-disk"};
  // An empty content or manifest means the option was not given; the later branches test for that.
  // The other defaults must be valid keys or preset names, since the code uses them without a
  // further check.
  std::string out, preset = "demo", content, manifest, first_copy = "intact", second_copy = "intact";
  // Optional, so that an absent option leaves the preset's own choice, while an explicit 0 for the
  // size still counts as a value.
  std::optional<std::uint64_t> size;
  std::optional<unsigned> volumes;
  unsigned disks = 3, factor = 1;
  std::string format = "standard";
  std::uint64_t seed = 1;
  // The keys serve twice: as the accepted spellings of the option and for the lookup after
  // parsing. A new entry here is thus accepted and resolved at once, but the help texts list the
  // names by hand.
  const std::map<std::string, aixfix::Content> contents{{"demo", aixfix::Content::Demo},
                                                         {"small", aixfix::Content::Small},
                                                         {"generated", aixfix::Content::Generated},
                                                         {"bench", aixfix::Content::Bench}};
  app.add_option("OUT", out, "The image file")->required();
  app.add_option("--size", size, "Disk size in bytes; 0 sizes the disk to fit its contents");
  app.add_option("--volumes", volumes, "Number of logical volumes");
  app.add_option("--seed", seed, "Seed of the layout and contents");
  app.add_option("--preset", preset, "demo, small, bench, vg, vg-map, vg-group or vg-striped")
      ->check(CLI::IsMember({"demo", "small", "bench", "vg", "vg-map", "vg-group", "vg-striped"}));
  // The check covers the fixed bounds alone; the limit 32 / factor depends on the other option,
  // for example 8 disks with factor 4.
  app.add_option("--disks", disks, "vg-group, vg-striped: the number of disks (2 to 32 / factor)")
      ->check(CLI::Range(2, 32));
  app.add_option("--factor", factor, "vg-group, vg-striped: the map's factor t (1 to 16): 1016 * t PPs a disk")
      ->check(CLI::Range(1, 16));
  const std::map<std::string, aixfix::VgFormat> formats{{"standard", aixfix::VgFormat::Standard},
                                                        {"big", aixfix::VgFormat::Big},
                                                        {"scalable", aixfix::VgFormat::Scalable}};
  app.add_option("--format", format,
                 "vg-group, vg-striped: standard, or big or scalable (only the field that tells that format, on a "
                 "standard map)")
      ->check(CLI::IsMember(formats));
  const std::map<std::string, aixfix::VgdaCopyState> states{{"intact", aixfix::VgdaCopyState::Intact},
                                                             {"torn", aixfix::VgdaCopyState::Torn},
                                                             {"older", aixfix::VgdaCopyState::Older}};
  app.add_option("--first-copy", first_copy, "vg: the first descriptor-area copy: intact, torn or older")
      ->check(CLI::IsMember(states));
  app.add_option("--second-copy", second_copy, "vg: the second descriptor-area copy: intact, torn or older")
      ->check(CLI::IsMember(states));
  app.add_option("--content", content, "Give every real volume the same contents: demo, small, generated or bench")
      ->check(CLI::IsMember(contents));
  app.add_option("--manifest", manifest,
                 "Write a tab-separated manifest: disk, volume, decoy, stray, near-miss and inode lines ('#' "
                 "lines name the columns)");
  try {
    // A request for help also arrives as a ParseError. app.exit prints the help or the error
    // message and returns 0 for help; its various nonzero codes are folded into 2.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : 2;
  }
  // The manifest never takes the disk's place: the same path, a link to it,
  // or (when the disk exists already) another name of the same file.
  auto same_file = [&] {
    std::error_code ec;
    // Catches hard links, whose canonical paths differ. When a file does not exist yet the call
    // sets ec and returns false, so the comparison goes on by path.
    if (std::filesystem::equivalent(manifest, out, ec)) return true;
    const auto a = std::filesystem::weakly_canonical(manifest, ec);
    // The second call would reset ec, so it is skipped when the first one failed. With either
    // failure the result falls back to comparing the two strings as typed.
    const auto b = ec ? a : std::filesystem::weakly_canonical(out, ec);
    return ec ? manifest == out : a == b;
  };
  if (!manifest.empty() && same_file()) {
    std::cerr << "make-aix-disk: the manifest would overwrite the disk " << out << "\n";
    return 2;
  }
  if (preset == "vg-group" || preset == "vg-striped") {
    // disk.img gives disk1.img, disk2.img, ...
    const std::filesystem::path base(out);
    // PV numbers count from 0 and file numbers from 1: paths[0], the first PV, is disk1.img. Only
    // the last extension is split off, so a.b.img gives a.b1.img.
    std::vector<std::string> paths;
    for (unsigned k = 1; k <= disks; ++k)
      paths.push_back((base.parent_path() / (base.stem().string() + std::to_string(k) + base.extension().string()))
                          .string());
    try {
      const auto n = static_cast<std::uint16_t>(disks);
      aixfix::VgGroupParams p = preset == "vg-group"
                                    ? aixfix::preset_vg_group(seed, n, static_cast<std::uint16_t>(factor))
                                    : aixfix::preset_vg_striped(seed, n);
      // preset_vg_striped takes no factor, so it is set here for both presets. preset_vg_group
      // needs it earlier as well, because it sizes widelv by it: factor 2 gives 1016 * 1 + 8 =
      // 1024 LPs.
      p.factor = static_cast<std::uint16_t>(factor);
      p.format = formats.at(format);
      const aixfix::VgGroupManifest m = aixfix::build_vg_group(p, paths);
      std::printf("volume group over %u disks, PP size %llu, factor %u:", disks,
                  static_cast<unsigned long long>(m.pp_bytes), static_cast<unsigned>(m.factor));
      for (const std::string& path : paths) std::printf(" %s", path.c_str());
      std::printf("\n");
      for (const auto& lv : m.lvs) {
        std::printf("  %-8s %-8s %4u LPs, %u copies", lv.name.c_str(), lv.label.empty() ? "-" : lv.label.c_str(),
                    lv.lps, static_cast<unsigned>(lv.copies));
        // Width 0 marks an LV that is not striped. The size is kept as a power of two: 12 prints
        // as 4096 bytes, 14 as 16384.
        if (lv.stripe_width > 1)
          std::printf(", striped over %u disks in stripes of %llu bytes", static_cast<unsigned>(lv.stripe_width),
                      1ull << lv.stripe_log2);
        std::printf("\n");
      }
    } catch (const std::exception& e) {
      std::cerr << "make-aix-disk: " << e.what() << "\n";
      return 1;
    }
    return 0;
  }
  if (preset == "vg" || preset == "vg-map") {
    aixfix::VgParams vg = preset == "vg" ? aixfix::preset_vg(seed) : aixfix::preset_vg_map(seed);
    // The lookup stands outside the try block; it cannot throw, because parsing admits only keys
    // of this map and the default is one of them.
    vg.first_copy = states.at(first_copy);
    vg.second_copy = states.at(second_copy);
    try {
      const aixfix::VgManifest m = aixfix::build_vg(vg, out);
      if (!manifest.empty()) {
        std::ofstream f(manifest);
        m.write_tsv(f);
        // Stream errors raise no exception by default, so a failed open or write shows only in the
        // stream's state. Flushing first pushes out buffered data, so that a full disk is noticed
        // here too.
        if (!f.flush()) throw std::runtime_error("cannot write " + manifest);
      }
      std::printf("%s: %s preset, %llu bytes, PP size %llu, %zu logical volumes, descriptor area copy %d read\n",
                  out.c_str(), preset.c_str(), static_cast<unsigned long long>(m.disk_bytes),
                  static_cast<unsigned long long>(m.pp_bytes), m.lvs.size(), m.copy_read);
      for (const auto& lv : m.lvs) {
        std::printf("  %-8s %-6s %3u LPs, %u copies, PPs", lv.name.c_str(), lv.label.empty() ? "-" : lv.label.c_str(),
                    lv.lps, static_cast<unsigned>(lv.copies));
        // Lists the first copy's PPs in LP order, stale ones included; a 0 stands for an LP that
        // no PP holds, as for LP 2 of lostlv.
        for (std::uint32_t pp : lv.pps[0]) std::printf(" %u", pp);
        std::printf("\n");
      }
    } catch (const std::exception& e) {
      std::cerr << "make-aix-disk: " << e.what() << "\n";
      return 1;
    }
    return 0;
  }
  aixfix::DiskParams params;
  // Has its own try block because a preset that refuses its arguments counts as a usage error,
  // status 2, while a failing build below gives 1.
  try {
    params = aixfix::preset(preset, volumes.value_or(aixfix::default_volume_count(preset)), seed);
  } catch (const std::exception& e) {
    std::cerr << "make-aix-disk: " << e.what() << "\n";
    return 2;
  }
  // Only a given size replaces the preset's; 0 is passed on and makes the builder fit the disk to
  // its contents.
  if (size) params.size_bytes = *size;
  if (!content.empty())
    for (auto& v : params.volumes) v.content = contents.at(content);

  try {
    // The steady clock is immune to changes of the system time. The interval ends before the
    // manifest is written, so the printed seconds cover the build alone.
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
