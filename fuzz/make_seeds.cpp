// Writes the seed corpora of the fuzz targets: small volumes made by the
// fixture builder, and hand-made partition maps, boot sectors and files.
//
//   make-fuzz-seeds DIR     writes DIR/<target>/<seed> (DIR is usually fuzz/corpus)
//
// Deterministic: the same build writes the same bytes.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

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
// The image without its trailing zero sectors: reads past the end of a file
// give what zeros would, and the seeds stay small.
Bytes Trimmed(Bytes b) {
  size_t end = b.size();
  while (end > 0 && b[end - 1] == 0) --end;
  b.resize(std::min(b.size(), (end + 511) / 512 * 512));
  return b;
}
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- volumes ------------------------------------------------------------------

struct Tiny {
  jfs2fix::MemoryImage image;
  std::uint32_t block = 0;
  jfs2fix::ManifestEntry Entry(const std::string& path) const { return *image.result.manifest.find_path(path); }
  Bytes Slot(const std::string& path) const { return Slice(image.bytes, Entry(path).slot_offset, 512); }
};

// Every storage form of files and directories in as few blocks as the
// builder allows: one allocation group, 32-slot inode extents.
Tiny MakeTiny(std::uint32_t block, bool lvcb, int spool_entries = 6) {
  jfs2fix::VolumeParams p;
  p.block_size = block;
  p.label = "fuzz";
  p.allocation_groups = 1;
  p.split_aggregate_table = false;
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
  return {v.build_in_memory(), block};
}

// The leaf page that a paged directory's root names first.
Bytes FirstPage(const Tiny& t, const std::string& path) {
  const Bytes slot = t.Slot(path);
  const size_t s = slot[248];
  const size_t at = 224 + 32 * s;
  const std::uint64_t address = (std::uint64_t{slot[at + 3]} << 32) | (std::uint64_t{slot[at + 4]} << 24) |
                                (std::uint64_t{slot[at + 5]} << 16) | (std::uint64_t{slot[at + 6]} << 8) |
                                slot[at + 7];
  return Slice(t.image.bytes, address * t.block, t.block);
}

// The volume with its fileset inode map turned into a tree of one leaf page
// (in a block added at the end), so that the map's extents come from a page.
Bytes WithTreeMap(const Tiny& t) {
  Bytes b = Trimmed(t.image.bytes);
  const size_t leaf_block = b.size() / t.block + 1;
  b.resize((leaf_block + 1) * t.block, 0);
  Be(b, 32768 + 56, b.size() / 512, 8);  // the aggregate reaches the new block
  const size_t map = t.image.result.layout.aggregate_table.front().first * t.block + 8192;
  const size_t leaf = leaf_block * t.block;
  b[leaf + 16] = 2;        // a leaf
  Be(b, leaf + 18, 3, 2);  // one entry, from byte 32: the map's own first extent
  std::memcpy(&b[leaf + 32], &b[map + 224 + 32], 16);
  b[map + 240] = 0x85;
  b[map + 243] = 3;
  Bytes entry(16, 0);
  Be(entry, 8, 1, 3);  // one block at the leaf
  Be(entry, 12, leaf_block, 4);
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

void Put(Bytes& disk, size_t at, const Bytes& part) {
  if (disk.size() < at + part.size()) disk.resize(at + part.size(), 0);
  std::memcpy(disk.data() + at, part.data(), part.size());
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
  } else if (which == "ext") {
    Le(b, 1024 + 0, 2048, 4);    // inodes
    Le(b, 1024 + 4, 8192, 4);    // blocks
    Le(b, 1024 + 12, 100, 4);    // free blocks
    Le(b, 1024 + 16, 10, 4);     // free inodes
    Le(b, 1024 + 24, 2, 4);      // 4 KiB blocks
    Le(b, 1024 + 32, 4096, 4);   // blocks per group
    Le(b, 1024 + 40, 1024, 4);   // inodes per group
    Le(b, 1024 + 56, 0xEF53, 2);
    Le(b, 1024 + 88, 256, 2);    // inode size
    Le(b, 1024 + 92, 0x4, 4);    // a journal
    Le(b, 1024 + 96, 0x40, 4);   // extents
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
  }
  return b;
}

// --- text formats ----------------------------------------------------------

Bytes Utf16(const std::string& ascii, std::uint8_t key) {
  Bytes b;
  for (char c : ascii) {
    b.push_back(static_cast<std::uint8_t>(c) ^ key);
    b.push_back(key);
  }
  return b;
}

Bytes ScanInfo(const std::vector<std::string>& sections, std::uint8_t key) {
  Bytes b = Utf16("ENY;" + std::to_string(key) + ";DNE", 0xA7);
  for (const auto& s : sections) b = Cat(b, Utf16("TAP;" + s + "DNE", key));
  return b;
}

std::string Record(const std::string& name, std::uint64_t start) {
  return "/dev/sdb;" + name + ";/data;JFS;0;8;0;4096;64;512;32;0;" + std::to_string(start) +
         ";134217728;73;-1;";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-fuzz-seeds DIR\n");
    return 2;
  }
  g_out = argv[1];
  try {
    const Tiny small = MakeTiny(512, false);
    const Tiny small_lvcb = MakeTiny(512, true);
    const Tiny wide = MakeTiny(1024, false, 80);  // a directory of more than 32 pages
    const Bytes img = Trimmed(small.image.bytes);
    const Bytes lvcb_img = Trimmed(small_lvcb.image.bytes);

    Write("analyse", "tiny-512-tree-map.img", WithTreeMap(small));
    Write("analyse", "tiny-1024.img", Trimmed(wide.image.bytes));

    // Header: block size 512 (shift 0), physical 512, start, length 64 KiB, slot position; slot; image.
    for (const char* path : {"data", "data/tree2"}) {
      Bytes h(16, 0);
      Be(h, 6, 65536, 4);
      Be(h, 10, small.Entry(path).slot_offset, 4);
      std::string name = std::string(path) + ".bin";
      for (char& c : name)
        if (c == '/') c = '-';
      Write("read_node_data", name, Cat(Cat(h, small.Slot(path)), img));
    }

    const std::pair<const char*, const char*> slots[] = {
        {"root.slot", ""},          {"inline-dir.slot", "etc"},   {"paged-dir.slot", "data"},
        {"inline-file.slot", "etc/hosts"}, {"extent-list.slot", "etc/passwd"}, {"tree1.slot", "data/tree1"},
        {"tree2.slot", "data/tree2"}};
    for (const auto& [name, path] : slots) {
      const auto& m = small.image.result.manifest;
      Write("inode", name, Slice(img, (*path ? *m.find_path(path) : m.at(0)).slot_offset, 512));
    }

    const Bytes etc_root = Slice(small.Slot("etc"), 224, 288);
    const Bytes root_root = Slice(img, small.image.result.manifest.at(0).slot_offset + 224, 288);
    Write("directory_page", "etc-and-spool-leaf.bin", Cat(Cat({0}, etc_root), FirstPage(small, "spool")));
    Write("directory_page", "root-and-data-internal.bin", Cat(Cat({0}, root_root), FirstPage(small, "data")));

    Write("superblock", "sb-512.bin", Slice(img, 32768, 512));
    Write("superblock", "sb-1024.bin", Slice(wide.image.bytes, 32768, 512));

    Write("discover", "jfs-lvcb-in-mbr.img", InMbr(lvcb_img, 4096));
    Write("discover", "gpt.img", Gpt());
    Write("discover", "extended-chain.img", ExtendedChain());
    Write("discover", "apple-map.img", AppleMap());
    Write("discover", "vtoc.img", Vtoc());
    Write("discover", "ntfs.img", Ntfs("EVIDENCE"));
    Write("discover", "fat32.img", Fat32("FATVOL     "));
    Write("discover", "fat16.img", Fat16("SMALL      "));
    Write("discover", "exfat.img", Exfat("EXVOL"));
    for (const char* fs : {"hfs", "ext", "xfs", "vxfs", "reiserfs"})
      Write("discover", std::string(fs) + ".img", OtherFileSystem(fs));

    // Header: sector size 512, options (1: with a sector file), position in sectors.
    Bytes scan_header(7, 0);
    Be(scan_header, 0, 512, 2);
    scan_header[2] = 1;
    Write("scan_chunk", "lvcb-volume.bin", Cat(scan_header, lvcb_img));
    Bytes late = scan_header;
    late[2] = 0;
    Be(late, 3, 2047, 4);
    Write("scan_chunk", "lvcb-at-end.bin", Cat(late, Cat(Bytes(1024, 0), Slice(lvcb_img, 0, 33280))));

    Write("scan_info", "two-records.tmscn",
          ScanInfo({Record("Partition1", 1048576) + Record("Partition2", 2097152)}, 151));
    Write("scan_info", "two-sections.tmscn", ScanInfo({Record("Partition1", 4096), Record("Partition7", 0)}, 130));

    auto definition = [](const std::string& ascii, std::uint8_t missing) {
      Bytes b = Utf16(ascii, 0);
      b.push_back(missing);  // an odd last byte: no code unit, the members' missing mask
      return b;
    };
    Write("raid_definition", "rotating-parity.tmd",
          definition("3\t2\t0\t0\t0\t16\t;0\t1\tP\t;3\tP\t2\t;P\t4\t5\t;", 0));
    Write("raid_definition", "p-and-q-missing.tmd",
          definition("4\t3\t0\t1\t1024\t16\t;0\t1\tP\tQ\t;3\tP\tQ\t2\t;P\tQ\t4\t5\t;Q\t6\t7\tP\t;", 1));
    Write("raid_definition", "delayed.tmd", definition("4\t4\t2\t0\t0\t2\t;0\t1\t2\tP\t;", 2));

    Write("descriptor_text", "plain.txt", Bytes{'S', 'T', '2', '0', '0', '0', ' ', ' '});
    const std::string hex = "202057442d5743433446304b3030303030";
    Write("descriptor_text", "hex.txt", Bytes(hex.begin(), hex.end()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-fuzz-seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
