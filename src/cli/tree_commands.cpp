#include "cli/tree_commands.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdio>
#include <iostream>

#include "cli/output.h"
#include "core/format_size.h"
#include "jfs2/tree_walk.h"

namespace tamsor::cli {

namespace {

// A volume opened and analysed by the analyse job, as a partition tab does.
struct Analysed {
  Session session;
  int status = kExitDone;

  Analysed(const CommonOptions& o, const TreeCommand& c) : session(o) {
    DeviceRecord* device = nullptr;
    PartitionRecord* volume = nullptr;
    status = session.OpenVolume(c.device, c.partition, device, volume);
    if (status != kExitDone) return;
    JobContext& jobs = session.jobs;
    jobs.tabDevice = device;
    jobs.tabPartition = *volume;
    session.Run([&] { return StartAnalyse(jobs); });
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

nlohmann::ordered_json NodeJson(const FileNode& n, const std::string& path) {
  return {{"path", path},   {"inode", n.inode},      {"kind", n.kind},
          {"size", n.size}, {"ctime", n.changeTime}, {"mtime", n.modifyTime}};
}

std::string NodeLine(const FileNode& n, const std::string& path) {
  const auto mtime = fmt::gmtime(static_cast<std::time_t>(n.modifyTime));
  return fmt::format("{} {:>14} {:%Y-%m-%d %H:%M:%S} {:>10}  {}\n", n.kind == kDirectoryNode ? 'd' : '-', n.size,
                     mtime, n.inode, path);
}

struct Listed {
  std::vector<std::pair<const FileNode*, std::string>> nodes;
  SubtreeCounts counts;
};

int Print(Analysed& a, const Listed& listed) {
  if (a.session.options.json) {
    auto nodes = nlohmann::ordered_json::array();
    for (const auto& [node, path] : listed.nodes) nodes.push_back(NodeJson(*node, path));
    const SubtreeCounts& c = listed.counts;
    std::cout << nlohmann::ordered_json{{"partition", PartitionJson(*a.session.jobs.engine.Partition)},
                                        {"nodes", nodes},
                                        {"counts", {{"folders", c.folders}, {"files", c.files}, {"bytes", c.bytes}}},
                                        {"log", a.session.log.ToJson()}}
                     .dump(2)
              << '\n';
    return kExitDone;
  }
  std::string text;
  for (const auto& [node, path] : listed.nodes) text += NodeLine(*node, path);
  std::fputs(text.c_str(), stdout);
  fmt::print("{} folders, {} files, {} bytes ({})\n", listed.counts.folders, listed.counts.files,
             listed.counts.bytes, FormatSize(static_cast<int64_t>(listed.counts.bytes)));
  return kExitDone;
}

// Each PATH resolved in the tree; a missing one is reported and fails the command.
bool ResolveAll(Analysed& a, const TreeCommand& c, std::vector<std::pair<FileNode*, std::string>>& out) {
  for (const auto& path : c.paths) {
    FileNode* node = ResolveTreePath(a.Nodes(), path);
    if (node == nullptr) {
      std::fprintf(stderr, "%s: no such path in the tree\n", path.c_str());
      return false;
    }
    std::string clean = path;
    while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    out.emplace_back(node, clean);
  }
  return true;
}

}  // namespace

int RunAnalyse(const CommonOptions& o, const TreeCommand& c) {
  Analysed a(o, c);
  if (a.status != kExitDone) return a.status;
  Listed listed;
  const auto tops = TreeTops(a.Nodes());
  ForEachNodeDepthFirst(a.Nodes(), [&](FileNode& n, const std::string& path) {
    const bool top = std::find(tops.begin(), tops.end(), &n) != tops.end();
    if (top || a.Shown(n)) listed.nodes.emplace_back(&n, path);
  });
  listed.counts = CountSubtree({tops.begin(), tops.end()}, a.session.jobs.filterMark);
  return Print(a, listed);
}

// ls lists a folder's children, stat the named nodes themselves; both count
// everything below what was named.
static int RunTargets(const CommonOptions& o, const TreeCommand& c, bool children) {
  Analysed a(o, c);
  if (a.status != kExitDone) return a.status;
  std::vector<std::pair<FileNode*, std::string>> targets;
  if (!ResolveAll(a, c, targets)) return kExitNotFound;
  Listed listed;
  std::vector<const FileNode*> counted;
  for (const auto& [node, path] : targets) {
    counted.push_back(node);
    if (!children || node->kind != kDirectoryNode) {
      listed.nodes.emplace_back(node, path);
      continue;
    }
    for (const FileNode* child : node->children) listed.nodes.emplace_back(child, path + "/" + child->name);
  }
  listed.counts = CountSubtree(counted, a.session.jobs.filterMark);
  return Print(a, listed);
}

int RunList(const CommonOptions& o, const TreeCommand& c) { return RunTargets(o, c, true); }

int RunStat(const CommonOptions& o, const TreeCommand& c) { return RunTargets(o, c, false); }

int RunCat(const CommonOptions& o, const TreeCommand& c) {
  Analysed a(o, c);
  if (a.status != kExitDone) return a.status;
  std::vector<std::pair<FileNode*, std::string>> targets;
  if (!ResolveAll(a, c, targets)) return kExitNotFound;
  const FileNode& node = *targets.front().first;
  if (node.kind != kFileNode) {
    std::fprintf(stderr, "%s is a folder\n", targets.front().second.c_str());
    return kExitNotFound;
  }
  a.session.Run([&] { return StartHexView(a.session.jobs, &node); });
  const auto& head = a.session.ui.file_head;
  if (head && !head->empty()) std::fwrite(head->data(), 1, head->size(), stdout);
  return kExitDone;
}

}  // namespace tamsor::cli
