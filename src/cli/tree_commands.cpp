#include "cli/tree_commands.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "cli/cli_log.h"
#include "cli/device_args.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/progress_bar.h"
#include "core/format_size.h"
#include "core/job_flags.h"
#include "jfs2/analysis.h"
#include "jfs2/extent_tree.h"
#include "jfs2/tree_walk.h"

namespace tamsor::cli {

namespace {

constexpr uint64_t kFileHeadBytes = 2097152;

void OnInterrupt(int) { JobCancelFlag.store(1); }

// Ctrl-C cancels the analysis the way the cancel button does: what was read
// so far is still mounted and printed.
struct CancelOnInterrupt {
  struct sigaction previous {};
  CancelOnInterrupt() {
    JobCancelFlag.store(0);
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &previous);
  }
  ~CancelOnInterrupt() { sigaction(SIGINT, &previous, nullptr); }
};

// A device opened, one of its volumes analysed.
struct AnalysedVolume {
  DeviceList devices;
  CliLogSink log;
  JfsEngine engine;
  int status = kExitDone;

  AnalysedVolume(const TreeCommand& c) : log(!c.json) {
    DeviceRecord* device = nullptr;
    status = OpenDeviceOrExplain(c.device, devices, log, device);
    if (status != kExitDone) return;
    PartitionRecord* partition = FindPartition(*device, c.partition);
    if (partition == nullptr) {
      std::fprintf(stderr, "%s: no volume named %s\n", device->DisplayName.c_str(), c.partition.c_str());
      status = kExitNotFound;
      return;
    }
    engine.Output = &log;
    engine.Device = device;
    engine.Partition = partition;
    if (partition->FsType != "JFS") {
      std::fprintf(stderr, "%s on %s is %s, not a JFS2 volume: nothing to analyse\n", partition->Name.c_str(),
                   device->DisplayName.c_str(), partition->FsType.c_str());
      return;
    }
    CancelOnInterrupt cancel;
    ProgressBar bar("extents", !c.quiet && !c.json && ::isatty(STDERR_FILENO));
    engine.Progress = &bar;
    AnalyseAndMount(engine);
    engine.Progress = nullptr;
    if (JobCancelFlag.load() != 0) std::fprintf(stderr, "cancelled: showing the tree read so far\n");
  }
};

nlohmann::ordered_json NodeJson(const FileNode& n, const std::string& path) {
  return {{"path", path},      {"inode", n.inode},         {"kind", n.kind},
          {"size", n.size},    {"ctime", n.changeTime},    {"mtime", n.modifyTime}};
}

nlohmann::ordered_json CountsJson(const SubtreeCounts& c) {
  return {{"folders", c.folders}, {"files", c.files}, {"bytes", c.bytes}};
}

std::string NodeLine(const FileNode& n, const std::string& path) {
  const auto mtime = fmt::gmtime(static_cast<std::time_t>(n.modifyTime));
  return fmt::format("{} {:>14} {:%Y-%m-%d %H:%M:%S} {:>10}  {}\n", n.kind == kDirectoryNode ? 'd' : '-', n.size,
                     mtime, n.inode, path);
}

void PrintCountsText(const SubtreeCounts& c) {
  fmt::print("{} folders, {} files, {} bytes ({})\n", c.folders, c.files, c.bytes,
             FormatSize(static_cast<int64_t>(c.bytes)));
}

struct Listed {
  std::vector<std::pair<const FileNode*, std::string>> nodes;
  SubtreeCounts counts;
};

int Print(AnalysedVolume& v, const TreeCommand& c, const Listed& listed) {
  if (c.json) {
    auto nodes = nlohmann::ordered_json::array();
    for (const auto& [node, path] : listed.nodes) nodes.push_back(NodeJson(*node, path));
    std::cout << nlohmann::ordered_json{{"partition", PartitionJson(*v.engine.Partition)},
                                        {"nodes", nodes},
                                        {"counts", CountsJson(listed.counts)},
                                        {"log", v.log.ToJson()}}
                     .dump(2)
              << '\n';
  } else {
    std::string text;
    for (const auto& [node, path] : listed.nodes) text += NodeLine(*node, path);
    std::fputs(text.c_str(), stdout);
    PrintCountsText(listed.counts);
  }
  return kExitDone;
}

// Each PATH resolved in the tree; a missing one is reported and fails the command.
bool ResolveAll(AnalysedVolume& v, const TreeCommand& c, std::vector<std::pair<FileNode*, std::string>>& out) {
  for (const auto& path : c.paths) {
    FileNode* node = ResolveTreePath(v.engine.Nodes, path);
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

int RunAnalyse(const TreeCommand& c) {
  AnalysedVolume v(c);
  if (v.status != kExitDone) return v.status;
  Listed listed;
  ForEachNodeDepthFirst(v.engine.Nodes, [&](FileNode& n, const std::string& path) { listed.nodes.emplace_back(&n, path); });
  const auto tops = TreeTops(v.engine.Nodes);
  listed.counts = CountSubtree({tops.begin(), tops.end()}, 0);
  return Print(v, c, listed);
}

int RunList(const TreeCommand& c) {
  AnalysedVolume v(c);
  if (v.status != kExitDone) return v.status;
  std::vector<std::pair<FileNode*, std::string>> targets;
  if (!ResolveAll(v, c, targets)) return kExitNotFound;
  Listed listed;
  std::vector<const FileNode*> counted;
  for (const auto& [node, path] : targets) {
    counted.push_back(node);
    if (node->kind != kDirectoryNode) {
      listed.nodes.emplace_back(node, path);
      continue;
    }
    for (const FileNode* child : node->children) listed.nodes.emplace_back(child, path + "/" + child->name);
  }
  listed.counts = CountSubtree(counted, 0);
  return Print(v, c, listed);
}

int RunStat(const TreeCommand& c) {
  AnalysedVolume v(c);
  if (v.status != kExitDone) return v.status;
  std::vector<std::pair<FileNode*, std::string>> targets;
  if (!ResolveAll(v, c, targets)) return kExitNotFound;
  Listed listed;
  std::vector<const FileNode*> counted;
  for (const auto& [node, path] : targets) {
    listed.nodes.emplace_back(node, path);
    counted.push_back(node);
  }
  listed.counts = CountSubtree(counted, 0);
  return Print(v, c, listed);
}

int RunCat(const TreeCommand& c) {
  AnalysedVolume v(c);
  if (v.status != kExitDone) return v.status;
  std::vector<std::pair<FileNode*, std::string>> targets;
  if (!ResolveAll(v, c, targets)) return kExitNotFound;
  const FileNode& node = *targets.front().first;
  if (node.kind != kFileNode) {
    std::fprintf(stderr, "%s is a folder\n", targets.front().second.c_str());
    return kExitNotFound;
  }
  const auto head = ReadFileHead(v.engine, node, kFileHeadBytes);
  if (head && !head->empty()) std::fwrite(head->data(), 1, head->size(), stdout);
  return kExitDone;
}

}  // namespace tamsor::cli
