// Reads built aggregates back with a small big-endian reader of its own and checks
// them against the documented layout and against the manifest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "jfs2_builder.h"

namespace {

using jfs2fix::Kind;
using jfs2fix::kNoParent;
using jfs2fix::kRoot;
using Bytes = std::vector<std::uint8_t>;

// prefix + number (built by append: g++ 12 warns wrongly on operator+ here).
std::string numbered(const char* prefix, int n) {
  std::string s(prefix);
  s.append(std::to_string(n));
  return s;
}

// Reads width bytes, most significant first, with no bounds check, so the caller must keep off +
// width inside the buffer. Width may be at most 8, or the top bytes are shifted out. Bytes 01 02
// with width 2 give 0x0102.
std::uint64_t be(const std::uint8_t* p, std::size_t off, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | p[off + i];
  return v;
}

// A run of blocks. Both fields count aggregate blocks, so callers multiply by bs to get bytes.
struct Desc {
  std::uint64_t len = 0, addr = 0;
};
// Eight bytes on disk: a 3-byte length, then a 5-byte address. Bytes 00 00 04 00 00 00 00 20 read
// as len 4, addr 32.
Desc desc(const std::uint8_t* p, std::size_t off) { return {be(p, off, 3), be(p, off + 3, 5)}; }

// One 16-byte extent record of a file tree: len blocks from file_block in the file lie at addr in
// the aggregate. In an internal page or root, addr and len locate child pages instead.
struct Xad {
  std::uint64_t file_block, len, addr;
};
// Bytes 0 to 2 of the record are not read; the three fields fill the remaining 13 bytes.
Xad xad(const std::uint8_t* p, std::size_t off) {
  return {be(p, off + 3, 5), be(p, off + 8, 3), be(p, off + 11, 5)};
}

// An aggregate in memory, read as the documentation describes it.
struct Reader {
  // Points into the caller's vector and owns nothing, so the image must outlive the Reader and
  // must not be resized meanwhile.
  const std::uint8_t* img;
  std::size_t size;
  std::uint32_t bs = 0, ps = 0;

  // Positions are relative to the aggregate, not to the buffer, so the same code reads an image
  // built at any offset. The superblock at byte 32768 must be present, because the two block sizes
  // come from it before anything else can be located.
  Reader(const Bytes& b, std::size_t offset) : img(b.data() + offset), size(b.size() - offset) {
    bs = static_cast<std::uint32_t>(be(img, 32768 + 64, 4));
    ps = static_cast<std::uint32_t>(be(img, 32768 + 72, 4));
  }
  // EXPECT_LE is used because ASSERT_* needs a void function. A position past the end is therefore
  // recorded as a failure, and the pointer is still returned.
  const std::uint8_t* at(std::uint64_t pos) const {
    EXPECT_LE(pos, size);
    return img + pos;
  }
  const std::uint8_t* block(std::uint64_t b) const { return at(b * bs); }

  // Data extents of a file inode, through any depth of tree pages.
  std::vector<Xad> file_extents(const std::uint8_t* ino) const {
    std::vector<Xad> out;
    // Held in a std::function so that the lambda can call itself. `next` is the index one past the
    // last used record and records start at index 2, so next 2 means empty and next 5 means three
    // records, at first, first + 16 and first + 32. There is no visited set, so a tree with a page
    // cycle must not be walked with this.
    std::function<void(const std::uint8_t*, std::size_t, std::uint64_t, bool)> walk =
        [&](const std::uint8_t* p, std::size_t first, std::uint64_t next, bool data) {
          for (std::uint64_t i = 2; i < next; ++i) {
            const Xad x = xad(p, first + 16 * (i - 2));
            if (data) { out.push_back(x); continue; }
            // A child extent may span several blocks and each block is a page of its own: len 3
            // visits addr, addr + 1 and addr + 2.
            for (std::uint64_t b = 0; b < x.len; ++b) {
              const std::uint8_t* pg = block(x.addr + b);
              EXPECT_TRUE(pg[16] == 2 || pg[16] == 4);
              // In a page the records follow a 32-byte header that keeps the next index in bytes
              // 18 and 19. Flag 2 marks a leaf, whose records are data extents; flag 4 marks
              // another internal level.
              walk(pg, 32, be(pg, 18, 2), pg[16] == 2);
            }
          }
        };
    // The root in the inode starts its records at byte 256 and keeps its next index in the single
    // byte 243. Flag 0x83 has data extents directly, 0x85 has child pages; another flag yields an
    // empty list.
    if (ino[240] == 0x83 || ino[240] == 0x85) walk(ino, 256, ino[243], ino[240] == 0x83);
    return out;
  }

  Bytes file_data(const std::uint8_t* ino) const {
    const std::uint64_t size = be(ino, 32, 8);
    // Filled with zeros first, so ranges that no extent covers, the holes, read as zeros.
    Bytes out(size, 0);
    // Flag 0x40 means the contents sit in the inode itself from byte 256, with no extents to
    // follow.
    if (ino[240] == 0x40) {
      std::memcpy(out.data(), ino + 256, size);
      return out;
    }
    for (const Xad& x : file_extents(ino)) {
      const std::uint64_t from = x.file_block * bs;
      // Extents that start at or past the file size add nothing. Skipping them also keeps size -
      // from below from wrapping around.
      if (from >= size) continue;
      // The last extent is cut at the file size: with 4096-byte blocks and size 5000, a two-block
      // extent at file block 0 copies 5000 bytes, not 8192.
      const std::uint64_t n = std::min<std::uint64_t>(x.len * bs, size - from);
      std::memcpy(out.data() + from, block(x.addr), n);
    }
    return out;
  }

  // `slot` is the number of the 32-byte slot that holds the entry's head. Tests use it to compare
  // physical placement with name order and to get back to the raw bytes.
  struct Entry {
    std::string name;
    std::uint32_t ino;
    std::uint8_t slot;
  };

  // Entries of one page or root buffer in sorted-index order.
  static std::vector<Entry> entries(const std::uint8_t* buf, std::size_t len, std::size_t index_at,
                                    std::uint32_t count) {
    // The index at index_at has one byte per entry, naming its head slot. A head holds the inode
    // number in bytes 0 to 7, the next slot in byte 8, the name length in byte 9 and up to 22 name
    // bytes from byte 10.
    std::vector<Entry> out;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t s = buf[index_at + i];
      const std::uint8_t* e = buf + 32 * s;
      std::string name(reinterpret_cast<const char*>(e + 10), std::min<std::size_t>(22, e[9]));
      std::set<std::uint8_t> seen;
      // Follows continuation slots until the name is complete. The end mark 0xFF, a slot outside
      // the buffer or a slot already seen also stops it, so a looping chain ends too, perhaps with
      // a short name.
      for (std::uint8_t c = e[8]; name.size() < e[9] && c != 0xFF && 32u * c < len && seen.insert(c).second;
           c = buf[32 * c]) {
        // A continuation slot carries up to 30 name bytes from byte 2, so a 60-byte name is read
        // as 22 + 30 + 8.
        const std::size_t piece = std::min<std::size_t>(30, e[9] - name.size());
        name.append(reinterpret_cast<const char*>(buf + 32 * c + 2), piece);
      }
      out.push_back({name, static_cast<std::uint32_t>(be(e, 0, 8)), s});
    }
    return out;
  }

  // All entries of a directory in name order; leaf pages are reported to `leaf`.
  std::vector<Entry> dir_entries(const std::uint8_t* ino,
                                 const std::function<void(const std::uint8_t*)>& leaf = {}) const {
    // The directory root is the 288 bytes from inode byte 224: nine 32-byte slots, of which slot 0
    // is the header. Inode byte 240 is thus root[16], the flag, and root[17] is the entry count.
    const std::uint8_t* root = ino + 224;
    // Flag 0x83 keeps the entries in the inode itself. There are no pages then, so `leaf` is not
    // called.
    if (ino[240] == 0x83) return entries(root, 288, 24, root[17]);
    std::vector<Entry> out;
    // Visits children in index order, which makes the result come out in name order across pages.
    // In a page the index begins at slot p[21], so its byte position is 32 * p[21]. The captured
    // name lets the lambda recurse; it has no guard against page cycles.
    std::function<void(std::uint64_t)> page = [&](std::uint64_t addr) {
      const std::uint8_t* p = block(addr);
      if (p[16] == 2) {
        if (leaf) leaf(p);
        for (Entry& e : entries(p, bs, 32u * p[21], p[17])) out.push_back(e);
      } else {
        EXPECT_EQ(p[16], 4);
        // An internal entry begins with the descriptor of its child page in the first 8 bytes of
        // its slot.
        for (std::uint32_t i = 0; i < p[17]; ++i) page(desc(p, 32u * p[32u * p[21] + i]).addr);
      }
    };
    for (std::uint32_t i = 0; i < root[17]; ++i) page(desc(root, 32u * root[24 + i]).addr);
    return out;
  }

  // Data of the fileset inode map, found through the superblock and the aggregate
  // inode map; the aggregate inode extents go to `aggregate_extents`.
  Bytes fileset_map(std::vector<Desc>* aggregate_extents = nullptr) const {
    // The descriptor at superblock byte 96 gives the first extent of the aggregate inode table.
    // Inodes are ps bytes apart, so slot 1 starts at table + ps.
    const std::uint64_t table = desc(at(32768), 96).addr * bs;
    const Bytes aim = file_data(at(table + ps));
    std::vector<Desc> agg;
    // Page 1 of the map ends with 128 descriptors of 8 bytes, which fill bytes 3072 to 4095 of the
    // page.
    for (int i = 0; i < 128; ++i) {
      const Desc d = desc(aim.data(), 4096 + 3072 + 8 * i);
      // An all-zero descriptor is an unused place. It is skipped rather than ending the loop,
      // since a used one may follow it.
      if (d.len || d.addr) agg.push_back(d);
    }
    if (aggregate_extents) *aggregate_extents = agg;
    // Turns byte 8192 of the table into a position in the aggregate, as the table may be split.
    // With one 16 KiB extent the position is 8192 bytes into it; with two 8 KiB extents the first
    // ends exactly there, so the strict comparison moves on and picks the start of the second.
    std::uint64_t sum = 0, fim_pos = 0;
    for (const Desc& d : agg) {
      if (sum + d.len * bs > 8192) { fim_pos = d.addr * bs + (8192 - sum); break; }
      sum += d.len * bs;
    }
    // Zero stands for not found, when the extents together cover no more than 8192 bytes.
    EXPECT_NE(fim_pos, 0u);
    // The inode at that place must carry number 16, which confirms that the address was worked out
    // correctly.
    EXPECT_EQ(be(at(fim_pos), 0, 8), 16u);
    return file_data(at(fim_pos));
  }

  // The fileset's inode extents: every non-zero descriptor of every group page.
  std::vector<Desc> fileset_extents(std::vector<Desc>* aggregate_extents = nullptr) const {
    const Bytes fim = fileset_map(aggregate_extents);
    std::vector<Desc> out;
    // Page 0 of the map holds no descriptors to collect; each later 4096-byte page ends with 128
    // of them. The pages stay 4096 bytes whatever the block size is.
    for (std::size_t page = 4096; page < fim.size(); page += 4096)
      for (int i = 0; i < 128; ++i) {
        const Desc d = desc(fim.data(), page + 3072 + 8 * i);
        if (d.len || d.addr) out.push_back(d);
      }
    return out;
  }
};

// The deep scan's test of an inode-like sector, as an allocator's inodes must pass it.
bool looks_like_fileset_inode(const std::uint8_t* s) {
  const std::uint8_t flag = s[240];
  // A size of zero is rejected along with a zero inode number, so callers must leave empty files
  // and folders out of this test.
  if (be(s, 12, 4) != 16 || be(s, 32, 8) == 0 || be(s, 0, 8) == 0) return false;
  const std::uint64_t blocks = be(s, 40, 8);
  // Checks the header of the root in the inode. Its nine slots are numbered 0 to 8 and slot 0 is
  // the header, so there can be one to eight entries, the first index byte cannot be 0 and no
  // index byte may exceed 8.
  auto dir_bytes_ok = [&] {
    if (s[242] > 8 || s[241] < 1 || s[241] > 8 || s[243] > 8 || s[248] == 0) return false;
    for (int i = 0; i < s[241]; ++i)
      if (s[248 + i] > 8) return false;
    return true;
  };
  // The high four bits of byte 62 give the type: 4 for a directory, 8 for a regular file.
  switch (s[62] >> 4) {
    case 4:
      if (flag == 0x83) return be(s, 32, 8) == 256 && blocks == 0 && dir_bytes_ok();
      if (flag == 0x85) return blocks != 0 && dir_bytes_ok();
      return false;
    case 8:
      // Records start at index 2, so a next index from 3 to 10 means one to eight records in the
      // root.
      if (flag == 0x83 || flag == 0x85) return s[243] >= 3 && s[243] <= 10 && blocks != 0;
      if (flag == 0x40) return be(s, 32, 8) <= 288 && blocks == 0;
      return false;
    default:
      return false;
  }
}

TEST(Jfs2Builder, SuperblockAndInodeMapsSitWhereTheReaderLooks) {
  struct Case {
    std::uint32_t bs, ps;
    bool split, lvcb;
    std::uint64_t offset;
  };
  // The cases vary block size, physical block size, table split, control block and start offset.
  // Both values of split and lvcb occur, so their presence and absence are both tested.
  for (const Case c : {Case{4096, 512, true, false, 0}, Case{4096, 512, false, true, 1536},
                       Case{512, 512, true, false, 0}, Case{4096, 1024, true, true, 4096},
                       Case{1024, 512, true, false, 512}}) {
    SCOPED_TRACE(testing::Message() << c.bs << "/" << c.ps << " split " << c.split);
    jfs2fix::VolumeParams p;
    p.block_size = c.bs;
    p.phys_block_size = c.ps;
    p.split_aggregate_table = c.split;
    p.lvcb = c.lvcb;
    p.label = "vg01-data";
    // Four different bytes, so a swapped or shifted write would not match.
    p.word84 = 0xA1B2C3D4;
    // More than one group is needed, because the last check wants inode extents in at least two.
    p.allocation_groups = 3;
    jfs2fix::Volume v = jfs2fix::preset_small(p);
    const jfs2fix::MemoryImage m = v.build_in_memory(c.offset);
    const Reader r(m.bytes, c.offset);
    const std::uint8_t* sb = r.at(32768);
    const jfs2fix::Layout& lay = m.result.layout;

    EXPECT_EQ(std::memcmp(sb, "J2FS", 4), 0);
    EXPECT_EQ(be(sb, 4, 4), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(sb + 30), "vg01-data");
    // This field counts physical blocks, not aggregate blocks, hence the factor ps.
    EXPECT_EQ(be(sb, 56, 8) * c.ps, m.result.aggregate_bytes);
    EXPECT_EQ(be(sb, 64, 4), c.bs);
    // The field holds the base-2 logarithm of the block size: 12 for 4096, 9 for 512.
    EXPECT_EQ(1u << be(sb, 68, 4), c.bs);
    EXPECT_EQ(be(sb, 72, 4), c.ps);
    EXPECT_EQ(1u << be(sb, 76, 4), c.ps);
    EXPECT_EQ(be(sb, 84, 4), 0xA1B2C3D4u);
    EXPECT_EQ(desc(sb, 96).addr, lay.aggregate_table[0].first);
    EXPECT_EQ(desc(sb, 104).addr, lay.secondary_table.first);
    EXPECT_EQ(m.bytes.size(), c.offset + m.result.aggregate_bytes);
    // Compares the presence of both marks with c.lvcb, so the block must be there when asked for
    // and missing when not.
    EXPECT_EQ(std::memcmp(r.at(0), "AIX LVCB", 8) == 0 && std::memcmp(r.at(10), "jfs2", 4) == 0, c.lvcb);

    // Slot 1 of the table is the aggregate inode map; its page 1 lists the table.
    std::vector<Desc> agg;
    // Also fills agg, which the checks below depend on.
    const std::vector<Desc> fileset = r.fileset_extents(&agg);
    const std::uint8_t* aim = r.at(lay.aggregate_table[0].first * c.bs + c.ps);
    EXPECT_EQ(be(aim, 0, 8), 1u);
    EXPECT_EQ(aim[62] >> 4, 8);
    // Fatal on purpose: the loop indexes the layout's list by positions in agg, so the sizes must
    // agree first.
    ASSERT_EQ(agg.size(), lay.aggregate_table.size());
    EXPECT_EQ(agg.size(), c.split ? 2u : 1u);
    for (std::size_t i = 0; i < agg.size(); ++i) {
      EXPECT_EQ(agg[i].addr, lay.aggregate_table[i].first);
      EXPECT_EQ(agg[i].len, lay.aggregate_table[i].second);
    }
    // Byte 8192 of the table (through its extents) is the fileset inode map.
    ASSERT_EQ(fileset.size(), lay.fileset_inode_extents.size());
    for (std::size_t i = 0; i < fileset.size(); ++i) {
      EXPECT_EQ(fileset[i].addr, lay.fileset_inode_extents[i].first);
      EXPECT_EQ(fileset[i].len, lay.fileset_inode_extents[i].second);
    }
    // Inode extents lie in more than one allocation group, each inside the aggregate.
    std::set<std::uint64_t> groups;
    for (const Desc& d : fileset) {
      // Dividing the start block by the blocks per group gives the group number.
      groups.insert(d.addr / lay.ag_blocks);
      EXPECT_LE((d.addr + d.len) * c.bs, m.result.aggregate_bytes);
    }
    EXPECT_GT(groups.size(), 1u);
  }
}

// Every inode and directory entry read back equals the manifest, and every file's
// bytes equal the manifest's content.
TEST(Jfs2Builder, VolumeReadsBackAsTheManifestSays) {
  struct Case {
    const char* name;
    std::function<jfs2fix::Volume()> make;
  };
  const std::vector<Case> cases = {
      {"small", [] { return jfs2fix::preset_small(); }},
      {"small 512", [] { jfs2fix::VolumeParams p; p.block_size = 512; return jfs2fix::preset_small(p); }},
      {"small 1024/1024", [] { jfs2fix::VolumeParams p; p.block_size = 1024; p.phys_block_size = 1024; return jfs2fix::preset_small(p); }},
      {"demo", [] { return jfs2fix::preset_demo(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jfs2fix::Volume v = c.make();
    const jfs2fix::MemoryImage m = v.build_in_memory();
    const Reader r(m.bytes, 0);
    const jfs2fix::Manifest& man = m.result.manifest;

    // Keyed by the inode's byte position, so the sweep over the inode extents can look up what
    // belongs in each slot.
    std::map<std::uint64_t, jfs2fix::ManifestEntry> by_slot;
    std::map<std::uint32_t, std::map<std::string, std::uint32_t>> expected_dirs;
    for (const jfs2fix::ManifestEntry& e : man.all()) {
      by_slot[e.slot_offset] = e;
      // Indexing alone creates an empty set of names, so a folder without children is expected to
      // read back empty.
      if (e.kind == Kind::Directory) expected_dirs[e.inode];
      // An entry with parent inode 0 has no name in any folder and adds none here.
      if (e.parent_inode) expected_dirs[e.parent_inode][e.name] = e.inode;
    }
    // Hard links are further names for an inode that the manifest lists once, so they are merged
    // in separately.
    for (const jfs2fix::LinkEntry& l : man.links()) expected_dirs[l.dir_inode][l.name] = l.target_inode;

    std::size_t live = 0, stale = 0;
    for (const Desc& d : r.fileset_extents()) {
      for (std::uint64_t pos = d.addr * r.bs; pos < (d.addr + d.len) * r.bs; pos += r.ps) {
        const std::uint8_t* s = r.at(pos);
        if (be(s, 0, 8) == 0) {
          // Number 0 means the slot is not live. If the size field is still set it counts as
          // stale, and the volume must contain at least one such slot.
          stale += be(s, 32, 8) != 0;
          continue;
        }
        ++live;
        const auto it = by_slot.find(pos);
        ASSERT_NE(it, by_slot.end()) << "unexpected inode at " << pos;
        const jfs2fix::ManifestEntry& e = it->second;
        SCOPED_TRACE(e.path);
        EXPECT_EQ(be(s, 0, 8), e.inode);
        EXPECT_EQ(be(s, 32, 8), e.size);
        EXPECT_EQ(be(s, 84, 4), e.ctime);
        EXPECT_EQ(be(s, 100, 4), e.mtime);
        EXPECT_EQ(s[62] >> 4, e.kind == Kind::Directory ? 4 : 8);
        // Empty inodes fail looks_like_fileset_inode by its own rules: a zero size, or a root in
        // the inode with no entries.
        const bool empty = e.size == 0 || (e.kind == Kind::Directory && s[240] == 0x83 && s[241] == 0);
        if (!empty) {
          EXPECT_TRUE(looks_like_fileset_inode(s));
        }
        if (e.kind == Kind::File) {
          EXPECT_EQ(r.file_data(s), man.content(e));
          continue;
        }
        std::map<std::string, std::uint32_t> found;
        std::string previous;
        for (const Reader::Entry& en : r.dir_entries(s)) {
          // The strict comparison rejects wrong order and duplicates, and since `previous` starts
          // empty it also rejects an empty first name. The map comparison below could not notice
          // these, as a map sorts and merges its keys.
          EXPECT_LT(previous, en.name);
          previous = en.name;
          found[en.name] = en.ino;
        }
        EXPECT_EQ(found, expected_dirs[e.inode]);
      }
    }
    // Each live slot was matched to a manifest entry above, so equal counts mean that no entry was
    // left without its inode.
    EXPECT_EQ(live, man.size());
    EXPECT_GT(stale, 0u);
  }
}

TEST(Jfs2Builder, PagedDirectoryIndexIsSortedWhileSlotsAreShuffled) {
  jfs2fix::Volume v;
  jfs2fix::DirSpec spec;
  spec.max_fanout = 4;
  // The 500 files below at 20 to a leaf give the 25 leaves expected later.
  spec.max_leaf_entries = 20;
  const jfs2fix::NodeId d = v.add_dir(kRoot, "many", spec);
  // 7919 shares no factor with 1000, so the 500 products leave 500 different remainders in
  // scattered order: i = 1 gives 919, i = 2 gives 838. Files are thus added neither in name order
  // nor in reverse.
  for (int i = 499; i >= 0; --i) v.add_file(d, numbered("entry-", i * 7919 % 1000), 1);
  const jfs2fix::MemoryImage m = v.build_in_memory();
  const Reader r(m.bytes, 0);
  const std::uint8_t* ino = r.at(m.result.manifest.find_path("many")->slot_offset);
  ASSERT_EQ(ino[240], 0x85);

  std::size_t leaves = 0, shuffled = 0;
  std::vector<std::uint64_t> leaf_addrs;
  const auto all = r.dir_entries(ino, [&](const std::uint8_t* p) {
    ++leaves;
    // The descriptor at byte 24 of a page gives the page's own address. The callback runs in name
    // order, so this list shows how the leaves are placed.
    leaf_addrs.push_back(desc(p, 24).addr);
    const auto es = Reader::entries(p, r.bs, 32u * p[21], p[17]);
    // One step down in slot number marks the leaf as shuffled; the break keeps it from being
    // counted twice.
    for (std::size_t i = 1; i < es.size(); ++i)
      if (es[i].slot < es[i - 1].slot) { ++shuffled; break; }
  });
  EXPECT_EQ(all.size(), 500u);
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].name, all[i].name);
  EXPECT_EQ(leaves, 25u);
  // With 25 leaves the bound is 12, so at least 13 must have slots out of name order.
  EXPECT_GT(shuffled, leaves / 2);
  // Leaf pages in name order do not lie in address order.
  EXPECT_FALSE(std::is_sorted(leaf_addrs.begin(), leaf_addrs.end()));
}

TEST(Jfs2Builder, LongNamesAreSplitIntoContinuationSlots) {
  jfs2fix::Volume v;
  // Lengths at the edges: 22 fits the head, 23 needs one continuation slot, 52 fills that slot
  // exactly (22 + 30), 53 needs a second, and 255 needs eight.
  const std::vector<std::size_t> lengths = {22, 23, 52, 53, 255};
  jfs2fix::DirSpec paged;
  // Pages are forced because the checks run in the leaf callback, which is not called for a
  // directory kept in its inode.
  paged.form = jfs2fix::DirForm::Paged;
  const jfs2fix::NodeId d = v.add_dir(kRoot, "long", paged);
  std::map<std::string, std::size_t> continuations;
  for (std::size_t len : lengths) {
    std::string name(len, 'a');
    // Neighbouring letters differ, and so do letters 30 places apart, so pieces that are shifted
    // or swapped show up. Adding len gives each of the five names a different first letter.
    for (std::size_t i = 0; i < len; ++i) name[i] = static_cast<char>('a' + (i * 7 + len) % 26);
    v.add_file(d, name, 1);
    // Rounds up the bytes left after the head: for 53 it is (31 + 29) / 30 = 2.
    continuations[name] = len <= 22 ? 0 : (len - 22 + 29) / 30;
  }
  const jfs2fix::MemoryImage m = v.build_in_memory();
  const Reader r(m.bytes, 0);
  std::size_t checked = 0;
  r.dir_entries(r.at(m.result.manifest.find_path("long")->slot_offset), [&](const std::uint8_t* p) {
    for (const auto& e : Reader::entries(p, r.bs, 32u * p[21], p[17])) {
      const std::uint8_t* s = p + 32 * e.slot;
      // A fatal check inside the lambda leaves only the lambda, not the test. The count of checked
      // names at the end reveals names that were passed over.
      ASSERT_EQ(continuations.count(e.name), 1u) << e.name;
      EXPECT_EQ(s[9], e.name.size());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 10), std::min<std::size_t>(22, e.name.size())),
                e.name.substr(0, 22));
      std::size_t n = 0, at = 22;
      for (std::uint8_t c = s[8]; c != 0xFF; c = p[32 * c], ++n) {
        // The longest name here needs eight continuation slots, so ten is a safe stop if the chain
        // does not end.
        ASSERT_LT(n, 10u);
        const std::size_t piece = std::min<std::size_t>(30, e.name.size() - at);
        // Byte 1 of a continuation slot holds the number of name bytes in it.
        EXPECT_EQ(p[32 * c + 1], piece);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 32 * c + 2), piece), e.name.substr(at, piece));
        at += piece;
      }
      EXPECT_EQ(n, continuations[e.name]) << e.name.size();
      ++checked;
    }
  });
  EXPECT_EQ(checked, lengths.size());
}

TEST(Jfs2Builder, BenchPresetHasOneInodePerFileFolderAndRoot) {
  const std::uint64_t files = 3000;
  const std::uint32_t folders = 30;
  jfs2fix::Volume v = jfs2fix::preset_bench(files, folders);
  const jfs2fix::MemoryImage m = v.build_in_memory();
  const Reader r(m.bytes, 0);
  std::size_t dirs = 0, regular = 0, named = 0;
  // Sweeps the inode slots themselves rather than the directory tree, so an extra inode that no
  // folder names would be counted too.
  for (const Desc& d : r.fileset_extents())
    for (std::uint64_t pos = d.addr * r.bs; pos < (d.addr + d.len) * r.bs; pos += r.ps) {
      const std::uint8_t* s = r.at(pos);
      if (be(s, 0, 8) == 0) continue;
      if (s[62] >> 4 == 4) {
        ++dirs;
        named += r.dir_entries(s).size();
      } else {
        ++regular;
      }
    }
  EXPECT_EQ(regular, files);
  EXPECT_EQ(dirs, folders + 1u);
  // Each file and folder is named once in some directory; the root has no name, so it is missing
  // from this sum.
  EXPECT_EQ(named, files + folders);
  EXPECT_EQ(m.result.manifest.size(), files + folders + 1);
}

// Each kind of damage lands on the byte it names, and nothing else breaks.
TEST(Jfs2Builder, DamageLandsWhereAsked) {
  // `make` asks for the damage on a new volume; `check` then reads the raw bytes where it should
  // be.
  struct Case {
    const char* name;
    std::function<void(jfs2fix::Volume&)> make;
    std::function<void(const Reader&, const jfs2fix::Manifest&)> check;
  };
  // Some checks below hold a reference to this lambda, so it must stay in scope until the loop at
  // the end has run them.
  auto slot = [](const Reader& r, const jfs2fix::Manifest& m, const char* path) {
    return r.at(m.find_path(path)->slot_offset);
  };
  const std::vector<Case> cases = {
      {"freed inode extent",
       [](jfs2fix::Volume& v) {
         // An inode extent holds 32 inodes, so 40 files spill from extent 0 into extent 1.
         for (int i = 0; i < 40; ++i) v.add_file(kRoot, numbered("a", i), 10);
         v.free_inode_extent();
         for (int i = 0; i < 40; ++i) v.add_file(kRoot, numbered("b", i), 10);
       },
       [](const Reader& r, const jfs2fix::Manifest& m) {
         const Bytes data = r.fileset_map();
         std::vector<bool> zero;
         // Reads the first six descriptors of map page 1; an address of 0 means there is no extent
         // in that place.
         for (int i = 0; i < 6; ++i) zero.push_back(desc(data.data(), 4096 + 3072 + 8 * i).addr == 0);
         // Extents 0 and 1 hold the first files, 2 is freed, 3 and 4 hold the later ones and 5 was
         // not made. The number of b39 is 3 * 32 + 39 = 135, which falls in extent 4, as that
         // begins at 128.
         EXPECT_EQ(zero, (std::vector<bool>{false, false, true, false, false, true}));
         // Extent 2 is freed, so b0 takes the first slot of extent 3.
         EXPECT_EQ(m.find_path("b39")->inode, 3u * 32 + 39);
       }},
      {"page flag and count",
       [](jfs2fix::Volume& v) {
         jfs2fix::DirSpec d;
         // Twelve files at four to a leaf make three leaves, numbered from 0, so the two damages
         // below hit the second and the third.
         d.max_leaf_entries = 4;
         d.damage.page_flag = jfs2fix::PageByte{1, 3};
         d.damage.page_count = jfs2fix::PageByte{2, 250};
         const auto dir = v.add_dir(kRoot, "d", d);
         for (int i = 0; i < 12; ++i) v.add_file(dir, numbered("e", i), 1);
       },
       [&](const Reader& r, const jfs2fix::Manifest& m) {
         // Read by hand, because dir_entries takes flag 3 for a bad internal page and would trust
         // the count of 250.
         const std::uint8_t* root = slot(r, m, "d") + 224;
         std::vector<std::pair<int, int>> flag_count;
         for (int i = 0; i < root[17]; ++i) {
           const std::uint8_t* p = r.block(desc(root, 32u * root[24 + i]).addr);
           flag_count.push_back({p[16], p[17]});
         }
         EXPECT_EQ(flag_count, (std::vector<std::pair<int, int>>{{2, 4}, {3, 4}, {2, 250}}));
       }},
      {"continuation loop",
       [](jfs2fix::Volume& v) {
         jfs2fix::DirSpec d;
         // Sixty bytes need the head and two continuation slots, the fewest that let the last one
         // point back at the one before.
         d.damage.loop_continuation = std::string(60, 'x');
         v.add_file(v.add_dir(kRoot, "d", d), std::string(60, 'x'), 1);
       },
       [&](const Reader& r, const jfs2fix::Manifest& m) {
         const std::uint8_t* root = slot(r, m, "d") + 224;
         const std::uint8_t* e = root + 32 * root[24];
         // The head names its continuation in byte 8, while a continuation slot names the next in
         // byte 0. Here c2 should lead back to c1 instead of holding the end mark.
         const std::uint8_t c1 = e[8], c2 = root[32 * c1];
         EXPECT_EQ(root[32 * c2], c1);
       }},
      {"directory page names itself or its parent",
       [](jfs2fix::Volume& v) {
         for (auto [dir_name, cycle] : {std::pair{"s", jfs2fix::PageCycle::Self}, {"p", jfs2fix::PageCycle::Parent}}) {
           jfs2fix::DirSpec d;
           // Six files at two to a leaf give three leaves.
           d.max_leaf_entries = 2;
           d.damage.page_cycle = cycle;
           const auto dir = v.add_dir(kRoot, dir_name, d);
           for (int i = 0; i < 6; ++i) v.add_file(dir, numbered("e", i), 1);
         }
       },
       [&](const Reader& r, const jfs2fix::Manifest& m) {
         // The last index byte, at position p[17] - 1, names the slot whose descriptor is the
         // child with the greatest place in name order, which is where the cycle is put.
         auto last_child = [&](const std::uint8_t* p) { return desc(p, 32u * p[32u * p[21] + p[17] - 1]).addr; };
         const std::uint8_t* root = slot(r, m, "s") + 224;
         ASSERT_EQ(root[17], 1);
         const std::uint64_t self = desc(root, 32u * root[24]).addr;
         ASSERT_EQ(r.block(self)[17], 4);  // three leaves and itself
         EXPECT_EQ(last_child(r.block(self)), self);
         // The parent case has one more level: the root leads to `top`, whose single child is an
         // internal page, and that page's last entry leads back to `top`.
         root = slot(r, m, "p") + 224;
         const std::uint64_t top = desc(root, 32u * root[24]).addr;
         ASSERT_EQ(r.block(top)[17], 1);
         const std::uint8_t* below = r.block(last_child(r.block(top)));
         ASSERT_EQ(below[16], 4);
         EXPECT_EQ(last_child(below), top);
       }},
      {"file tree page flag, symlink type, unknown root flag",
       [](jfs2fix::Volume& v) {
         jfs2fix::FileSpec f;
         f.size = 40 * 4096;
         // Forty blocks in one-block extents make 40 records, and four to a leaf make ten leaves.
         f.max_extent_blocks = 1;
         f.max_leaf_entries = 4;
         f.form = jfs2fix::FileForm::Tree2;
         f.damage.page_flag = jfs2fix::PageByte{3, 3};
         f.damage.page_cycle = true;
         v.add_file(kRoot, "tree", f);
         jfs2fix::FileSpec link;
         link.bytes = {'/', 'e', 't', 'c'};
         link.damage.inode.type_nibble = 0xA;
         v.add_file(kRoot, "link", link);
         jfs2fix::DirSpec odd;
         odd.damage.inode.root_flag = 0x81;
         v.add_dir(kRoot, "odd", odd);
       },
       [&](const Reader& r, const jfs2fix::Manifest& m) {
         const std::uint8_t* t = slot(r, m, "tree");
         const std::uint8_t* internal = r.block(xad(t, 256).addr);
         EXPECT_EQ(internal[16], 4);
         ASSERT_EQ(be(internal, 18, 2), 2u + 10 + 1);  // ten leaves, then itself
         // Records are 16 bytes and start at byte 32, so record 10 is the eleventh, after the ten
         // leaves. It must hold the address of the page it is in.
         EXPECT_EQ(xad(internal, 32 + 16 * 10).addr, xad(t, 256).addr);
         // The internal page is page 0 and its leaves follow from 1, so page 3 is record 2. The
         // next line checks that the leaf beside it keeps its normal flag.
         EXPECT_EQ(r.block(xad(internal, 32 + 16 * 2).addr)[16], 3);  // page 3: its third leaf
         EXPECT_EQ(r.block(xad(internal, 32 + 16 * 1).addr)[16], 2);
         EXPECT_EQ(slot(r, m, "link")[62] >> 4, 0xA);
         EXPECT_EQ(slot(r, m, "odd")[240], 0x81);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jfs2fix::Volume v;
    c.make(v);
    // Must live until the check returns, since the Reader points into its bytes and the check gets
    // a reference to its manifest.
    const jfs2fix::MemoryImage m = v.build_in_memory();
    c.check(Reader(m.bytes, 0), m.result.manifest);
  }
}

TEST(Jfs2Builder, WritesSparselyAndReplacesOnlyTheAggregatesRange) {
  // mkstemp overwrites the six X characters with the name it chose, so this must be a writable
  // array; the same array then serves unlink.
  char path[] = "/tmp/jfs2_builder_test_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const Bytes junk(4096, 0xEE);
  ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 0), 4096);
  // Makes a new, identical volume for each write, so both builds cover the same range of the file.
  auto volume = [] {
    jfs2fix::Volume v;
    jfs2fix::FileSpec big;
    big.size = 256ull << 20;
    // Nearly the whole 256 MiB file is a hole, which is what makes the limit on disk use below
    // meaningful.
    big.holes = {{4096, (256ull << 20) - 8192}};
    v.add_file(kRoot, "sparse", big);
    return v;
  };
  const std::uint64_t offset = 1 << 20;
  const std::uint64_t agg = volume().write(fd, offset).aggregate_bytes;
  struct stat st{};
  ASSERT_EQ(fstat(fd, &st), 0);
  // The size must reach the end of the aggregate even where its tail was not written.
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), offset + agg);
  // st_blocks counts units of 512 bytes, so this is the space really allocated, which must stay
  // under 4 MiB.
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 4ull << 20);

  // Old bytes inside the aggregate's range read as zero after a second build;
  // bytes before and after the range stay.
  ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), static_cast<off_t>(offset + 4096)), 4096);
  // Placed directly behind the aggregate, so a second write that ran over its end or cut the file
  // short would be noticed.
  ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), static_cast<off_t>(offset + agg)), 4096);
  volume().write(fd, offset);
  auto read_at = [&](std::uint64_t pos, std::size_t n) {
    Bytes b(n);
    EXPECT_EQ(pread(fd, b.data(), n, static_cast<off_t>(pos)), static_cast<ssize_t>(n));
    return b;
  };
  EXPECT_EQ(read_at(0, 4096), junk);
  EXPECT_EQ(read_at(offset + 4096, 4096), Bytes(4096, 0));
  EXPECT_EQ(read_at(offset + agg, 4096), junk);
  const Bytes magic = read_at(offset + 32768, 4);
  EXPECT_EQ(std::string(magic.begin(), magic.end()), "J2FS");
  close(fd);
  unlink(path);
}


// Slots of the free list from its head in byte 19, each slot naming the next in
// byte 0, until the end (0 or 0xFF) or a slot seen before.
std::vector<std::uint8_t> free_chain(const std::uint8_t* area, std::size_t slots) {
  std::vector<std::uint8_t> out;
  std::set<std::uint8_t> seen;
  // Slot 0 is the header and so cannot be free, which lets 0 serve as an end mark. The range test
  // comes before area[32 * s] is read for the next step.
  for (std::uint8_t s = area[19]; s != 0 && s != 0xFF && s < slots && seen.insert(s).second; s = area[32 * s])
    out.push_back(s);
  return out;
}

// One folder root (`len` 288) or page built without (`old`) and with (`now`) the
// removals of `removed` (names, in removal order): only the header's count, free
// count and free-list head, the sorted index, and bytes 0 and 1 of the removed
// entries' slots differ; the list runs through the removed slots, the last
// removed entry first, each head before its continuation slots, then on into
// the old list.
void expect_freed(const std::uint8_t* old, const std::uint8_t* now, std::size_t len,
                  const std::vector<std::string>& removed) {
  const bool root = len == 288;
  // A root has its index at byte 24, inside the header slot; a page has it in the slots that start
  // at number old[21].
  const std::size_t index_at = root ? 24 : 32u * old[21];
  std::vector<std::uint8_t> expected_list, kept_index;
  std::set<std::size_t> written;  // byte positions a removal may write
  std::size_t freed_slots = 0;
  const auto entries = Reader::entries(old, len, index_at, old[17]);
  // Goes backwards because each removal pushes its slots onto the front, so the last one removed
  // leads the list. Names that are not in this page match nothing, which lets callers pass one
  // list for several leaves.
  for (auto it = removed.rbegin(); it != removed.rend(); ++it)
    for (const Reader::Entry& e : entries) {
      if (e.name != *it) continue;
      // Head plus continuations, rounded up: 30 bytes take 1 + 37 / 30 = 2 slots, 60 bytes take 1
      // + 67 / 30 = 3.
      const std::size_t slots = e.name.size() <= 22 ? 1 : 1 + (e.name.size() - 22 + 29) / 30;
      std::uint8_t s = e.slot;
      for (std::size_t k = 0; k < slots; ++k) {
        expected_list.push_back(s);
        written.insert({32u * s, 32u * s + 1});
        EXPECT_EQ(now[32 * s + 1], 1) << e.name;
        ++freed_slots;
        // Taken from `old`, because in `now` byte 0 of a freed slot already holds the free list's
        // link.
        s = k == 0 ? old[32 * s + 8] : old[32 * s];  // the head's next, then each continuation's
      }
    }
  for (const Reader::Entry& e : entries)
    if (std::find(removed.begin(), removed.end(), e.name) == removed.end()) kept_index.push_back(e.slot);
  const auto old_list = free_chain(old, len / 32);
  expected_list.insert(expected_list.end(), old_list.begin(), old_list.end());
  EXPECT_EQ(free_chain(now, len / 32), expected_list);
  EXPECT_EQ(now[17], kept_index.size());
  EXPECT_EQ(now[18], old[18] + freed_slots);
  // Only the part of the index still in use is compared; the surviving entries must close up and
  // keep their order.
  EXPECT_EQ(Bytes(now + index_at, now + index_at + kept_index.size()), kept_index);
  for (std::size_t i = 0; i < len; ++i) {
    // Skips what a removal may change. The whole old index range is left out, since the places
    // behind the shortened index have no fixed value here.
    if (i == 17 || i == 18 || i == 19 || (i >= index_at && i < index_at + old[17]) || written.count(i)) continue;
    EXPECT_EQ(now[i], old[i]) << "byte " << i;
  }
}

TEST(Jfs2Builder, RemovedEntriesAreFreedOntoTheFrontOfTheFreeList) {
  const std::string two(30, 'b'), three(60, 'c');  // names of 2 and 3 slots
  const std::string long_y(28, 'y');
  auto paged_name = [](int i) {
    return numbered(i % 3 == 0 ? "p" : i % 3 == 1 ? "two-slot-name-in-a-page-" : "three-slot-name-in-a-page-that-runs-past-fifty-", i);
  };
  // Both images come from the same calls in the same order and differ only in the removals, so
  // nodes sit at the same positions and can be compared byte by byte.
  auto build = [&](bool remove) {
    jfs2fix::Volume v;
    jfs2fix::DirSpec inl;
    inl.form = jfs2fix::DirForm::Inline;
    const auto small = v.add_dir(kRoot, "small", inl);
    const auto a = v.add_text(small, "a", "one slot\n");
    const auto b = v.add_text(small, two, "two slots\n");
    const auto c = v.add_file(small, three, 5000);
    v.add_text(small, "keep", "stays\n");
    const auto tree = v.add_dir(small, "tree", inl);
    v.add_text(tree, "x", "x\n");
    v.add_text(tree, long_y, "y\n");
    jfs2fix::DirSpec paged;
    paged.form = jfs2fix::DirForm::Paged;
    const auto pages = v.add_dir(kRoot, "pages", paged);
    std::vector<jfs2fix::NodeId> in_pages;
    for (int i = 0; i < 40; ++i) in_pages.push_back(v.add_file(pages, paged_name(i), 100 + i));
    // Removals in the two folders are interleaved, and each folder's list must follow its own
    // order: two, a, tree, three in small, and 4, 3, 5, 20 in pages.
    if (remove)
      for (auto n : {b, a, in_pages[4], in_pages[3], tree, c, in_pages[5], in_pages[20]}) v.remove(n);
    return v.build_in_memory();
  };
  const jfs2fix::MemoryImage old_img = build(false), now_img = build(true);
  const Reader old_r(old_img.bytes, 0), now_r(now_img.bytes, 0);
  const jfs2fix::Manifest& old_man = old_img.result.manifest;
  const jfs2fix::Manifest& now_man = now_img.result.manifest;

  // The manifest lists the removed nodes, rm -rf's children included, as they were.
  std::vector<std::string> removed_paths;
  for (const jfs2fix::ManifestEntry& e : now_man.removed()) {
    removed_paths.push_back(e.path);
    const auto was = old_man.find_path(e.path);
    // Fatal, because the lines below dereference the result.
    ASSERT_TRUE(was.has_value()) << e.path;
    EXPECT_EQ(e.inode, was->inode);
    EXPECT_EQ(e.kind, was->kind);
    EXPECT_EQ(e.size, was->size);
    EXPECT_FALSE(e.inode_reused);
    // The inode stays in its slot with link count 0 and every other field kept.
    const std::uint8_t* o = old_r.at(was->slot_offset);
    const std::uint8_t* n = now_r.at(e.slot_offset);
    EXPECT_EQ(be(n, 48, 4), 0u) << e.path;
    // A folder's root starts at byte 224 and changes when its children are removed, so only the
    // bytes before it are compared; a file is compared over its full slot. Bytes 48 to 51, the
    // link count, are left out for both.
    const std::size_t compared = e.kind == Kind::Directory ? 224 : now_r.ps;  // a folder's root changes
    for (std::size_t i = 0; i < compared; ++i)
      if (i < 48 || i >= 52) {
        EXPECT_EQ(n[i], o[i]) << e.path << " byte " << i;
      }
    if (e.kind == Kind::File) {
      // The extents and data of a removed file must still be in place, so its content reads back
      // in full.
      EXPECT_EQ(now_r.file_data(n), now_man.content(e));
    }
  }
  std::vector<std::string> expected_paths{"pages/" + paged_name(20), "pages/" + paged_name(3),
                                          "pages/" + paged_name(4),  "pages/" + paged_name(5),
                                          "small/" + three,          "small/" + two,
                                          "small/a",                 "small/tree",
                                          "small/tree/x",            "small/tree/" + long_y};
  // Both lists are sorted, so the order in which the manifest reports removals is not tested.
  std::sort(removed_paths.begin(), removed_paths.end());
  std::sort(expected_paths.begin(), expected_paths.end());
  EXPECT_EQ(removed_paths, expected_paths);

  // Both images are read at positions from the old manifest, which works because the two builds
  // place their nodes alike.
  auto root_of = [](const Reader& r, const jfs2fix::Manifest& m, const char* path) {
    return r.at(m.find_path(path)->slot_offset + 224);
  };
  {
    SCOPED_TRACE("in-inode root");
    expect_freed(root_of(old_r, old_man, "small"), root_of(now_r, old_man, "small"), 288,
                 {two, "a", "tree", three});
  }
  {
    SCOPED_TRACE("removed folder's root: children first");
    // The list is in removal order: long_y goes before x, so x's slot must head the free list,
    // followed by the two slots of long_y.
    expect_freed(root_of(old_r, old_man, "small/tree"), root_of(now_r, old_man, "small/tree"), 288, {long_y, "x"});
  }
  std::size_t leaves = 0;
  // Walks the leaves of the old image and finds each page in the new one at the same distance from
  // the start of the buffer.
  old_r.dir_entries(old_r.at(old_man.find_path("pages")->slot_offset), [&](const std::uint8_t* p) {
    SCOPED_TRACE("page");
    ++leaves;
    expect_freed(p, now_img.bytes.data() + (p - old_img.bytes.data()), old_r.bs,
                 {paged_name(4), paged_name(3), paged_name(5), paged_name(20)});
  });
  // Without this the test would pass even if the callback had not run at all.
  EXPECT_GE(leaves, 1u);
  // A removed folder no longer counts for its parent's link count.
  EXPECT_EQ(be(now_r.at(old_man.find_path("small")->slot_offset), 48, 4),
            be(old_r.at(old_man.find_path("small")->slot_offset), 48, 4) - 1);
}

TEST(Jfs2Builder, RemovalsItCannotWriteAreRefused) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  // Each case makes its own volume. The test asks only that std::invalid_argument comes out of the
  // whole sequence, not which call throws it.
  const std::vector<Case> cases = {
      {"the root", [] { jfs2fix::Volume v; v.remove(kRoot); }},
      {"an orphan", [] { jfs2fix::Volume v; v.remove(v.add_file(kNoParent, "", 10)); }},
      {"twice", [] { jfs2fix::Volume v; const auto f = v.add_file(kRoot, "f", 10); v.remove(f); v.remove(f); }},
      {"a hard-linked file", [] { jfs2fix::Volume v; const auto f = v.add_file(kRoot, "f", 10); v.add_link(kRoot, "g", f); v.remove(f); }},
      {"a child of a removed folder", [] { jfs2fix::Volume v; const auto d = v.add_dir(kRoot, "d"); v.remove(d); v.add_file(d, "f", 1); }},
      {"a page's last entry", [] {
         // Removing the only entry would leave a page with none. This case also runs the build, so
         // a refusal at either step passes.
         jfs2fix::Volume v;
         jfs2fix::DirSpec paged;
         paged.form = jfs2fix::DirForm::Paged;
         v.remove(v.add_file(v.add_dir(kRoot, "d", paged), "only", 10));
         v.build_in_memory();
       }},
      {"a live file's slot", [] { jfs2fix::Volume v; v.add_file_in_slot_of(v.add_file(kRoot, "f", 1), kRoot, "g", {}); }},
  };
  for (const Case& c : cases) EXPECT_THROW(c.run(), std::invalid_argument) << c.name;
}

}  // namespace
