#pragma once
// tamsor-cli journal: a volume's journal, as its records or as the names it
// saw made, removed and renamed.
#include <string>

namespace tamsor::cli {

class Session;

struct JournalCommand {
  std::string device, partition;
  std::string logDevice;  // an outline log device; empty: the volume's in-line log
  bool records = false;   // every record instead of the events
};

int RunJournal(Session& s, const JournalCommand& c);

}  // namespace tamsor::cli
