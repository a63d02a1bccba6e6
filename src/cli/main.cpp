// tamsor-cli: the workbench's engine from the shell.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <iostream>

#include "cli/cli_log.h"
#include "cli/device_args.h"
#include "cli/exit_codes.h"
#include "cli/hexdump.h"
#include "cli/output.h"
#include "cli/tree_commands.h"
#include "storage/device_window.h"

namespace tamsor::cli {
namespace {

struct CommonOptions {
  bool json = false;
  bool quiet = false;
};

void AddCommonOptions(CLI::App* cmd, CommonOptions& o) {
  cmd->add_flag("--json", o.json, "Print JSON for scripts");
  cmd->add_flag("--quiet", o.quiet, "No progress bar");
}

void PrintJson(const nlohmann::ordered_json& doc) { std::cout << doc.dump(2) << '\n'; }

int RunVolumes(const std::vector<std::string>& args, const CommonOptions& o) {
  DeviceList devices;
  CliLogSink log(!o.json);
  std::vector<const DeviceRecord*> shown;
  int status = kExitDone;
  for (const auto& arg : args) {
    DeviceRecord* device = nullptr;
    const int rc = OpenDeviceOrExplain(arg, devices, log, device);
    if (rc == kExitUsage) return rc;
    if (rc != kExitDone) status = rc;
    if (device && std::find(shown.begin(), shown.end(), device) == shown.end()) shown.push_back(device);
  }
  if (o.json) {
    auto list = nlohmann::ordered_json::array();
    for (const auto* d : shown) list.push_back(DeviceJson(*d));
    PrintJson({{"devices", list}, {"log", log.ToJson()}});
  } else {
    PrintDevicesText(shown);
  }
  return status;
}

int RunHexdump(const std::string& arg, const std::string& partition, uint64_t sector, uint64_t bytes,
               const CommonOptions& o) {
  DeviceList devices;
  CliLogSink log(true);
  DeviceRecord* device = nullptr;
  if (const int rc = OpenDeviceOrExplain(arg, devices, log, device); rc != kExitDone) return rc;
  uint64_t offset = sector * 512;
  if (!partition.empty()) {
    const PartitionRecord* p = FindPartition(*device, partition);
    if (p == nullptr) {
      std::fprintf(stderr, "%s: no volume named %s\n", device->DisplayName.c_str(), partition.c_str());
      return kExitNotFound;
    }
    offset += p->Start;
  }
  std::vector<uint8_t> window;
  if (!LoadDeviceWindow(*device, offset, &log, window)) return kExitNotFound;
  const size_t shown = std::min<uint64_t>(bytes, window.size());
  (void)o;
  std::fputs(FormatHexRows(window.data(), shown).c_str(), stdout);
  return kExitDone;
}

}  // namespace

int OpenDeviceOrExplain(const std::string& arg, DeviceList& devices, CliLogSink& log, DeviceRecord*& device) {
  switch (OpenDeviceArgument(arg, devices, &log, device)) {
    case DeviceArgResult::Opened: return kExitDone;
    case DeviceArgResult::OpenFailed: return kExitNotFound;
    case DeviceArgResult::BadForm:
      std::fprintf(stderr, "%s: this device form is not supported yet\n", arg.c_str());
      return kExitUsage;
  }
  return kExitUsage;
}

int Main(int argc, char** argv) {
  CLI::App app{"tamsor-cli: find and examine JFS2 file systems on raw storage (read only)"};
  app.require_subcommand(1);

  CommonOptions common;
  std::vector<std::string> volume_args;
  auto* volumes = app.add_subcommand("volumes", "Open devices and list their volumes");
  volumes->add_option("DEVICE", volume_args, "Image file or block device")->required();
  AddCommonOptions(volumes, common);

  std::string hex_device, hex_partition;
  uint64_t hex_sector = 0, hex_bytes = kDeviceWindowBytes;
  auto* hexdump = app.add_subcommand("hexdump", "Show 2 MiB of raw sectors as the hex viewer does");
  hexdump->add_option("DEVICE", hex_device, "Image file or block device")->required();
  hexdump->add_option("--partition", hex_partition, "Count the sector from this volume's start");
  hexdump->add_option("--sector", hex_sector, "First sector (512 bytes each)");
  hexdump->add_option("--bytes", hex_bytes, "Print only this many bytes of the window");
  AddCommonOptions(hexdump, common);

  TreeCommand tree;
  auto add_tree_command = [&](const char* name, const char* what, bool takes_paths, bool many) {
    auto* cmd = app.add_subcommand(name, what);
    cmd->add_option("DEVICE", tree.device, "Image file or block device")->required();
    cmd->add_option("--partition", tree.partition, "The JFS2 volume, by its Name (Partition0 ...)")->required();
    if (takes_paths) {
      auto* paths = cmd->add_option("PATH", tree.paths, "A tree path: Root/etc/hosts, Extra Found Files/#Folder1")
                        ->required();
      if (!many) paths->expected(1);
    }
    AddCommonOptions(cmd, common);
    return cmd;
  };
  auto* analyse = add_tree_command("analyse", "Analyse a JFS2 volume and list its whole tree", false, false);
  auto* ls = add_tree_command("ls", "List one folder of the analysed tree", true, false);
  auto* cat = add_tree_command("cat", "Write a file's first bytes (2 MiB at most) to stdout", true, false);
  auto* stat = add_tree_command("stat", "Count folders, files and bytes of folders or files", true, true);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }

  if (*volumes) return RunVolumes(volume_args, common);
  if (*hexdump) return RunHexdump(hex_device, hex_partition, hex_sector, hex_bytes, common);
  tree.json = common.json;
  tree.quiet = common.quiet;
  if (*analyse) return RunAnalyse(tree);
  if (*ls) return RunList(tree);
  if (*cat) return RunCat(tree);
  if (*stat) return RunStat(tree);
  return kExitUsage;
}

}  // namespace tamsor::cli

int main(int argc, char** argv) { return tamsor::cli::Main(argc, argv); }
