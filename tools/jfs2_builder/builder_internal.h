// Internal state of the builder shared by its source files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jfs2_builder.h"

namespace jfs2fix {

inline constexpr std::uint32_t kSlotEmpty = 0xFFFFFFFFu;  // zero slot
inline constexpr std::uint32_t kSlotStale = 0xFFFFFFFEu;  // freed inode, number 0
inline constexpr std::uint32_t kMaxExtentLength = 0xFFFFFF;
inline constexpr std::uint32_t kFilesetNumber = 16;       // fileset inodes carry this
inline constexpr std::uint32_t kAggregateFileset = 1;     // aggregate inodes carry this
inline constexpr std::uint32_t kMapPage = 4096;           // inode allocation map page

struct NodeRec {
  std::string name;
  NodeId parent = kNoParent;
  std::uint32_t slot = 0;
  std::uint32_t ino = 0;
  std::uint32_t ctime = 0, mtime = 0;
  std::uint64_t size = 0;
  std::uint32_t spec = 0;  // index into Store::file_specs or dir_specs; 0 = defaults
  Kind kind = Kind::File;
  std::uint8_t form = 0;    // set by the build, as ManifestEntry::form
  std::uint64_t blocks = 0; // set by the build
  std::uint32_t removed = 0;  // when its entry was removed (1 first); 0 while it is live
  bool overwritten = false;   // a later node took its inode slot
};

struct LinkRec {
  NodeId dir = 0;
  std::string name;
  NodeId target = 0;
};

struct Store {
  VolumeParams params;
  std::vector<NodeRec> nodes;
  std::vector<FileSpec> file_specs{FileSpec{}};
  std::vector<DirSpec> dir_specs{DirSpec{}};
  std::vector<FillFn> fills{FillFn(default_fill)};
  std::vector<LinkRec> links;
  std::vector<std::uint32_t> slot_node;      // per slot: node id, kSlotEmpty or kSlotStale
  std::vector<std::uint32_t> freed_extents;  // extent numbers, ascending
  std::uint32_t removals = 0;                 // nodes removed so far
  bool frozen = false;

  const FileSpec& file_spec(const NodeRec& n) const { return file_specs[n.spec]; }
  const DirSpec& dir_spec(const NodeRec& n) const { return dir_specs[n.spec]; }
};

std::uint64_t mix64(std::uint64_t x);

// --- regular files ------------------------------------------------------------

struct DataExtent {
  std::uint64_t file_block = 0;
  std::uint32_t length = 0;
  std::uint64_t rel = 0;  // block offset from the node's first block
};

struct TreePage {
  bool leaf = true;
  std::vector<std::uint32_t> items;  // leaf: data extent indices; internal: page indices
  std::uint64_t first_file_block = 0;
};

struct FileLayout {
  std::uint8_t root_flag = 0x83;  // 0x40, 0x83 or 0x85
  std::uint8_t form = 2;          // 1 inline, 2 extents in the inode, 3 tree pages
  std::vector<DataExtent> extents;
  std::vector<TreePage> pages;         // depth-first order; page k lies at block rel k
  std::vector<std::uint32_t> root;     // extent indices (0x83) or page indices (0x85)
  std::uint32_t cycle_page = UINT32_MAX;  // internal page that also names itself
  std::uint64_t span = 0;              // blocks from the first block to the last used
  std::uint64_t nblocks = 0;           // blocks allocated
};

FileLayout plan_file(const VolumeParams& vp, const FileSpec& spec, std::uint64_t size);
// Writes the root area (inode bytes 224..511) of a file.
void write_file_root(std::uint8_t* inode, const FileLayout& lay, std::uint64_t base,
                     const std::uint8_t* inline_bytes, std::size_t inline_len);
// Writes tree page k (one block, zero on entry).
void write_file_page(std::uint8_t* page, std::uint32_t block_size, const FileLayout& lay,
                     std::uint32_t k, std::uint64_t base, const FileDamage& damage);

// --- directories --------------------------------------------------------------

struct DirEnt {
  const std::string* name = nullptr;
  std::uint32_t ino = 0;
  std::uint32_t removed = 0;  // when the entry was removed (1 first); 0 for a live entry
};

struct DirPage {
  bool leaf = true;
  std::uint32_t first = 0, count = 0;   // leaf: entry range
  std::vector<std::uint32_t> children;  // internal: page indices
  std::uint32_t parent = UINT32_MAX;    // page index; UINT32_MAX below the root
  std::uint32_t min_entry = 0;          // first entry below this page (router key)
  std::uint64_t rel = 0;                // block offset from the directory's first block
};

struct DirLayout {
  bool inline_root = true;
  std::vector<DirPage> pages;        // depth-first order
  std::vector<std::uint32_t> root;   // page indices named by the root
  std::vector<std::uint32_t> leaf_order;  // leaf pages in name order
  std::uint32_t cycle_page = UINT32_MAX, cycle_target = UINT32_MAX;
  std::uint64_t blocks = 0;
};

std::uint32_t name_slots(std::size_t len);
DirLayout plan_dir(const VolumeParams& vp, const DirSpec& spec, const DirEnt* ents,
                   std::uint32_t n, std::uint64_t seed);
void write_dir_root(std::uint8_t* inode, const DirLayout& lay, const DirSpec& spec,
                    const DirEnt* ents, std::uint32_t n, std::uint64_t base,
                    std::uint32_t parent_ino, std::uint64_t seed);
void write_dir_page(std::uint8_t* page, std::uint32_t block_size, const DirLayout& lay,
                    std::uint32_t k, const DirSpec& spec, const DirEnt* ents, std::uint32_t n,
                    std::uint64_t base, std::uint64_t seed);

// --- content ------------------------------------------------------------------

// Expected bytes of a file node, holes as zeros.
void read_content(const Store& st, const NodeRec& n, std::uint64_t offset, std::uint8_t* out,
                  std::size_t len);

}  // namespace jfs2fix
