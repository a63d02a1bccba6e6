#pragma once
// analyse, ls, cat and stat: a JFS2 volume analysed into its tree.
#include <string>
#include <vector>

namespace tamsor::cli {

struct TreeCommand {
  std::string device;
  std::string partition;
  std::vector<std::string> paths;
  bool json = false;
  bool quiet = false;
};

int RunAnalyse(const TreeCommand& c);
int RunList(const TreeCommand& c);
int RunCat(const TreeCommand& c);
int RunStat(const TreeCommand& c);

}  // namespace tamsor::cli
