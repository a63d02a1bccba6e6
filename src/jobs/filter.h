#pragma once
// The file filter: a run stamps its number on every file that passes and on
// every folder above one; the views show only nodes carrying the current number.
#include <cstdint>
#include <string>
#include <vector>

#include "jfs2/node_map.h"

namespace tamsor {

enum class NameMode : int32_t { Any = 0, Extension = 1, WholeName = 2, Contains = 3 };

struct FilterSettings {
  uint8_t flags = 255;  // bit 0x10 must be set for anything to pass
  uint64_t sizeMinimum = 0;
  uint64_t sizeMaximum = ~uint64_t{0};
  int64_t timeMinimum = 0;  // compared through the low 32 bits
  int64_t timeMaximum = 0;
  int32_t nameMode = 0;
  std::string pattern;
  // Filled by the settings pane; nothing here reads them.
  int32_t extra1 = 0;
  int32_t extra2 = 0;
  std::string extraText;
};

constexpr uint8_t kFilterEnabled = 0x10;

bool MatchesName(const FilterSettings& settings, const std::string& name);
bool MatchesFilter(const FilterSettings& settings, const FileNode& node);

// Stamps `mark` below `folder`: every file or link that passes gets it, and
// so does every folder holding one, however deep. A folder that passes by
// itself but holds nothing that does stays unmarked: it would show empty.
// Each node is visited once, however the directory entries loop. Returns the
// files and links it gave the mark that did not carry it yet.
uint64_t MarkSubtree(const FilterSettings& settings, uint32_t mark, FileNode& folder);

// MarkSubtree on every folder under key 0 and then key 2; the number of
// files and links that pass, each counted once.
uint64_t ApplyFilter(NodeMap& nodes, const FilterSettings& settings, uint32_t mark);

// A file or link that carries `mark`, with its path in the tree ("Root/etc/hosts").
struct FilterMatch {
  const FileNode* node = nullptr;
  std::string path;
};

// Every file and link carrying `mark`, found through the marked folders from
// the tops, in tree order, each node once at its first place.
std::vector<FilterMatch> ListMatches(NodeMap& nodes, uint32_t mark);

}  // namespace tamsor
