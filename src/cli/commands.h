#pragma once
// The subcommands of tamsor-cli. Each Add function puts one subcommand, its
// options and its flags on the command line, and hands back what runs it,
// bound to that command's own option record.
#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tamsor::cli {

struct CommonOptions;
class Session;

struct Command {
  CLI::App* subcommand = nullptr;  // true once parsed when it was chosen
  // What the parsed options still need before the command runs: checks and
  // conversions CLI11 does not make. A status it returns ends the program
  // with that status (a usage error). Empty for most commands.
  std::function<std::optional<int>()> prepare;
  // Runs it in the program's one session, whose log counts its error lines.
  std::function<int(Session&)> run;
  // A command of jobs runs with Ctrl-C cancelling its job and with a
  // file-size limit failing a write instead of ending the program, and its
  // status says how the jobs ended (FinalStatus). The others (verify,
  // raid-layout) run before any of that, their status as they return it.
  bool runsJobs = true;
  // The --json, --quiet and --load-info the session is made with; null: none given.
  const CommonOptions* common = nullptr;
};

Command AddDrives(CLI::App& app);
Command AddVolumes(CLI::App& app);
Command AddScan(CLI::App& app);
Command AddRegion(CLI::App& app);
Command AddHexdump(CLI::App& app);
Command AddVerify(CLI::App& app);
Command AddRaidLayout(CLI::App& app);
Command AddRaidDetect(CLI::App& app);
// `command_line` is the program's own, for the creator of the DFXML output.
Command AddAnalyse(CLI::App& app, const std::string& command_line);
Command AddList(CLI::App& app);
Command AddCat(CLI::App& app);
Command AddStat(CLI::App& app);
Command AddExport(CLI::App& app);
Command AddFreeSpace(CLI::App& app);
Command AddTimeline(CLI::App& app);
Command AddMount(CLI::App& app);
Command AddJournal(CLI::App& app);

}  // namespace tamsor::cli
