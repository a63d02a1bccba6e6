#pragma once
// A timeline of an analysed volume: one line per node of the tree, in the
// body-file form that timeline tools read
// (md5|name|inode|mode|uid|gid|size|atime|mtime|ctime|crtime; what the tree
// does not know is 0; times with their nanoseconds as fractional seconds
// where the volume keeps them; a removed name ends in " (deleted)"), or as CSV.
#include <cstdio>
#include <string>

#include "jfs2/journal.h"
#include "jfs2/node_map.h"

namespace tamsor {

enum class TimelineFormat : uint8_t { Body, Csv };

// Writes every node reachable from the two tops, depth first, each once, at
// its tree path. False with the reason when the output could not be written.
bool WriteTimeline(NodeMap& nodes, TimelineFormat format, bool nanoseconds, std::FILE* out, std::string* why);

// One line per event the journal remembers, oldest first, in the same form:
// the path (or the bare name where the tree no longer has its folder) with
// " (journal: created)", "deleted" or "renamed from <path>", the inode, and
// the event's time as its change time (the other times 0). Events without a
// time are left out. False with the reason when the output could not be written.
bool WriteJournalTimeline(const JournalReport& report, TimelineFormat format, std::FILE* out, std::string* why);

}  // namespace tamsor
