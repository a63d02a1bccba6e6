#pragma once
// A volume's journal found and read whole: the log inside the aggregate
// that the Linux superblock places, or a log device of its own (an AIX
// jfs2log volume) read from its first byte. Its superblock, its records
// newest first and the end they were read from.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jfs2/engine.h"
#include "jfs2/journal_events.h"
#include "jfs2/log_pages.h"
#include "jfs2/log_records.h"
#include "jfs2/log_superblock.h"

namespace tamsor {

// In a Linux superblock: the flag word, whose in-line log bit says the log
// lies in the aggregate, and the extent descriptor of that log, in blocks.
constexpr FieldPlace kLinuxSuperblockFlag{36, 4};
constexpr uint32_t kInlineLogFlag = 0x00000800;
constexpr size_t kLinuxSuperblockLogExtent = 72;
// Logs are a few MiB to a few hundred; more is not a log.
constexpr uint64_t kMaxLogBytes = uint64_t{1} << 30;

struct Journal {
  std::string Where;  // said in lines: "the in-line log at byte N" or the log device's name
  LogSuperblock Superblock;
  LogImage Image;
  // The end the records were read from: the superblock's when it says the
  // log was shut down cleanly, else the one the pages give.
  uint32_t End = 0;
  bool EndFromPages = false;
  std::optional<uint32_t> PagesEnd;
  LogReading Reading;
};

// Reads the journal of the engine's volume (its Device, Partition and
// Geometry set), or the whole of `log_device` when given. What it finds and
// what is damaged goes to engine.Run.Output as lines; false, with an error
// line, when no journal can be read.
bool ReadJournal(JfsEngine& engine, DeviceRecord* log_device, Journal& journal);

// What happened last on a volume: its journal, the events the journal
// remembers, and for each its tree path (and a rename's path before it)
// where the analysed tree still has the folder.
struct JournalReport {
  Journal Log;
  JournalEvents Events;
  std::vector<std::optional<std::string>> Paths, OldPaths;
};

// Reads the journal as ReadJournal does and rebuilds its events; `tree` is
// the volume's analysed node map, or null for no paths. Says in a line how
// many transactions and events there are (and, as an error line, how many
// page records are damaged). False when no journal can be read.
bool ReadJournalReport(JfsEngine& engine, DeviceRecord* log_device, NodeMap* tree, JournalReport& report);

// The journal's events as an analysis uses them: read as ReadJournal reads
// the log (its lines go to the engine's output), `where` said as Journal's.
// None when no journal can be read.
std::optional<JournalEvents> ReadJournalEvents(JfsEngine& engine, std::string& where);

// Fills engine.JournalLeavers from the events: for each folder and name, the
// last removal or rename that took the name away, with its inode.
void RememberNamesThatLeft(JfsEngine& engine, const JournalEvents& events);

// Gives every node that no folder names (one the tree would list in Extra
// Found Files under a made-up name) the last name the journal's events give
// its inode, when the event's inode was of the node's kind, and marks it
// journalName. Says in a line how many nodes were named. Returns that count.
uint64_t NameNodesFromJournal(JfsEngine& engine, const JournalEvents& events, const std::string& where);

// Decides the end: `journal.Superblock` and `journal.Image` read. Says the
// choice in a line when the two ends differ.
void ChooseJournalEnd(Journal& journal, LogSink* output);

}  // namespace tamsor
