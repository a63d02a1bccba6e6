#include "recover/timeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/text.h"
#include "jfs2/tree_walk.h"

namespace tamsor {

namespace {

// A body file separates fields with "|": a name holding one is escaped, as
// are control characters, so that every node stays one line of 11 fields.
std::string BodyName(const std::string& path) {
  std::string out;
  for (char c : PrintableText(path)) {
    if (c == '|') out += "\\x7c";
    else out += c;
  }
  return out;
}

// Seconds, with nine digits of fraction where the volume keeps nanoseconds.
std::string BodyTime(uint32_t seconds, uint32_t nanoseconds, bool fraction) {
  return fraction ? fmt::format("{}.{:09}", seconds, std::min<uint32_t>(nanoseconds, 999999999))
                  : fmt::format("{}", seconds);
}

// The body file's mode: the name's type, a slash, then the type and the
// permissions as ls writes them ("r/rrw-r--r--"); "0" where the volume keeps
// no mode (the tops, a name whose inode is gone).
std::string BodyMode(const FileNode& n) {
  if (n.mode == 0 || n.nameOnly) return "0";
  const char type = NodeTypeLetter(n.kind);
  // The name's type first, where a file is 'r'.
  std::string text = {type == '-' ? 'r' : type, '/', type};
  for (int shift = 6; shift >= 0; shift -= 3) {
    const uint32_t bits = n.mode >> shift;
    text += bits & 4 ? 'r' : '-';
    text += bits & 2 ? 'w' : '-';
    // Set-user-ID, set-group-ID and sticky show in the execute places.
    const bool special = n.mode & (shift == 6 ? 04000 : shift == 3 ? 02000 : 01000);
    const char lower = shift == 0 ? 't' : 's';
    text += special ? (bits & 1 ? lower : static_cast<char>(lower - 'a' + 'A')) : bits & 1 ? 'x' : '-';
  }
  return text;
}

}  // namespace

bool WriteJournalTimeline(const JournalReport& report, TimelineFormat format, std::FILE* out, std::string* reason) {
  std::string dropped;
  std::string& why = reason != nullptr ? *reason : dropped;
  std::string text;
  const std::vector<JournalEvent>& events = report.Events.Events;
  for (size_t i = 0; i < events.size(); ++i) {
    const JournalEvent& e = events[i];
    if (!e.Time) continue;
    const std::string path = i < report.Paths.size() && report.Paths[i] ? *report.Paths[i] : e.Name;
    std::string what = JournalEventName(e.Kind);
    if (e.Kind == JournalEventKind::Renamed)
      what += " from " + (i < report.OldPaths.size() && report.OldPaths[i] ? *report.OldPaths[i] : e.OldName);
    if (format == TimelineFormat::Body)
      text += fmt::format("0|{} (journal: {})|{}|0|0|0|0|0|0|{}|0\n", BodyName(path), BodyName(what), e.Inode, *e.Time);
    else
      text += fmt::format("{},{},{},0,0,{}\n", CsvField(path), e.Inode, CsvField("journal: " + what), *e.Time);
  }
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}

bool WriteTimeline(NodeMap& nodes, TimelineFormat format, bool nanoseconds, std::FILE* out, std::string* reason) {
  std::string dropped;  // the reason, when the caller asks for none
  std::string& why = reason != nullptr ? *reason : dropped;
  std::string text = format == TimelineFormat::Csv ? "path,inode,kind,size,mtime,ctime\n" : "";
  bool ok = true;
  auto flush = [&] {
    if (ok && std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
      ok = false;
      why = std::strerror(errno);
    }
    text.clear();
  };
  ForEachNodeDepthFirst(nodes, [&](FileNode& n, const std::string& path) {
    if (format == TimelineFormat::Body)
      text += fmt::format("0|{}{}|{}|{}|{}|{}|{}|{}|{}|{}|{}\n", BodyName(path), n.deletedName ? " (deleted)" : "",
                          n.inode, BodyMode(n), n.nameOnly ? 0 : n.uid, n.nameOnly ? 0 : n.gid,
                          n.kind == kDirectoryNode ? 0 : n.size,
                          BodyTime(n.accessTime, n.accessNanoseconds, nanoseconds),
                          BodyTime(n.modifyTime, n.modifyNanoseconds, nanoseconds),
                          BodyTime(n.changeTime, n.changeNanoseconds, nanoseconds),
                          BodyTime(n.createTime, n.createNanoseconds, nanoseconds));
    else
      text += fmt::format("{},{},{},{},{},{}\n", CsvField(path), n.inode,
                          n.kind == kDirectoryNode ? "folder"
                          : n.kind == kSymlinkNode ? "link"
                          : IsSpecialNode(n.kind)  ? SpecialNodeName(n.kind)
                                                   : "file",
                          n.kind == kDirectoryNode ? 0 : n.size, n.modifyTime, n.changeTime);
    if (text.size() > (1 << 16)) flush();
  });
  flush();
  if (ok && std::fflush(out) != 0) {
    ok = false;
    why = std::strerror(errno);
  }
  return ok;
}

}  // namespace tamsor
