#pragma once
// raid-detect: a lost array's layout from its members, given in any order.
#include <string>
#include <vector>

#include "cli/session.h"

namespace tamsor::cli {

struct RaidDetectCommand {
  std::vector<std::string> members;
  int columns = 0;  // --members; 0: as many as given
  std::string save;
  bool overwrite = false;
};
int RunRaidDetect(Session& s, const RaidDetectCommand& c);

}  // namespace tamsor::cli
