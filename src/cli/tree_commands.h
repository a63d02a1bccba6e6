#pragma once
// analyse, ls, cat and stat: a JFS2 volume analysed into its tree.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/session.h"
#include "jobs/filter.h"

namespace tamsor::cli {

struct TreeCommand {
  std::string device;
  std::string partition;
  std::vector<std::string> paths;
  // analyse: a filter run after the analysis; only what it marks is listed.
  std::optional<FilterSettings> filter;
  // cat: only the first N bytes.
  std::optional<uint64_t> head;
  bool deleted = false;  // cat: the removed entry of that name, not the live one
  bool scanInodes = false;  // read the whole volume for inode extents the inode map let go
  bool journalNames = false;  // name the nodes no folder names from the journal
  bool journal = false;       // timeline: the journal's events after the nodes
  // export: the destination folder, the manifest, and what to do with files that exist.
  std::string to;
  std::string manifest;
  bool resume = false;
  bool overwrite = false;
  // freespace: the output file, and whether free blocks are packed together.
  std::string out;
  bool packed = false;
  // timeline: "body" or "csv".
  std::string format = "body";  // timeline: body or csv; analyse: dfxml (else the listing)
  bool hash = false;             // analyse --format dfxml: a SHA-256 for every file
  std::string commandLine;       // as started, for DFXML's creator
  // mount: where, whether to stay in the foreground, and raw devices instead of a tree.
  std::string mountPoint;
  bool foreground = false;
  bool raw = false;
};

int RunAnalyse(Session& s, const TreeCommand& c);
int RunList(Session& s, const TreeCommand& c);
int RunCat(Session& s, const TreeCommand& c);
int RunStat(Session& s, const TreeCommand& c);
int RunExport(Session& s, const TreeCommand& c);
int RunTimeline(Session& s, const TreeCommand& c);
int RunFreeSpace(Session& s, const TreeCommand& c);
int RunMount(Session& s, const TreeCommand& c);

}  // namespace tamsor::cli
