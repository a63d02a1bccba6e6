/*
 * Builds the subcommands on the CLI11 app, each handed back as a Command whose callbacks do the
 * work. An Add function makes its option record in a shared_ptr, binds the fields to CLI11 options
 * by reference and captures the pointer in the run callback, so the record outlives the function
 * for parsing to write and for the run to read. Command::common is a bare pointer into that same
 * record and holds only while a copy of the callback lives. Values pass through CLI11's transforms
 * and checks, then prepare where there is one, then run.
 */
#include "cli/commands.h"

#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "cli/device_commands.h"
#include "cli/journal_command.h"
#include "cli/raid_detect_command.h"
#include "cli/tree_commands.h"
#include "cli/verify_command.h"
#include "core/numbers.h"
#include "storage/device_window.h"
#include "storage/virtual_raid.h"

namespace tamsor::cli {
namespace {

// Names the forms that OpenDeviceArgument takes, so a new prefix there needs a word here.
constexpr const char* kDeviceHelp = "Image file, block device, drive:N, raid:..., lv:... or aixlv:NAME:PV,...";
constexpr const char* kPartitionHelp = "The JFS2 volume, by its Name (Partition0 ...); default: the only one";
constexpr const char* kScanInodesHelp =
    "Also read the whole volume for inode extents the inode map let go (their files were removed)";

constexpr const char* kJournalNamesHelp =
    "Name the nodes that no folder names after the last name the volume's journal gave their inode, and give "
    "removed names the inode the journal saw them leave with";

// The flags are bound by reference, so `o` must stay in place until parsing is over; callers pass
// a member of their shared record.
void AddCommonOptions(CLI::App* cmd, CommonOptions& o) {
  cmd->add_flag("--json", o.json, "Print JSON for scripts");
  cmd->add_flag("--quiet", o.quiet, "No progress bar");
  cmd->add_option("--load-info", o.load_info, "Load this scan-information file onto the device first");
}

// Every number an option takes is read by ParseDecimal, as lv: pieces and
// definition files are, and handed on in plain decimal: CLI11 alone would
// read "010" as octal and "-1" as 2^64-1.
CLI::Validator DecimalNumber(uint64_t limit = UINT64_MAX) {
  // CLI11 takes an empty string from the lambda as success and anything else as the error message.
  // With a limit of 1000 a bad text gives "not a decimal number up to 1000"; with the default
  // limit the bound is left out.
  return CLI::Validator(
      [limit](std::string& text) {
        const auto value = ParseDecimal(text, limit);
        if (!value) return "not a decimal number" + (limit == UINT64_MAX ? "" : " up to " + std::to_string(limit));
        // The text is rewritten in place: one that parses to 10 goes on as "10", with no leading
        // zero left for CLI11 to take as octal. This lasts only where the validator is added with
        // transform(); check() leaves the option's text alone.
        text = std::to_string(*value);
        return std::string();
      },
      "NUMBER");
}

// "MIN:MAX" with either side optional, each at most `limit`.
template <typename T>
bool ParseBounds(const std::string& text, uint64_t limit, T& low, T& high) {
  // Without a colon the text is refused, so a single number is never taken as a minimum or a
  // maximum. ":" alone passes and changes neither bound.
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string_view all(text), min = all.substr(0, colon), max = all.substr(colon + 1);
  // An empty side falls back to what the caller already put in `low` or `high`. With `high` preset
  // to 0xFFFFFFFF, "100:" gives 100 to 0xFFFFFFFF.
  const auto l = min.empty() ? std::optional<uint64_t>(low) : ParseDecimal(min, limit);
  const auto h = max.empty() ? std::optional<uint64_t>(high) : ParseDecimal(max, limit);
  if (!l || !h) return false;
  // Assigned only after both sides have parsed, so a refused text leaves the caller's bounds as
  // they were. The casts check nothing: `limit` must be a value that T can hold.
  low = static_cast<T>(*l);
  high = static_cast<T>(*h);
  return true;
}

// The option record of a command on an analysed tree.
struct TreeOptions {
  CommonOptions common;
  TreeCommand tree;
};

// None leaves the PATH argument out, One takes exactly one, Many takes one or more.
enum class Paths { None, One, Many };

// DEVICE, --partition, the PATH arguments and --scan-inodes, then the common options.
CLI::App* AddTreeCommand(CLI::App& app, const char* name, const char* what, Paths paths, bool scan_inodes,
                         TreeOptions& o) {
  auto* cmd = app.add_subcommand(name, what);
  // CLI11 fills positional arguments in the order they are added, so DEVICE has to come before
  // PATH; a command that adds more positionals to the result gets them after these.
  cmd->add_option("DEVICE", o.tree.device, kDeviceHelp)->required();
  cmd->add_option("--partition", o.tree.partition, kPartitionHelp);
  if (paths != Paths::None) {
    auto* path = cmd->add_option("PATH", o.tree.paths, "A tree path: Root/etc/hosts, Extra Found Files/#Folder1")
                     ->required();
    // PATH is bound to a vector, which would go on taking words; this stops it after the first, so
    // the commands that use Paths::One find a single entry in tree.paths.
    if (paths == Paths::One) path->expected(1);
  }
  // One switch governs both flags: a command that passes false offers neither --scan-inodes nor
  // --journal-names, and the two fields keep their defaults.
  if (scan_inodes) {
    cmd->add_flag("--scan-inodes", o.tree.scanInodes, kScanInodesHelp);
    cmd->add_flag("--journal-names", o.tree.journalNames, kJournalNamesHelp);
  }
  AddCommonOptions(cmd, o.common);
  return cmd;
}

}  // namespace

Command AddDrives(CLI::App& app) {
  auto o = std::make_shared<CommonOptions>();
  auto* cmd = app.add_subcommand("drives", "List the machine's drives and their volumes");
  // Added by hand instead of through AddCommonOptions, so --quiet and --load-info are not accepted
  // here and their fields keep their defaults.
  cmd->add_flag("--json", o->json, "Print JSON for scripts");
  // The lambda does not read `o`, yet the capture must stay: it is what keeps the record alive for
  // the bare pointer returned as `common`.
  return {cmd, {}, [o](Session& s) { return RunDrives(s); }, true, o.get()};
}

Command AddVolumes(CLI::App& app) {
  struct Options {
    CommonOptions common;
    std::vector<std::string> devices;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("volumes", "Open devices and list their volumes");
  // A required option bound to a vector takes one or more values, so RunVolumes gets at least one
  // device.
  cmd->add_option("DEVICE", o->devices, kDeviceHelp)->required();
  AddCommonOptions(cmd, o->common);
  return {cmd, {}, [o](Session& s) { return RunVolumes(s, o->devices); }, true, &o->common};
}

Command AddScan(CLI::App& app) {
  struct Options {
    CommonOptions common;
    ScanCommand scan;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("scan", "Scan a device or volume for JFS2 logical volumes");
  cmd->add_option("DEVICE", o->scan.device, kDeviceHelp)->required();
  cmd->add_option("--partition", o->scan.partition, "Scan only this volume");
  // The option is kept in `deep` so that --sectors, --start and --length can name it in needs():
  // given without --deep, each of them is a usage error.
  auto* deep = cmd->add_flag("--deep", o->scan.deep, "Deep scan: also keep every inode-like sector");
  cmd->add_option("--sectors", o->scan.sectors, "The deep scan's file of inode-like sectors")->needs(deep);
  cmd->add_option("--start", o->scan.start, "First byte of the deep scan's range")
      ->needs(deep)
      ->transform(DecimalNumber());
  cmd->add_option("--length", o->scan.length, "Bytes of the deep scan's range")
      ->needs(deep)
      ->transform(DecimalNumber());
  cmd->add_option("--save-info", o->scan.save_info, "Save the scan information to this file");
  cmd->add_flag("--overwrite", o->scan.overwrite, "Replace the --save-info and --sectors files if they exist");
  AddCommonOptions(cmd, o->common);
  // needs() works in one direction: --sectors demands --deep, but --deep alone still parses. The
  // other direction is checked here, after parsing and before the session's work; an empty file
  // name counts as none. Returning nullopt lets the command go on.
  const auto prepare = [o]() -> std::optional<int> {
    if (o->scan.deep && o->scan.sectors.empty()) {
      std::fprintf(stderr, "--deep needs --sectors FILE\n");
      return kExitUsage;
    }
    return std::nullopt;
  };
  return {cmd, prepare, [o](Session& s) { return RunScan(s, o->scan); }, true, &o->common};
}

Command AddRegion(CLI::App& app) {
  struct Options {
    CommonOptions common;
    std::string device;
    uint64_t start = 0, size = 0;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("region", "Mark a byte range of a device as a region and list the volumes");
  cmd->add_option("DEVICE", o->device, kDeviceHelp)->required();
  // Start and size are both required, so the zeros the record begins with never stand in for a
  // range that was not given.
  cmd->add_option("--start", o->start, "First byte")->required()->transform(DecimalNumber());
  cmd->add_option("--size", o->size, "Bytes")->required()->transform(DecimalNumber());
  AddCommonOptions(cmd, o->common);
  return {cmd, {}, [o](Session& s) { return RunRegion(s, o->device, o->start, o->size); }, true, &o->common};
}

Command AddHexdump(CLI::App& app) {
  struct Options {
    CommonOptions common;
    std::string device, partition;
    // The byte count starts at the whole window, so leaving --bytes out asks for all of it, and
    // leaving --sector out begins at sector 0.
    uint64_t sector = 0, bytes = kDeviceWindowBytes;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("hexdump", "Show 2 MiB of raw sectors as the hex viewer does");
  cmd->add_option("DEVICE", o->device, kDeviceHelp)->required();
  cmd->add_option("--partition", o->partition, "Count the sector from this volume's start");
  cmd->add_option("--sector", o->sector, "First sector (512 bytes each)")->transform(DecimalNumber());
  cmd->add_option("--bytes", o->bytes, "Print only this many bytes of the window")->transform(DecimalNumber());
  AddCommonOptions(cmd, o->common);
  return {cmd, {}, [o](Session& s) { return RunHexdump(s, o->device, o->partition, o->sector, o->bytes); }, true,
          &o->common};
}

Command AddVerify(CLI::App& app) {
  // A single shared string takes the place of an option record; the run callback owns it in the
  // same way.
  auto device = std::make_shared<std::string>();
  auto* cmd =
      app.add_subcommand("verify", "Recompute an evidence container's media hash and compare it with the stored one");
  cmd->add_option("DEVICE", *device, "An EWF image (its first segment)")->required();
  // The session is ignored and `common` stays null, as this command adds none of the common
  // options.
  return {cmd, {}, [device](Session&) { return RunVerify(*device); }, false};
}

Command AddRaidLayout(CLI::App& app) {
  struct Options {
    RaidForm layout;
    // Kept apart from the layout because RaidForm holds its members as a container; the run
    // callback turns this count into that many entries.
    int members = 0;
    std::string out;
    bool overwrite = false;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("raid-layout", "Write a generated RAID definition file (.tmd)");
  // CLI11 puts a transform ahead of the checks, so Range sees the rewritten decimal text. The help
  // lists the levels by hand, while the range follows kRaidLevels: change the two together, and
  // likewise for --rotation and --block-size-index.
  cmd->add_option("--level", o->layout.level, "0 striping, 1 fixed parity, 2 rotating parity, 3 P and Q, 4 delayed")
      ->required()
      ->transform(DecimalNumber())
      ->check(CLI::Range(0, kRaidLevels - 1));
  cmd->add_option("--rotation", o->layout.rotation,
                  "0 left-symmetric, 1 left-asymmetric, 2 right-symmetric, 3 right-asymmetric")
      ->transform(DecimalNumber())
      ->check(CLI::Range(0, kRaidRotations - 1));
  // Required, so the record's 0 never reaches the run callback; the range keeps the count from 1
  // to 1024, which makes the later cast to size_t lossless.
  cmd->add_option("--members", o->members, "Number of member disks")
      ->required()
      ->transform(DecimalNumber())
      ->check(CLI::Range(1, 1024));
  // Start and delay are written to the file as given: the reader of
  // definition files takes them by the same rule and limits.
  cmd->add_option("--delay", o->layout.delayText, "Rows that keep the same parity position (level 4)")
      ->check(DecimalNumber(kMaxRaidDelay));
  cmd->add_option("--block-size-index", o->layout.blockSizeIndex, "0 = 512 B ... 7 = 64 KB ... 16 = 32 MB")
      ->transform(DecimalNumber())
      ->check(CLI::Range(0, kRaidBlockSizes - 1));
  // check() uses the validator without keeping its rewritten text, so the field holds the
  // characters as typed, as for --delay. With transform() the file would get the normalised number
  // instead.
  cmd->add_option("--start", o->layout.startText, "Byte offset on every member where striping begins")
      ->check(DecimalNumber(kMaxRaidStart));
  cmd->add_option("--out", o->out, "The definition file to write")->required();
  cmd->add_flag("--overwrite", o->overwrite, "Replace the definition file if it exists");
  const auto run = [o](Session&) {
    // The output path is settled first, so a refused one ends the command before a layout is
    // generated or a file is written.
    if (!AcceptOutputPath("--out", o->out, o->overwrite)) return kExitFailed;
    // Only the number of members is known here, so the entries are default ones. They must be in
    // place before RegenerateRaidLayout is called on the form.
    o->layout.members.resize(static_cast<size_t>(o->members));
    RegenerateRaidLayout(o->layout);
    std::string why;
    // The choice made by --overwrite is passed on to the write itself, so whether a file may be
    // replaced does not rest on the earlier path check alone.
    if (!SaveRaidDefinition(o->layout, o->out, o->overwrite ? OutputMode::Replace : OutputMode::CreateNew, &why)) {
      std::fprintf(stderr, "%s: cannot be written: %s\n", o->out.c_str(), why.c_str());
      return kExitFailed;
    }
    return kExitDone;
  };
  return {cmd, {}, run, false};
}

Command AddRaidDetect(CLI::App& app) {
  struct Options {
    CommonOptions common;
    RaidDetectCommand detect;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("raid-detect", "Infer a lost array's layout from its members, given in any order");
  cmd->add_option("MEMBER", o->detect.members, "The member images or disks, in any order")->required();
  // The range is applied only to a value that was given; without the option no check runs and
  // `columns` keeps the default of RaidDetectCommand. At least 2 is asked here, where raid-layout
  // accepts 1.
  cmd->add_option("--members", o->detect.columns, "The array's member count, when some are absent")
      ->transform(DecimalNumber())
      ->check(CLI::Range(2, 1024));
  cmd->add_option("--save", o->detect.save,
                  "Write the best layout as a definition file (.tmd), or with its members as an array file (.json)");
  cmd->add_flag("--overwrite", o->detect.overwrite, "Replace the --save file if it exists");
  AddCommonOptions(cmd, o->common);
  return {cmd, {}, [o](Session& s) { return RunRaidDetect(s, o->detect); }, true, &o->common};
}

Command AddAnalyse(CLI::App& app, const std::string& command_line) {
  // Derives from TreeOptions so that the record can be passed to AddTreeCommand as it is. The
  // added fields hold filter and hash options as parsed, until prepare turns them into tree.filter
  // and tree.hash.
  struct Options : TreeOptions {
    int nameMode = 0;
    std::string namePattern, sizeBounds, mtimeBounds, hashName;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = AddTreeCommand(app, "analyse", "Analyse a JFS2 volume and list its whole tree", Paths::None, true, *o);
  // Mode 0 passes the range although the help does not list it; it is the same as leaving the
  // option out.
  cmd->add_option("--filter-name-mode", o->nameMode, "1 extension, 2 whole name, 3 name contains")
      ->transform(DecimalNumber())
      ->check(CLI::Range(0, 3));
  cmd->add_option("--filter-name", o->namePattern, "The text the name mode compares with");
  cmd->add_option("--filter-size", o->sizeBounds, "MIN:MAX file size in bytes (either side may be empty)");
  cmd->add_option("--filter-mtime", o->mtimeBounds, "FROM:TO modification time, seconds since 1970 UTC");
  // Kept in `format` so that --hash can require it: --hash without --format is a usage error.
  auto* format = cmd->add_option("--format", o->tree.format, "dfxml: the tree as DFXML on stdout")
                     ->check(CLI::IsMember({"dfxml"}));
  cmd->add_option("--hash", o->hashName, "sha256: with --format dfxml, the SHA-256 of every file")
      ->check(CLI::IsMember({"sha256"}))
      ->needs(format);
  // The command line is captured by value, because prepare runs after this function has returned
  // and the caller's string may no longer exist.
  const auto prepare = [o, command_line]() -> std::optional<int> {
    // The check on --hash leaves only "sha256" or an empty string here, so this comparison tells
    // whether the option was given.
    o->tree.hash = o->hashName == "sha256";
    o->tree.commandLine = command_line;
    // Any one of the four options is enough to make a filter. With none of them, or with mode 0
    // alone, tree.filter is left untouched.
    if (!o->namePattern.empty() || o->nameMode != 0 || !o->sizeBounds.empty() || !o->mtimeBounds.empty()) {
      FilterSettings f;
      f.nameMode = o->nameMode;
      f.pattern = o->namePattern;
      f.timeMaximum = 0xFFFFFFFF;  // no upper time bound unless given
      // Times are compared as the on-disk 32-bit seconds.
      if ((!o->sizeBounds.empty() && !ParseBounds(o->sizeBounds, UINT64_MAX, f.sizeMinimum, f.sizeMaximum)) ||
          (!o->mtimeBounds.empty() && !ParseBounds(o->mtimeBounds, UINT32_MAX, f.timeMinimum, f.timeMaximum))) {
        // Reached for a missing colon as well as for a number that does not parse or exceeds its
        // limit: "--filter-size 1024" ends here, while "1024:" is accepted.
        std::fprintf(stderr, "--filter-size and --filter-mtime take MIN:MAX\n");
        return kExitUsage;
      }
      // Stored only once both bounds have parsed, so a half-filled filter never reaches
      // RunAnalyse.
      o->tree.filter = f;
    }
    return std::nullopt;
  };
  return {cmd, prepare, [o](Session& s) { return RunAnalyse(s, o->tree); }, true, &o->common};
}

Command AddList(CLI::App& app) {
  auto o = std::make_shared<TreeOptions>();
  auto* cmd = AddTreeCommand(app, "ls", "List one folder of the analysed tree", Paths::One, true, *o);
  return {cmd, {}, [o](Session& s) { return RunList(s, o->tree); }, true, &o->common};
}

Command AddCat(CLI::App& app) {
  auto o = std::make_shared<TreeOptions>();
  auto* cmd = AddTreeCommand(app, "cat", "Write a file's bytes to stdout", Paths::One, true, *o);
  cmd->add_option("--head", o->tree.head, "Only the first N bytes")->transform(DecimalNumber());
  // A flag of cat alone: a path by itself cannot tell a removed entry from a live one of the same
  // name.
  cmd->add_flag("--deleted", o->tree.deleted, "The removed entry of that path, where a live one has the same name");
  return {cmd, {}, [o](Session& s) { return RunCat(s, o->tree); }, true, &o->common};
}

Command AddStat(CLI::App& app) {
  auto o = std::make_shared<TreeOptions>();
  // Paths::Many still requires a path, so stat with only a device is a usage error.
  auto* cmd = AddTreeCommand(app, "stat", "Count folders, files and bytes of folders or files", Paths::Many, true, *o);
  return {cmd, {}, [o](Session& s) { return RunStat(s, o->tree); }, true, &o->common};
}

Command AddExport(CLI::App& app) {
  auto o = std::make_shared<TreeOptions>();
  // Built by hand instead of with AddTreeCommand, which would make PATH required. Options shared
  // with the other tree commands have to be kept in step here.
  auto* cmd = app.add_subcommand("export", "Copy files and folders out, whole, with a manifest of SHA-256 hashes");
  cmd->add_option("DEVICE", o->tree.device, kDeviceHelp)->required();
  cmd->add_option("--partition", o->tree.partition, kPartitionHelp);
  // Not required: with no PATH the vector stays empty, and RunExport has to take that as the
  // default the help names.
  cmd->add_option("PATH", o->tree.paths, "Tree paths to copy (default: Root and Extra Found Files)");
  cmd->add_option("--to", o->tree.to, "The folder to copy into (made with its missing parents)")->required();
  cmd->add_option("--manifest", o->tree.manifest, "The manifest file (default: DIR/tamsor-manifest.csv)");
  cmd->add_flag("--scan-inodes", o->tree.scanInodes, kScanInodesHelp);
  cmd->add_flag("--journal-names", o->tree.journalNames, kJournalNamesHelp);
  auto* resume = cmd->add_flag("--resume", o->tree.resume, "Skip files already there whole; write the others again");
  // Each flag rules out the other, whichever comes first on the command line, since one keeps
  // whole files and the other writes them again.
  cmd->add_flag("--overwrite", o->tree.overwrite, "Write files that exist again")->excludes(resume);
  AddCommonOptions(cmd, o->common);
  return {cmd, {}, [o](Session& s) { return RunExport(s, o->tree); }, true, &o->common};
}

Command AddFreeSpace(CLI::App& app) {
  auto o = std::make_shared<TreeOptions>();
  // Free space reads the volume's structures itself, with no analysis: no --scan-inodes.
  auto* cmd =
      AddTreeCommand(app, "freespace", "Copy the volume's unused blocks to a file", Paths::None, false, *o);
  cmd->add_option("--out", o->tree.out, "The file to write")->required();
  cmd->add_flag("--packed", o->tree.packed, "Free blocks one after another, with FILE.map of where each came from");
  cmd->add_flag("--overwrite", o->tree.overwrite, "Replace FILE (and FILE.map) if they exist");
  return {cmd, {}, [o](Session& s) { return RunFreeSpace(s, o->tree); }, true, &o->common};
}

Command AddTimeline(CLI::App& app) {
  auto o = std::make_shared<TreeOptions>();
  auto* cmd = AddTreeCommand(app, "timeline", "Every node as a body-file (or CSV) line, for timeline tools",
                             Paths::None, true, *o);
  // The same field as analyse's --format, but each command has its own record and word list, so
  // "dfxml" cannot arrive here nor "csv" there. When the option is left out, nothing is checked
  // and the field keeps its default.
  cmd->add_option("--format", o->tree.format, "body (default) or csv")->check(CLI::IsMember({"body", "csv"}));
  cmd->add_flag("--journal", o->tree.journal,
                "After the nodes, the creates, removals and renames the volume's journal remembers");
  return {cmd, {}, [o](Session& s) { return RunTimeline(s, o->tree); }, true, &o->common};
}

Command AddMount(CLI::App& app) {
  auto o = std::make_shared<TreeOptions>();
  auto* cmd = app.add_subcommand(
      "mount",
      "Serve the analysed tree of the volume --partition NAME read-only at MOUNTPOINT (Root/, Extra Found "
      "Files/) until fusermount3 -u MOUNTPOINT; without --partition, the device and each of its volumes as "
      "<name>.raw files");
  cmd->add_option("DEVICE", o->tree.device, kDeviceHelp)->required();
  // The second positional, so it must be added after DEVICE; in the other order the two words
  // would be swapped.
  cmd->add_option("MOUNTPOINT", o->tree.mountPoint, "An empty folder")->required();
  // Kept so that --raw can exclude it: asking for one volume's tree and for raw files together is
  // a usage error. Giving neither is allowed.
  auto* partition = cmd->add_option("--partition", o->tree.partition, kPartitionHelp);
  cmd->add_flag("--raw", o->tree.raw, "The device's and its volumes' bytes as <name>.raw files (as without --partition)")
      ->excludes(partition);
  cmd->add_flag("--foreground", o->tree.foreground, "Stay in the foreground; Ctrl-C unmounts");
  cmd->add_flag("--scan-inodes", o->tree.scanInodes, kScanInodesHelp);
  cmd->add_flag("--journal-names", o->tree.journalNames, kJournalNamesHelp);
  AddCommonOptions(cmd, o->common);
  return {cmd, {}, [o](Session& s) { return RunMount(s, o->tree); }, true, &o->common};
}

Command AddJournal(CLI::App& app) {
  // Uses a JournalCommand in place of TreeOptions, so the options for an analysed tree,
  // --scan-inodes and --journal-names, are not offered.
  struct Options {
    CommonOptions common;
    JournalCommand journal;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand(
      "journal", "Read a volume's journal: the names it saw made, removed and renamed, or with --records every record");
  cmd->add_option("DEVICE", o->journal.device, kDeviceHelp)->required();
  cmd->add_option("--partition", o->journal.partition, kPartitionHelp);
  cmd->add_option("--log", o->journal.logDevice, "The volume's log device (an AIX jfs2log), read from its first byte");
  cmd->add_flag("--records", o->journal.records, "Every record of the log, newest first");
  AddCommonOptions(cmd, o->common);
  return {cmd, {}, [o](Session& s) { return RunJournal(s, o->journal); }, true, &o->common};
}

}  // namespace tamsor::cli
