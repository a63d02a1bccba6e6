// The aggregate as a whole: superblocks, the aggregate inode table and its two
// inode maps, the fileset's inode extents spread over the allocation groups, and
// the data and tree pages of every node.
//
// Aggregate layout (block numbers in aggregate blocks B):
//   bytes 0..32767          reserved (an AIX control block at byte 0 when asked for)
//   byte 32768              primary superblock; byte 61440 its secondary copy
//   from byte 65536         aggregate inode table (first extent), aggregate inode map
//                           data, fileset inode map data (control page and first group),
//                           aggregate inode table (second extent), the rest of the
//                           fileset inode map data, the secondary aggregate inode table
//   then, in every allocation group (aligned regions of 2^k blocks), its inode
//   extents, each followed by the tree pages and data of the nodes in its slots.
// Each fileset inode extent goes to the allocation group holding the fewest blocks.
#include "image_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "be_put.h"

namespace jfs2fix {

// --- sinks ------------------------------------------------------------------------

// Only the blocks that hold data are written, so the aggregate's range must read
// as zeros beforehand: a file that ends inside it is cut at the aggregate's start
// and regrown (sparse); bytes after the aggregate are kept, with zeros written over
// the old bytes in its range.
void FdSink::begin(std::uint64_t aggregate_bytes) {
  struct stat st{};
  if (fstat(fd_, &st) != 0) throw std::system_error(errno, std::generic_category(), "fstat");
  // Anything but a regular file, a block device for instance, is left untouched, so its range has
  // to read as zeros already.
  if (!S_ISREG(st.st_mode)) return;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t want = offset_ + aggregate_bytes;
  auto truncate_to = [&](std::uint64_t n) {
    if (ftruncate(fd_, static_cast<off_t>(n)) != 0)
      throw std::system_error(errno, std::generic_category(), "ftruncate");
  };
  if (size <= want) {
    if (size > offset_) truncate_to(offset_);
    truncate_to(want);
    return;
  }
  const std::vector<std::uint8_t> zeros(1 << 20, 0);
  for (std::uint64_t at = 0; at < aggregate_bytes; at += zeros.size())
    write_at(at, zeros.data(), static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), aggregate_bytes - at)));
}

// pwrite may store fewer bytes than asked, so the loop goes on from where it stopped. A call
// interrupted by a signal is repeated with nothing advanced. pos counts from the aggregate's
// start, not the file's.
void FdSink::write_at(std::uint64_t pos, const std::uint8_t* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = pwrite(fd_, data, len, static_cast<off_t>(offset_ + pos));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "pwrite");
    }
    data += n;
    pos += static_cast<std::uint64_t>(n);
    len -= static_cast<std::size_t>(n);
  }
}

// Opened without O_TRUNC, so bytes outside the aggregate survive. If open fails, the constructor
// throws and ~FileSink does not run, so it closes no bad descriptor.
FileSink::FileSink(const std::string& path, std::uint64_t offset)
    : FdSink(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644), offset) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
}

FileSink::~FileSink() { close(fd_); }

void MemSink::begin(std::uint64_t aggregate_bytes) {
  // The 4 GiB limit includes the offset. The buffer grows but never shrinks here, and write_at
  // relies on this size, as it checks no bounds itself.
  const std::uint64_t want = offset_ + aggregate_bytes;
  if (want > (std::uint64_t{1} << 32)) throw std::length_error("volume too large for memory");
  if (bytes_.size() < want) bytes_.resize(static_cast<std::size_t>(want), 0);
}

void MemSink::write_at(std::uint64_t pos, const std::uint8_t* data, std::size_t len) {
  std::memcpy(bytes_.data() + offset_ + pos, data, len);
}

namespace {

// Gathers neighbouring writes into large ones.
class Coalescer {
 public:
  explicit Coalescer(Sink& sink) : sink_(sink), buf_(kCapacity) {}
  // Does not flush: a caller that ends without calling flush loses what is still buffered.
  // build_image flushes as its last step of writing.
  ~Coalescer() = default;

  // Zeroed room for n bytes at pos, valid until the next call.
  std::uint8_t* reserve(std::uint64_t pos, std::size_t n) {
    if (n > kCapacity) throw std::logic_error("write larger than the buffer");
    if (len_ > 0) {
      const std::uint64_t end = start_ + len_;
      // A request is appended when it starts at or after the buffered end, leaves a gap of at most
      // 64 KiB and fits. The gap is written as zeros, so it must hold nothing written before;
      // ascending positions ensure that. After 512 bytes at 0, the superblock at 32768 leaves a
      // gap of 32256 and joins the same write. Other requests flush first.
      if (pos >= end && pos - end <= kMaxPad && len_ + (pos - end) + n <= kCapacity) {
        const std::size_t pad = static_cast<std::size_t>(pos - end);
        // The buffer is reused, so older bytes must be cleared from both the gap and the new room.
        std::memset(buf_.data() + len_, 0, pad + n);
        std::uint8_t* p = buf_.data() + len_ + pad;
        len_ += pad + n;
        return p;
      }
      flush();
    }
    start_ = pos;
    len_ = n;
    std::memset(buf_.data(), 0, n);
    return buf_.data();
  }

  void put(std::uint64_t pos, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
      const std::size_t c = std::min(n, kChunk);
      std::memcpy(reserve(pos, c), data, c);
      pos += c;
      data += c;
      n -= c;
    }
  }

  void flush() {
    if (len_) sink_.write_at(start_, buf_.data(), len_);
    len_ = 0;
  }

  static constexpr std::size_t kChunk = 1 << 20;

 private:
  static constexpr std::size_t kCapacity = 8 << 20;
  static constexpr std::uint64_t kMaxPad = 64 << 10;
  Sink& sink_;
  std::vector<std::uint8_t> buf_;
  std::uint64_t start_ = 0;
  std::size_t len_ = 0;
};

// Rounds up: 1 gives 0, 4096 gives 12 and 5000 gives 13.
int log2_of(std::uint64_t v) {
  int l = 0;
  while ((std::uint64_t{1} << l) < v) ++l;
  return l;
}

struct Extent {
  std::uint64_t addr = 0;
  std::uint32_t len = 0;
};

// collect_entries fills ent_begin, ents and nlink, then plan_space fills the rest; the writers
// take it as const.
struct Plan {
  std::uint32_t bs = 0, ps = 0, ipe = 0, ext_blocks = 0;
  std::uint32_t n_ext = 0, n_iag = 0, n_ag = 0;
  std::uint64_t ag_blocks = 0, total_blocks = 0;
  std::vector<std::uint64_t> ext_addr;  // 0: no extent (freed or never allocated)
  std::vector<std::uint8_t> freed;
  std::vector<std::uint32_t> ext_ag;
  std::vector<std::uint64_t> base;      // first block of each node's pages and data
  // The entries of node i run from ents[ent_begin[i]] up to, not including, ents[ent_begin[i +
  // 1]], so there is one element more than there are nodes.
  std::vector<std::uint32_t> ent_begin; // per node, into ents
  std::vector<DirEnt> ents;
  std::vector<std::uint32_t> nlink;
  // Fixed structures.
  Extent ait[2], ait_secondary, aim, fim[2];
  std::uint32_t fim_pages[2] = {0, 0};
};

// Getting the same seed for a node each time is what lets plan_node, inode() and blocks() agree on
// the shuffled places of directory pages and slots.
std::uint64_t dir_seed(const Store& st, const NodeRec& n) {
  return mix64(st.params.seed * 0x2545F4914F6CDD1Dull + n.slot);
}

void collect_entries(const Store& st, Plan& pl) {
  const std::size_t n = st.nodes.size();
  // Counts are gathered one place to the right, so the running sum turns them into start
  // positions: with 2, 0 and 1 entries for three nodes, ent_begin becomes 0, 2, 2, 3.
  pl.ent_begin.assign(n + 1, 0);
  pl.nlink.assign(n, 0);
  for (std::size_t i = 1; i < n; ++i)
    if (st.nodes[i].parent != kNoParent) ++pl.ent_begin[st.nodes[i].parent + 1];
  for (const LinkRec& l : st.links) ++pl.ent_begin[l.dir + 1];
  for (std::size_t i = 0; i < n; ++i) pl.ent_begin[i + 1] += pl.ent_begin[i];
  pl.ents.resize(pl.ent_begin[n]);
  std::vector<std::uint32_t> cursor(pl.ent_begin.begin(), pl.ent_begin.end() - 1);
  // A removed entry counts for no link: a removed node's link count is 0.
  auto add = [&](NodeId dir, const std::string* name, NodeId target) {
    const std::uint32_t removed = st.nodes[target].removed;
    // The entry points at the name inside the store's nodes or links, so neither vector may change
    // while the plan is in use.
    pl.ents[cursor[dir]++] = DirEnt{name, st.nodes[target].ino, removed};
    if (removed) return;
    ++pl.nlink[target];
    // A subdirectory refers back to its parent, which counts as a link there. A directory with one
    // entry of its own and two live subdirectories ends at 4: its entry, itself and the two.
    if (st.nodes[target].kind == Kind::Directory) ++pl.nlink[dir];
  };
  for (std::size_t i = 1; i < n; ++i)
    if (st.nodes[i].parent != kNoParent) add(st.nodes[i].parent, &st.nodes[i].name, static_cast<NodeId>(i));
  for (const LinkRec& l : st.links) add(l.dir, &l.name, l.target);
  for (std::size_t d = 0; d < n; ++d) {
    if (st.nodes[d].kind == Kind::Directory && !st.nodes[d].removed) ++pl.nlink[d];  // its own entry for itself
    auto b = pl.ents.begin() + pl.ent_begin[d], e = pl.ents.begin() + pl.ent_begin[d + 1];
    // plan_dir fills its leaf pages in this order, and the sort brings equal names together, so
    // comparing neighbours finds every duplicate. Removed entries take part, so a name cannot be
    // both removed and live in one directory.
    std::sort(b, e, [](const DirEnt& x, const DirEnt& y) { return *x.name < *y.name; });
    for (auto it = b; it != e && it + 1 != e; ++it)
      if (*it->name == *(it + 1)->name)
        throw std::invalid_argument("two entries named '" + *it->name + "' in one directory");
  }
  // The root gets no entry from a parent, so the link such an entry would give is added here.
  ++pl.nlink[kRoot];
}

// Blocks that a node occupies after its inode extent; sets size, form and blocks.
std::uint64_t plan_node(Store& st, const Plan& pl, NodeId id) {
  NodeRec& n = st.nodes[id];
  if (n.kind == Kind::File) {
    const FileLayout lay = plan_file(st.params, st.file_spec(n), n.size);
    n.form = lay.form;
    n.blocks = lay.nblocks;
    // The span, with its gaps, rather than the allocated count: the next node has to start past
    // the last data extent.
    return lay.span;
  }
  const DirLayout lay = plan_dir(st.params, st.dir_spec(n), pl.ents.data() + pl.ent_begin[id],
                                 pl.ent_begin[id + 1] - pl.ent_begin[id], dir_seed(st, n));
  n.form = lay.inline_root ? 1 : 3;
  n.blocks = lay.blocks;
  n.size = lay.inline_root ? 256 : lay.blocks * st.params.block_size;
  return lay.blocks;
}

// Needs the entries from collect_entries, because a directory's block count depends on its names.
// First it sizes the nodes, then it places the fixed structures, shares the inode extents out over
// the groups, fixes the group size and last hands out addresses.
void plan_space(Store& st, Plan& pl) {
  const VolumeParams& vp = st.params;
  pl.bs = vp.block_size;
  pl.ps = vp.phys_block_size;
  pl.ipe = vp.inodes_per_extent;
  pl.ext_blocks = pl.ipe * pl.ps / pl.bs;
  pl.n_ag = vp.allocation_groups;
  const std::uint64_t n_slots = st.slot_node.size();
  pl.n_ext = static_cast<std::uint32_t>((n_slots + pl.ipe - 1) / pl.ipe);
  // A map page describes 128 inode extents, so 129 need two pages; one page exists even without
  // any extent.
  pl.n_iag = std::max<std::uint32_t>(1, (pl.n_ext + 127) / 128);
  pl.freed.assign(pl.n_ext, 0);
  for (std::uint32_t g : st.freed_extents)
    if (g < pl.n_ext) pl.freed[g] = 1;

  std::vector<std::uint64_t> span(st.nodes.size());
  // An overwritten node keeps a span of 0 and gets no address, since its slot now belongs to
  // another node.
  for (NodeId id = 0; id < st.nodes.size(); ++id)
    if (!st.nodes[id].overwritten) span[id] = plan_node(st, pl, id);

  // Fixed structures at the start of group 0.
  const std::uint32_t page_blocks = kMapPage / pl.bs;
  std::uint32_t a1 = pl.ext_blocks;
  if (vp.split_aggregate_table) {
    // The first piece holds at least two physical blocks, so that slot 1, the inode of the
    // aggregate inode map, lies in it. With a table of 4 blocks of 4096 bytes and 512-byte inodes
    // it is 1 block and the other piece 3.
    const std::uint32_t first = std::max((2 * pl.ps + pl.bs - 1) / pl.bs, pl.ext_blocks / 4);
    if (first < pl.ext_blocks) a1 = first;
  }
  const std::uint32_t fim_total = 1 + pl.n_iag;
  // There are at least two pages, the control page and the first group, so the first piece has
  // exactly 2. With 3 groups the second piece gets the other 2.
  pl.fim_pages[0] = std::min<std::uint32_t>(2, fim_total);
  pl.fim_pages[1] = fim_total - pl.fim_pages[0];
  std::uint64_t at = 65536 / pl.bs;
  // A request for 0 blocks takes no space and gives length 0, which the writers skip. The order of
  // the calls is the order of addresses, and write_fixed writes in the same order.
  auto take = [&](std::uint32_t blocks) {
    Extent e{blocks ? at : 0, blocks};
    at += blocks;
    return e;
  };
  pl.ait[0] = take(a1);
  pl.aim = take(2 * page_blocks);
  pl.fim[0] = take(pl.fim_pages[0] * page_blocks);
  pl.ait[1] = take(pl.ext_blocks - a1);
  pl.fim[1] = take(pl.fim_pages[1] * page_blocks);
  pl.ait_secondary = take(pl.ext_blocks);

  // Each inode extent, with its nodes' blocks, goes to the group that holds the
  // fewest blocks so far (round-robin while extents are alike).
  pl.ext_ag.assign(pl.n_ext, 0);
  std::vector<std::uint64_t> need(pl.n_ag, 0);
  for (std::uint32_t g = 0; g < pl.n_ext; ++g) {
    if (pl.freed[g]) continue;
    const auto ag = static_cast<std::uint32_t>(std::min_element(need.begin(), need.end()) - need.begin());
    pl.ext_ag[g] = ag;
    need[ag] += pl.ext_blocks;
    for (std::uint64_t s = std::uint64_t{g} * pl.ipe; s < std::min<std::uint64_t>(n_slots, (g + 1ull) * pl.ipe); ++s)
      if (st.slot_node[s] < st.nodes.size()) need[ag] += span[st.slot_node[s]];
  }
  // Added after the sharing out, so the fixed structures raise the size needed for group 0 without
  // steering inode extents away from it.
  need[0] += at;
  const std::uint64_t most = *std::max_element(need.begin(), need.end());
  if (vp.size_bytes) {
    pl.total_blocks = vp.size_bytes / pl.bs;
    // Finds the largest power of two that fits n_ag times: 1000 blocks in 4 groups give 128, as
    // 256 * 4 exceeds 1000.
    pl.ag_blocks = 1;
    while (pl.ag_blocks * 2 * pl.n_ag <= pl.total_blocks) pl.ag_blocks *= 2;
    if (pl.ag_blocks * pl.n_ag > pl.total_blocks || pl.ag_blocks < most)
      throw std::invalid_argument("aggregate size too small for its content");
  } else {
    // Readers take a superblock as valid only when the aggregate's size in
    // physical blocks is at least one aggregate block in bytes.
    pl.ag_blocks = 64;
    while (pl.ag_blocks < most + most / 8 + 16 || pl.ag_blocks * pl.n_ag < vp.phys_block_size) pl.ag_blocks *= 2;
    pl.total_blocks = pl.ag_blocks * pl.n_ag;
  }
  if (pl.total_blocks >> 40) throw std::invalid_argument("aggregate too large for 40-bit addresses");

  pl.ext_addr.assign(pl.n_ext, 0);
  pl.base.assign(st.nodes.size(), 0);
  for (std::uint32_t ag = 0; ag < pl.n_ag; ++ag) {
    // The same extents and spans are laid out as were summed above, so a group's use stays within
    // the need computed for it. Group 0 starts behind the fixed structures.
    std::uint64_t bump = ag == 0 ? at : ag * pl.ag_blocks;
    for (std::uint32_t g = 0; g < pl.n_ext; ++g) {
      if (pl.freed[g] || pl.ext_ag[g] != ag) continue;
      pl.ext_addr[g] = bump;
      bump += pl.ext_blocks;
      for (std::uint64_t s = std::uint64_t{g} * pl.ipe; s < std::min<std::uint64_t>(n_slots, (g + 1ull) * pl.ipe); ++s) {
        const std::uint32_t id = st.slot_node[s];
        // Empty and stale slots hold marks far above any node id, so this one test skips both.
        if (id >= st.nodes.size()) continue;
        // Spans of 3, 0 and 2 after an extent that ends just before block 44 give bases 44, 47 and
        // 47; a node without blocks shares its address with the next.
        pl.base[id] = bump;
        bump += span[id];
      }
    }
  }
}

// --- inodes -----------------------------------------------------------------------

struct InodeFields {
  std::uint64_t number = 0;
  std::uint32_t fileset = kFilesetNumber;
  std::uint32_t mode = 0;
  std::uint64_t size = 0, nblocks = 0;
  std::uint32_t nlink = 1, uid = 0, gid = 0, gen = 1;
  std::uint32_t ctime = 0, mtime = 0;
  Extent own_extent;
};

void put_inode_fields(std::uint8_t* s, const InodeFields& f) {
  put_be64(s, 0, f.number);
  put_be32(s, 8, f.gen);
  put_be32(s, 12, f.fileset);
  put_extent_desc(s, 16, f.own_extent.len, f.own_extent.addr);
  put_be64(s, 32, f.size);
  put_be64(s, 40, f.nblocks);
  put_be32(s, 48, f.nlink);
  put_be32(s, 52, f.uid);
  put_be32(s, 56, f.gid);
  put_be32(s, 60, f.mode);
  put_be64(s, 64, std::max(f.ctime, f.mtime));  // access time
  put_be64(s, 80, f.ctime);
  put_be64(s, 96, f.mtime);
  put_be64(s, 112, std::min(f.ctime, f.mtime));  // creation time
}

constexpr std::uint32_t kDirMode = 0040755, kFileMode = 0100644, kMetaMode = 0100600;

void put_map_inode(std::uint8_t* s, std::uint64_t number, std::uint64_t size, const Extent* ext,
                   std::uint32_t n_ext, std::uint32_t time, Extent own) {
  InodeFields f;
  f.number = number;
  f.fileset = kAggregateFileset;
  f.mode = kMetaMode;
  f.size = size;
  f.ctime = f.mtime = time;
  f.own_extent = own;
  // Data pieces follow each other in the file wherever they lie on disk: pieces of 2 and 3 blocks
  // start at file blocks 0 and 2. Pieces of length 0 are skipped, and nblocks is summed here,
  // before put_inode_fields writes it.
  std::uint64_t file_block = 0;
  std::uint32_t used = 0;
  for (std::uint32_t i = 0; i < n_ext; ++i) {
    if (!ext[i].len) continue;
    put_extent_entry(s, 224 + 16 * (2 + used), file_block, ext[i].len, ext[i].addr);
    file_block += ext[i].len;
    f.nblocks += ext[i].len;
    ++used;
  }
  put_inode_fields(s, f);
  s[240] = 0x83;
  put_be16(s, 242, static_cast<std::uint16_t>(2 + used));
  put_be16(s, 244, 18);
}

class NodeWriter {
 public:
  NodeWriter(const Store& st, const Plan& pl, Coalescer& co)
      : st_(st), pl_(pl), co_(co), files_(pl.ipe), dirs_(pl.ipe) {}

  // Writes the inode into slot bytes s (zeroed, one physical block) and keeps the
  // node's layout under its slot number j in the extent for blocks().
  void inode(std::uint8_t* s, NodeId id, Extent own, std::uint32_t j) {
    FileLayout& fl = files_[j];
    DirLayout& dl = dirs_[j];
    const NodeRec& n = st_.nodes[id];
    // Owner, group and generation come from a hash of the slot, so a rebuild gives the same
    // values. Slots below 64 belong to user and group 0; others get users 200..207 and groups
    // 1..4.
    const std::uint64_t h = mix64(n.slot ^ 0xA5A5);
    InodeFields f;
    f.number = n.ino;
    f.size = n.size;
    f.nblocks = n.blocks;
    f.nlink = pl_.nlink[id];
    f.uid = n.slot < 64 ? 0 : static_cast<std::uint32_t>(200 + h % 8);
    f.gid = n.slot < 64 ? 0 : static_cast<std::uint32_t>(1 + (h >> 8) % 4);
    f.gen = static_cast<std::uint32_t>(1 + (h >> 16) % 7);
    f.ctime = n.ctime;
    f.mtime = n.mtime;
    f.own_extent = own;
    const InodeDamage* dmg;
    if (n.kind == Kind::File) {
      const FileSpec& spec = st_.file_spec(n);
      f.mode = kFileMode;
      fl = plan_file(st_.params, spec, n.size);
      std::uint8_t inline_bytes[256] = {};
      if (fl.root_flag == 0x40) read_content(st_, n, 0, inline_bytes, static_cast<std::size_t>(n.size));
      put_inode_fields(s, f);
      write_file_root(s, fl, pl_.base[id], inline_bytes, static_cast<std::size_t>(n.size));
      dmg = &spec.damage.inode;
    } else {
      const DirSpec& spec = st_.dir_spec(n);
      f.mode = kDirMode;
      const std::uint32_t count = pl_.ent_begin[id + 1] - pl_.ent_begin[id];
      dl = plan_dir(st_.params, spec, pl_.ents.data() + pl_.ent_begin[id], count, dir_seed(st_, n));
      put_inode_fields(s, f);
      const std::uint32_t parent = n.parent == kNoParent ? 2 : st_.nodes[n.parent].ino;
      write_dir_root(s, dl, spec, pl_.ents.data() + pl_.ent_begin[id], count, pl_.base[id],
                     parent, dir_seed(st_, n));
      dmg = &spec.damage.inode;
    }
    // Applied last, so that nothing overwrites the damage. The mode 0100644 is 0x81A4, so byte 62
    // is 0x81; a nibble of 4 makes it 0x41 and turns the file into a directory by type, with the
    // permission bits kept.
    if (dmg->type_nibble) s[62] = static_cast<std::uint8_t>((s[62] & 0x0F) | (*dmg->type_nibble << 4));
    if (dmg->root_flag) s[240] = *dmg->root_flag;
  }

  // Writes the node's tree pages and data; call after inode() for the same node.
  void blocks(NodeId id, std::uint32_t j) {
    const FileLayout& fl = files_[j];
    const DirLayout& dl = dirs_[j];
    const NodeRec& n = st_.nodes[id];
    const std::uint64_t base = pl_.base[id];
    const std::uint32_t bs = pl_.bs;
    if (n.kind == Kind::File) {
      const FileSpec& spec = st_.file_spec(n);
      for (std::uint32_t k = 0; k < fl.pages.size(); ++k)
        write_file_page(co_.reserve((base + k) * bs, bs), bs, fl, k, base, spec.damage);
      for (const DataExtent& e : fl.extents) {
        std::uint64_t from = e.file_block * bs;
        // The last extent is cut at the file's size: 10000 bytes in 3 blocks of 4096 leave 2288
        // bytes unwritten, which read as zeros.
        const std::uint64_t to = std::min(n.size, (e.file_block + e.length) * bs);
        std::uint64_t pos = (base + e.rel) * bs;
        while (from < to) {
          // A fill function sees a file in pieces of up to 1 MiB, so its bytes must depend on the
          // file offset and not on how the calls are split.
          const std::size_t c = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, Coalescer::kChunk));
          std::uint8_t* p = co_.reserve(pos, c);
          if (!spec.bytes.empty()) std::memcpy(p, spec.bytes.data() + from, c);
          else st_.fills[spec.fill](n.ino, from, p, c);
          from += c;
          pos += c;
        }
      }
    } else if (!dl.inline_root) {
      const DirSpec& spec = st_.dir_spec(n);
      const std::uint32_t count = pl_.ent_begin[id + 1] - pl_.ent_begin[id];
      // Inverts the page-to-block mapping, so pages go out in ascending address order although the
      // leaves may be shuffled; the Coalescer can then join them.
      std::vector<std::uint32_t> by_rel(dl.pages.size());
      for (std::uint32_t k = 0; k < dl.pages.size(); ++k) by_rel[dl.pages[k].rel] = k;
      for (std::uint32_t k : by_rel)
        write_dir_page(co_.reserve((base + dl.pages[k].rel) * bs, bs), bs, dl, k, spec,
                       pl_.ents.data() + pl_.ent_begin[id], count, base, dir_seed(st_, n));
    }
  }

 private:
  const Store& st_;
  const Plan& pl_;
  Coalescer& co_;
  std::vector<FileLayout> files_;
  std::vector<DirLayout> dirs_;
};

// A freed inode: number 0, the rest as the file it was.
void put_stale_inode(std::uint8_t* s, std::uint64_t slot, std::uint32_t base_time, Extent own) {
  // Derived from the slot alone, apart from the base time: a size of 1..20000, a modification
  // within two years after the base time and a change one hour later. The root is an empty extent
  // list, with next index 2.
  const std::uint64_t h = mix64(slot * 31 + 7);
  InodeFields f;
  f.number = 0;
  f.mode = kFileMode;
  f.size = 1 + h % 20000;
  f.nlink = 0;
  f.mtime = base_time + static_cast<std::uint32_t>(h % (2 * 365 * 86400));
  f.ctime = f.mtime + 3600;
  f.own_extent = own;
  put_inode_fields(s, f);
  s[240] = 0x83;
  put_be16(s, 242, 2);
  put_be16(s, 244, 18);
}

// --- fixed structures ---------------------------------------------------------------

void write_superblock(std::uint8_t* sb, const Store& st, const Plan& pl) {
  const VolumeParams& vp = st.params;
  std::memcpy(sb, "J2FS", 4);
  put_be32(sb, 4, vp.version);
  put_be32(sb, 8, 0);                   // state: clean
  put_be32(sb, 12, 0x00000102);         // flags
  put_be64(sb, 16, vp.base_time);       // creation time
  put_be16(sb, 24, static_cast<std::uint16_t>(pl.n_ag));
  std::memcpy(sb + 30, vp.label.data(), vp.label.size());
  put_be64(sb, 56, pl.total_blocks * pl.bs / pl.ps);
  put_be32(sb, 64, pl.bs);
  put_be32(sb, 68, static_cast<std::uint32_t>(log2_of(pl.bs)));
  put_be32(sb, 72, pl.ps);
  put_be32(sb, 76, static_cast<std::uint32_t>(log2_of(pl.ps)));
  put_be32(sb, 80, static_cast<std::uint32_t>(log2_of(pl.bs / pl.ps)));
  put_be32(sb, 84, vp.word84);
  put_be32(sb, 88, static_cast<std::uint32_t>(std::min<std::uint64_t>(pl.ag_blocks, UINT32_MAX)));
  put_be32(sb, 92, static_cast<std::uint32_t>(log2_of(pl.ag_blocks)));
  put_extent_desc(sb, 96, pl.ait[0].len, pl.ait[0].addr);
  put_extent_desc(sb, 104, pl.ait_secondary.len, pl.ait_secondary.addr);
}

void write_lvcb(std::uint8_t* s, const Store& st) {
  std::memcpy(s, "AIX LVCB", 8);
  std::memcpy(s + 10, "jfs2", 4);
  std::memcpy(s + 20, "fslv00", 6);
  put_be32(s, 64, st.params.base_time);
}

// Allocation group page of an inode map: bitmaps of the used slots and the inode
// extent table at 3072.
void write_iag_page(std::uint8_t* p, std::uint32_t iag, std::uint64_t ag_start,
                    const std::vector<Extent>& exts, const std::vector<std::uint32_t>& used_bits) {
  put_be64(p, 0, ag_start);
  put_be32(p, 8, iag);
  for (std::size_t off = 12; off < 32; off += 4) put_be32(p, off, 0xFFFFFFFF);  // free lists
  std::uint32_t free_inos = 0, free_exts = 0;
  for (std::size_t i = 0; i < 128; ++i) {
    const bool live = i < exts.size() && exts[i].len;
    if (!live) { ++free_exts; continue; }
    const std::uint32_t bits = i < used_bits.size() ? used_bits[i] : 0;
    put_be32(p, 2048 + 4 * i, bits);
    put_be32(p, 2560 + 4 * i, bits);
    put_extent_desc(p, 3072 + 8 * i, exts[i].len, exts[i].addr);
    free_inos += 32 - static_cast<std::uint32_t>(__builtin_popcount(bits));
  }
  put_be32(p, 64, free_inos);
  put_be32(p, 68, free_exts);
}

void write_map_control(std::uint8_t* p, std::uint32_t n_iag, std::uint32_t inodes,
                       std::uint32_t free, std::uint32_t ext_blocks, std::uint32_t n_ag) {
  put_be32(p, 0, 0xFFFFFFFF);  // no free group
  put_be32(p, 4, n_iag);
  put_be32(p, 8, inodes);
  put_be32(p, 12, free);
  put_be32(p, 16, ext_blocks);
  put_be32(p, 20, static_cast<std::uint32_t>(log2_of(ext_blocks)));
  put_be32(p, 24, n_ag);
}

void write_fixed(const Store& st, const Plan& pl, Coalescer& co) {
  const std::uint32_t bs = pl.bs, ps = pl.ps;
  if (st.params.lvcb) write_lvcb(co.reserve(0, 512), st);
  std::uint8_t* sb = co.reserve(32768, 512);
  write_superblock(sb, st, pl);
  // A pointer from reserve is valid until the next call, and put calls reserve, so the superblock
  // is copied out before it is written a second time.
  std::vector<std::uint8_t> copy(sb, sb + 512);
  co.put(61440, copy.data(), copy.size());

  // Aggregate inode table.
  std::vector<std::uint8_t> table(std::size_t{pl.ext_blocks} * bs, 0);
  // Picks the piece of the table a slot lies in. With a first piece of one 4096-byte block and
  // 512-byte inodes, slots 0 to 7 are in it and slot 8 is in the second.
  auto own = [&](std::size_t slot) { return slot * ps < std::size_t{pl.ait[0].len} * bs ? pl.ait[0] : pl.ait[1]; };
  const std::uint32_t t = st.params.base_time;
  put_map_inode(&table[ps * 1], 1, 2 * kMapPage, &pl.aim, 1, t, own(1));
  // This inode sits at byte 8192 of the table whatever the physical block size: slot 16 with 512
  // bytes, slot 2 with 4096. In the latter case slot 2 is taken, so the loop below skips it. The
  // number written stays 16.
  const std::size_t fim_slot = 8192 / ps;
  std::uint32_t agg_used = 0x80000000u >> 1;
  for (std::uint32_t slot : {2u, 3u, 4u}) {  // block map, log, bad blocks
    if (slot == fim_slot) continue;
    put_map_inode(&table[ps * slot], slot, 0, nullptr, 0, t, own(slot));
    agg_used |= 0x80000000u >> slot;
  }
  put_map_inode(&table[ps * fim_slot], 16, std::uint64_t{1 + pl.n_iag} * kMapPage, pl.fim, 2, t,
                own(fim_slot));
  if (fim_slot < 32) agg_used |= 0x80000000u >> fim_slot;

  // Aggregate inode map: control page, then the group naming the table's extents.
  std::vector<std::uint8_t> aim(2 * kMapPage, 0);
  std::vector<Extent> ait_exts{pl.ait[0]};
  if (pl.ait[1].len) ait_exts.push_back(pl.ait[1]);
  write_map_control(aim.data(), 1, pl.ipe,
                    pl.ipe - static_cast<std::uint32_t>(__builtin_popcount(agg_used)), pl.ext_blocks, pl.n_ag);
  write_iag_page(aim.data() + kMapPage, 0, 0, ait_exts, {agg_used, 0});

  // Fileset inode map: control page, then one page per inode allocation group.
  std::vector<std::uint8_t> fim(std::size_t{1 + pl.n_iag} * kMapPage, 0);
  std::uint32_t live_ext = 0, used_total = 0;
  for (std::uint32_t iag = 0; iag < pl.n_iag; ++iag) {
    std::vector<Extent> exts;
    std::vector<std::uint32_t> bits;
    for (std::uint32_t i = 0; i < 128; ++i) {
      const std::uint32_t g = iag * 128 + i;
      if (g >= pl.n_ext || pl.freed[g]) { exts.push_back({}); bits.push_back(0); continue; }
      exts.push_back({pl.ext_addr[g], pl.ext_blocks});
      ++live_ext;
      std::uint32_t w = 0;
      for (std::uint32_t j = 0; j < std::min<std::uint32_t>(pl.ipe, 32); ++j) {
        const std::uint64_t s = std::uint64_t{g} * pl.ipe + j;
        // A slot counts as used when it holds a node that was not removed. The top bit is the
        // first slot, so slots 0, 1 and 3 give 0xD0000000.
        if (s < st.slot_node.size() && st.slot_node[s] < st.nodes.size() && !st.nodes[st.slot_node[s]].removed) {
          w |= 0x80000000u >> j;
          ++used_total;
        }
      }
      bits.push_back(w);
    }
    const std::uint64_t ag_start = exts.empty() || !exts[0].len ? 0 : pl.ext_ag[iag * 128] * pl.ag_blocks;
    write_iag_page(fim.data() + std::size_t{iag + 1} * kMapPage, iag, ag_start, exts, bits);
  }
  write_map_control(fim.data(), pl.n_iag, live_ext * pl.ipe, live_ext * pl.ipe - used_total,
                    pl.ext_blocks, pl.n_ag);

  // In address order.
  co.put(pl.ait[0].addr * bs, table.data(), std::size_t{pl.ait[0].len} * bs);
  co.put(pl.aim.addr * bs, aim.data(), aim.size());
  co.put(pl.fim[0].addr * bs, fim.data(), std::size_t{pl.fim_pages[0]} * kMapPage);
  if (pl.ait[1].len)
    co.put(pl.ait[1].addr * bs, table.data() + std::size_t{pl.ait[0].len} * bs, std::size_t{pl.ait[1].len} * bs);
  if (pl.fim_pages[1])
    co.put(pl.fim[1].addr * bs, fim.data() + std::size_t{pl.fim_pages[0]} * kMapPage,
           std::size_t{pl.fim_pages[1]} * kMapPage);
  // The secondary table is one piece, so the whole table goes there unsplit, with the inodes still
  // naming the primary extents.
  co.put(pl.ait_secondary.addr * bs, table.data(), table.size());
}

void write_fileset(const Store& st, const Plan& pl, Coalescer& co) {
  NodeWriter nw(st, pl, co);
  const std::size_t ext_bytes = std::size_t{pl.ext_blocks} * pl.bs;
  std::vector<std::uint8_t> ext(ext_bytes);
  std::vector<std::pair<NodeId, std::uint32_t>> in_ext;  // node, slot in the extent
  const std::uint64_t n_slots = st.slot_node.size();
  for (std::uint32_t ag = 0; ag < pl.n_ag; ++ag) {
    for (std::uint32_t g = 0; g < pl.n_ext; ++g) {
      if (pl.freed[g] || pl.ext_ag[g] != ag) continue;
      const Extent own{pl.ext_addr[g], pl.ext_blocks};
      // The buffer serves each extent in turn; without clearing it, empty slots would show inodes
      // of the one before.
      std::fill(ext.begin(), ext.end(), 0);
      in_ext.clear();
      for (std::uint32_t j = 0; j < pl.ipe; ++j) {
        const std::uint64_t s = std::uint64_t{g} * pl.ipe + j;
        if (s >= n_slots) break;
        std::uint8_t* slot = ext.data() + std::size_t{j} * pl.ps;
        const std::uint32_t id = st.slot_node[s];
        if (id == kSlotStale) put_stale_inode(slot, s, st.params.base_time, own);
        if (id >= st.nodes.size()) continue;
        nw.inode(slot, id, own, j);
        in_ext.push_back({id, j});
      }
      co.put(pl.ext_addr[g] * pl.bs, ext.data(), ext_bytes);
      // Data comes after the extent's inodes, both on disk and in writing. The layouts kept in
      // NodeWriter are replaced with the next extent, so this cannot wait longer.
      for (const auto& [id, j] : in_ext) nw.blocks(id, j);
    }
  }
}

}  // namespace

BuildResult build_image(const std::shared_ptr<Store>& store, Sink& sink) {
  Store& st = *store;
  st.frozen = true;
  Plan pl;
  collect_entries(st, pl);
  plan_space(st, pl);

  // Has to come before the first write: it sizes the target, and the writers leave out blocks that
  // hold nothing.
  sink.begin(pl.total_blocks * pl.bs);
  {
    Coalescer co(sink);
    write_fixed(st, pl, co);
    write_fileset(st, pl, co);
    co.flush();
  }

  BuildResult r;
  r.aggregate_bytes = pl.total_blocks * pl.bs;
  Layout& l = r.layout;
  l.total_blocks = pl.total_blocks;
  l.ag_blocks = pl.ag_blocks;
  l.ag_count = pl.n_ag;
  l.iag_count = pl.n_iag;
  for (const Extent& e : pl.ait)
    if (e.len) l.aggregate_table.push_back({e.addr, e.len});
  l.secondary_table = {pl.ait_secondary.addr, pl.ait_secondary.len};
  l.aggregate_map_data.push_back({pl.aim.addr, pl.aim.len});
  for (const Extent& e : pl.fim)
    if (e.len) l.fileset_map_data.push_back({e.addr, e.len});
  for (std::uint32_t g = 0; g < pl.n_ext; ++g) {
    if (pl.freed[g]) continue;
    l.fileset_inode_extents.push_back({pl.ext_addr[g], pl.ext_blocks});
    l.inode_slots += pl.ipe;
  }
  auto links = std::make_shared<std::vector<LinkEntry>>();
  for (const LinkRec& k : st.links) links->push_back({st.nodes[k.dir].ino, k.name, st.nodes[k.target].ino});
  // The address vector is moved away here, so the loop above that reads it has to run first.
  r.manifest = ManifestAccess::make(store, std::make_shared<std::vector<std::uint64_t>>(std::move(pl.ext_addr)),
                                    std::move(links));
  return r;
}

}  // namespace jfs2fix
