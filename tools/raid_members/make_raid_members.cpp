// make-raid-members SOURCE DEF.tmd MEMBER0 MEMBER1 ...
// Writes the member images of the array that DEF.tmd describes, holding SOURCE.
#include <cstdio>
#include <exception>

#include "raid_members.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make-raid-members SOURCE DEF.tmd MEMBER0 MEMBER1 ...\n");
    return 2;
  }
  try {
    const raidfix::Layout layout = raidfix::ReadDefinition(argv[2]);
    raidfix::CutMembers(argv[1], layout, std::vector<std::string>(argv + 3, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-raid-members: %s\n", e.what());
    return 1;
  }
  return 0;
}
