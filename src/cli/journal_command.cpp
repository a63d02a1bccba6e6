/*
 * Reads a volume's JFS2 journal and prints it either as its raw records or as the events drawn
 * from them, each in JSON or in aligned text. RunJournal opens the devices, settles which log
 * device to read, and for events first runs an analysis whose nodes can supply the paths. The
 * journal is then read through a second engine local to RunJournal, while the analysed tree stays
 * in the session's own. Output starts only after a successful read, and the JSON forms take the
 * session log last, so it includes the lines the read added.
 */
#include "cli/journal_command.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <iostream>

#include "cli/session.h"
#include "core/text.h"
#include "jfs2/geometry.h"
#include "jfs2/journal.h"
#include "jfs2/journal_events.h"
#include "jfs2/layout.h"
#include "open/volume_groups.h"

namespace tamsor::cli {

namespace {

// The fields stay as numbers here, state included; only the text form puts a name beside the
// state.
nlohmann::ordered_json SuperblockJson(const LogSuperblock& s) {
  return {{"magic", s.Magic}, {"version", s.Version}, {"serial", s.Serial},
          {"size", s.Size},   {"bsize", s.BlockSize}, {"l2bsize", s.Log2BlockSize},
          {"flag", s.Flag},   {"state", s.State},     {"end", s.End},
          {"uuid", s.Uuid},   {"label", s.Label}};
}

// Gives the address reading started from together with both candidates for it, so that a script
// can see when they differ. pagesEnd is null when the pages gave no end.
nlohmann::ordered_json EndJson(const Journal& j) {
  return {{"address", j.End},
          {"from", j.EndFromPages ? "pages" : "superblock"},
          {"superblockEnd", j.Superblock.End},
          {"pagesEnd", j.PagesEnd ? nlohmann::ordered_json(*j.PagesEnd) : nlohmann::ordered_json()}};
}

// Every record gets the same leading keys, whatever its type, so a script can read them without
// testing the type first.
nlohmann::ordered_json RecordJson(const LogRecord& r) {
  nlohmann::ordered_json o{{"address", r.Address},
                           {"previous", r.Previous},
                           {"type", r.Type},
                           {"tid", r.Tid},
                           {"backchain", r.Backchain},
                           {"aggregate", r.Aggregate},
                           {"fileset", r.Fileset},
                           {"inode", r.Inode},
                           {"dataType", r.DataType},
                           {"pxdOffset", r.Extent.Address},
                           {"pxdLength", r.Extent.Length},
                           {"length", r.Length}};
  // The type decides what the remaining fields mean: LineSize goes out as l2linesize for a redo
  // page but as nxd for a map update. Types that are not named here end with the common keys.
  switch (r.Type) {
    case kLogRedoPage:
      o["l2linesize"] = r.LineSize;
      break;
    case kLogUpdateMap:
      o["nxd"] = r.LineSize;
      break;
    case kLogSyncPoint:
      o["sync"] = r.Sync;
      break;
    case kLogNoRedoInodeExtent:
      o["iag"] = r.AllocationPage;
      o["extentIndex"] = r.ExtentIndex;
      break;
    default:
      break;
  }
  return o;
}

// The heading of both text forms, records and events. It shows both ends and then the one that was
// used.
void PrintSuperblock(const Journal& j) {
  const LogSuperblock& s = j.Superblock;
  fmt::print("{}\n", PrintableText(j.Where));
  fmt::print("  magic {:#x}, version {}, serial {}, {} pages of 4096 bytes, block {} bytes\n", s.Magic, s.Version,
             s.Serial, s.Size, s.BlockSize);
  fmt::print("  state {} ({}), superblock end {:#x}, pages end {}\n", s.State, LogStateName(s.State), s.End,
             j.PagesEnd ? fmt::format("{:#x}", *j.PagesEnd) : "none");
  fmt::print("  read from {:#x}, the {} end\n\n", j.End, j.EndFromPages ? "pages'" : "superblock's");
}

void PrintRecords(const Journal& j) {
  PrintSuperblock(j);
  fmt::print("{:>8} {:<12} {:>5} {:>9} {:>5} {:>7} {:>7} {:<22} {:>10} {:>6} {:>6}\n", "address", "type", "tid",
             "backchain", "aggr", "fileset", "inode", "data type", "pxd", "blocks", "length");
  for (const LogRecord& r : j.Reading.Records) {
    // Only these four types show a data type and an extent in the table; the others get blank
    // cells. RecordJson writes those fields for all types.
    const bool page = r.Type == kLogRedoPage || r.Type == kLogNoRedoPage || r.Type == kLogUpdateMap ||
                      r.Type == kLogNoRedoInodeExtent;
    // The widths repeat those of the heading row above; a column changed in one must be changed in
    // the other.
    fmt::print("{:>8x} {:<12} {:>5} {:>9x} {:>5} {:>7} {:>7} {:<22} {:>10} {:>6} {:>6}\n", r.Address,
               LogRecordTypeName(r.Type), r.Tid, r.Backchain, r.Aggregate, r.Fileset, r.Inode,
               page ? LogDataTypeNames(r.DataType) : "", page ? fmt::format("{}", r.Extent.Address) : "",
               page ? fmt::format("{}", r.Extent.Length) : "", r.Length);
  }
  fmt::print("\n{} records\n", j.Reading.Records.size());
}

// UTC, as the column heading says, and 19 characters wide to fill that column. Zero is a time like
// any other (1970-01-01 00:00:00); only a missing value gives the dash.
std::string TimeText(const std::optional<uint32_t>& t) {
  if (!t) return "-";
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::gmtime(static_cast<std::time_t>(*t)));
}

}  // namespace

// Returns the first status that is not kExitDone from opening the devices, kExitFailed when the
// journal cannot be read, and otherwise kExitDone. A failed analysis does not stop the command.
int RunJournal(Session& s, const JournalCommand& c) {
  DeviceRecord* log_device = nullptr;
  // A log device named by the user is opened first and takes precedence: the search for an AIX log
  // volume below runs only while log_device is still null.
  if (!c.logDevice.empty())
    if (const int rc = s.Open(c.logDevice, log_device); rc != kExitDone) return rc;
  DeviceRecord* device = nullptr;
  PartitionRecord* volume = nullptr;
  if (const int rc = s.OpenVolume(c.device, c.partition, device, volume); rc != kExitDone) return rc;
  // An AIX aggregate's log lives on a log volume of its group.
  if (log_device == nullptr && DecodeJfs2Geometry(*volume).Order == kAixByteOrder)
    log_device = FindAixLogVolume(s.devices, *device, &s.log);

  // The events name paths of the analysed tree.
  JfsEngine* tree = nullptr;
  // Records name no paths, so the analysis is skipped for them.
  if (!c.records) {
    JobContext& jobs = s.jobs;
    jobs.tabDevice = device;
    jobs.tabPartition = *volume;
    s.Run([&] { return StartAnalyse(jobs); });
    // A tree from an analysis that ended with errors is still used. After any other failure tree
    // stays null, and the events are read without nodes to take paths from.
    if (JobExitStatus(jobs.outcome, "the tree for the events' paths: ") == kExitDone ||
        jobs.outcome.status == JobOutcome::DoneWithErrors)
      tree = &jobs.engine;
  }

  // Setting the volume and geometry on a separate engine leaves the session's engine as the
  // analysis left it; tree points into that one, and its Nodes are read below.
  JfsEngine engine;
  engine.Volume.Device = device;
  engine.Volume.Partition = volume;
  engine.Volume.Geometry = DecodeJfs2Geometry(*volume);
  engine.Run.Output = &s.log;
  if (c.records) {
    Journal j;
    if (!ReadJournal(engine, log_device, j)) return kExitFailed;
    if (s.options.json) {
      nlohmann::ordered_json records = nlohmann::ordered_json::array();
      for (const LogRecord& r : j.Reading.Records) records.push_back(RecordJson(r));
      std::cout << JsonText(nlohmann::ordered_json{{"journal", SuperblockJson(j.Superblock)},
                                                   {"endUsed", EndJson(j)},
                                                   {"records", records},
                                                   {"log", s.log.ToJson()}})
                << '\n';
    } else {
      PrintRecords(j);
    }
    return kExitDone;
  }

  JournalReport report;
  if (!ReadJournalReport(engine, log_device, tree != nullptr ? &tree->Nodes : nullptr, report)) return kExitFailed;
  const Journal& j = report.Log;
  const JournalEvents& events = report.Events;
  // Both path lists run parallel to events.Events: entry i belongs to event i and is empty when no
  // path is known. The loops below index them without a size check, so the three must keep the
  // same length.
  const auto& paths = report.Paths;
  const auto& old_paths = report.OldPaths;
  if (s.options.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (size_t i = 0; i < events.Events.size(); ++i) {
      const JournalEvent& e = events.Events[i];
      nlohmann::ordered_json o{{"tid", e.Tid},
                               {"event", JournalEventName(e.Kind)},
                               {"name", e.Name},
                               {"inode", e.Inode},
                               {"folderInode", e.FolderInode},
                               {"path", paths[i] ? nlohmann::ordered_json(*paths[i]) : nlohmann::ordered_json()},
                               {"time", e.Time ? nlohmann::ordered_json(*e.Time) : nlohmann::ordered_json()},
                               {"commit", e.Commit},
                               {"folder", e.Folder}};
      // The old name, folder and path are present only on renames, so a script has to look at
      // "event" before reading them.
      if (e.Kind == JournalEventKind::Renamed) {
        o["oldName"] = e.OldName;
        o["oldFolderInode"] = e.OldFolderInode;
        o["oldPath"] = old_paths[i] ? nlohmann::ordered_json(*old_paths[i]) : nlohmann::ordered_json();
      }
      list.push_back(std::move(o));
    }
    std::cout << JsonText(nlohmann::ordered_json{{"journal", SuperblockJson(j.Superblock)},
                                                 {"events", list},
                                                 {"endUsed", EndJson(j)},
                                                 {"log", s.log.ToJson()}})
              << '\n';
    return kExitDone;
  }
  PrintSuperblock(j);
  fmt::print("{:>5} {:<19} {:<8} {:>7} {:>7}  {}\n", "tid", "time (UTC)", "event", "inode", "folder", "name");
  for (size_t i = 0; i < events.Events.size(); ++i) {
    const JournalEvent& e = events.Events[i];
    // Falls back to the bare name when the event has no path.
    const std::string where = paths[i] ? *paths[i] : e.Name;
    // Only a rename has a left side. With no paths known, a rename of a to b gives "a -> " here
    // and "b" in where, printed as "a -> b".
    const std::string from = e.Kind != JournalEventKind::Renamed ? ""
                             : old_paths[i]                      ? *old_paths[i] + " -> "
                                                                 : e.OldName + " -> ";
    fmt::print("{:>5} {:<19} {:<8} {:>7} {:>7}  {}{}\n", e.Tid, TimeText(e.Time), JournalEventName(e.Kind), e.Inode,
               e.FolderInode, PrintableText(from), PrintableText(where));
  }
  return kExitDone;
}

}  // namespace tamsor::cli
