// tamsor-cli: the workbench's engine from the shell.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/session.h"

namespace tamsor::cli {

// Registers every subcommand, parses, then runs the chosen one. The Command entries must exist
// before the parse, since creating them is what adds the subcommands to app.
int Main(int argc, char** argv) {
  CLI::App app{"tamsor-cli: find and examine JFS2 file systems on raw storage (read only)"};
  app.require_subcommand(1);
  std::string command_line;
  for (int i = 0; i < argc; ++i) command_line += (i > 0 ? " " : "") + std::string(argv[i]);

  // In the order the help lists them.
  const Command commands[] = {
      AddDrives(app),
      AddVolumes(app),
      AddScan(app),
      AddRegion(app),
      AddHexdump(app),
      AddVerify(app),
      AddRaidLayout(app),
      AddRaidDetect(app),
      AddAnalyse(app, command_line),
      AddList(app),
      AddCat(app),
      AddStat(app),
      AddExport(app),
      AddFreeSpace(app),
      AddTimeline(app),
      AddMount(app),
      AddJournal(app),
  };

  // Help is a kind of ParseError in CLI11, so it has to be caught first to keep its own status.
  // Real parse errors print their message but return kExitUsage in place of the library's code.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  const auto chosen = std::find_if(std::begin(commands), std::end(commands),
                                   [](const Command& c) { return c.subcommand->parsed(); });
  if (chosen == std::end(commands)) return kExitUsage;
  if (chosen->prepare) {
    // prepare can end the command with a status of its own before a Session is built.
    if (const auto status = chosen->prepare()) return *status;
  }
  Session session(chosen->common != nullptr ? *chosen->common : CommonOptions{});
  // Commands without jobs keep the default signal handling, and their status is returned
  // unchanged.
  if (!chosen->runsJobs) return chosen->run(session);

  CancelJobsOnInterrupt();
  // A file-size limit makes a write fail (EFBIG) instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  const int status = chosen->run(session);
  std::fflush(stdout);
  // A usage error stands as it is; other statuses are combined with the errors the session logged.
  return status == kExitUsage ? status : FinalStatus(status, session.Errors());
}

}  // namespace tamsor::cli

int main(int argc, char** argv) { return tamsor::cli::Main(argc, argv); }
