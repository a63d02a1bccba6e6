// Builds JFS2 aggregates as an AIX system would have written them, for tests and
// benchmarks of the reader. Independent of the reader: it shares no code with src/.
//
// A test describes a volume in code (directories, files, orphans, hard links,
// damage), writes it to a file descriptor, a path or memory, and compares what the
// reader reports with the returned manifest.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jfs2fix {

using NodeId = std::uint32_t;
inline constexpr NodeId kNoParent = 0xFFFFFFFFu;  // parent of an orphan (no directory names it)
inline constexpr NodeId kRoot = 0;                // the root directory, inode 2

enum class Kind : std::uint8_t { Directory = 3, File = 4 };

// How a regular file keeps its extents. Auto: inline up to 256 bytes, then a list of
// up to 8 extents in the inode, then a one-level tree, then a two-level tree.
enum class FileForm : std::uint8_t {
  Auto,
  Inline,      // root flag 0x40, data in the inode (at most 256 bytes)
  ExtentList,  // root flag 0x83, up to 16 data extents in the inode
  Tree1,       // root flag 0x85 -> leaf pages (flag 2) -> data
  Tree2,       // root flag 0x85 -> internal pages (flag 4) -> leaf pages -> data
};

// How a directory keeps its entries. Auto: in the inode when they fit in 8 slots
// (and no page damage or internal level is asked for).
enum class DirForm : std::uint8_t { Auto, Inline, Paged };

// Fills out[0..len) with the bytes of the file numbered `inode` from byte `offset` on.
using FillFn = std::function<void(std::uint32_t inode, std::uint64_t offset, std::uint8_t* out,
                                  std::size_t len)>;

// The built-in content: a fast deterministic function of (inode, offset).
void default_fill(std::uint32_t inode, std::uint64_t offset, std::uint8_t* out, std::size_t len);

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// One byte of one tree page, in depth-first order (an internal page before its
// children; for a directory, page 0 is the first child of the root).
struct PageByte {
  std::uint32_t page = 0;
  std::uint8_t value = 0;
};

struct InodeDamage {
  std::optional<std::uint8_t> type_nibble;  // high nibble of byte 62 (0xA: symbolic link)
  std::optional<std::uint8_t> root_flag;    // byte 240
};

struct FileDamage {
  std::optional<PageByte> page_flag;  // byte 16 of a tree page (e.g. 3)
  bool page_cycle = false;            // Tree2: an internal page also names itself
  InodeDamage inode;
};

enum class PageCycle : std::uint8_t { None, Self, Parent };

struct DirDamage {
  std::optional<PageByte> page_flag;       // byte 16 of a directory page
  std::optional<PageByte> page_count;      // byte 17 of a directory page (e.g. 250)
  std::optional<std::uint8_t> root_count;  // byte 241 of the inode
  std::string loop_continuation;           // entry whose continuation chain loops back
  // An internal page gets one more index entry naming itself (Self) or the internal
  // page above it (Parent). Forces one (Self) or two (Parent) internal levels.
  PageCycle page_cycle = PageCycle::None;
  InodeDamage inode;
};

struct FileSpec {
  std::vector<std::uint8_t> bytes;      // explicit content; when empty, `size` bytes of a fill
  std::optional<std::uint64_t> size;    // size of pattern content
  std::uint32_t fill = 0;               // fill id from Volume::add_fill; 0 = default_fill
  std::vector<ByteRange> holes;         // block-aligned ranges with no extent (read as zero)
  FileForm form = FileForm::Auto;
  std::uint32_t max_extent_blocks = 0;  // split data into extents of at most this (0: no split)
  std::uint32_t extent_gap_blocks = 0;  // free blocks left between consecutive extents
  std::uint32_t max_leaf_entries = 0;   // extents per leaf page (0: as many as fit)
  std::optional<std::uint32_t> mtime, ctime;
  std::optional<std::uint32_t> inode_number;  // written instead of the slot's own number
  FileDamage damage;
};

struct DirSpec {
  DirForm form = DirForm::Auto;
  std::uint32_t max_leaf_entries = 0;     // entries per leaf page (0: as many as fit)
  std::uint32_t max_fanout = 0;           // child pages per internal page (0: as many as fit)
  std::uint32_t min_internal_levels = 0;  // internal page levels below the root
  bool shuffle = true;                    // slots and leaf pages in seeded random order
  std::optional<std::uint32_t> mtime, ctime;
  std::optional<std::uint32_t> inode_number;
  DirDamage damage;
};

struct VolumeParams {
  std::uint32_t block_size = 4096;          // aggregate block: 512 .. 4096
  std::uint32_t phys_block_size = 512;      // physical block = inode slot: 512 .. block_size
  std::string label = "fixture";           // at most 25 bytes
  std::uint32_t version = 1;
  std::uint32_t word84 = 0x2B41C7E5;
  std::uint32_t inodes_per_extent = 32;     // inode extent = this x phys_block_size bytes
  std::uint32_t allocation_groups = 4;      // inode extents spread round-robin over them
  std::uint32_t base_time = 1262304000;     // 2010-01-01; timestamps fall in the 3 years after
  std::uint64_t seed = 1;                   // shuffles of directory slots and pages
  std::uint64_t size_bytes = 0;             // aggregate size; 0: just large enough
  bool split_aggregate_table = true;        // aggregate inode table in two extents
  bool inline_small_files = true;           // Auto puts files of at most 256 bytes inline
  bool lvcb = false;                        // an AIX control block (type jfs2) at byte 0
};

struct ManifestEntry {
  NodeId node = 0;
  std::uint32_t inode = 0;         // number written in the slot
  Kind kind = Kind::File;
  std::uint64_t size = 0;
  std::uint32_t ctime = 0, mtime = 0;
  std::uint32_t parent_inode = 0;  // directory that names it first; 0 for orphans and the root
  std::string name;                // "" for orphans and the root
  // From the root ("etc/hosts"); "" for the root and orphans; below an orphaned
  // directory "#<inode of that directory>/name".
  std::string path;
  std::uint64_t slot_offset = 0;   // byte position of the inode slot in the aggregate
  std::uint8_t form = 0;           // 1 inline, 2 data extents in the inode, 3 tree pages
  std::uint64_t blocks = 0;        // blocks allocated (data and tree pages)
  // Removed by Volume::remove: its entry is on its folder's free list, its inode
  // in its slot with link count 0 and its data kept...
  bool removed = false;
  // ...unless a later file took the slot (Volume::add_file_in_slot_of): then
  // only the freed entry is left, naming the new file's inode number.
  bool inode_reused = false;
};

struct LinkEntry {
  std::uint32_t dir_inode = 0;
  std::string name;
  std::uint32_t target_inode = 0;
};

// Where the build put the aggregate's own structures (block numbers).
struct Layout {
  std::uint64_t total_blocks = 0;
  std::uint64_t ag_blocks = 0;
  std::uint32_t ag_count = 0;
  std::uint32_t iag_count = 0;                           // pages after the map's control page
  std::vector<std::pair<std::uint64_t, std::uint32_t>> aggregate_table;  // (address, length)
  std::pair<std::uint64_t, std::uint32_t> secondary_table{};
  std::vector<std::pair<std::uint64_t, std::uint32_t>> aggregate_map_data;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> fileset_map_data;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> fileset_inode_extents;  // map order
  std::uint64_t inode_slots = 0;                         // slots of all allocated extents
};

struct Store;

class Manifest {
 public:
  Manifest() = default;
  std::size_t size() const;
  ManifestEntry at(std::size_t i) const;  // in slot order; entry 0 is the root
  std::vector<ManifestEntry> all() const;
  std::optional<ManifestEntry> find_inode(std::uint32_t inode) const;  // first live node carrying it
  std::optional<ManifestEntry> find_path(std::string_view path) const;  // linear search
  const std::vector<LinkEntry>& links() const;
  std::vector<ManifestEntry> removed() const;  // the removed nodes, in slot order as at()
  // Expected bytes of a file: its content with holes as zeros; a directory reads nothing.
  void read(const ManifestEntry& e, std::uint64_t offset, std::uint8_t* out, std::size_t len) const;
  std::vector<std::uint8_t> content(const ManifestEntry& e,
                                    std::uint64_t max_len = UINT64_MAX) const;
  // inode, kind, size, ctime, mtime, parent inode, path; one line per inode, tab-separated;
  // a removed node's line ends in a field "removed" ("reused" when its slot was taken again).
  void write_tsv(std::ostream& out) const;

 private:
  friend struct ManifestAccess;
  std::shared_ptr<const Store> store_;
  std::shared_ptr<const std::vector<std::uint64_t>> extent_addr_;
  std::shared_ptr<const std::vector<LinkEntry>> links_;
};

struct BuildResult {
  Manifest manifest;
  Layout layout;
  std::uint64_t aggregate_bytes = 0;
};

struct MemoryImage {
  std::vector<std::uint8_t> bytes;  // offset + aggregate bytes
  BuildResult result;
};

class Volume {
 public:
  explicit Volume(VolumeParams params = {});
  ~Volume();
  Volume(Volume&&) noexcept;
  Volume& operator=(Volume&&) noexcept;

  const VolumeParams& params() const;

  NodeId add_dir(NodeId parent, std::string name, DirSpec spec = {});
  NodeId add_file(NodeId parent, std::string name, FileSpec spec);
  NodeId add_file(NodeId parent, std::string name, std::uint64_t size);  // default fill
  NodeId add_text(NodeId parent, std::string name, std::string_view text);
  // A second entry naming `target` (a file, or a directory for a cyclic tree).
  void add_link(NodeId dir, std::string name, NodeId target);
  // An orphan slot that carries the inode number of `of`.
  NodeId add_duplicate(NodeId of, FileSpec spec);
  std::uint32_t add_fill(FillFn fn);

  // Removes a named file, or a folder with everything below it, children first
  // (rm -rf), after every entry was made. The build writes each entry in its
  // place and then frees it the way the file system does: out of its folder's
  // sorted index, and its slots, head first, onto the front of the free list,
  // only their first two bytes written. The inode stays in its slot with link
  // count 0 (its map bit cleared), its data and tree pages kept. A removal that
  // would empty a directory page is refused at build time: the file system
  // frees such a page.
  void remove(NodeId node);
  // A new file in the inode slot of a removed one, with its inode number: the
  // removed entry still names that number, now another file's.
  NodeId add_file_in_slot_of(NodeId removed, NodeId parent, std::string name, FileSpec content);

  // Slots that hold no node: zero slots, or freed inodes (number 0, stale fields).
  void skip_slots(std::uint32_t count, bool stale = false);
  // Ends the current inode extent and reserves the next one as freed: its descriptor
  // in the inode map is all zero while later extents are live.
  void free_inode_extent();

  std::uint32_t inode_of(NodeId node) const;
  std::size_t node_count() const;

  // Each build freezes the volume: nodes cannot be added afterwards. A regular file
  // grows (sparsely) to hold the aggregate; its bytes before `offset` and after the
  // aggregate are kept, the aggregate's range is replaced as a whole.
  BuildResult write(int fd, std::uint64_t offset = 0);
  BuildResult write(const std::string& path, std::uint64_t offset = 0);
  MemoryImage build_in_memory(std::uint64_t offset = 0);

 private:
  std::shared_ptr<Store> store_;
  void check_open() const;
};

// Presets (also used by make-jfs2-image).
Volume preset_small(VolumeParams params = {});
Volume preset_demo(VolumeParams params = {});
Volume preset_bench(std::uint64_t files, std::uint32_t folders, VolumeParams params = {});

}  // namespace jfs2fix
