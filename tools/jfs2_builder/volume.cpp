// The volume description and the manifest of a built volume.
#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "builder_internal.h"
#include "image_writer.h"

namespace jfs2fix {

// Collects the description of a volume in a Store, hands it to build_image, and answers questions
// about the result through Manifest. A NodeId is an index into nodes, while slot_node maps each
// inode slot to a node or to an empty or stale mark; adding a node extends both. Changes go
// through check_open, which refuses them once the store is frozen. The manifest shares the same
// Store and regenerates contents with read_content instead of keeping a copy. mix64 supplies the
// repeatable pseudo-random values for times and contents.
std::uint64_t mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Each byte depends only on the inode number and its absolute position, so reading a file in
// pieces gives the same bytes as reading it at once.
void default_fill(std::uint32_t inode, std::uint64_t offset, std::uint8_t* out, std::size_t len) {
  const std::uint64_t key = static_cast<std::uint64_t>(inode) << 40;
  std::size_t i = 0;
  while (i < len) {
    const std::uint64_t pos = offset + i;
    const std::uint64_t word = mix64(key ^ (pos >> 3));
    // Only the first word can start in the middle. Offset 13 lies in word 1 at b = 5, so its byte
    // is word >> 16; later words start at b = 0, highest byte first.
    for (unsigned b = static_cast<unsigned>(pos & 7); b < 8 && i < len; ++b, ++i)
      out[i] = static_cast<std::uint8_t>(word >> (56 - 8 * b));
  }
}

namespace {

void check_name(const std::string& name) {
  if (name.empty() || name.size() > 255) throw std::invalid_argument("name must have 1 to 255 bytes");
  // std::string can carry a NUL inside, so it has to be looked for like the path separator.
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
    throw std::invalid_argument("name contains '/' or NUL: " + name);
}

// v & (v - 1) clears the lowest set bit and leaves 0 for a power of two. Zero would pass that test
// as well, hence the check on v first.
bool is_pow2(std::uint64_t v) { return v && !(v & (v - 1)); }

void check_params(const VolumeParams& p) {
  if (!is_pow2(p.block_size) || p.block_size < 512 || p.block_size > 4096)
    throw std::invalid_argument("block size must be a power of two from 512 to 4096");
  // Both sizes are powers of two and this one is not the larger, so it divides the block size
  // evenly.
  if (!is_pow2(p.phys_block_size) || p.phys_block_size < 512 || p.phys_block_size > p.block_size)
    throw std::invalid_argument("physical block size must be a power of two from 512 to the block size");
  // Widened to 64 bits so that the product cannot wrap. For example, 32 inodes of 512 bytes take
  // 16384 bytes and pass both tests below, while 16 take 8192 and fail the second, which asks for
  // at least 8704.
  const std::uint64_t ext = std::uint64_t{p.inodes_per_extent} * p.phys_block_size;
  if (p.inodes_per_extent == 0 || ext % p.block_size != 0)
    throw std::invalid_argument("an inode extent must be a whole number of blocks");
  if (ext < 8192 + p.phys_block_size)
    throw std::invalid_argument("an inode extent must hold more than 8192 bytes");
  if (p.label.size() > 25) throw std::invalid_argument("label longer than 25 bytes");
  if (p.allocation_groups == 0 || p.allocation_groups > 128)
    throw std::invalid_argument("allocation groups must be 1 to 128");
}

}  // namespace

// --- Volume ---------------------------------------------------------------------

Volume::Volume(VolumeParams params) : store_(std::make_shared<Store>()) {
  // Runs before anything is stored, so the rest of the code can divide by these values without
  // checking them again.
  check_params(params);
  store_->params = std::move(params);
  // Slots 0 and 1 hold no node. That puts the root in slot 2, matching its inode number, while it
  // is the first entry of nodes.
  store_->slot_node = {kSlotEmpty, kSlotEmpty};
  NodeRec root;
  root.kind = Kind::Directory;
  root.slot = 2;
  root.ino = 2;
  root.spec = 0;
  root.mtime = store_->params.base_time;
  root.ctime = store_->params.base_time;
  store_->nodes.push_back(std::move(root));
  store_->slot_node.push_back(kRoot);
}

Volume::~Volume() = default;
Volume::Volume(Volume&&) noexcept = default;
Volume& Volume::operator=(Volume&&) noexcept = default;

const VolumeParams& Volume::params() const { return store_->params; }

void Volume::check_open() const {
  // Has to come first: moving leaves store_ null, and the next test reads through it.
  if (!store_) throw std::logic_error("volume was moved from");
  if (store_->frozen) throw std::logic_error("volume already built");
}

namespace {

NodeId add_node(Store& st, NodeId parent, std::string name, Kind kind, std::uint64_t size,
                std::uint32_t spec, std::optional<std::uint32_t> mtime,
                std::optional<std::uint32_t> ctime, std::optional<std::uint32_t> ino) {
  // Without a parent there is no directory entry to carry a name, so any name passed is dropped
  // unchecked.
  if (parent != kNoParent) {
    // The range test must precede the lookup. It also turns away ids that lie beyond this volume's
    // nodes.
    if (parent >= st.nodes.size() || st.nodes[parent].kind != Kind::Directory)
      throw std::invalid_argument("parent is not a directory");
    if (st.nodes[parent].removed) throw std::invalid_argument("parent was removed");
    check_name(name);
  } else {
    name.clear();
  }
  NodeRec n;
  n.name = std::move(name);
  n.parent = parent;
  n.kind = kind;
  n.size = size;
  n.spec = spec;
  // The next free slot is the current length of slot_node, and the inode number equals it unless
  // the caller chose another. Skipped slots therefore leave gaps in the numbering.
  n.slot = static_cast<std::uint32_t>(st.slot_node.size());
  n.ino = ino.value_or(n.slot);
  // Derived from the seed and the slot, so the same calls with the same seed give the same times.
  const std::uint64_t h = mix64(st.params.seed * 0x100000001B3ull + n.slot);
  const std::uint32_t span = 3u * 365u * 86400u;
  n.mtime = mtime.value_or(st.params.base_time + static_cast<std::uint32_t>(h % span));
  // Up to 86399 seconds after mtime. If the 32-bit sum wraps past its end it is smaller than
  // mtime, and max then falls back to mtime, so a generated ctime is never the earlier one.
  n.ctime = ctime.value_or(std::max(n.mtime, n.mtime + static_cast<std::uint32_t>((h >> 32) % 86400)));
  const auto id = static_cast<NodeId>(st.nodes.size());
  st.nodes.push_back(std::move(n));
  st.slot_node.push_back(id);
  return id;
}

}  // namespace

NodeId Volume::add_dir(NodeId parent, std::string name, DirSpec spec) {
  check_open();
  // Copied out before the spec is moved into the store, as they are needed again for the node.
  const auto mtime = spec.mtime, ctime = spec.ctime;
  const auto ino = spec.inode_number;
  store_->dir_specs.push_back(std::move(spec));
  return add_node(*store_, parent, std::move(name), Kind::Directory, 0,
                  static_cast<std::uint32_t>(store_->dir_specs.size() - 1), mtime, ctime, ino);
}

NodeId Volume::add_file(NodeId parent, std::string name, FileSpec spec) {
  check_open();
  // Checked here because read_content indexes fills directly. A custom fill must therefore be
  // registered with add_fill before a file refers to it.
  if (spec.fill >= store_->fills.size()) throw std::invalid_argument("unknown fill id");
  // Explicit bytes set the size when none is given, and a given size has to agree with them, since
  // read_content copies from them up to the node's size. With no bytes, the size stands alone and
  // the contents come from the fill.
  std::uint64_t size = spec.size.value_or(spec.bytes.size());
  if (!spec.bytes.empty() && size != spec.bytes.size())
    throw std::invalid_argument("size differs from the explicit bytes");
  const auto mtime = spec.mtime, ctime = spec.ctime;
  const auto ino = spec.inode_number;
  store_->file_specs.push_back(std::move(spec));
  return add_node(*store_, parent, std::move(name), Kind::File, size,
                  static_cast<std::uint32_t>(store_->file_specs.size() - 1), mtime, ctime, ino);
}

NodeId Volume::add_file(NodeId parent, std::string name, std::uint64_t size) {
  check_open();
  // Refers to file spec 0 rather than storing a spec of its own, and both times are generated.
  return add_node(*store_, parent, std::move(name), Kind::File, size, 0, {}, {}, {});
}

NodeId Volume::add_text(NodeId parent, std::string name, std::string_view text) {
  FileSpec spec;
  spec.bytes.assign(text.begin(), text.end());
  return add_file(parent, std::move(name), std::move(spec));
}

void Volume::add_link(NodeId dir, std::string name, NodeId target) {
  check_open();
  if (dir >= store_->nodes.size() || store_->nodes[dir].kind != Kind::Directory)
    throw std::invalid_argument("link outside a directory");
  if (target >= store_->nodes.size()) throw std::invalid_argument("link to an unknown node");
  if (store_->nodes[dir].removed || store_->nodes[target].removed)
    throw std::invalid_argument("link in or to a removed node");
  check_name(name);
  // Only the link is recorded. The target keeps its first name and parent, and no node or slot is
  // added.
  store_->links.push_back({dir, std::move(name), target});
}

NodeId Volume::add_duplicate(NodeId of, FileSpec spec) {
  check_open();
  if (of >= store_->nodes.size()) throw std::invalid_argument("unknown node");
  // Replaces any inode number in the spec. The new node has its own slot and no name, so two slots
  // carry the same number.
  spec.inode_number = store_->nodes[of].ino;
  return add_file(kNoParent, "", std::move(spec));
}

void Volume::remove(NodeId node) {
  check_open();
  Store& st = *store_;
  // The root and parentless nodes are refused, as neither has a directory entry that could be
  // deleted.
  if (node == kRoot || node >= st.nodes.size() || st.nodes[node].parent == kNoParent)
    throw std::invalid_argument("only a named node can be removed");
  if (st.nodes[node].removed) throw std::invalid_argument("node already removed");
  // A parent is added before its children, so one pass finds the subtree, and
  // going back through it removes every child before its folder (rm -rf).
  std::vector<bool> below(st.nodes.size(), false);
  below[node] = true;
  // Starting with node 5, a folder 6 in it and a file 8 in folder 6 are marked, while a node 7
  // elsewhere is not.
  for (std::size_t i = node + 1; i < st.nodes.size(); ++i)
    below[i] = st.nodes[i].parent != kNoParent && below[st.nodes[i].parent];
  // Comes before the first change, so a refusal leaves the volume as it was.
  for (const LinkRec& l : st.links)
    if (below[l.dir] || below[l.target]) throw std::invalid_argument("removing a hard link is not written");
  // removed holds a running number from 1, and 0 means still present. In the example above, 8 gets
  // 1, 6 gets 2 and 5 gets 3. Nodes removed earlier keep their number.
  for (std::size_t i = st.nodes.size(); i-- > node;)
    if (below[i] && !st.nodes[i].removed) st.nodes[i].removed = ++st.removals;
}

NodeId Volume::add_file_in_slot_of(NodeId removed, NodeId parent, std::string name, FileSpec content) {
  check_open();
  Store& st = *store_;
  // A slot can be taken over once per removed node. To use it again, remove the new node and pass
  // that one.
  if (removed >= st.nodes.size() || !st.nodes[removed].removed || st.nodes[removed].overwritten)
    throw std::invalid_argument("the slot's node is not removed, or its slot was taken again");
  content.inode_number = st.nodes[removed].ino;
  const NodeId id = add_file(parent, std::move(name), std::move(content));
  // Fetched only after add_file, because adding a node can move the whole vector and leave older
  // references dangling.
  NodeRec& n = st.nodes[id];
  // add_file has just appended a slot for the new node. It is taken back and the old one used
  // instead: if the removed node had slot 7 and the new one got 20, slot 20 disappears and slot 7
  // points to the new node. Generated times still come from the number 20.
  st.slot_node.pop_back();
  n.slot = st.nodes[removed].slot;
  st.slot_node[n.slot] = id;
  st.nodes[removed].overwritten = true;
  return id;
}

std::uint32_t Volume::add_fill(FillFn fn) {
  check_open();
  store_->fills.push_back(std::move(fn));
  // The index returned is the value to put in FileSpec::fill.
  return static_cast<std::uint32_t>(store_->fills.size() - 1);
}

void Volume::skip_slots(std::uint32_t count, bool stale) {
  check_open();
  // Uses up slot numbers without adding nodes, so the next node's default inode number is higher
  // by count.
  store_->slot_node.insert(store_->slot_node.end(), count, stale ? kSlotStale : kSlotEmpty);
}

void Volume::free_inode_extent() {
  check_open();
  const std::uint32_t ipe = store_->params.inodes_per_extent;
  auto& slots = store_->slot_node;
  // Fills the current extent with empty slots, then adds one whole empty extent. With 32 inodes
  // per extent, 40 slots grow to 64, the freed extent is number 2, and 96 slots remain. The index
  // has to be taken between the two resizes.
  slots.resize((slots.size() + ipe - 1) / ipe * ipe, kSlotEmpty);
  store_->freed_extents.push_back(static_cast<std::uint32_t>(slots.size() / ipe));
  slots.resize(slots.size() + ipe, kSlotEmpty);
}

// at throws std::out_of_range for an id that is not in the volume.
std::uint32_t Volume::inode_of(NodeId node) const { return store_->nodes.at(node).ino; }
std::size_t Volume::node_count() const { return store_->nodes.size(); }

BuildResult Volume::write(int fd, std::uint64_t offset) {
  check_open();
  FdSink sink(fd, offset);
  return build_image(store_, sink);
}

BuildResult Volume::write(const std::string& path, std::uint64_t offset) {
  check_open();
  FileSink sink(path, offset);
  return build_image(store_, sink);
}

MemoryImage Volume::build_in_memory(std::uint64_t offset) {
  check_open();
  MemoryImage img;
  // The sink is given img.bytes to fill, so the image and the build result end up in the same
  // object.
  MemSink sink(img.bytes, offset);
  img.result = build_image(store_, sink);
  return img;
}

// --- content ----------------------------------------------------------------------

void read_content(const Store& st, const NodeRec& n, std::uint64_t offset, std::uint8_t* out,
                  std::size_t len) {
  // Callers may pass a null pointer with length 0, as content does for an empty vector.
  if (len == 0) return;
  // Clears everything first, so the part of the request past the end of the file, or all of it for
  // a directory, reads as zeros.
  std::memset(out, 0, len);
  if (n.kind != Kind::File || offset >= n.size) return;
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(len, n.size - offset));
  const FileSpec& spec = st.file_spec(n);
  // add_file has made sure that the size equals bytes.size(), so offset + take stays inside the
  // vector.
  if (!spec.bytes.empty()) std::memcpy(out, spec.bytes.data() + offset, take);
  else st.fills[spec.fill](n.ino, offset, out, take);
  // Holes win over both explicit bytes and fill. For a hole at 8192 of 12288 bytes, a read of 8192
  // bytes from 4096 gives b = 8192 and e = 12288, which zeroes the second half of the buffer.
  for (const ByteRange& h : spec.holes) {
    const std::uint64_t b = std::max(h.offset, offset);
    const std::uint64_t e = std::min(h.offset + h.length, offset + take);
    if (b < e) std::memset(out + (b - offset), 0, static_cast<std::size_t>(e - b));
  }
}

// --- Manifest ---------------------------------------------------------------------

Manifest ManifestAccess::make(std::shared_ptr<const Store> store,
                              std::shared_ptr<const std::vector<std::uint64_t>> extent_addr,
                              std::shared_ptr<const std::vector<LinkEntry>> links) {
  // The shared pointers keep the store and tables alive, so a manifest stays usable after its
  // Volume is gone.
  Manifest m;
  m.store_ = std::move(store);
  m.extent_addr_ = std::move(extent_addr);
  m.links_ = std::move(links);
  return m;
}

std::size_t Manifest::size() const { return store_ ? store_->nodes.size() : 0; }

ManifestEntry Manifest::at(std::size_t i) const {
  const Store& st = *store_;
  const NodeRec& n = st.nodes.at(i);
  const VolumeParams& vp = st.params;
  ManifestEntry e;
  e.node = static_cast<NodeId>(i);
  e.inode = n.ino;
  e.kind = n.kind;
  e.size = n.size;
  e.ctime = n.ctime;
  e.mtime = n.mtime;
  // 0 stands for no parent, which is the case for orphans.
  e.parent_inode = n.parent == kNoParent ? 0 : st.nodes[n.parent].ino;
  e.name = n.name;
  e.form = n.form;
  e.blocks = n.blocks;
  e.removed = n.removed != 0;
  e.inode_reused = n.overwritten;
  const std::uint32_t ipe = vp.inodes_per_extent;
  // Extent addresses count blocks, while inodes within an extent are one physical block apart.
  // With 32 per extent, slot 40 is the ninth inode of extent 1, 8 physical blocks past its start.
  e.slot_offset = (*extent_addr_)[n.slot / ipe] * vp.block_size +
                  std::uint64_t{n.slot % ipe} * vp.phys_block_size;
  if (i != kRoot && n.parent != kNoParent) {
    // Collects names from the node upwards. The pointers refer to names in the store, so nothing
    // is copied until the path is joined.
    std::vector<const std::string*> parts{&n.name};
    NodeId at = n.parent;
    while (at != kRoot && st.nodes[at].parent != kNoParent) {
      parts.push_back(&st.nodes[at].name);
      at = st.nodes[at].parent;
    }
    // The climb ended at an orphan folder instead of the root, so its inode number stands in for
    // the missing name, as in "#37/draft.txt".
    if (at != kRoot) {
      e.path.push_back('#');
      e.path.append(std::to_string(st.nodes[at].ino));
      e.path.push_back('/');
    }
    // Joined from the top down with no leading slash, as in "etc/hosts". The root and orphans keep
    // an empty path.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      e.path += **it;
      if (it + 1 != parts.rend()) e.path += '/';
    }
  }
  return e;
}

std::vector<ManifestEntry> Manifest::all() const {
  std::vector<ManifestEntry> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.push_back(at(i));
  return out;
}

std::optional<ManifestEntry> Manifest::find_inode(std::uint32_t inode) const {
  // Inode numbers may repeat through duplicates and reused slots. The first node added that is not
  // removed wins, and orphans count too.
  for (std::size_t i = 0; i < size(); ++i)
    if (store_->nodes[i].ino == inode && !store_->nodes[i].removed) return at(i);
  return std::nullopt;
}

std::vector<ManifestEntry> Manifest::removed() const {
  std::vector<ManifestEntry> out;
  // Covers only nodes taken out with remove; those added without a parent are not listed.
  for (std::size_t i = 0; i < size(); ++i)
    if (store_->nodes[i].removed) out.push_back(at(i));
  return out;
}

std::optional<ManifestEntry> Manifest::find_path(std::string_view path) const {
  // Builds an entry for each node until one matches, so a lookup grows with the volume. Names made
  // by add_link are not searched, removed nodes keep their path and can match, and an empty path
  // finds the root.
  for (std::size_t i = 0; i < size(); ++i) {
    ManifestEntry e = at(i);
    if (e.path == path) return e;
  }
  return std::nullopt;
}

const std::vector<LinkEntry>& Manifest::links() const {
  // Static, so the reference returned for a manifest without links stays valid.
  static const std::vector<LinkEntry> none;
  return links_ ? *links_ : none;
}

void Manifest::read(const ManifestEntry& e, std::uint64_t offset, std::uint8_t* out,
                    std::size_t len) const {
  read_content(*store_, store_->nodes.at(e.node), offset, out, len);
}

std::vector<std::uint8_t> Manifest::content(const ManifestEntry& e, std::uint64_t max_len) const {
  // Directories give an empty result whatever max_len is, and files are cut at max_len.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(std::min(e.kind == Kind::File ? e.size : 0, max_len)));
  read(e, 0, out.data(), out.size());
  return out;
}

void Manifest::write_tsv(std::ostream& out) const {
  for (std::size_t i = 0; i < size(); ++i) {
    const ManifestEntry e = at(i);
    out << e.inode << '\t' << static_cast<unsigned>(e.kind) << '\t' << e.size << '\t' << e.ctime
        << '\t' << e.mtime << '\t' << e.parent_inode << '\t' << e.path;
    // Adds an eighth column only for removed nodes, "reused" if another file has since taken the
    // slot. Readers must accept lines of seven or eight fields.
    if (e.removed) out << (e.inode_reused ? "\treused" : "\tremoved");
    out << '\n';
  }
}

}  // namespace jfs2fix
