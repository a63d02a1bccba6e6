#include "cli/tree_commands.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <map>

#include "cli/json_writer.h"
#include "cli/output.h"
#include "cli/progress_bar.h"
#include "core/format_size.h"
#include "core/text.h"
#include "jfs2/extent_tree.h"
#include "jfs2/inode.h"
#include "jfs2/tree_walk.h"
#include "mount/serve.h"
#include "open/volume_groups.h"
#include "recover/dfxml.h"
#include "recover/export.h"
#include "recover/timeline.h"

namespace tamsor::cli {

namespace {

// A volume opened and analysed by the analyse job, as a partition tab does.
struct Analysed {
  Session& session;
  int status = kExitDone;

  Analysed(Session& s, const TreeCommand& c) : session(s) {
    DeviceRecord* device = nullptr;
    PartitionRecord* volume = nullptr;
    status = session.OpenVolume(c.device, c.partition, device, volume);
    if (status != kExitDone) return;
    JobContext& jobs = session.jobs;
    jobs.tabDevice = device;
    jobs.tabPartition = *volume;
    jobs.engine.ScanFreedInodeExtents = c.scanInodes;
    jobs.engine.NamesFromJournal = c.journalNames;
    session.Run([&] { return StartAnalyse(jobs); });
    // Errors and a cancel are settled by FinalStatus once the tree is printed.
    if (JobExitStatus(jobs.outcome) == kExitFailed) {
      status = kExitFailed;
      return;
    }
    if (c.filter) {
      jobs.filter = *c.filter;
      jobs.filterMark += 1;  // as the settings pane does before each filter run
      session.Run([&] { return StartFilter(jobs); });
    }
  }
  NodeMap& Nodes() { return session.jobs.engine.Nodes; }
  // The views show a node when it carries the current filter number.
  bool Shown(const FileNode& n) { return n.filterMark == session.jobs.filterMark; }
};

// One node's JSON object appended to `out`. `target` is a symbolic link's
// target; unused for other nodes. Nanoseconds are given where the volume
// keeps them; `names`, every path of the node's inode where it has several.
void AppendNodeJson(std::string& out, const FileNode& n, const std::string& path, const std::string& target,
                    bool nanoseconds, const std::vector<std::string>& names) {
  JsonObjectWriter j(out);
  j.String("path", path);
  j.Number("inode", n.inode);
  j.Number("kind", n.kind);
  j.Number("size", n.size);
  j.Number("ctime", n.changeTime);
  j.Number("mtime", n.modifyTime);
  j.Number("atime", n.accessTime);
  j.Number("otime", n.createTime);
  if (nanoseconds) {
    j.Number("ctimeNs", n.changeNanoseconds);
    j.Number("mtimeNs", n.modifyNanoseconds);
    j.Number("atimeNs", n.accessNanoseconds);
    j.Number("otimeNs", n.createNanoseconds);
  }
  j.Number("mode", n.mode);
  j.Number("uid", n.uid);
  j.Number("gid", n.gid);
  if (n.kind == kCharacterDeviceNode || n.kind == kBlockDeviceNode) {
    const DeviceNumbers device = DecodeDeviceNumber(n.deviceNumber);
    j.Number("deviceMajor", device.major);
    j.Number("deviceMinor", device.minor);
  }
  if (n.kind == kSymlinkNode) j.String("target", target);
  if (n.unlinked || n.deletedName) j.True("deleted");
  if (n.nameOnly) j.True("nameOnly");
  if (n.journalName) j.True("fromJournal");
  if (n.journalInode) j.True("inodeFromJournal");
  if (names.size() > 1) j.Strings("names", names);
}

std::string NodeLine(const FileNode& n, const std::string& path, const std::string& target) {
  const auto mtime = fmt::gmtime(static_cast<std::time_t>(n.modifyTime));
  const char type = NodeTypeLetter(n.kind);
  return fmt::format("{} {:>14} {:%Y-%m-%d %H:%M:%S} {:>10}  {}{}{}{}\n", type, n.size, mtime, n.inode,
                     PrintableText(path), n.kind == kSymlinkNode ? " -> " + PrintableText(target) : "",
                     n.nameOnly                    ? "  (deleted, name only)"
                     : n.unlinked || n.deletedName ? "  (deleted)"
                                                   : "",
                     n.journalName    ? "  (name from the journal)"
                     : n.journalInode ? "  (inode from the journal)"
                                      : "");
}

// Calls the visitor for every node a command lists, in order.
using NodeVisitor = std::function<void(const FileNode&, const std::string& path)>;
using ListedNodes = std::function<void(const NodeVisitor&)>;

// Nodes are written as they are walked: a listing of millions of nodes costs
// no more memory than the tree itself.
// `names` gives every path of a node's inode where it has several (stat).
using NodeNames = std::function<std::vector<std::string>(const FileNode&)>;
int Print(Analysed& a, const ListedNodes& listed, const SubtreeCounts& c, const NodeNames& names = nullptr) {
  // A Ctrl-C during the analysis still prints the tree read so far; one
  // while printing stops it.
  const bool cancelled_before = Interrupted();
  auto stop = [&] { return !cancelled_before && Interrupted(); };
  std::string out;
  auto flush = [&](bool always) {
    if (always || out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  };
  // Link targets are read from the volume as the links are listed.
  JfsEngine& engine = a.session.jobs.engine;
  DeviceAccess access{engine.Volume.Device, &a.session.log};
  bool opened = false;
  auto target = [&](const FileNode& node) -> std::string {
    if (node.kind != kSymlinkNode) return "";
    if (!opened) opened = OpenDevice(access);
    return opened ? ReadSymlinkTarget(engine, access, node) : "";
  };
  struct Closer {
    DeviceAccess& access;
    bool& opened;
    ~Closer() {
      if (opened) CloseDevice(access);
    }
  } closer{access, opened};
  if (a.session.options.json) {
    out = "{\n  \"partition\": " + JsonText(PartitionJson(*a.session.jobs.engine.Volume.Partition), -1) +
          ",\n  \"nodes\": [";
    bool first = true;
    const bool nanoseconds = engine.Volume.Partition->JfsFamily == "Linux";
    listed([&](const FileNode& node, const std::string& path) {
      if (stop()) return;  // the document is closed where it stands
      out += first ? "\n    " : ",\n    ";
      first = false;
      AppendNodeJson(out, node, path, target(node), nanoseconds, names ? names(node) : std::vector<std::string>{});
      flush(false);
    });
    const nlohmann::ordered_json counts = {{"folders", c.folders}, {"files", c.files}, {"bytes", c.bytes}};
    out += first ? "],\n" : "\n  ],\n";
    out += "  \"counts\": " + JsonText(counts, -1) + ",\n  \"log\": " + JsonText(a.session.log.ToJson(), -1) + "\n}\n";
    flush(true);
    return kExitDone;
  }
  listed([&](const FileNode& node, const std::string& path) {
    if (stop()) return;
    out += NodeLine(node, path, target(node));
    if (names)
      if (const auto all = names(node); all.size() > 1) {
        out += fmt::format("{:>42}{} names:", "", all.size());
        for (const std::string& name : all) out += "  " + PrintableText(name);
        out += '\n';
      }
    flush(false);
  });
  flush(true);
  fmt::print("{} folders, {} files, {} bytes ({})\n", c.folders, c.files, c.bytes,
             FormatByteCount(c.bytes));
  return kExitDone;
}

// Each PATH resolved in the tree; a missing one is reported and fails the command.
bool ResolveAll(Analysed& a, const TreeCommand& c, std::vector<std::pair<FileNode*, std::string>>& out) {
  for (const auto& path : c.paths) {
    FileNode* node = ResolveTreePath(a.Nodes(), path);
    if (node == nullptr) {
      std::fprintf(stderr, "%s: no such path in the tree\n", PrintableText(path).c_str());
      return false;
    }
    std::string clean = path;
    while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    out.emplace_back(node, clean);
  }
  return true;
}

}  // namespace

int RunAnalyse(Session& s, const TreeCommand& c) {
  Analysed a(s, c);
  if (a.status != kExitDone) return a.status;
  if (c.format == "dfxml") {
    std::string why;
    if (!WriteDfxml(a.session.jobs.engine, {c.commandLine, c.hash}, stdout, &why)) {
      std::fprintf(stderr, "stdout: %s\n", why.c_str());
      return kExitFailed;
    }
    return kExitDone;
  }
  const auto tops = TreeTops(a.Nodes());
  const SubtreeCounts counts = CountSubtree({tops.begin(), tops.end()}, a.session.jobs.filterMark);
  return Print(
      a,
      [&](const NodeVisitor& visit) {
        ForEachNodeDepthFirst(a.Nodes(), [&](FileNode& n, const std::string& path) {
          const bool top = std::find(tops.begin(), tops.end(), &n) != tops.end();
          if (top || a.Shown(n)) visit(n, path);
        });
      },
      counts);
}

// ls lists a folder's children, stat the named nodes themselves; both count
// everything below what was named.
static int RunTargets(Session& s, const TreeCommand& c, bool children) {
  Analysed a(s, c);
  if (a.status != kExitDone) return a.status;
  std::vector<std::pair<FileNode*, std::string>> targets;
  if (!ResolveAll(a, c, targets)) return kExitFailed;
  std::vector<const FileNode*> counted;
  for (const auto& target : targets) counted.push_back(target.first);
  // stat gives every name of a file named more than once: the folders'
  // paths come from one walk of the tree, made only when needed.
  std::map<const FileNode*, std::string> folder_paths;
  NodeNames names;
  if (!children && !a.session.jobs.engine.Links.empty()) {
    ForEachNodeDepthFirst(a.Nodes(), [&](FileNode& n, const std::string& path) {
      if (n.kind == kDirectoryNode) folder_paths[&n] = path;
    });
    names = [&](const FileNode& node) {
      std::vector<std::string> all;
      for (const LinkPlace& place : a.session.jobs.engine.Links)
        if (place.node->inode == node.inode && folder_paths.count(place.directory))
          all.push_back(folder_paths[place.directory] + "/" + place.name);
      return all;
    };
  }
  return Print(
      a,
      [&](const NodeVisitor& visit) {
        for (const auto& [node, path] : targets) {
          if (!children || node->kind != kDirectoryNode) {
            visit(*node, path);
            continue;
          }
          for (const FileNode* child : node->children) visit(*child, path + "/" + child->name);
        }
      },
      CountSubtree(counted, a.session.jobs.filterMark), names);
}

int RunList(Session& s, const TreeCommand& c) { return RunTargets(s, c, true); }

int RunStat(Session& s, const TreeCommand& c) { return RunTargets(s, c, false); }

int RunCat(Session& s, const TreeCommand& c) {
  Analysed a(s, c);
  if (a.status != kExitDone) return a.status;
  std::vector<std::pair<FileNode*, std::string>> targets;
  if (!ResolveAll(a, c, targets)) return kExitFailed;
  if (c.deleted) {
    // The path's removed entry: among the children of its folder, by name.
    const std::string& path = targets.front().second;
    const size_t cut = path.rfind('/');
    const FileNode* folder = cut == std::string::npos ? nullptr : ResolveTreePath(a.Nodes(), path.substr(0, cut));
    FileNode* removed = nullptr;
    for (FileNode* child : folder ? folder->children : std::vector<FileNode*>{})
      if (child->deletedName && child->name == path.substr(cut + 1)) removed = child;
    if (removed == nullptr || removed->nameOnly) {
      std::fprintf(stderr, "%s: %s\n", PrintableText(path).c_str(),
                   removed ? "a removed name alone: the file it named is not known" : "no removed entry of that name");
      return kExitFailed;
    }
    targets.front().first = removed;
  }
  const FileNode& node = *targets.front().first;
  if (node.kind != kFileNode) {
    std::fprintf(stderr, "%s is %s\n", PrintableText(targets.front().second).c_str(),
                 node.kind == kSymlinkNode ? "a symbolic link (ls shows its target)" : "a folder");
    return kExitFailed;
  }
  JfsEngine& engine = a.session.jobs.engine;
  DeviceAccess access{engine.Volume.Device, &a.session.log};
  if (!OpenDevice(access)) {
    AddLogLineColon(&a.session.log, "error", engine.Volume.Device->DisplayName, LogKind::Error);
    return kExitFailed;
  }
  // The file streamed in pieces through one pass over its extents; bytes
  // that cannot be read come out as zeros, each failure logged.
  constexpr uint64_t kPiece = 4 << 20;
  const uint64_t size = std::min(node.size, c.head.value_or(node.size));
  uint64_t left = size;
  bool written = true;
  // Batches of pieces, so that Ctrl-C is seen between them.
  constexpr uint64_t kBatch = 64;
  const uint64_t pieces = (size + kPiece - 1) / kPiece;
  for (uint64_t k = 0; k < pieces && written && !Interrupted(); k += kBatch) {
    ReadNodeDataInPieces(engine, access, node, k * kPiece, kPiece, std::min(kBatch, pieces - k), [&](Bytes piece) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
      if (written) written = std::fwrite(piece.data(), 1, n, stdout) == n;
      left -= n;
    });
  }
  CloseDevice(access);
  if (Interrupted()) return kExitCancelled;
  if (std::fflush(stdout) != 0 || !written) {
    std::fprintf(stderr, "stdout: the file could not be written whole\n");
    return kExitFailed;
  }
  return kExitDone;
}

int RunExport(Session& s, const TreeCommand& c) {
  Analysed a(s, c);
  if (a.status != kExitDone) return a.status;
  ExportRequest request;
  request.destination = c.to;
  request.manifestPath = c.manifest;
  request.existing = c.overwrite ? ExistingFile::Overwrite : c.resume ? ExistingFile::Resume : ExistingFile::Keep;
  if (c.paths.empty()) {
    for (const FileNode* top : TreeTops(a.Nodes())) request.nodes.push_back(top);
  } else {
    std::vector<std::pair<FileNode*, std::string>> targets;
    if (!ResolveAll(a, c, targets)) return kExitFailed;
    for (const auto& target : targets) request.nodes.push_back(target.first);
  }
  // The export job of "Copy to folder...": its lines, with the summary of
  // what was written, are the command's text; the JSON repeats the tallies.
  s.ui.export_folder = request.destination;
  s.jobs.parameters.exportManifest = request.manifestPath;
  s.jobs.parameters.exportExisting = request.existing;
  if (!s.Run([&] { return StartExport(s.jobs, request.nodes); }) || !s.jobs.outcome.exported)
    return kExitFailed;
  const ExportOutcome& out = *s.jobs.outcome.exported;
  if (s.options.json) {
    nlohmann::ordered_json summary;
    for (ExportStatus st : {ExportStatus::Complete, ExportStatus::Partial, ExportStatus::Skipped, ExportStatus::Failed})
      summary[ExportStatusName(st)] = {{"files", out.Of(st).files}, {"bytes", out.Of(st).bytes}};
    summary["folders"] = out.folders;
    summary["foldersFailed"] = out.foldersFailed;
    std::cout << JsonText({{"manifest", out.manifestPath},
                           {"summary", summary},
                           {"cancelled", out.cancelled},
                           {"failure", out.failure},
                           {"log", a.session.log.ToJson()}})
              << '\n';
  }
  if (out.manifestFailed)
    std::fprintf(stderr, "export: the manifest %s could not be written whole\n", PrintableText(out.manifestPath).c_str());
  if (!out.failure.empty()) {
    std::fprintf(stderr, "export stopped: %s\n", PrintableText(out.failure).c_str());
    return kExitFailed;
  }
  if (out.cancelled) return kExitCancelled;
  return out.Incomplete() ? kExitWithErrors : kExitDone;
}

int RunTimeline(Session& s, const TreeCommand& c) {
  Analysed a(s, c);
  if (a.status != kExitDone) return a.status;
  std::string why;
  const bool nanoseconds = a.session.jobs.engine.Volume.Partition->JfsFamily == "Linux";
  const TimelineFormat format = c.format == "csv" ? TimelineFormat::Csv : TimelineFormat::Body;
  if (!WriteTimeline(a.Nodes(), format, nanoseconds, stdout, &why)) {
    std::fprintf(stderr, "stdout: %s\n", why.c_str());
    return kExitFailed;
  }
  if (!c.journal) return kExitDone;
  // The journal is read by an engine of its own; the analysed tree names the events' paths.
  JfsEngine reader;
  ShareReading(reader, a.session.jobs.engine);
  reader.Run.Output = &s.log;
  JournalReport report;
  if (!ReadJournalReport(reader, nullptr, &a.Nodes(), report)) return kExitFailed;
  if (!WriteJournalTimeline(report, format, stdout, &why)) {
    std::fprintf(stderr, "stdout: %s\n", why.c_str());
    return kExitFailed;
  }
  return kExitDone;
}

// The free-space job as the device tree's menu runs it, its output file
// given. The job reads the volume's structures itself: no analysis first.
int RunFreeSpace(Session& s, const TreeCommand& c) {
  DeviceRecord* device = nullptr;
  PartitionRecord* volume = nullptr;
  if (const int rc = s.OpenVolume(c.device, c.partition, device, volume); rc != kExitDone) return rc;
  if (!AcceptOutputPath("--out", c.out, c.overwrite) ||
      (c.packed && !AcceptOutputPath("--out", c.out + ".map", c.overwrite)))
    return kExitFailed;
  s.jobs.parameters.outputMode = c.overwrite ? OutputMode::Replace : OutputMode::CreateNew;
  s.ui.free_space = FreeSpaceParameters{c.out, static_cast<uint8_t>(c.packed ? 1 : 0)};
  // The job refuses a volume that is not JFS with its line.
  if (!s.Run([&] { return StartExtractFreeSpace(s.jobs, Session::VolumeItem(*device, *volume)); }))
    return kExitFailed;
  return JobExitStatus(s.jobs.outcome);
}

// The tree (or, with --raw, the device's bytes) served read-only until
// unmounted. The mount point is checked once the devices are open, when the
// file systems stored on them are known.
int RunMount(Session& s, const TreeCommand& c) {
  const MountRequest request{c.mountPoint, c.foreground};
  auto refused = [&] {
    const std::string why = RefuseMountPoint(c.mountPoint);
    if (why.empty()) return false;
    std::fprintf(stderr, "%s: cannot be the mount point: %s\n", PrintableText(c.mountPoint).c_str(), why.c_str());
    return true;
  };
  auto failed = [&](const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", PrintableText(c.mountPoint).c_str(), why.c_str());
    return kExitFailed;
  };
  std::string why;
  // Without a volume named, the device itself and each of its volumes.
  if (c.raw || c.partition.empty()) {
    DeviceRecord* device = nullptr;
    if (const int rc = s.Open(c.device, device); rc != kExitDone) return rc;
    if (refused()) return kExitFailed;
    return ServeRaw(*device, AixLogicalVolumesOf(s.devices, *device), &s.log, request, &why) ? kExitDone : failed(why);
  }
  Analysed a(s, c);
  if (a.status != kExitDone) return a.status;
  if (refused()) return kExitFailed;
  return ServeTree(a.session.jobs.engine, &a.session.log, request, &why) ? kExitDone : failed(why);
}

}  // namespace tamsor::cli
