// tamsor-cli: the workbench's engine from the shell.
#include <CLI/CLI.hpp>

#include <csignal>

#include "cli/device_commands.h"
#include "cli/tree_commands.h"
#include "cli/verify_command.h"
#include "core/job_flags.h"
#include "core/numbers.h"
#include "storage/device_window.h"
#include "storage/virtual_raid.h"

namespace tamsor::cli {
namespace {

void AddCommonOptions(CLI::App* cmd, CommonOptions& o) {
  cmd->add_flag("--json", o.json, "Print JSON for scripts");
  cmd->add_flag("--quiet", o.quiet, "No progress bar");
  cmd->add_option("--load-info", o.load_info, "Load this scan-information file onto the device first");
}

// Every number an option takes is read by ParseDecimal, as lv: pieces and
// definition files are, and handed on in plain decimal: CLI11 alone would
// read "010" as octal and "-1" as 2^64-1.
CLI::Validator DecimalNumber(uint64_t limit = UINT64_MAX) {
  return CLI::Validator(
      [limit](std::string& text) {
        const auto value = ParseDecimal(text, limit);
        if (!value) return "not a decimal number" + (limit == UINT64_MAX ? "" : " up to " + std::to_string(limit));
        text = std::to_string(*value);
        return std::string();
      },
      "NUMBER");
}

// "MIN:MAX" with either side optional, each at most `limit`.
template <typename T>
bool ParseBounds(const std::string& text, uint64_t limit, T& low, T& high) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string_view all(text), min = all.substr(0, colon), max = all.substr(colon + 1);
  const auto l = min.empty() ? std::optional<uint64_t>(low) : ParseDecimal(min, limit);
  const auto h = max.empty() ? std::optional<uint64_t>(high) : ParseDecimal(max, limit);
  if (!l || !h) return false;
  low = static_cast<T>(*l);
  high = static_cast<T>(*h);
  return true;
}

}  // namespace

int Main(int argc, char** argv) {
  CLI::App app{"tamsor-cli: find and examine JFS2 file systems on raw storage (read only)"};
  app.require_subcommand(1);
  CommonOptions common;

  auto* drives = app.add_subcommand("drives", "List the machine's drives and their volumes");
  drives->add_flag("--json", common.json, "Print JSON for scripts");

  std::vector<std::string> volume_args;
  auto* volumes = app.add_subcommand("volumes", "Open devices and list their volumes");
  volumes->add_option("DEVICE", volume_args, "Image file, block device, drive:N, raid:..., lv:... or aixlv:NAME:PV,...")->required();
  AddCommonOptions(volumes, common);

  ScanCommand scan;
  auto* scan_cmd = app.add_subcommand("scan", "Scan a device or volume for JFS2 logical volumes");
  scan_cmd->add_option("DEVICE", scan.device, "Image file, block device, drive:N, raid:..., lv:... or aixlv:NAME:PV,...")->required();
  scan_cmd->add_option("--partition", scan.partition, "Scan only this volume");
  auto* deep = scan_cmd->add_flag("--deep", scan.deep, "Deep scan: also keep every inode-like sector");
  scan_cmd->add_option("--sectors", scan.sectors, "The deep scan's file of inode-like sectors")->needs(deep);
  scan_cmd->add_option("--start", scan.start, "First byte of the deep scan's range")
      ->needs(deep)
      ->transform(DecimalNumber());
  scan_cmd->add_option("--length", scan.length, "Bytes of the deep scan's range")
      ->needs(deep)
      ->transform(DecimalNumber());
  scan_cmd->add_option("--save-info", scan.save_info, "Save the scan information to this file");
  scan_cmd->add_flag("--overwrite", scan.overwrite, "Replace the --save-info and --sectors files if they exist");
  AddCommonOptions(scan_cmd, common);

  std::string region_device;
  uint64_t region_start = 0, region_size = 0;
  auto* region = app.add_subcommand("region", "Mark a byte range of a device as a region and list the volumes");
  region->add_option("DEVICE", region_device, "Image file, block device, drive:N, raid:..., lv:... or aixlv:NAME:PV,...")->required();
  region->add_option("--start", region_start, "First byte")->required()->transform(DecimalNumber());
  region->add_option("--size", region_size, "Bytes")->required()->transform(DecimalNumber());
  AddCommonOptions(region, common);

  std::string hex_device, hex_partition;
  uint64_t hex_sector = 0, hex_bytes = kDeviceWindowBytes;
  auto* hexdump = app.add_subcommand("hexdump", "Show 2 MiB of raw sectors as the hex viewer does");
  hexdump->add_option("DEVICE", hex_device, "Image file, block device, drive:N, raid:..., lv:... or aixlv:NAME:PV,...")->required();
  hexdump->add_option("--partition", hex_partition, "Count the sector from this volume's start");
  hexdump->add_option("--sector", hex_sector, "First sector (512 bytes each)")->transform(DecimalNumber());
  hexdump->add_option("--bytes", hex_bytes, "Print only this many bytes of the window")->transform(DecimalNumber());
  AddCommonOptions(hexdump, common);

  std::string verify_device;
  auto* verify = app.add_subcommand("verify", "Recompute an evidence container's media hash and compare it with the stored one");
  verify->add_option("DEVICE", verify_device, "An EWF image (its first segment)")->required();

  RaidForm layout;
  int layout_members = 0;
  std::string layout_out;
  auto* raid_layout = app.add_subcommand("raid-layout", "Write a generated RAID definition file (.tmd)");
  raid_layout->add_option("--level", layout.level, "0 striping, 1 fixed parity, 2 rotating parity, 3 P and Q, 4 delayed")
      ->required()
      ->transform(DecimalNumber())
      ->check(CLI::Range(0, kRaidLevels - 1));
  raid_layout->add_option("--rotation", layout.rotation,
                          "0 left-symmetric, 1 left-asymmetric, 2 right-symmetric, 3 right-asymmetric")
      ->transform(DecimalNumber())
      ->check(CLI::Range(0, kRaidRotations - 1));
  raid_layout->add_option("--members", layout_members, "Number of member disks")
      ->required()
      ->transform(DecimalNumber())
      ->check(CLI::Range(1, 1024));
  // Start and delay are written to the file as given: the reader of
  // definition files takes them by the same rule and limits.
  raid_layout->add_option("--delay", layout.delayText, "Rows that keep the same parity position (level 4)")
      ->check(DecimalNumber(kMaxRaidDelay));
  raid_layout->add_option("--block-size-index", layout.blockSizeIndex, "0 = 512 B ... 7 = 64 KB ... 16 = 32 MB")
      ->transform(DecimalNumber())
      ->check(CLI::Range(0, kRaidBlockSizes - 1));
  raid_layout->add_option("--start", layout.startText, "Byte offset on every member where striping begins")
      ->check(DecimalNumber(kMaxRaidStart));
  raid_layout->add_option("--out", layout_out, "The definition file to write")->required();
  bool layout_overwrite = false;
  raid_layout->add_flag("--overwrite", layout_overwrite, "Replace the definition file if it exists");

  TreeCommand tree;
  int name_mode = 0;
  std::string name_pattern, size_bounds, mtime_bounds;
  auto add_tree_command = [&](const char* name, const char* what, bool takes_paths, bool many) {
    auto* cmd = app.add_subcommand(name, what);
    cmd->add_option("DEVICE", tree.device, "Image file, block device, drive:N, raid:..., lv:... or aixlv:NAME:PV,...")->required();
    cmd->add_option("--partition", tree.partition, "The JFS2 volume, by its Name (Partition0 ...); default: the only one");
    if (takes_paths) {
      auto* paths = cmd->add_option("PATH", tree.paths, "A tree path: Root/etc/hosts, Extra Found Files/#Folder1")
                        ->required();
      if (!many) paths->expected(1);
    }
    // Free space reads the volume's structures itself, with no analysis.
    if (std::string_view(name) != "freespace")
      cmd->add_flag("--scan-inodes", tree.scanInodes,
                    "Also read the whole volume for inode extents the inode map let go (their files were removed)");
    AddCommonOptions(cmd, common);
    return cmd;
  };
  auto* analyse = add_tree_command("analyse", "Analyse a JFS2 volume and list its whole tree", false, false);
  analyse->add_option("--filter-name-mode", name_mode, "1 extension, 2 whole name, 3 name contains")
      ->transform(DecimalNumber())
      ->check(CLI::Range(0, 3));
  analyse->add_option("--filter-name", name_pattern, "The text the name mode compares with");
  analyse->add_option("--filter-size", size_bounds, "MIN:MAX file size in bytes (either side may be empty)");
  analyse->add_option("--filter-mtime", mtime_bounds, "FROM:TO modification time, seconds since 1970 UTC");
  auto* analyse_format = analyse->add_option("--format", tree.format, "dfxml: the tree as DFXML on stdout")
                             ->check(CLI::IsMember({"dfxml"}));
  std::string hash_name;
  analyse->add_option("--hash", hash_name, "sha256: with --format dfxml, the SHA-256 of every file")
      ->check(CLI::IsMember({"sha256"}))
      ->needs(analyse_format);
  auto* ls = add_tree_command("ls", "List one folder of the analysed tree", true, false);
  auto* cat = add_tree_command("cat", "Write a file's bytes to stdout", true, false);
  cat->add_option("--head", tree.head, "Only the first N bytes")->transform(DecimalNumber());
  cat->add_flag("--deleted", tree.deleted, "The removed entry of that path, where a live one has the same name");
  auto* stat = add_tree_command("stat", "Count folders, files and bytes of folders or files", true, true);
  auto* export_cmd = app.add_subcommand("export", "Copy files and folders out, whole, with a manifest of SHA-256 hashes");
  export_cmd->add_option("DEVICE", tree.device, "Image file, block device, drive:N, raid:..., lv:... or aixlv:NAME:PV,...")->required();
  export_cmd->add_option("--partition", tree.partition, "The JFS2 volume, by its Name (Partition0 ...); default: the only one");
  export_cmd->add_option("PATH", tree.paths, "Tree paths to copy (default: Root and Extra Found Files)");
  export_cmd->add_option("--to", tree.to, "The folder to copy into (made with its missing parents)")->required();
  export_cmd->add_option("--manifest", tree.manifest, "The manifest file (default: DIR/tamsor-manifest.csv)");
  export_cmd->add_flag("--scan-inodes", tree.scanInodes,
                       "Also read the whole volume for inode extents the inode map let go (their files were removed)");
  auto* resume = export_cmd->add_flag("--resume", tree.resume, "Skip files already there whole; write the others again");
  export_cmd->add_flag("--overwrite", tree.overwrite, "Write files that exist again")->excludes(resume);
  AddCommonOptions(export_cmd, common);
  auto* freespace = add_tree_command("freespace", "Copy the volume's unused blocks to a file", false, false);
  freespace->add_option("--out", tree.out, "The file to write")->required();
  freespace->add_flag("--packed", tree.packed, "Free blocks one after another, with FILE.map of where each came from");
  freespace->add_flag("--overwrite", tree.overwrite, "Replace FILE (and FILE.map) if they exist");
  auto* timeline = add_tree_command("timeline", "Every node as a body-file (or CSV) line, for timeline tools", false, false);
  timeline->add_option("--format", tree.format, "body (default) or csv")->check(CLI::IsMember({"body", "csv"}));

  auto* mount = app.add_subcommand(
      "mount",
      "Serve the analysed tree read-only at MOUNTPOINT (Root/, Extra Found Files/) until fusermount3 -u "
      "MOUNTPOINT; the volume is --partition NAME, or the device's only JFS volume. With --raw: the device "
      "and each of its volumes as <name>.raw files instead");
  mount->add_option("DEVICE", tree.device, "Image file, block device, drive:N, raid:..., lv:... or aixlv:NAME:PV,...")->required();
  mount->add_option("MOUNTPOINT", tree.mountPoint, "An empty folder")->required();
  auto* mount_partition =
      mount->add_option("--partition", tree.partition, "The JFS2 volume, by its Name (Partition0 ...); default: the only one");
  mount->add_flag("--raw", tree.raw, "The device's and its volumes' bytes as <name>.raw files, no analysis")
      ->excludes(mount_partition);
  mount->add_flag("--foreground", tree.foreground, "Stay in the foreground; Ctrl-C unmounts");
  mount->add_flag("--scan-inodes", tree.scanInodes,
                  "Also read the whole volume for inode extents the inode map let go (their files were removed)");
  AddCommonOptions(mount, common);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  tree.hash = hash_name == "sha256";
  for (int i = 0; i < argc; ++i) tree.commandLine += (i > 0 ? " " : "") + std::string(argv[i]);

  if (!name_pattern.empty() || name_mode != 0 || !size_bounds.empty() || !mtime_bounds.empty()) {
    FilterSettings f;
    f.nameMode = name_mode;
    f.pattern = name_pattern;
    f.timeMaximum = 0xFFFFFFFF;  // no upper time bound unless given
    // Times are compared as the on-disk 32-bit seconds.
    if ((!size_bounds.empty() && !ParseBounds(size_bounds, UINT64_MAX, f.sizeMinimum, f.sizeMaximum)) ||
        (!mtime_bounds.empty() && !ParseBounds(mtime_bounds, UINT32_MAX, f.timeMinimum, f.timeMaximum))) {
      std::fprintf(stderr, "--filter-size and --filter-mtime take MIN:MAX\n");
      return kExitUsage;
    }
    tree.filter = f;
  }

  if (*verify) return RunVerify(verify_device);

  if (*raid_layout) {
    if (!AcceptOutputPath("--out", layout_out, layout_overwrite)) return kExitFailed;
    layout.members.resize(static_cast<size_t>(layout_members));
    RegenerateRaidLayout(layout);
    std::string why;
    if (!SaveRaidDefinition(layout, layout_out, layout_overwrite ? OutputMode::Replace : OutputMode::CreateNew, why)) {
      std::fprintf(stderr, "%s: cannot be written: %s\n", layout_out.c_str(), why.c_str());
      return kExitFailed;
    }
    return kExitDone;
  }

  if (*scan_cmd) {
    if (scan.deep && scan.sectors.empty()) {
      std::fprintf(stderr, "--deep needs --sectors FILE\n");
      return kExitUsage;
    }
  }

  CancelJobsOnInterrupt();
  // A file-size limit makes a write fail (EFBIG) instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  int status = kExitUsage;
  if (*drives) status = RunDrives(common);
  else if (*volumes) status = RunVolumes(common, volume_args);
  else if (*scan_cmd) status = RunScan(common, scan);
  else if (*region) status = RunRegion(common, region_device, region_start, region_size);
  else if (*hexdump) status = RunHexdump(common, hex_device, hex_partition, hex_sector, hex_bytes);
  else if (*analyse) status = RunAnalyse(common, tree);
  else if (*ls) status = RunList(common, tree);
  else if (*cat) status = RunCat(common, tree);
  else if (*stat) status = RunStat(common, tree);
  else if (*export_cmd) status = RunExport(common, tree);
  else if (*timeline) status = RunTimeline(common, tree);
  else if (*freespace) status = RunFreeSpace(common, tree);
  else if (*mount) status = RunMount(common, tree);
  std::fflush(stdout);
  return status == kExitUsage ? status : FinalStatus(status);
}

}  // namespace tamsor::cli

int main(int argc, char** argv) { return tamsor::cli::Main(argc, argv); }
