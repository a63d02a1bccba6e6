// Writes the seed corpora of the fuzz targets, each seed small and aimed at
// one main path of its target: volumes of the fixture builder in every
// storage form, damaged or not; the control blocks, decoys and inode-like
// sectors of a disk from the AIX disk builder; hand-made partition maps,
// boot sectors, scan-information files, RAID definitions, descriptor texts
// and GIFs.
//
//   make-fuzz-seeds DIR     writes DIR/<target>/<seed> (DIR is usually fuzz/corpus)
//
// Deterministic: the same build writes the same bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "aix_disk.h"
#include "aix_vg.h"
#include "jfs2_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using jfs2fix::kNoParent;
using jfs2fix::kRoot;

std::filesystem::path g_out;

void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const auto dir = g_out / target;
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
}

void Le(Bytes& b, size_t at, std::uint64_t v, int width) {
  if (b.size() < at + width) b.resize(at + width, 0);
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Be(Bytes& b, size_t at, std::uint64_t v, int width) {
  if (b.size() < at + width) b.resize(at + width, 0);
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
}
void Text(Bytes& b, size_t at, const std::string& t) {
  if (b.size() < at + t.size()) b.resize(at + t.size(), 0);
  std::memcpy(b.data() + at, t.data(), t.size());
}
Bytes Slice(const Bytes& b, size_t at, size_t n) {
  Bytes out(n, 0);
  if (at < b.size()) std::memcpy(out.data(), b.data() + at, std::min(n, b.size() - at));
  return out;
}
// The bytes without their trailing zero sectors: reads past the end of a file
// give what zeros would, and the seeds stay small.
Bytes TrimZeros(Bytes b) {
  size_t end = b.size();
  while (end > 0 && b[end - 1] == 0) --end;
  b.resize(std::min(b.size(), (end + 511) / 512 * 512));
  return b;
}
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
void Put(Bytes& disk, size_t at, const Bytes& part) {
  if (disk.size() < at + part.size()) disk.resize(at + part.size(), 0);
  std::memcpy(disk.data() + at, part.data(), part.size());
}
Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::uint32_t Log2(std::uint32_t v) {
  std::uint32_t n = 0;
  while ((1u << n) < v) ++n;
  return n;
}

// --- volumes ------------------------------------------------------------------

struct Built {
  jfs2fix::MemoryImage image;
  std::uint32_t block = 0;
  std::uint32_t slot = 512;  // the physical block: one inode

  jfs2fix::ManifestEntry Entry(const std::string& path) const {
    const auto& m = image.result.manifest;
    if (path.empty()) return m.at(0);
    const auto e = m.find_path(path);
    if (!e) throw std::runtime_error("no node " + path);
    return *e;
  }
  Bytes Slot(const std::string& path) const { return Slice(image.bytes, Entry(path).slot_offset, slot); }
  Bytes Block(std::uint64_t address) const { return Slice(image.bytes, address * block, block); }
  Bytes Image() const { return TrimZeros(image.bytes); }
};

Built Build(jfs2fix::Volume& v) {
  const jfs2fix::VolumeParams p = v.params();
  return {v.build_in_memory(), p.block_size, p.phys_block_size};
}

jfs2fix::VolumeParams Params(std::uint32_t block, std::uint32_t groups = 1, std::uint32_t phys = 512) {
  jfs2fix::VolumeParams p;
  p.block_size = block;
  p.phys_block_size = phys;
  p.label = "fuzz";
  p.allocation_groups = groups;
  p.split_aggregate_table = false;
  return p;
}

// Every storage form of files and directories in as few blocks as the
// builder allows: one allocation group, 32-slot inode extents.
Built MakeTiny(std::uint32_t block, bool lvcb, int spool_entries = 6, std::uint32_t phys = 512) {
  jfs2fix::VolumeParams p = Params(block, 1, phys);
  p.lvcb = lvcb;
  jfs2fix::Volume v(p);
  const auto etc = v.add_dir(kRoot, "etc");
  const auto hosts = v.add_text(etc, "hosts", "127.0.0.1 loopback\n");
  jfs2fix::FileSpec list;
  list.size = 3 * block + 10;
  list.max_extent_blocks = 1;
  list.extent_gap_blocks = 1;
  v.add_file(etc, "passwd", list);
  v.add_link(etc, "hosts.lnk", hosts);

  jfs2fix::DirSpec deep;
  deep.form = jfs2fix::DirForm::Paged;
  deep.max_leaf_entries = 2;
  deep.max_fanout = 2;
  deep.min_internal_levels = 1;
  const auto data = v.add_dir(kRoot, "data", deep);
  jfs2fix::FileSpec t1;
  t1.size = 5 * block;
  t1.max_extent_blocks = 1;
  t1.max_leaf_entries = 2;
  t1.form = jfs2fix::FileForm::Tree1;
  v.add_file(data, "tree1", t1);
  jfs2fix::FileSpec t2 = t1;
  t2.size = 6 * block + 1;
  t2.form = jfs2fix::FileForm::Tree2;
  v.add_file(data, "tree2", t2);
  jfs2fix::FileSpec holey;
  holey.size = 4 * block;
  holey.holes = {{block, block}};
  v.add_file(data, "holey", holey);
  v.add_text(data, "note", "x");

  jfs2fix::DirSpec flat;
  flat.form = jfs2fix::DirForm::Paged;
  flat.max_leaf_entries = spool_entries > 8 ? 2 : 4;
  const auto spool = v.add_dir(kRoot, "spool", flat);
  for (int i = 0; i < spool_entries; ++i) v.add_text(spool, "job" + std::to_string(100 + i), "q");
  v.add_text(kRoot, std::string(60, 'n'), "a name in three slots\n");

  v.add_text(kNoParent, "", "deleted\n");
  v.add_duplicate(hosts, {});
  return Build(v);
}

// Three allocation groups and six inode extents, one of them freed, with
// freed slots, an orphaned directory and directories of many entries.
Built MakeGroups() {
  jfs2fix::VolumeParams p = Params(512, 3);
  p.split_aggregate_table = true;
  jfs2fix::Volume v(p);
  for (int d = 0; d < 5; ++d) {
    const auto dir = v.add_dir(kRoot, "dir" + std::to_string(d));
    for (int f = 0; f < 24; ++f) v.add_text(dir, "file" + std::to_string(f), "g");
    if (d == 1) v.free_inode_extent();
    if (d == 2) v.skip_slots(3, true);
  }
  const auto lost = v.add_dir(kNoParent, "");
  v.add_text(lost, "kept", "in a deleted directory\n");
  return Build(v);
}

// One node per way a volume can be damaged: tree pages of a wrong kind,
// counts past their page, pages that name themselves or their parent, a
// name whose continuation slots loop, and inodes of unknown type or form.
Built MakeDamaged() {
  jfs2fix::Volume v(Params(512));
  auto paged = [](std::uint32_t leaf_entries) {
    jfs2fix::DirSpec s;
    s.form = jfs2fix::DirForm::Paged;
    s.max_leaf_entries = leaf_entries;
    return s;
  };
  auto dir_of = [&](const std::string& name, const jfs2fix::DirSpec& spec, int entries) {
    const auto d = v.add_dir(kRoot, name, spec);
    for (int i = 0; i < entries; ++i) v.add_text(d, name + "-" + std::to_string(i), "d");
    return d;
  };
  jfs2fix::DirSpec three = paged(2);
  three.damage.page_flag = jfs2fix::PageByte{1, 3};
  dir_of("three-pointer", three, 6);
  jfs2fix::DirSpec count = paged(2);
  count.damage.page_count = jfs2fix::PageByte{0, 250};
  dir_of("page-count", count, 6);
  jfs2fix::DirSpec self = paged(2);
  self.max_fanout = 3;
  self.damage.page_cycle = jfs2fix::PageCycle::Self;
  dir_of("self-cycle", self, 8);
  jfs2fix::DirSpec parent = paged(2);
  parent.max_fanout = 3;
  parent.damage.page_cycle = jfs2fix::PageCycle::Parent;
  dir_of("parent-cycle", parent, 10);
  const std::string looping(40, 'L');
  jfs2fix::DirSpec loop;
  loop.damage.loop_continuation = looping;
  const auto inline_loop = dir_of("inline-loop", loop, 2);
  v.add_text(inline_loop, looping, "l");
  jfs2fix::DirSpec paged_loop = paged(3);
  paged_loop.damage.loop_continuation = looping;
  const auto page_loop = dir_of("paged-loop", paged_loop, 4);
  v.add_text(page_loop, looping, "l");
  jfs2fix::DirSpec root_count;
  root_count.damage.root_count = 9;
  dir_of("root-count", root_count, 3);
  jfs2fix::DirSpec paged_root_count = paged(1);
  paged_root_count.damage.root_count = 12;
  dir_of("paged-root-count", paged_root_count, 4);
  jfs2fix::DirSpec link_dir;
  link_dir.damage.inode.type_nibble = 0xA;
  dir_of("link-typed-dir", link_dir, 1);
  jfs2fix::DirSpec inline_data_dir;
  inline_data_dir.damage.inode.root_flag = 0x40;
  dir_of("inline-data-dir", inline_data_dir, 1);

  jfs2fix::FileSpec leaf_flag;
  leaf_flag.size = 6 * 512;
  leaf_flag.max_extent_blocks = 1;
  leaf_flag.max_leaf_entries = 2;
  leaf_flag.form = jfs2fix::FileForm::Tree1;
  leaf_flag.damage.page_flag = jfs2fix::PageByte{1, 3};
  v.add_file(kRoot, "leaf-flag", leaf_flag);
  jfs2fix::FileSpec cycle = leaf_flag;
  cycle.form = jfs2fix::FileForm::Tree2;
  cycle.damage = {};
  cycle.damage.page_cycle = true;
  v.add_file(kRoot, "tree-cycle", cycle);
  jfs2fix::FileSpec link_file;
  link_file.bytes = Ascii("/etc/hosts");
  link_file.damage.inode.type_nibble = 0xA;
  v.add_file(kRoot, "symlink", link_file);
  jfs2fix::FileSpec no_form;
  no_form.size = 2 * 512;
  no_form.damage.inode.root_flag = 0x00;
  v.add_file(kRoot, "no-form", no_form);
  jfs2fix::FileSpec sixteen;
  sixteen.size = 16 * 512;
  sixteen.max_extent_blocks = 1;
  sixteen.extent_gap_blocks = 1;
  sixteen.form = jfs2fix::FileForm::ExtentList;
  v.add_file(kRoot, "sixteen-extents", sixteen);
  return Build(v);
}

// A volume whose superblock gives version 11: discovery passes it by, the
// analysis reads it all the same.
Built MakeUnrecognized() {
  jfs2fix::VolumeParams p = Params(512);
  p.version = 11;
  jfs2fix::Volume v(p);
  v.add_text(v.add_dir(kRoot, "etc"), "motd", "unrecognized\n");
  return Build(v);
}

// The directory-page target's sparse node map numbers its nodes 2 + i *
// 0x06400000 + i * i: files carrying those numbers, in a directory held in
// its inode and in one of pages.
std::uint32_t SparseNumber(std::uint32_t i) { return 2 + i * 0x06400000u + i * i; }
Built MakeSparse() {
  jfs2fix::Volume v(Params(1024));
  const auto small = v.add_dir(kRoot, "few");
  for (std::uint32_t i = 1; i < 6; ++i) {
    jfs2fix::FileSpec f;
    f.bytes = Ascii("s");
    f.inode_number = SparseNumber(i);
    v.add_file(small, "entry" + std::to_string(i), f);
  }
  jfs2fix::DirSpec many;
  many.form = jfs2fix::DirForm::Paged;
  const auto large = v.add_dir(kRoot, "many", many);
  for (std::uint32_t i = 6; i < 40; ++i) {
    jfs2fix::FileSpec f;
    f.bytes = Ascii("s");
    f.inode_number = SparseNumber(i);
    v.add_file(large, "numbered-" + std::to_string(SparseNumber(i)), f);
  }
  return Build(v);
}

// Names of every length a directory keeps: one to four slots in the inode,
// up to nine in pages; leaf pages full to their last slot.
Built MakeNames(std::uint32_t block) {
  jfs2fix::Volume v(Params(block));
  const auto in_inode = v.add_dir(kRoot, "short");
  for (std::size_t len : {1, 22, 23, 52, 53}) v.add_text(in_inode, std::string(len, static_cast<char>('a' + len % 26)), "n");
  jfs2fix::DirSpec pages;
  pages.form = jfs2fix::DirForm::Paged;
  const auto paged = v.add_dir(kRoot, "long", pages);
  for (std::size_t len = 1; len <= 255; len += 18) v.add_text(paged, std::string(len, static_cast<char>('a' + len % 26)), "n");
  v.add_text(paged, std::string(255, 'z'), "n");
  const auto full = v.add_dir(kRoot, "full", pages);
  for (int i = 0; i < 3 * static_cast<int>(block) / 64; ++i) v.add_text(full, "e" + std::to_string(i), "n");
  return Build(v);
}

// The page at the block the descriptor at `at` names.
std::uint64_t DescriptorAddress(const Bytes& b, size_t at) {
  std::uint64_t a = b[at + 3];
  for (int i = 4; i < 8; ++i) a = (a << 8) | b[at + i];
  return a;
}

// The page that a paged directory's root names first; with `leaf`, the
// first leaf page below it.
Bytes FirstPage(const Built& t, const std::string& path, bool leaf = false) {
  const Bytes slot = t.Slot(path);
  Bytes page = t.Block(DescriptorAddress(slot, 224 + 32 * size_t{slot[248]}));
  while (leaf && page[16] == 4) page = t.Block(DescriptorAddress(page, 32 * size_t{page[32 * size_t{page[21]}]}));
  return page;
}

// The volume with its fileset inode map turned into a tree (in blocks added
// at the end): `levels` pages down to the map's own first extent, so that the
// map's extents come from a leaf page.
Bytes WithTreeMap(const Built& t, int levels) {
  Bytes b = t.Image();
  const size_t first_block = b.size() / t.block + 1;
  b.resize((first_block + levels) * t.block, 0);
  Be(b, 32768 + 56, b.size() / 512, 8);  // the aggregate reaches the new blocks
  const size_t map = t.image.result.layout.aggregate_table.front().first * t.block + 8192;
  for (int level = 0; level < levels; ++level) {
    const size_t page = (first_block + level) * t.block;
    const bool leaf = level == levels - 1;
    b[page + 16] = leaf ? 2 : 4;
    Be(b, page + 18, 3, 2);  // one entry, from byte 32
    if (leaf) {
      std::memcpy(&b[page + 32], &b[map + 224 + 32], 16);  // the map's own first extent
    } else {
      Be(b, page + 32 + 8, 1, 3);
      Be(b, page + 32 + 12, first_block + level + 1, 4);
    }
  }
  b[map + 240] = 0x85;
  b[map + 243] = 3;
  Bytes entry(16, 0);
  Be(entry, 8, 1, 3);  // one block at the top page
  Be(entry, 12, first_block, 4);
  std::memcpy(&b[map + 224 + 32], entry.data(), 16);
  return b;
}

// An MBR with one partition of type 0x83 holding the image from byte `offset`.
Bytes InMbr(const Bytes& image, std::uint64_t offset) {
  Bytes b(offset, 0);
  b[446 + 4] = 0x83;
  Le(b, 446 + 8, offset / 512, 4);
  Le(b, 446 + 12, image.size() / 512, 4);
  Le(b, 510, 0xAA55, 2);
  return Cat(b, image);
}

// The read-node-data target's input for the node at `path`: block size (a
// shift of 512), physical block (a shift of 512; the top bit: a partition of
// no length), read start, read length, slot position; the slot; the image.
Bytes NodeInput(const Built& t, const Bytes& image, const std::string& path, std::uint32_t start,
                std::uint32_t length, bool no_length = false) {
  Bytes h(16, 0);
  h[0] = static_cast<std::uint8_t>(Log2(t.block / 512));
  h[1] = static_cast<std::uint8_t>(Log2(t.slot / 512) | (no_length ? 0x80 : 0));
  Be(h, 2, start, 4);
  Be(h, 6, length, 4);
  Be(h, 10, t.Entry(path).slot_offset, 4);
  return Cat(Cat(h, Slice(t.image.bytes, t.Entry(path).slot_offset, 512)), image);
}

// --- an AIX disk --------------------------------------------------------------

// A disk of the AIX disk builder, kept in an in-memory file: three volumes of
// 4096-, 1024- and 4096-byte blocks, the decoys, stray and near-miss sectors.
class AixDisk {
 public:
  AixDisk() {
    fd_ = ::memfd_create("aix-disk", MFD_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("no in-memory file for the AIX disk");
    manifest = aixfix::build(aixfix::preset_small(3, 7), fd_);
  }
  ~AixDisk() { ::close(fd_); }
  AixDisk(const AixDisk&) = delete;
  AixDisk& operator=(const AixDisk&) = delete;

  Bytes Read(std::uint64_t offset, size_t n) const {
    Bytes b(n, 0);
    if (::pread(fd_, b.data(), n, static_cast<off_t>(offset)) < 0) throw std::runtime_error("cannot read the AIX disk");
    return b;
  }
  // Each volume's and decoy's control block and the 32 KiB after it, its
  // superblock included, on boundaries of `sector` bytes.
  Bytes ControlBlocks(std::uint32_t sector, bool decoys) const {
    Bytes out;
    auto add = [&](std::uint64_t start) {
      out.resize((out.size() + sector - 1) / sector * sector, 0);
      Put(out, out.size(), Read(start, aixfix::kSuperblockDistance + 512));
    };
    for (const auto& v : manifest.volumes) add(v.start);
    if (decoys)
      for (const auto& d : manifest.decoys) add(d.start);
    return out;
  }
  // The stray inode sectors and the near misses, each on a boundary of `sector` bytes.
  Bytes InodeLikeSectors(std::uint32_t sector) const {
    Bytes out;
    auto add = [&](std::uint64_t offset) { Put(out, out.size(), Slice(Read(offset, 512), 0, sector)); };
    for (const auto& s : manifest.strays) add(s.offset);
    for (const auto& m : manifest.near_misses) add(m.offset);
    return out;
  }

  aixfix::DiskManifest manifest;

 private:
  int fd_ = -1;
};

// --- hand-made partition maps and boot sectors ------------------------------

Bytes Mbr(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  Bytes b(512, 0);
  int i = 0;
  for (const auto& [type, first, count] : entries) {
    b[446 + 16 * i + 4] = static_cast<std::uint8_t>(type);
    Le(b, 446 + 16 * i + 8, first, 4);
    Le(b, 446 + 16 * i + 12, count, 4);
    ++i;
  }
  Le(b, 510, 0xAA55, 2);
  return b;
}

Bytes Fat16(const std::string& label) {
  Bytes b(512, 0);
  b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
  Le(b, 11, 512, 2);
  b[13] = 1;          // sectors per cluster
  Le(b, 14, 1, 2);    // reserved
  b[16] = 2;          // FATs
  Le(b, 17, 512, 2);  // root entries
  Le(b, 19, 4096, 2);
  Le(b, 22, 4, 2);  // sectors per FAT
  Text(b, 54, "FAT16   ");
  Le(b, 510, 0xAA55, 2);
  Text(b, (1 + 2 * 4) * 512, label);  // the root directory: a volume-label entry
  b[(1 + 2 * 4) * 512 + 11] = 0x08;
  return b;
}

Bytes Fat32(const std::string& label) {
  Bytes b(512, 0);
  b[0] = 0xEB, b[1] = 0x58, b[2] = 0x90;
  Le(b, 11, 512, 2);
  b[13] = 1;
  Le(b, 14, 32, 2);
  b[16] = 2;
  Le(b, 32, 65536, 4);
  Le(b, 36, 8, 4);  // sectors per FAT
  Le(b, 44, 2, 4);  // root cluster
  Text(b, 82, "FAT32   ");
  Le(b, 510, 0xAA55, 2);
  Text(b, (32 + 2 * 8) * 512, label);
  b[(32 + 2 * 8) * 512 + 11] = 0x08;
  return b;
}

Bytes Ntfs(const std::string& label) {
  Bytes b(512, 0);
  b[0] = 0xEB, b[1] = 0x52, b[2] = 0x90;
  Text(b, 3, "NTFS    ");
  Le(b, 11, 512, 2);
  b[13] = 1;
  Le(b, 28, 63, 4);
  Le(b, 40, 8192, 8);
  Le(b, 48, 4, 8);  // MFT cluster
  Le(b, 56, 100, 8);
  b[64] = 0xF6;  // 1 KiB records
  b[68] = 1;
  Le(b, 510, 0xAA55, 2);
  // $Volume, the MFT's record 3, with its update sequence and a $VOLUME_NAME.
  Bytes r(1024, 0);
  Text(r, 0, "FILE");
  Le(r, 4, 0x30, 2);
  Le(r, 6, 3, 2);
  Le(r, 0x30, 7, 2);  // sequence number
  Le(r, 0x32, 0x1111, 2);
  Le(r, 0x34, 0x2222, 2);
  Le(r, 510, 7, 2);
  Le(r, 1022, 7, 2);
  Le(r, 20, 0x38, 2);
  Le(r, 0x38, 0x60, 4);
  Le(r, 0x38 + 4, 0x18 + 2 * label.size(), 4);
  Le(r, 0x38 + 16, 2 * label.size(), 4);
  Le(r, 0x38 + 20, 0x18, 2);
  for (size_t i = 0; i < label.size(); ++i) Le(r, 0x38 + 0x18 + 2 * i, static_cast<std::uint8_t>(label[i]), 2);
  Le(r, 0x38 + 0x18 + 2 * label.size() + 2, 0xFFFFFFFF, 4);
  Put(b, 4 * 512 + 6 * 512, r);
  return b;
}

Bytes Exfat(const std::string& label) {
  Bytes b(512, 0);
  b[0] = 0xEB, b[1] = 0x76, b[2] = 0x90;
  Text(b, 3, "EXFAT   ");
  Le(b, 72, 65536, 8);
  Le(b, 80, 8, 4);   // FAT offset
  Le(b, 84, 8, 4);   // FAT length
  Le(b, 88, 16, 4);  // cluster heap offset
  Le(b, 96, 2, 4);   // root cluster
  b[108] = 9;
  b[109] = 0;
  b[110] = 1;
  Le(b, 510, 0xAA55, 2);
  const size_t root = 16 * 512;
  b.resize(root + 1024, 0);
  if (label.empty()) return b;  // a root directory without a label entry
  b[root] = 0x83;
  b[root + 1] = static_cast<std::uint8_t>(label.size());
  for (size_t i = 0; i < label.size(); ++i) Le(b, root + 2 + 2 * i, static_cast<std::uint8_t>(label[i]), 2);
  return b;
}

Bytes Gpt() {
  Bytes d = Mbr({{0xEE, 1, 0xFFFFFFFF}});
  Bytes h(512, 0);
  Text(h, 0, "EFI PART");
  Le(h, 8, 0x00010000, 4);
  Le(h, 72, 2, 8);    // entries from sector 2
  Le(h, 80, 4, 4);    // four of them
  Le(h, 84, 128, 4);  // of 128 bytes
  Put(d, 512, h);
  Bytes e(4 * 128, 0);
  Le(e, 32, 64, 8);
  Le(e, 40, 64 + 4095, 8);
  Le(e, 128 + 32, 8192, 8);
  Le(e, 128 + 40, 8200, 8);
  Put(d, 1024, e);
  Put(d, 64 * 512, Fat16("GPTVOL     "));
  return d;
}

Bytes ExtendedChain() {
  Bytes d = Mbr({{0x07, 2048, 1000}, {0x0F, 4, 4000}});
  Put(d, 4 * 512, Mbr({{0x0B, 1, 2000}, {0x05, 8, 100}}));     // EBR: a volume, the next EBR
  Put(d, 12 * 512, Mbr({{0x83, 16, 50}, {0x05, 0, 100}}));     // ... which points back to the first
  Put(d, 5 * 512, Fat32("CHAINED    "));
  return d;
}

Bytes AppleMap() {
  Bytes d(512, 0);
  Text(d, 0, "ER");
  Be(d, 2, 512, 2);
  Be(d, 4, 4096, 4);
  for (int i = 0; i < 2; ++i) {
    Bytes e(512, 0);
    Text(e, 0, "PM");
    Be(e, 4, 2, 4);                // entries in the map
    Be(e, 8, i == 0 ? 1 : 32, 4);  // first: the map itself; second: a volume
    Be(e, 12, i == 0 ? 2 : 1000, 4);
    Text(e, 48, i == 0 ? "Apple_partition_map" : "Apple_HFS");
    Put(d, 512 * (1 + i), e);
  }
  Bytes h(512, 0);
  Text(h, 0, "H+");
  Be(h, 2, 4, 2);
  Be(h, 40, 4096, 4);
  Be(h, 44, 100, 4);
  Be(h, 48, 10, 4);
  Put(d, 32 * 512 + 1024, h);
  return d;
}

Bytes Vtoc() {
  Bytes d = Mbr({{0x63, 1, 400}});
  Bytes v(1024, 0);
  Le(v, 4, 0xCA5E600D, 4);
  Le(v, 156, 0x600DDEEE, 4);
  Le(v, 36, 512, 4);
  Le(v, 40, 1, 4);
  for (int s = 0; s < 3; ++s) {
    Le(v, 216 + 12 * s, static_cast<std::uint64_t>(s + 2), 2);
    Le(v, 216 + 12 * s + 4, 40 + 100 * static_cast<std::uint64_t>(s), 4);
    Le(v, 216 + 12 * s + 8, 100, 4);
  }
  Put(d, 30 * 512, v);
  Bytes sb(512, 0);  // VxFS in the first slice
  Le(sb, 0, 0xA501FCF5, 4);
  Le(sb, 4, 1, 4);
  Le(sb, 32, 1024, 4);
  Le(sb, 36, 50, 4);
  Put(d, 41 * 512 + 1024, sb);
  return d;
}

// Superblocks of the other file systems the recognizer names.
Bytes OtherFileSystem(const std::string& which) {
  Bytes b(2048, 0);
  if (which == "hfs") {
    Text(b, 1024, "BD");
    Be(b, 1024 + 18, 1000, 2);
    Be(b, 1024 + 20, 4096, 4);
    Be(b, 1024 + 28, 16, 2);
    b[1024 + 36] = 6;
    Text(b, 1024 + 37, "Legacy");
  } else if (which == "hfs-wrapper") {  // an HFS volume wrapping an HFS+ one
    Text(b, 1024, "BD");
    Be(b, 1024 + 18, 1000, 2);
    Be(b, 1024 + 20, 4096, 4);
    Be(b, 1024 + 28, 16, 2);
    Text(b, 1024 + 124, "H+");
    Be(b, 1024 + 126, 2, 2);
  } else if (which == "hfsplus" || which == "hfsx") {
    Text(b, 1024, which == "hfsx" ? "HX" : "H+");
    Be(b, 1024 + 2, which == "hfsx" ? 5 : 4, 2);
    Be(b, 1024 + 12, 300, 4);  // files
    Be(b, 1024 + 40, 4096, 4);
    Be(b, 1024 + 44, 1000, 4);
    Be(b, 1024 + 48, 10, 4);
  } else if (which == "ext" || which == "ext2" || which == "ext3") {
    Le(b, 1024 + 0, 2048, 4);    // inodes
    Le(b, 1024 + 4, 8192, 4);    // blocks
    Le(b, 1024 + 12, 100, 4);    // free blocks
    Le(b, 1024 + 16, 10, 4);     // free inodes
    Le(b, 1024 + 24, 2, 4);      // 4 KiB blocks
    Le(b, 1024 + 32, 4096, 4);   // blocks per group
    Le(b, 1024 + 40, 1024, 4);   // inodes per group
    Le(b, 1024 + 56, 0xEF53, 2);
    Le(b, 1024 + 88, 256, 2);    // inode size
    if (which != "ext2") Le(b, 1024 + 92, 0x4, 4);  // a journal
    if (which == "ext") Le(b, 1024 + 96, 0x40, 4);  // extents
    Text(b, 1024 + 120, "rootfs");
  } else if (which == "xfs") {
    Text(b, 0, "XFSB");
    Be(b, 4, 4096, 4);
    Be(b, 8, 25600, 8);
    Be(b, 102, 512, 2);
    Be(b, 104, 256, 2);
    Be(b, 106, 16, 2);
    Text(b, 108, "xfsdata");
    b[121] = 9, b[122] = 8, b[123] = 4;
    Text(b, 512, "XAGF");
    Text(b, 1024, "XAGI");
  } else if (which == "vxfs") {
    Le(b, 1024, 0xA501FCF5, 4);
    Le(b, 1024 + 4, 2, 4);
    Le(b, 1024 + 32, 1024, 4);
    Le(b, 1024 + 36, 8192, 4);
  } else if (which == "reiserfs") {
    b.resize(65536 + 1024, 0);
    Le(b, 65536, 25600, 4);
    Le(b, 65536 + 44, 4096, 2);
    Text(b, 65536 + 52, "ReIsEr2Fs");
    Text(b, 65536 + 100, "reiserdata");
  } else if (which == "reiserfs35") {
    b.resize(65536 + 1024, 0);
    Le(b, 65536, 12800, 4);
    Le(b, 65536 + 44, 4096, 2);
    Text(b, 65536 + 52, "ReIsErFs");
  }
  return b;
}


// A disk label that keeps the volumes to itself: the recognizer stops there.
Bytes Lvm2Label() {
  Bytes b(2048, 0);
  Text(b, 512, "LABELONE");
  Le(b, 512 + 8, 1, 8);
  Text(b, 512 + 24, "LVM2 001");
  return b;
}

Bytes SunLabel() {
  Bytes b(1024, 0);
  Text(b, 0, "disk label");
  b[188] = 0x60, b[189] = 0x0D, b[190] = 0xDE, b[191] = 0xEE;
  b[508] = 0xDA, b[509] = 0xBE;
  return b;
}

// A FAT16 boot sector that starts with a near jump: a volume, not an MBR.
Bytes NearJumpFat16() {
  Bytes b = Fat16("NEARJUMP   ");
  b[0] = 0xE9, b[1] = 0x3C, b[2] = 0x00;
  return b;
}

// An MBR naming swap and LVM partitions (never probed), a UNIX partition
// without a table of contents and a FAT16 volume.
Bytes MbrOfSkippedTypes() {
  Bytes d = Mbr({{0x82, 8, 100}, {0x8E, 108, 100}, {0x63, 208, 100}, {0x06, 308, 4096}});
  Put(d, 308 * 512, Fat16("AFTERSWAP  "));
  return d;
}

// --- scan information -------------------------------------------------------

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// UTF-16LE code units, each byte XORed with `key`.
Bytes Scrambled(const std::u16string& text, std::uint8_t key) {
  Bytes b;
  for (char16_t u : text) {
    b.push_back(static_cast<std::uint8_t>(u & 0xFF) ^ key);
    b.push_back(static_cast<std::uint8_t>(u >> 8) ^ key);
  }
  return b;
}
Bytes Scrambled(const std::string& ascii, std::uint8_t key) { return Scrambled(Wide(ascii), key); }

// The header, then one "TAP;" ... "DNE" section per entry.
Bytes ScanInfo(const std::vector<std::u16string>& sections, std::uint8_t key) {
  Bytes b = Scrambled("ENY;" + std::to_string(key) + ";DNE", 0xA7);
  for (const auto& s : sections) b = Cat(b, Scrambled(u"TAP;" + s + u"DNE", key));
  return b;
}

std::u16string Record(const std::string& name, std::uint64_t start) {
  return Wide("/dev/sdb;" + name + ";/data;JFS;0;8;0;4096;64;512;32;0;" + std::to_string(start) +
              ";134217728;73;-1;");
}

// A record for each volume a scan of the AIX disk finds.
std::u16string Found(const aixfix::VolumeRecord& v, size_t index) {
  return Wide("/dev/hdisk1;Partition" + std::to_string(index) + ";" + v.label + ";JFS;0;8;0;" +
              std::to_string(v.block_size) + ";0;512;0;" + std::to_string(v.word84) + ";" + std::to_string(v.start) +
              ";" + std::to_string(v.length) + ";0;0;");
}

// --- RAID definitions -------------------------------------------------------

using Grid = std::vector<std::vector<std::string>>;

// The stripe rows of an array of n members: level 0 striping, 1 parity in the
// last member, 2 rotating parity, 3 rotating P and Q, 4 rotating parity that
// moves every `delay` rows. Rotation 0 and 1 move parity from the last
// member leftwards, 2 and 3 from the first rightwards; in 0 and 2 the data
// continue after the parity, in 1 and 3 they take the members in order.
Grid Layout(int n, int level, int rotation, int delay) {
  const int group = level == 4 ? delay : 1;
  Grid rows(n * group, std::vector<std::string>(n));
  const bool leftwards = rotation < 2, continuing = rotation % 2 == 0;
  int block = 0;
  for (int r = 0; r < n * group; ++r) {
    const int turn = r / group;
    int p = -1, q = -1;
    if (level == 1) p = n - 1;
    if (level == 2 || level == 4) p = leftwards ? n - 1 - turn % n : turn % n;
    if (level == 3) {
      q = leftwards ? n - 1 - turn % n : (turn + 1) % n;
      p = (q + n - 1) % n;
    }
    if (p >= 0) rows[r][p] = "P";
    if (q >= 0) rows[r][q] = "Q";
    // Rotating parity: the data continue after it (P and Q) in rotations 0 and 2.
    const int first = (q >= 0 ? q : p) + 1;
    for (int i = 0; i < n; ++i) {
      const int c = continuing && level >= 2 ? (first + i) % n : i;
      if (c != p && c != q) rows[r][c] = std::to_string(block++);
    }
  }
  return rows;
}

// The file's text: a header record, then one record per row; every field
// ends with a tab, every record with ";".
std::string DefinitionText(int columns, int level, int rotation, int block_index, const std::string& start,
                           const std::string& delay, const Grid& rows) {
  std::string text = std::to_string(columns) + "\t" + std::to_string(level) + "\t" + std::to_string(rotation) + "\t" +
                     std::to_string(block_index) + "\t" + start + "\t" + delay + "\t;";
  for (const auto& row : rows) {
    for (const auto& cell : row) text += cell + "\t";
    text += ";";
  }
  return text;
}

// The target's input: the mask of missing members, then the file (UTF-16LE).
Bytes Definition(std::uint8_t missing, const std::string& text) { return Cat({missing}, Scrambled(text, 0)); }
Bytes Definition(int columns, int level, int rotation, int block_index, const std::string& start,
                 const std::string& delay, const Grid& rows, std::uint8_t missing) {
  return Definition(missing, DefinitionText(columns, level, rotation, block_index, start, delay, rows));
}

// --- GIF ------------------------------------------------------------------------

// A GIF of `frames`, with a global colour table of four entries or none.
Bytes Gif(bool global_table, const std::vector<Bytes>& blocks, bool trailer = true) {
  Bytes b = Ascii(global_table ? "GIF89a" : "GIF87a");
  Le(b, 6, 8, 2);
  Le(b, 8, 8, 2);
  b.push_back(global_table ? 0xF1 : 0x00);
  b.push_back(0);
  b.push_back(0);
  if (global_table)
    for (std::uint8_t c : {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF}) b.push_back(c);
  for (const Bytes& block : blocks) b = Cat(b, block);
  if (trailer) b.push_back(0x3B);
  return b;
}

Bytes GraphicControl(int disposal, int delay, bool transparent) {
  Bytes b{0x21, 0xF9, 0x04, static_cast<std::uint8_t>((disposal << 2) | (transparent ? 1 : 0))};
  Le(b, 4, static_cast<std::uint64_t>(delay), 2);
  b.push_back(transparent ? 3 : 0);
  b.push_back(0);
  return b;
}

// One pixel at (left, top), LZW coded with 2-bit codes: clear, colour 0, end.
Bytes Pixel(int left, int top, bool local_table = false, bool interlaced = false) {
  Bytes b{0x2C};
  Le(b, 1, static_cast<std::uint64_t>(left), 2);
  Le(b, 3, static_cast<std::uint64_t>(top), 2);
  Le(b, 5, 1, 2);
  Le(b, 7, 1, 2);
  b.push_back(static_cast<std::uint8_t>((local_table ? 0x80 : 0) | (interlaced ? 0x40 : 0)));
  if (local_table)
    for (std::uint8_t c : {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}) b.push_back(c);
  return Cat(b, {0x02, 0x02, 0x44, 0x01, 0x00});
}

Bytes Comment(const std::string& text) {
  Bytes b{0x21, 0xFE, static_cast<std::uint8_t>(text.size())};
  return Cat(Cat(b, Ascii(text)), {0x00});
}

Bytes Looping() {
  Bytes b{0x21, 0xFF, 0x0B};
  return Cat(Cat(b, Ascii("NETSCAPE2.0")), {0x03, 0x01, 0x00, 0x00, 0x00});
}

Bytes PlainText(const std::string& text) {
  Bytes b{0x21, 0x01, 0x0C, 0, 0, 0, 0, 8, 0, 8, 0, 4, 4, 1, 0};
  return Cat(Cat(Cat(b, {static_cast<std::uint8_t>(text.size())}), Ascii(text)), {0x00});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-fuzz-seeds DIR\n");
    return 2;
  }
  g_out = argv[1];
  try {
    const Built small = MakeTiny(512, false);
    const Built small_lvcb = MakeTiny(512, true);
    const Built wide = MakeTiny(1024, false, 80);  // a directory of more than 32 pages
    const Built large = MakeTiny(4096, false);
    const Built slots_1k = MakeTiny(2048, false, 6, 1024);
    const Built slots_4k = MakeTiny(4096, false, 6, 4096);
    const Built groups = MakeGroups();
    const Built damaged = MakeDamaged();
    const Built sparse = MakeSparse();
    const Built names = MakeNames(512);
    const Built names_4k = MakeNames(4096);
    const Built unrecognized = MakeUnrecognized();
    jfs2fix::Volume preset = jfs2fix::preset_small(Params(512));
    const Built preset_small = Build(preset);
    const AixDisk aix;

    const Bytes img = small.Image();
    const Bytes lvcb_img = small_lvcb.Image();

    // analyse: whole volumes, raw or behind an MBR.
    Write("analyse", "tiny-512-tree-map.img", WithTreeMap(small, 1));
    Write("analyse", "tiny-1024.img", wide.Image());
    Write("analyse", "tiny-4096.img", large.Image());
    Write("analyse", "slots-1024-in-2048.img", slots_1k.Image());
    Write("analyse", "groups-tree-map-2.img", WithTreeMap(groups, 2));
    Write("analyse", "damaged.img", damaged.Image());
    Write("analyse", "sparse-numbers.img", sparse.Image());
    Write("analyse", "preset-small-512.img", preset_small.Image());
    Write("analyse", "preset-small-cut-short.img", Slice(preset_small.image.bytes, 0, preset_small.Image().size() * 2 / 3));
    Write("analyse", "lvcb-in-mbr.img", InMbr(lvcb_img, 8192));
    Write("analyse", "unrecognized-version.img", unrecognized.Image());

    // read_node_data: one node of each form over its image.
    const Bytes wide_img = wide.Image(), damaged_img = damaged.Image(), preset_img = preset_small.Image();
    const struct {
      const Built& volume;
      const Bytes& image;
      const char* path;
      std::uint32_t start, length;
      bool no_length;
      const char* seed;
    } nodes[] = {
        {small, img, "", 0, 288, false, "root-inline-dir"},
        {small, img, "etc/hosts", 4, 64, false, "inline-file"},
        {small, img, "etc/passwd", 0, 16384, false, "extent-list-in-pieces"},
        {small, img, "etc/passwd", 700, 4096, true, "extent-list-no-partition-length"},
        {small, img, "data/tree1", 2, 8192, false, "tree1-limited"},
        {small, img, "data/tree2", 0, 65536, false, "data-tree2"},
        {small, img, "data/holey", 100, 2048, false, "holey"},
        {small, img, "data", 0, 65536, false, "data-internal-dir"},
        {small, img, "spool", 1000, 4096, false, "spool-leaf-dir"},
        {wide, wide_img, "spool", 0, 65536, false, "spool-many-pages-1024"},
        {wide, wide_img, "data/tree2", 1, 8192, false, "tree2-1024"},
        {damaged, damaged_img, "three-pointer", 0, 4096, false, "dir-three-pointer"},
        {damaged, damaged_img, "parent-cycle", 0, 8192, false, "dir-parent-cycle"},
        {damaged, damaged_img, "leaf-flag", 0, 4096, false, "file-leaf-flag"},
        {damaged, damaged_img, "tree-cycle", 5, 4096, false, "file-tree-cycle"},
        {damaged, damaged_img, "sixteen-extents", 0, 8192, false, "sixteen-extents"},
        {damaged, damaged_img, "symlink", 0, 64, false, "symlink"},
        {preset_small, preset_img, "data/tree2.bin", 3000, 16384, false, "tree2-wide"},
        {preset_small, preset_img, "names", 0, 32768, false, "names-dir"},
    };
    for (const auto& n : nodes)
      Write("read_node_data", std::string(n.seed) + ".bin",
            NodeInput(n.volume, n.image, n.path, n.start, n.length, n.no_length));
    Write("read_node_data", "tree1-4096.bin", NodeInput(large, large.Image(), "data/tree1", 0, 32768));

    // inode: slots of every kind and size.
    const struct {
      const Built& volume;
      const char* path;
      const char* seed;
    } slots[] = {
        {small, "", "root"},
        {small, "etc", "inline-dir"},
        {small, "data", "paged-dir"},
        {small, "etc/hosts", "inline-file"},
        {small, "etc/passwd", "extent-list"},
        {small, "data/tree1", "tree1"},
        {small, "data/tree2", "tree2"},
        {small, "data/holey", "holey"},
        {damaged, "sixteen-extents", "sixteen-extents"},
        {damaged, "link-typed-dir", "link-typed-dir"},
        {damaged, "inline-data-dir", "inline-data-dir"},
        {damaged, "paged-root-count", "paged-root-count"},
        {damaged, "symlink", "symlink"},
        {damaged, "no-form", "no-form-file"},
        {slots_1k, "data/tree2", "tree2-1024-bytes"},
        {slots_4k, "etc/passwd", "extent-list-4096-bytes"},
        {slots_4k, "spool", "paged-dir-4096-bytes"},
    };
    for (const auto& s : slots) Write("inode", std::string(s.seed) + ".slot", s.volume.Slot(s.path));
    {
      Bytes freed = small.Slot("etc/hosts");
      std::fill_n(freed.begin(), 8, 0);  // a freed slot keeps its fields, not its number
      Write("inode", "freed.slot", freed);
    }

    // directory_page: a header byte (bit 0: the sparse node map), a root, a page.
    auto dir_input = [](bool sparse_map, const Bytes& slot, const Bytes& page) {
      return Cat(Cat({static_cast<std::uint8_t>(sparse_map ? 1 : 0)}, Slice(slot, 224, 288)), page);
    };
    Write("directory_page", "etc-and-spool-leaf.bin", dir_input(false, small.Slot("etc"), FirstPage(small, "spool")));
    Write("directory_page", "root-and-data-internal.bin",
          dir_input(false, small.Slot(""), FirstPage(small, "data")));
    Write("directory_page", "short-names-and-long-names.bin",
          dir_input(false, names.Slot("short"), FirstPage(names, "long", true)));
    Write("directory_page", "full-leaf-4096.bin", dir_input(false, names_4k.Slot(""), FirstPage(names_4k, "full", true)));
    Write("directory_page", "leaf-1024-of-many.bin", dir_input(false, wide.Slot("etc"), FirstPage(wide, "spool", true)));
    Write("directory_page", "looping-names.bin",
          dir_input(false, damaged.Slot("inline-loop"), FirstPage(damaged, "paged-loop", true)));
    Write("directory_page", "root-count-and-page-count.bin",
          dir_input(false, damaged.Slot("root-count"), FirstPage(damaged, "page-count", true)));
    Write("directory_page", "sparse-numbers.bin", dir_input(true, sparse.Slot("few"), FirstPage(sparse, "many", true)));

    // superblock: every block and physical block size, and the decoys' broken ones.
    Write("superblock", "sb-512.bin", Slice(img, 32768, 512));
    Write("superblock", "sb-1024.bin", Slice(wide.image.bytes, 32768, 512));
    Write("superblock", "sb-2048-physical-1024.bin", Slice(slots_1k.image.bytes, 32768, 512));
    Write("superblock", "sb-4096.bin", Slice(large.image.bytes, 32768, 512));
    Write("superblock", "sb-4096-physical-4096.bin", Slice(slots_4k.image.bytes, 32768, 512));
    Write("superblock", "sb-version-11.bin", Slice(unrecognized.image.bytes, 32768, 512));
    Write("superblock", "sb-first-256-bytes.bin", Slice(img, 32768, 256));
    {
      int bad = 0;
      for (const auto& d : aix.manifest.decoys)
        if (d.kind == aixfix::DecoyKind::BadSuperblock || d.kind == aixfix::DecoyKind::JfsType)
          Write("superblock", "aix-" + std::string(aixfix::to_string(d.kind)) + "-" + std::to_string(bad++) + ".bin",
                aix.Read(d.start + aixfix::kSuperblockDistance, 512));
    }

    // discover: partition maps, boot sectors and superblocks.
    Write("discover", "jfs-lvcb-in-mbr.img", InMbr(lvcb_img, 4096));
    Write("discover", "gpt.img", Gpt());
    Write("discover", "extended-chain.img", ExtendedChain());
    Write("discover", "apple-map.img", AppleMap());
    Write("discover", "vtoc.img", Vtoc());
    Write("discover", "ntfs.img", Ntfs("EVIDENCE"));
    Write("discover", "fat32.img", Fat32("FATVOL     "));
    Write("discover", "fat16.img", Fat16("SMALL      "));
    Write("discover", "fat16-near-jump.img", NearJumpFat16());
    Write("discover", "exfat.img", Exfat("EXVOL"));
    Write("discover", "exfat-no-label.img", Exfat(""));
    Write("discover", "ntfs-no-label.img", Ntfs(""));
    Write("discover", "mbr-skipped-types.img", MbrOfSkippedTypes());
    Write("discover", "lvm2.img", Lvm2Label());
    Write("discover", "sun-label.img", SunLabel());
    for (const char* fs : {"hfs", "hfs-wrapper", "hfsplus", "hfsx", "ext", "ext2", "ext3", "xfs", "vxfs", "reiserfs",
                           "reiserfs35"})
      Write("discover", std::string(fs) + ".img", OtherFileSystem(fs));

    // scan_chunk: sector size 512, options (1: with a sector file), position in sectors; the chunk.
    auto scan_input = [](std::uint32_t sector, bool with_file, std::uint32_t position, const Bytes& chunk) {
      Bytes h(7, 0);
      Be(h, 0, sector, 2);
      h[2] = with_file ? 1 : 0;
      Be(h, 3, position, 4);
      return Cat(h, chunk);
    };
    Write("scan_chunk", "lvcb-volume.bin", scan_input(512, true, 0, lvcb_img));
    Write("scan_chunk", "lvcb-at-end.bin", scan_input(512, false, 2047, Cat(Bytes(1024, 0), Slice(lvcb_img, 0, 33280))));
    Write("scan_chunk", "aix-volumes-and-decoys.bin", scan_input(512, true, 2048, aix.ControlBlocks(512, true)));
    Write("scan_chunk", "aix-inode-like-sectors.bin", scan_input(512, true, 4096, aix.InodeLikeSectors(512)));
    Write("scan_chunk", "aix-4096-byte-sectors.bin",
          scan_input(4096, true, 8, Cat(aix.ControlBlocks(4096, false), aix.InodeLikeSectors(4096))));

    // aix_vgda: a volume group map as make-aix-disk writes it (fragmented LVs,
    // two and three copies with stale first copies, an LP that no PP holds),
    // with both descriptor-area copies whole and with the second one torn.
    for (const auto& [second, name] : {std::pair{aixfix::VgdaCopyState::Intact, "builder-mirrors-stale-fragmented"},
                                       std::pair{aixfix::VgdaCopyState::Torn, "builder-second-copy-torn"}}) {
      const auto tmp = g_out / "aix-vg-map.tmp";
      aixfix::VgParams vg = aixfix::preset_vg_map();
      vg.second_copy = second;
      aixfix::build_vg(vg, tmp.string());
      std::ifstream in(tmp, std::ios::binary);
      const Bytes disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::filesystem::remove(tmp);
      Write("aix_vgda", name, disk);
    }
    // aix_vgda: the second disk of a group of two whose descriptor area has
    // room for two disks only (small enough for a seed): a factor of 2 (PV
    // descriptors 128 sectors apart, stale bits 254 bytes a PV), a striped LV,
    // a mirrored one with a stale first copy; and the same map of the big and
    // scalable formats by the field that tells them.
    for (const auto& [format, factor, name] : {std::tuple{aixfix::VgFormat::Standard, 2, "group-striped-factor-2"},
                                               std::tuple{aixfix::VgFormat::Big, 1, "group-big-format"},
                                               std::tuple{aixfix::VgFormat::Scalable, 1, "group-scalable-format"}}) {
      aixfix::VgGroupParams vg;
      vg.pvs = 2;
      vg.factor = static_cast<std::uint16_t>(factor);
      vg.vgda_pvs = 2;
      vg.spare_pps = 0;
      vg.format = format;
      aixfix::VgGroupLvPlan striped, mirror;
      striped.name = "stripelv";
      striped.lps = 4;
      striped.stripe_width = 2;
      mirror.name = "mirrorlv";
      mirror.lps = 2;
      mirror.copies = 2;
      mirror.stale_first = {1};
      vg.lvs = {striped, mirror};
      const auto one = g_out / "aix-vg-group-1.tmp", two = g_out / "aix-vg-group-2.tmp";
      aixfix::build_vg_group(vg, {one.string(), two.string()});
      std::ifstream in(two, std::ios::binary);
      const Bytes disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::filesystem::remove(one);
      std::filesystem::remove(two);
      Write("aix_vgda", name, disk);
    }

    // scan_info: sections of records, as a scan saves them and as a file may be damaged.
    Write("scan_info", "two-records.tmscn", ScanInfo({Record("Partition1", 1048576) + Record("Partition2", 2097152)}, 151));
    Write("scan_info", "two-sections.tmscn", ScanInfo({Record("Partition1", 4096), Record("Partition7", 0)}, 130));
    {
      std::u16string all, first;
      for (size_t i = 0; i < aix.manifest.volumes.size(); ++i) all += Found(aix.manifest.volumes[i], i);
      first = Found(aix.manifest.volumes.front(), 0);
      // The second section repeats a record (kept once) and adds one of state 0 (never saved).
      std::u16string unsaved = Record("Partition9", 512);
      unsaved.replace(unsaved.find(u";8;"), 3, u";0;");
      Write("scan_info", "aix-disk-found.tmscn", ScanInfo({all, first + unsaved}, 144));
    }
    Write("scan_info", "long-label.tmscn",
          ScanInfo({Wide("/dev/sdc;Partition0;" + std::string(3000, 'L') + ";JFS;0;8;0;4096;1;512;1;0;0;4096;1;1;")},
                   200));
    Write("scan_info", "wide-characters.tmscn",
          ScanInfo({u"/dev/sdd;Partition0;Donn\u00e9es \u65e5\u672c,\u00df;JFS;0;8;0;1024;2;512;3;4;5;6;7;8;"}, 135));
    Write("scan_info", "odd-fields.tmscn",
          ScanInfo({u"/dev/sde;;;;-1;300;x;99999999999;;-512;;-1;-9223372036854775808;18446744073709551615;1e3;0x10;"},
                   129));
    {
      std::vector<std::u16string> sections;
      for (int i = 0; i < 24; ++i) sections.push_back(Record("Partition" + std::to_string(i), 512u * (i + 1)));
      Write("scan_info", "many-sections.tmscn", ScanInfo(sections, 170));
    }
    {
      Bytes cut = ScanInfo({Record("Partition1", 4096) + Record("Partition2", 8192)}, 160);
      cut.resize(cut.size() - 40);  // the second record ends inside a field, no "DNE"
      Write("scan_info", "unfinished.tmscn", cut);
      Write("scan_info", "header-only.tmscn", ScanInfo({}, 255));
      Write("scan_info", "header-unended.tmscn", Cat(Scrambled("ENY;131;END", 0xA7), Scrambled("TAP;DNE", 131)));
    }

    // raid_definition: every level and rotation, delays, block sizes, starts, missing members.
    const struct {
      int members, level, rotation, block_index;
      const char* start;
      int delay;
      std::uint8_t missing;
    } arrays[] = {
        {4, 0, 0, 0, "0", 16, 0},    {3, 1, 0, 1, "0", 16, 0},    {3, 1, 0, 1, "0", 16, 1 << 2},
        {3, 2, 0, 0, "0", 16, 0},    {4, 2, 1, 1, "1024", 16, 1}, {5, 2, 2, 2, "0", 16, 0},
        {3, 2, 3, 3, "512", 16, 2},  {4, 3, 0, 0, "0", 16, 0},    {5, 3, 1, 1, "0", 16, 1 | 4},
        {4, 3, 2, 2, "4096", 16, 8}, {6, 3, 3, 0, "0", 16, 3},    {4, 4, 0, 0, "0", 2, 0},
        {3, 4, 1, 1, "0", 3, 4},     {4, 4, 2, 0, "2048", 2, 0},  {5, 4, 3, 2, "0", 4, 16},
        {4, 2, 0, 0, "0", 16, 1 | 2 | 4},
    };
    for (const auto& a : arrays) {
      const std::string delay = std::to_string(a.delay);
      Write("raid_definition",
            "level" + std::to_string(a.level) + "-rotation" + std::to_string(a.rotation) + "-of" +
                std::to_string(a.members) + (a.missing ? "-missing" + std::to_string(a.missing) : "") + ".tmd",
            Definition(a.members, a.level, a.rotation, a.block_index, a.start, delay,
                       Layout(a.members, a.level, a.rotation, a.delay), a.missing));
    }
    {
      // Placeholders and cleared cells, start and delay left empty.
      const Grid placeholders{{"0", "D", "P"}, {"", "P", "1"}, {"P", "2", "3"}};
      Write("raid_definition", "placeholders.tmd", Definition(3, 2, 0, 0, "", "", placeholders, 0));
      Write("raid_definition", "header-only.tmd", Definition(3, 2, 0, 0, "0", "16", {}, 0));
      Write("raid_definition", "too-few-members.tmd", Definition(2, 3, 0, 0, "0", "16", Layout(2, 0, 0, 1), 0));
      // Files refused whole, one for each kind of fault.
      Grid short_row = Layout(4, 2, 0, 1);
      short_row[1].pop_back();
      Write("raid_definition", "refused-short-row.tmd", Definition(4, 2, 0, 0, "0", "16", short_row, 0));
      Grid not_number = Layout(4, 2, 0, 1);
      not_number[2][0] = "x";
      Write("raid_definition", "refused-cell.tmd", Definition(4, 2, 0, 0, "0", "16", not_number, 0));
      Write("raid_definition", "refused-level.tmd", Definition(3, 5, 0, 0, "0", "16", Layout(3, 0, 0, 1), 0));
      Write("raid_definition", "refused-block-size.tmd", Definition(3, 0, 0, 17, "0", "16", Layout(3, 0, 0, 1), 0));
      const std::string whole = DefinitionText(3, 2, 0, 0, "0", "16", Layout(3, 2, 0, 1));
      Write("raid_definition", "refused-cut-short.tmd", Definition(0, whole.substr(0, whole.size() - 3)));
      Write("raid_definition", "refused-half-character.tmd", Cat(Definition(0, whole), {0x3B}));
      // Numbers taken twice in a row: the row keeps the first, and reads meet a cell that is not there.
      const Grid twice{{"0", "1", "P"}, {"2", "2", "P"}, {"P", "4", "4"}};
      Write("raid_definition", "numbers-twice.tmd", Definition(3, 2, 0, 0, "0", "16", twice, 0));
      Write("raid_definition", "all-parity.tmd", Definition(2, 1, 0, 0, "0", "16", Grid{std::vector<std::string>{"P", "Q"}}, 0));
    }

    // descriptor_text: drive identity strings, plain and hex-coded.
    const std::pair<const char*, const char*> texts[] = {
        {"plain.txt", "ST2000  "},
        {"hex.txt", "202057442d5743433446304b3030303030"},
        {"hex-upper-with-zero.txt", "5A5931303030000041"},
        {"hex-with-spaces.txt", "41 42 43 44"},
        {"hex-odd-digits.txt", "4142434"},
        {"hex-not-printable.txt", "41420743"},
        {"control-character.txt", "DISK\t01"},
        {"swapped-serial.txt", "  3W0D1TZE6542  "},
    };
    for (const auto& [name, text] : texts) Write("descriptor_text", name, Ascii(text));

    // gif_splitter: frames with and without control blocks, extensions between them, cut short.
    Write("gif_splitter", "looping-frames.gif",
          Gif(true, {Looping(), Comment("made for the splitter"), GraphicControl(1, 10, false), Pixel(0, 0),
                     GraphicControl(2, 20, true), Comment("between"), Pixel(3, 3, true), GraphicControl(3, 0, false),
                     Pixel(7, 7, false, true)}));
    Write("gif_splitter", "no-control-blocks.gif", Gif(false, {Pixel(1, 1, true), Pixel(2, 2, true), Pixel(3, 3, true)}));
    Write("gif_splitter", "plain-text-frame.gif",
          Gif(true, {GraphicControl(0, 5, false), PlainText("hi"), GraphicControl(1, 5, false), Pixel(4, 4)}));
    {
      Bytes cut = Gif(true, {GraphicControl(1, 10, false), Pixel(0, 0), GraphicControl(1, 10, false), Pixel(1, 1)},
                      false);
      cut.resize(cut.size() - 3);  // the last frame's data run off the end
      Write("gif_splitter", "cut-short.gif", cut);
    }
    Write("gif_splitter", "unknown-extension.gif",
          Gif(true, {Pixel(0, 0), Bytes{0x21, 0x77, 0x01, 0x00, 0x00}, Pixel(1, 1)}));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-fuzz-seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
