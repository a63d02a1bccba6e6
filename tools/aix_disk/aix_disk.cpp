// Writes an AIX disk as a volume group leaves it once its descriptor areas are
// gone: a boot record without a partition table, logical volumes that each start
// with a control block sector followed 32 KiB later by a JFS2 superblock, decoys,
// and stray inode sectors left in the free partitions between the volumes.
#include "aix_disk.h"
#include "builder_common.h"
#include "image_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace aixfix {
namespace {

using Sector = std::array<std::uint8_t, kSector>;

// Builds a disk image into a file descriptor and returns a manifest of what was put where. The
// build function turns the requested volumes and the optional decoys into a list of objects,
// learns their sizes, shuffles them and gives each a start with a free gap before it. Aggregates
// are written first, then two-sector decoys, the boot record and finally the stray and near-miss
// inodes, which need the finished list of gaps. One random generator feeds these steps in turn, so
// adding, removing or reordering a draw changes what later steps produce for the same seed. The
// inode test checks both kinds of planted inode before they are written.
constexpr std::uint64_t kHead = 4096;             // boot record area before the first gap
constexpr std::uint64_t kMinGap = 256 * 1024;     // free space before, between and after objects
constexpr std::uint64_t kEdge = 4096;             // no stray this close to an object
constexpr std::uint64_t kSectorDecoyBytes = 65536;  // control block + 32 KiB + superblock sector
constexpr std::uint32_t kPartitionMiB = 16;       // physical partition size in the control block
constexpr std::uint32_t kBaseTime = 1262304000;   // 2010-01-01

// The disks' own salt: the same seed lays out a volume-group disk otherwise.
class Rng : public detail::Rng {
 public:
  explicit Rng(std::uint64_t seed) : detail::Rng(seed, 0x6A09E667F3BCC909ull) {}
};
using detail::mix;
using detail::put_be;

// Copies at most width bytes and adds no terminator. The callers pass a zeroed sector, so a short
// text is followed by zeros ("jfs2" in the 8-byte type field leaves four), while a text as long as
// the field fills it completely.
void put_text(std::uint8_t* p, std::size_t off, std::string_view s, std::size_t width) {
  std::memcpy(p + off, s.data(), std::min(s.size(), width));
}

// Extent descriptor: 24-bit length, 40-bit block address.
void put_desc(std::uint8_t* p, std::size_t off, std::uint32_t len, std::uint64_t addr) {
  put_be(p, off, len, 3);
  put_be(p, off + 3, addr, 5);
}

// Extent entry of a file: flags, reserved, 40-bit file offset, 24-bit length, 40-bit address.
void put_entry(std::uint8_t* p, std::size_t off, std::uint64_t file_block, std::uint32_t len,
               std::uint64_t addr) {
  put_be(p, off + 3, file_block, 5);
  put_be(p, off + 8, len, 3);
  put_be(p, off + 11, addr, 5);
}

// Reads a big-endian number by shifting in one byte at a time; width may be up to 8. The bytes 00
// 00 00 10 with width 4 give 16.
std::uint64_t get_be(const std::uint8_t* p, std::size_t off, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | p[off + static_cast<std::size_t>(i)];
  return v;
}

// The digit count is a minimum: shorter values are padded with zeros and longer ones keep all
// their digits. A 64-bit value needs at most 16, which fits the buffer.
std::string hex(std::uint64_t v, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(v));
  return buf;
}

// The JFS2 builder's descriptor sink already writes fully and retries on EINTR.
void pwrite_all(int fd, const std::uint8_t* data, std::size_t len, std::uint64_t pos) {
  jfs2fix::FdSink(fd, 0).write_at(pos, data, len);
}

// ---------------------------------------------------------------------------
// Control block sector of a logical volume:
//   0 "AIX LVCB"        10 file-system type (8 bytes)   20 logical volume name (32)
//   64 created          68 last changed                 72 logical partitions
//   76 partition MiB    80 size in 512-byte sectors     96 mount point (64)
//   160 volume group id (hex text, 32)                  192 host name (16)
struct ControlBlock {
  std::string type = "jfs2";
  std::string lv_name, mount, vg_id;
  std::uint32_t created = 0, changed = 0;
  std::uint64_t bytes = 0;
};

// The sector starts zeroed, so fields that are not set, such as an empty volume group id, read as
// zeros.
Sector control_block_sector(const ControlBlock& cb) {
  Sector s{};
  put_text(s.data(), 0, "AIX LVCB", 8);
  put_text(s.data(), 10, cb.type, 8);
  put_text(s.data(), 20, cb.lv_name, 32);
  put_be(s.data(), 64, cb.created, 4);
  put_be(s.data(), 68, cb.changed, 4);
  const std::uint64_t pp = std::uint64_t{kPartitionMiB} * kMiB;
  // Partitions are rounded up, so a partly used one counts: 32 MiB gives 2 and 33 MiB gives 3. The
  // size field below is exact, in sectors.
  put_be(s.data(), 72, (cb.bytes + pp - 1) / pp, 4);
  put_be(s.data(), 76, kPartitionMiB, 4);
  put_be(s.data(), 80, cb.bytes / kSector, 8);
  put_text(s.data(), 96, cb.mount, 64);
  put_text(s.data(), 160, cb.vg_id, 32);
  put_text(s.data(), 192, "aixprod1", 16);
  return s;
}

// Boot record: no partition table, a physical volume id, the disk's name; the
// signature bytes at 510 stay zero.
Sector boot_record(Rng& r) {
  Sector s{};
  put_be(s.data(), 32, r.next(), 8);
  put_text(s.data(), 64, "hdisk1", 16);
  put_be(s.data(), 80, kBaseTime - 86400 * 30, 4);
  return s;
}

// A superblock sector written here rather than by jfs2fix, for decoys that break
// one validity rule.
Sector superblock_sector(std::string_view label, std::uint32_t word84) {
  Sector s{};
  put_text(s.data(), 0, "J2FS", 4);
  put_be(s.data(), 4, 1, 4);
  put_be(s.data(), 16, kBaseTime, 8);
  put_text(s.data(), 30, label, 25);
  put_be(s.data(), 56, 65536, 8);  // 32 MiB in 512-byte blocks
  put_be(s.data(), 64, 4096, 4);
  put_be(s.data(), 68, 12, 4);
  put_be(s.data(), 72, 512, 4);
  put_be(s.data(), 76, 9, 4);
  put_be(s.data(), 80, 3, 4);
  put_be(s.data(), 84, word84, 4);
  put_desc(s.data(), 96, 4, 16);
  put_desc(s.data(), 104, 4, 7000);
  return s;
}

struct BadSuperblock {
  const char* reason;
  std::function<void(Sector&)> apply;
};

// The position in this list is what Object::index holds for a bad-superblock decoy, and build
// makes one decoy per entry, so a new entry needs no other change. The 256-byte case also sets
// log2 to 8, so that the size itself is wrong and not its agreement with the logarithm. The reason
// text ends up in the manifest.
const std::vector<BadSuperblock>& bad_superblocks() {
  static const std::vector<BadSuperblock> kList = {
      {"superblock version 11", [](Sector& s) { put_be(s.data(), 4, 11, 4); }},
      {"physical block size 256", [](Sector& s) { put_be(s.data(), 72, 256, 4); put_be(s.data(), 76, 8, 4); }},
      {"block size 4096 with log2 11", [](Sector& s) { put_be(s.data(), 68, 11, 4); }},
      {"aggregate size 1 physical block, less than one block", [](Sector& s) { put_be(s.data(), 56, 1, 8); }},
      {"physical block size 1024 with log2 9", [](Sector& s) { put_be(s.data(), 72, 1024, 4); }},
  };
  return kList;
}

// ---------------------------------------------------------------------------
// Inode sectors. Field offsets: 0 number, 8 generation, 12 fileset, 16 own extent,
// 32 size, 40 blocks, 48 links, 52 uid, 56 gid, 60 mode, 64/80/96/112 times,
// 224 the root (header slot with its flag at 240), 256 inline data.

constexpr std::uint32_t kDirMode = 0040755, kFileMode = 0100644, kLinkMode = 0120777;

const char* const kNames[] = {"profile", "notes", "core", "errlog", "trcfile", "smit.log", "hosts",
                              "lost+found", "bin", "tmp", "db2diag.log", "crontab", "passwd.old",
                              "mail", "backup.tar", "nohup.out"};

// Fills what all inode forms share and leaves the root from byte 224 on to the caller. The number
// is at least 3 and the fileset is 16, as the inode test wants them non-zero and equal to 16.
Sector inode_fields(Rng& r, std::uint32_t mode, std::uint64_t size, std::uint64_t blocks) {
  Sector s{};
  put_be(s.data(), 0, 3 + r.below(60000), 8);
  put_be(s.data(), 8, 1 + r.below(7), 4);
  put_be(s.data(), 12, 16, 4);
  put_desc(s.data(), 16, 4, 64 + r.below(100000) * 4);
  put_be(s.data(), 32, size, 8);
  put_be(s.data(), 40, blocks, 8);
  // Directories get 2 to 6 links and other types get one.
  put_be(s.data(), 48, (mode & 0170000) == 0040000 ? 2 + r.below(5) : 1, 4);
  put_be(s.data(), 52, 200 + r.below(12), 4);
  put_be(s.data(), 56, 1 + r.below(4), 4);
  put_be(s.data(), 60, mode, 4);
  // The other three times are derived from this one: bytes 64 and 80 fall at or after it, by less
  // than 30 days and less than an hour, and byte 112 at or before it, by less than 200 days.
  const std::uint32_t mtime = kBaseTime + static_cast<std::uint32_t>(r.below(3ull * 365 * 86400));
  put_be(s.data(), 64, mtime + r.below(86400 * 30), 8);
  put_be(s.data(), 80, mtime + r.below(3600), 8);
  put_be(s.data(), 96, mtime, 8);
  put_be(s.data(), 112, mtime - r.below(86400 * 200), 8);
  return s;
}

// Directory root header: flag, used count, free count, free list head, sorted index.
void dir_header(Sector& s, std::uint8_t flag, unsigned n, const std::vector<std::uint8_t>& index) {
  s[240] = flag;
  s[241] = static_cast<std::uint8_t>(n);
  s[242] = static_cast<std::uint8_t>(8 - n);
  s[243] = static_cast<std::uint8_t>(n + 1);
  for (std::size_t i = 0; i < index.size(); ++i) s[248 + i] = index[i];
}

// `count`: entries (directories) or extent entries (files); 0 picks one.
Sector make_inode(InodeForm form, Rng& r, unsigned count = 0) {
  switch (form) {
    case InodeForm::DirInline: {
      // At most 7 entries, which leaves slot 8 free for the free list head.
      const unsigned n = count ? count : 1 + static_cast<unsigned>(r.below(7));
      Sector s = inode_fields(r, kDirMode, 256, 0);
      put_be(s.data(), 224, 2 + r.below(500), 8);  // parent
      std::vector<std::pair<std::string, std::uint8_t>> names;
      const std::size_t first = r.below(std::size(kNames));
      for (unsigned k = 1; k <= n; ++k) {
        // Consecutive names from a list of 16, wrapping at its end, so up to 7 entries have
        // different names.
        const std::string name = kNames[(first + k) % std::size(kNames)];
        const std::size_t e = 224 + 32 * k;
        put_be(s.data(), e, 3 + r.below(60000), 8);
        s[e + 8] = 0xFF;
        s[e + 9] = static_cast<std::uint8_t>(name.size());
        put_text(s.data(), e + 10, name, 22);
        names.push_back({name, static_cast<std::uint8_t>(k)});
      }
      // Entries stay in the slots they were given and the index lists slots in name order. With
      // "notes" in slot 1 and "core" in slot 2 the index becomes 2, 1.
      std::sort(names.begin(), names.end());
      std::vector<std::uint8_t> index;
      for (const auto& [name, slot] : names) index.push_back(slot);
      dir_header(s, 0x83, n, index);
      return s;
    }
    case InodeForm::DirTree: {
      const unsigned n = count ? count : 1 + static_cast<unsigned>(r.below(4));
      // At least as many blocks as entries, hence never zero, which the inode test demands of a
      // paged directory.
      const std::uint64_t blocks = n + r.below(6);
      Sector s = inode_fields(r, kDirMode, blocks * 4096, blocks);
      put_be(s.data(), 224, 2 + r.below(500), 8);
      std::vector<std::uint8_t> index;
      for (unsigned k = 1; k <= n; ++k) {
        // Each slot holds the descriptor of a one-block page and no name, so the index simply runs
        // 1, 2, 3 and so on.
        put_desc(s.data(), 224 + 32 * k, 1, 5000 + r.below(200000));
        index.push_back(static_cast<std::uint8_t>(k));
      }
      dir_header(s, 0x85, n, index);
      return s;
    }
    case InodeForm::FileExtents:
    case InodeForm::FileTree: {
      const bool tree = form == InodeForm::FileTree;
      const unsigned n = count ? count : 1 + static_cast<unsigned>(r.below(tree ? 3 : 8));
      std::uint64_t data_blocks = 0, file_block = 0, addr = 5000 + r.below(400000);
      // Size and block count are passed as 0 because they are known after the loop; both are
      // overwritten below.
      Sector s = inode_fields(r, kFileMode, 0, 0);
      for (unsigned i = 0; i < n; ++i) {
        const std::uint32_t len = tree ? 1 : 1 + static_cast<std::uint32_t>(r.below(16));
        // Slots of 16 bytes are counted from the root at 224, and the first two are taken by the
        // header. The first extent therefore lies at 256, and an eighth ends at 384.
        put_entry(s.data(), 224 + 16 * (2 + i), tree ? 0 : file_block, len, addr);
        file_block += len;
        // The next extent begins 0 to 39 blocks after the end of this one, so extents do not
        // overlap.
        addr += len + r.below(40);
        // A tree entry points to one tree block that stands for 40 or more data blocks; a direct
        // entry counts its own length.
        data_blocks += tree ? 40 + r.below(3000) : len;
      }
      // Takes less than one block off the end, so the size still needs all data blocks: 3 blocks
      // give 8193 to 12288 bytes. A tree file also counts its tree blocks in the block field, but
      // not in the size.
      put_be(s.data(), 32, data_blocks * 4096 - r.below(4096), 8);
      put_be(s.data(), 40, data_blocks + (tree ? n : 0), 8);
      s[240] = tree ? 0x85 : 0x83;
      // The next free slot index: 1 extent gives 3 and 8 give 10, the two ends of the range the
      // inode test accepts.
      put_be(s.data(), 242, 2 + n, 2);
      put_be(s.data(), 244, 18, 2);
      return s;
    }
    case InodeForm::FileInline:
    case InodeForm::Symlink: {
      std::string text;
      if (form == InodeForm::Symlink) {
        text = std::string("/usr/lpp/") + kNames[r.below(std::size(kNames))];
      } else {
        // Inline data runs from byte 256 to the end of the sector, so 256 bytes is the most that
        // can be stored here.
        const std::size_t len = count ? count : 1 + r.below(256);
        while (text.size() < len) text += "export PATH=/usr/bin:/etc:/usr/sbin:$HOME/bin\n";
        text.resize(len);
      }
      Sector s = inode_fields(r, form == InodeForm::Symlink ? kLinkMode : kFileMode, text.size(), 0);
      s[240] = 0x40;
      put_text(s.data(), 256, text, 256);
      return s;
    }
  }
  throw std::logic_error("unknown inode form");
}

// Shapes the strays cycle through: every form, and the bounds of the test.
struct StrayShape {
  InodeForm form;
  unsigned count;       // as make_inode
  std::uint64_t size;   // size field written afterwards, 0: as made
};
const StrayShape kStrayShapes[] = {
    {InodeForm::DirInline, 0, 0},   {InodeForm::FileExtents, 1, 0}, {InodeForm::FileInline, 0, 0},
    {InodeForm::DirTree, 0, 0},     {InodeForm::FileTree, 0, 0},    {InodeForm::FileInline, 256, 288},
    {InodeForm::DirInline, 7, 0},   {InodeForm::FileExtents, 8, 0}, {InodeForm::DirInline, 2, 0},
};

struct NearMissShape {
  const char* condition;
  const char* detail;
  InodeForm form;
  unsigned count;
  std::function<void(Sector&)> apply;
};

// An entry makes an inode that would pass the test and then breaks the condition it names; the
// symbolic link needs no change, since its type already fails. Where a count is given, the broken
// byte depends on it: the second index byte is looked at only when there are at least two entries,
// hence 3 there. build throws if a near miss passes the test after all.
const std::vector<NearMissShape>& near_miss_shapes() {
  auto set = [](std::size_t off, std::uint64_t v, int width) {
    // Captures by value because the returned function outlives the arguments of this call.
    return [=](Sector& s) { put_be(s.data(), off, v, width); };
  };
  static const std::vector<NearMissShape> kList = {
      {"root-flag", "root flag 0x84", InodeForm::FileExtents, 0, set(240, 0x84, 1)},
      {"fileset", "fileset 1, as the aggregate's own inodes", InodeForm::FileInline, 0, set(12, 1, 4)},
      {"size", "size 0", InodeForm::FileExtents, 0, set(32, 0, 8)},
      {"inode-number", "inode number 0", InodeForm::FileTree, 0, set(0, 0, 8)},
      {"type", "symbolic link", InodeForm::Symlink, 0, [](Sector&) {}},
      {"dir-size", "inline directory of 4096 bytes", InodeForm::DirInline, 0, set(32, 4096, 8)},
      {"dir-blocks", "inline directory with 1 block", InodeForm::DirInline, 0, set(40, 1, 8)},
      {"dir-blocks", "paged directory with no blocks", InodeForm::DirTree, 0, set(40, 0, 8)},
      {"dir-count", "no entries in use", InodeForm::DirInline, 3, set(241, 0, 1)},
      {"dir-count", "9 entries in use", InodeForm::DirTree, 2, set(241, 9, 1)},
      {"dir-free-count", "free count 9", InodeForm::DirInline, 0, set(242, 9, 1)},
      {"dir-free-head", "free list head 0xFF", InodeForm::DirTree, 0, set(243, 0xFF, 1)},
      {"dir-index-first", "index byte 248 is 0", InodeForm::DirInline, 3, set(248, 0, 1)},
      {"dir-index-range", "second index byte 9", InodeForm::DirInline, 3, set(249, 9, 1)},
      {"dir-inline", "directory with root flag 0x40", InodeForm::DirInline, 0, set(240, 0x40, 1)},
      {"file-next-index", "next index 2 (no extents)", InodeForm::FileExtents, 0, set(242, 2, 2)},
      {"file-next-index", "next index 11", InodeForm::FileTree, 0, set(242, 11, 2)},
      {"file-blocks", "tree file with no blocks", InodeForm::FileTree, 0, set(40, 0, 8)},
      {"inline-size", "289 bytes inline", InodeForm::FileInline, 256, set(32, 289, 8)},
      {"inline-blocks", "inline file with 1 block", InodeForm::FileInline, 0, set(40, 1, 8)},
  };
  return kList;
}

// ---------------------------------------------------------------------------
// Volume contents.

jfs2fix::Volume generated_volume(const jfs2fix::VolumeParams& p, std::uint64_t files,
                                 std::uint32_t folders, std::uint64_t seed) {
  using jfs2fix::kNoParent;
  using jfs2fix::kRoot;
  static const char* const kDirs[] = {"adm", "log", "spool", "tmp", "data", "reports", "archive", "src",
                                      "cache", "lib"};
  jfs2fix::Volume v(p);
  Rng r(seed);
  std::vector<jfs2fix::NodeId> dirs{kRoot};
  for (std::uint32_t i = 0; i < folders; ++i) {
    std::string name = kDirs[i % std::size(kDirs)];
    // A suffix makes folder names unique across the volume, so two folders under the same parent
    // cannot clash: folder 3 is "tmp" and folder 23 is "tmp2".
    if (i >= std::size(kDirs)) name += std::to_string(i / std::size(kDirs));
    // The parent is drawn from the folders made so far, the root included, so a tree of random
    // depth grows and a parent exists before its children.
    dirs.push_back(v.add_dir(dirs[r.below(dirs.size())], name));
  }
  char name[64];
  for (std::uint64_t f = 0; f < files; ++f) {
    const jfs2fix::NodeId dir = dirs[r.below(dirs.size())];
    const std::uint64_t kind = r.below(100);
    const unsigned long long n = f;
    if (kind < 35) {
      std::string text;
      const std::size_t len = 20 + r.below(1200);
      std::uint32_t t = p.base_time + static_cast<std::uint32_t>(r.below(86400 * 700));
      while (text.size() < len) {
        char line[96];
        t += static_cast<std::uint32_t>(r.below(900));
        std::snprintf(line, sizeof line, "%10u aixprod1 daemon:info job %llu finished rc=%llu\n", t,
                      static_cast<unsigned long long>(r.below(9000)), static_cast<unsigned long long>(r.below(3)));
        text += line;
      }
      // Whole lines are added until the text is long enough, then it is cut to the drawn length,
      // often in the middle of a line.
      text.resize(len);
      std::snprintf(name, sizeof name, "note%04llu.txt", n);
      v.add_text(dir, name, text);
    } else if (kind < 80) {
      std::snprintf(name, sizeof name, "data%04llu.dat", n);
      v.add_file(dir, name, 257 + r.below(32768));
    } else if (kind < 95) {
      std::snprintf(name, sizeof name, "blob%04llu.bin", n);
      v.add_file(dir, name, 32768 + r.below(480 * 1024));
    } else {
      jfs2fix::FileSpec s;  // many short extents: an extent tree
      // With 4096-byte blocks the smallest dump is 64 blocks, which at 4 blocks per extent makes
      // at least 16 extents.
      s.size = 256 * 1024 + r.below(768 * 1024);
      s.max_extent_blocks = 4;
      s.extent_gap_blocks = 1;
      std::snprintf(name, sizeof name, "dump%04llu.dmp", n);
      v.add_file(dir, name, s);
    }
  }
  v.skip_slots(2, true);  // freed inodes, then two deleted files
  v.add_text(kNoParent, "", "removed by the nightly cleanup\n");
  v.add_file(kNoParent, "", 5000 + r.below(20000));
  return v;
}

}  // namespace

// Gives callers outside this file the same sector that build writes. The volume group id stays
// zero, and both times are set to the given one.
std::vector<std::uint8_t> jfs2_control_block(const std::string& lv_name, const std::string& mount, std::uint64_t bytes,
                                             std::uint32_t created) {
  ControlBlock cb;
  cb.lv_name = lv_name;
  cb.mount = mount;
  cb.created = cb.changed = created;
  cb.bytes = bytes;
  const Sector s = control_block_sector(cb);
  return {s.begin(), s.end()};
}

// The same spec and seed give the same volume: it is made once to learn its size
// and again to write it.
jfs2fix::Volume make_volume(const VolumeSpec& spec, std::uint64_t seed, std::uint32_t base_time,
                            std::uint32_t word84) {
  jfs2fix::VolumeParams p;
  p.label = spec.mount;
  p.block_size = spec.block_size;
  p.seed = seed;
  p.base_time = base_time;
  p.word84 = word84;
  p.size_bytes = spec.size_bytes;
  switch (spec.content) {
    case Content::Demo: return jfs2fix::preset_demo(p);
    case Content::Small: return jfs2fix::preset_small(p);
    case Content::Bench: return jfs2fix::preset_bench(spec.files, spec.folders, p);
    case Content::Generated: return generated_volume(p, spec.files, spec.folders, seed);
  }
  throw std::logic_error("unknown content");
}

namespace {

std::uint64_t aggregate_size(const VolumeSpec& spec, std::uint64_t seed, std::uint32_t base_time,
                             std::uint32_t word84) {
  // A requested size is rounded down to whole blocks: 10000 bytes with 4096-byte blocks become
  // 8192. With no size given, the volume is built once into /dev/null and the builder reports the
  // size. build later compares this value with the real write.
  if (spec.size_bytes) return spec.size_bytes / spec.block_size * spec.block_size;
  return make_volume(spec, seed, base_time, word84).write("/dev/null", 0).aggregate_bytes;
}

// ---------------------------------------------------------------------------
// Layout.

enum class ObjType { Volume, JfsType, NoControlBlock, NoSuperblock, BadSuperblock };

// Filled in stages by build: type, index and spec on creation, then the seed, time and word84 of
// aggregates, then the size, and last the start, once the order on the disk is settled.
struct Object {
  ObjType type;
  std::size_t index;  // volume spec, or bad-superblock variant
  VolumeSpec spec;    // aggregates only
  std::uint64_t seed = 0;
  std::uint32_t base_time = 0, word84 = 0;
  std::uint64_t size = 0, start = 0;
};

// True when the superblock lies in a later chunk than the start of its control block. A superblock
// exactly on the boundary counts, hence the "or equal".
bool straddles(std::uint64_t start) { return start % kChunk + kSuperblockDistance >= kChunk; }

// Rounds the need up to whole MiB, so the size named in the message is one that the check in build
// accepts.
std::string describe_missing_room(std::uint64_t disk, std::uint64_t need) {
  return "disk of " + std::to_string(disk) + " bytes is too small for its volumes: needs at least " +
         std::to_string((need + kMiB - 1) / kMiB * kMiB);
}

}  // namespace

// These texts and those of the inode forms below become columns of the manifest, so changing one
// changes its format.
std::string_view to_string(DecoyKind k) {
  switch (k) {
    case DecoyKind::JfsType: return "jfs-type";
    case DecoyKind::NoSuperblock: return "no-superblock";
    case DecoyKind::BadSuperblock: return "bad-superblock";
    case DecoyKind::NoControlBlock: return "no-control-block";
  }
  return "?";
}

std::string_view to_string(InodeForm f) {
  switch (f) {
    case InodeForm::DirInline: return "dir-inline";
    case InodeForm::DirTree: return "dir-tree";
    case InodeForm::FileExtents: return "file-extents";
    case InodeForm::FileTree: return "file-tree";
    case InodeForm::FileInline: return "file-inline";
    case InodeForm::Symlink: return "symlink";
  }
  return "?";
}

// Decides from the first 256 bytes of a sector. build uses it both ways: a stray has to pass and a
// near miss has to fail, so changing a condition here means revisiting kStrayShapes and
// near_miss_shapes.
bool looks_like_fileset_inode(const std::uint8_t* s) {
  const std::uint8_t flag = s[240];
  if (flag != 0x83 && flag != 0x85 && flag != 0x40) return false;
  if (get_be(s, 12, 4) != 16 || get_be(s, 32, 8) == 0 || get_be(s, 0, 8) == 0) return false;
  const std::uint64_t size = get_be(s, 32, 8), blocks = get_be(s, 40, 8);
  const unsigned type = s[62] >> 4;
  if (type == 4) {
    if (flag == 0x40) return false;
    if (flag == 0x83 && (size != 256 || blocks != 0)) return false;
    if (flag == 0x85 && blocks == 0) return false;
    // The used count is checked before the loop so that the index bytes read end at 255. The first
    // index byte must be 1 to 8; later ones are only held to at most 8.
    const unsigned n = s[241];
    if (s[242] > 8 || n < 1 || n > 8 || s[243] > 8 || s[248] == 0) return false;
    for (unsigned i = 0; i < n; ++i)
      if (s[248 + i] > 8) return false;
    return true;
  }
  if (type == 8) {
    if (flag == 0x40) return size <= 288 && blocks == 0;
    // Byte 243 is the low byte of the two-byte next index, so 3 to 10 means 1 to 8 extent entries.
    return s[243] >= 3 && s[243] <= 10 && blocks != 0;
  }
  return false;
}

DiskParams preset_demo(unsigned volumes, std::uint64_t seed) {
  DiskParams d;
  // Up to four volumes share a fixed 512 MiB; with more, 0 lets build work out the size.
  d.size_bytes = volumes <= 4 ? 512 * kMiB : 0;
  d.seed = seed;
  const VolumeSpec named[] = {
      {"homelv", "/home", Content::Demo, 0, 0, 4096, 0, false},
      {"varlv", "/var", Content::Generated, 120, 9, 4096, 0, false},
      {"optlv", "/opt", Content::Small, 0, 0, 4096, 0, false},
      {"exportlv", "/export", Content::Generated, 60, 5, 2048, 0, false},
  };
  for (unsigned i = 0; i < volumes; ++i) {
    if (i < std::size(named)) {
      d.volumes.push_back(named[i]);
    } else {
      // Volumes past the four named ones are numbered by position, so the fifth is datalv4 on
      // /data4, and keep the defaults of VolumeSpec for the rest.
      VolumeSpec v;
      v.lv_name = "datalv" + std::to_string(i);
      v.mount = "/data" + std::to_string(i);
      d.volumes.push_back(v);
    }
  }
  // The last volume of the list gets the straddling start. The shuffle in build means it need not
  // be the last one on the disk. The check covers a count of 0, where back() would be undefined.
  if (!d.volumes.empty()) d.volumes.back().straddle = true;
  return d;
}

DiskParams preset_small(unsigned volumes, std::uint64_t seed) {
  DiskParams d;
  d.seed = seed;
  for (unsigned i = 0; i < volumes; ++i) {
    VolumeSpec v;
    v.lv_name = "fslv0" + std::to_string(i);
    v.mount = "/fs" + std::to_string(i);
    v.files = 24;
    v.folders = 4;
    // Every third volume, beginning with the second, uses 1024-byte blocks; with three volumes
    // that is the middle one.
    v.block_size = i % 3 == 1 ? 1024 : 4096;
    d.volumes.push_back(v);
  }
  if (!d.volumes.empty()) d.volumes.back().straddle = true;
  return d;
}

DiskParams preset_bench(unsigned volumes, std::uint64_t seed) {
  DiskParams d;
  // 4 GiB for up to four volumes and 1 GiB more for each further one, so 6 volumes give 6 GiB.
  // Raising the count to at least 4 first keeps the unsigned subtraction from wrapping.
  d.size_bytes = (4096 + 1024 * (std::max(volumes, 4u) - 4)) * kMiB;
  d.seed = seed;
  for (unsigned i = 0; i < volumes; ++i) {
    VolumeSpec v;
    v.lv_name = "benchlv" + std::to_string(i);
    v.mount = "/bench" + std::to_string(i);
    v.content = Content::Bench;
    v.files = 25000;
    v.folders = 250;
    d.volumes.push_back(v);
  }
  if (!d.volumes.empty()) d.volumes.back().straddle = true;
  return d;
}

DiskParams preset(std::string_view name, unsigned volumes, std::uint64_t seed) {
  if (name == "demo") return preset_demo(volumes, seed);
  if (name == "small") return preset_small(volumes, seed);
  if (name == "bench") return preset_bench(volumes, seed);
  throw std::invalid_argument("unknown preset " + std::string(name));
}

unsigned default_volume_count(std::string_view name) { return name == "small" ? 3 : 4; }

// Empties or creates the file and hands its descriptor to the overload below. When that throws,
// the exception passes on to the caller and the file stays as far as it was written.
DiskManifest build(const DiskParams& params, const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
  try {
    DiskManifest m = build(params, fd);
    if (close(fd) != 0) throw std::system_error(errno, std::generic_category(), "close " + path);
    return m;
  } catch (...) {
    close(fd);
    throw;
  }
}

DiskManifest build(const DiskParams& params, int fd) {
  // Zero passes and asks for an automatic size. Other sizes must be whole sectors because the last
  // gap ends at the disk's end and a stray is placed in the final sector.
  if (params.size_bytes % kSector) throw std::invalid_argument("disk size must be a multiple of 512");
  Rng r(params.seed);
  const std::string vg_id = "00c4" + hex(r.next(), 12) + hex(r.next() & 0xFFFFFFFF, 8);

  // The objects: real volumes, then the decoys.
  std::vector<Object> objs;
  for (std::size_t i = 0; i < params.volumes.size(); ++i) {
    Object o{ObjType::Volume, i, params.volumes[i]};
    // Derived from the disk seed and the position in the list, not drawn from r. Appending a
    // volume to the list leaves the contents of the earlier ones as they were.
    o.seed = mix(params.seed * 131 + i);
    o.base_time = kBaseTime + static_cast<std::uint32_t>(r.below(700) * 86400);
    o.word84 = static_cast<std::uint32_t>(r.next());
    objs.push_back(std::move(o));
  }
  if (params.decoys) {
    VolumeSpec old;
    old.lv_name = "lv00";
    old.mount = "/u01";
    old.files = 12;
    old.folders = 2;
    Object jfs{ObjType::JfsType, 0, old};
    VolumeSpec bare = old;
    bare.mount = "/backup";
    Object nocb{ObjType::NoControlBlock, 0, bare};
    for (Object* o : {&jfs, &nocb}) {
      o->seed = r.next();
      // These two aggregates are dated up to 399 days before kBaseTime, the real volumes at or
      // after it.
      o->base_time = kBaseTime - static_cast<std::uint32_t>(r.below(400) * 86400);
      o->word84 = static_cast<std::uint32_t>(r.next());
    }
    objs.push_back(std::move(jfs));
    objs.push_back(std::move(nocb));
    objs.push_back(Object{ObjType::NoSuperblock, 0, {}});
    for (std::size_t i = 0; i < bad_superblocks().size(); ++i) objs.push_back(Object{ObjType::BadSuperblock, i, {}});
  }
  // Sizes must be known before anything is placed, since the gaps are shared out from what the
  // objects leave over.
  for (Object& o : objs) {
    const bool aggregate = o.type == ObjType::Volume || o.type == ObjType::JfsType || o.type == ObjType::NoControlBlock;
    o.size = aggregate ? aggregate_size(o.spec, o.seed, o.base_time, o.word84) : kSectorDecoyBytes;
  }
  // Fisher-Yates shuffle. From here on the list order is the order on the disk, and the loops
  // below rely on it for ascending starts.
  for (std::size_t i = objs.size(); i > 1; --i) std::swap(objs[i - 1], objs[r.below(i)]);

  // Gaps: at least kMinGap each, the rest of the free space spread at random; room
  // is kept for moving a straddling control block up to the end of its chunk and
  // for moving the others off chunk boundaries.
  const std::size_t k = objs.size();
  // The 65536 per object covers the moves made below: a start at most 32768 bytes before a chunk
  // boundary moves to at most 63 sectors past it, 65024 bytes in all. A straddling volume moves up
  // by less than one chunk, which the next line reserves.
  std::uint64_t need = kHead + (k + 1) * kMinGap + k * 65536;
  for (const Object& o : objs) need += o.size + (o.spec.straddle ? kChunk : 0);
  // Automatic size: half as much again, ending 256 KiB into a chunk.
  const std::uint64_t disk = params.size_bytes ? params.size_bytes : (need + need / 2 + kMiB - 1) / kMiB * kMiB + kMiB / 4;
  if (need > disk) throw std::invalid_argument(describe_missing_room(disk, need));
  const std::uint64_t extra = disk - need;
  std::vector<std::uint64_t> weight(k + 1);
  std::uint64_t weight_sum = 0;
  // Weights lie between 1000 and 1999, so before rounding and moving no gap's share of the spare
  // space is twice another's.
  for (auto& w : weight) weight_sum += (w = 1000 + r.below(1000));

  std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;  // [begin, end)
  std::uint64_t pos = kHead;
  for (std::size_t i = 0; i < k; ++i) {
    Object& o = objs[i];
    const std::uint64_t gap_begin = pos;
    // The share is rounded down to whole sectors: of 1,000,000 spare bytes, weight 1500 out of
    // 6000 gives 250,000, which becomes 249,856. What rounding loses, and room reserved but not
    // used, ends up in the last gap.
    pos += kMinGap + static_cast<std::uint64_t>(static_cast<long double>(extra) * weight[i] / weight_sum) / kSector * kSector;
    if (o.spec.straddle) {
      // Moves up, never down, because pos is a multiple of the sector size; the minimum gap is
      // therefore kept. The superblock then lies 32256 bytes into the next chunk.
      pos = pos / kChunk * kChunk + kChunk - kSector;  // the chunk's last sector
    } else {
      if (pos % kChunk == 0) pos += kSector * (1 + r.below(63));
      // A volume that was not asked to straddle must not do so by chance, so it goes 1 to 63
      // sectors into the next chunk, clear of the boundary itself.
      if (straddles(pos)) pos = (pos / kChunk + 1) * kChunk + kSector * (1 + r.below(63));
    }
    o.start = pos;
    gaps.push_back({gap_begin, pos});
    pos += o.size;
  }
  gaps.push_back({pos, disk});

  DiskManifest m;
  m.disk_bytes = disk;
  m.seed = params.seed;

  // Aggregates in ascending order first: each write grows the file sparsely.
  if (ftruncate(fd, 0) != 0) throw std::system_error(errno, std::generic_category(), "ftruncate");
  for (const Object& o : objs) {
    if (o.type == ObjType::Volume || o.type == ObjType::JfsType || o.type == ObjType::NoControlBlock) {
      jfs2fix::BuildResult b = make_volume(o.spec, o.seed, o.base_time, o.word84).write(fd, o.start);
      // The layout was computed from the earlier size; an aggregate of another size would run into
      // the next gap or leave its record wrong.
      if (b.aggregate_bytes != o.size) throw std::logic_error("aggregate size changed between builds");
      if (o.type != ObjType::NoControlBlock) {
        ControlBlock cb;
        cb.type = o.type == ObjType::Volume ? "jfs2" : "jfs";
        cb.lv_name = o.spec.lv_name;
        cb.mount = o.spec.mount;
        // The jfs decoy gets an id made from its own seed, while the real volumes and the
        // two-sector decoys share vg_id.
        cb.vg_id = o.type == ObjType::Volume ? vg_id : "00c1" + hex(o.seed, 16);
        cb.created = o.base_time - 3600;
        cb.changed = o.base_time + static_cast<std::uint32_t>(r.below(86400 * 90));
        cb.bytes = o.size;
        const Sector s = control_block_sector(cb);
        // Goes over the first sector of the aggregate, so it is written after it. The
        // no-control-block decoy skips this step and is otherwise a complete aggregate.
        pwrite_all(fd, s.data(), s.size(), o.start);
      }
      if (o.type == ObjType::Volume) {
        VolumeRecord v;
        v.start = o.start;
        v.length = b.aggregate_bytes;
        v.label = o.spec.mount;
        v.lv_name = o.spec.lv_name;
        v.block_size = o.spec.block_size;
        v.word84 = o.word84;
        v.straddles = straddles(o.start);
        // The build result is moved into the record, so b must not be used after this.
        v.build = std::move(b);
        m.volumes.push_back(std::move(v));
      } else {
        m.decoys.push_back({o.start, o.size, o.type == ObjType::JfsType ? DecoyKind::JfsType : DecoyKind::NoControlBlock,
                            o.type == ObjType::JfsType ? "control block type is jfs, not jfs2"
                                                       : "no control block before the superblock"});
      }
    }
  }
  // Extends the file to its full size, with zeros after the last aggregate. Without it a disk with
  // no strays would end at the last sector written.
  if (ftruncate(fd, static_cast<off_t>(disk)) != 0)
    throw std::system_error(errno, std::generic_category(), "ftruncate");

  // Decoys of two sectors: a jfs2 control block and what lies 32 KiB after it.
  for (const Object& o : objs) {
    if (o.type != ObjType::NoSuperblock && o.type != ObjType::BadSuperblock) continue;
    ControlBlock cb;
    // The missing-superblock decoy is fslv10 and the bad-superblock ones start at fslv11, so no
    // two share a name.
    cb.lv_name = "fslv" + std::to_string(10 + o.index + (o.type == ObjType::BadSuperblock ? 1 : 0));
    cb.mount = "/scratch" + std::to_string(o.index);
    cb.vg_id = vg_id;
    cb.created = kBaseTime + static_cast<std::uint32_t>(r.below(600) * 86400);
    cb.changed = cb.created + 86400;
    // Matches the 65536 sectors that superblock_sector records, so the two sectors agree on the
    // size. The layout sets aside just 64 KiB for such a decoy.
    cb.bytes = 32 * kMiB;
    const Sector s = control_block_sector(cb);
    pwrite_all(fd, s.data(), s.size(), o.start);
    // Nothing is written there for this decoy; the place reads as zeros and belongs to the object,
    // so no stray can land on it.
    std::string reason = "nothing 32768 bytes after the control block";
    if (o.type == ObjType::BadSuperblock) {
      const BadSuperblock& bad = bad_superblocks()[o.index];
      Sector sb = superblock_sector(cb.mount, static_cast<std::uint32_t>(r.next()));
      bad.apply(sb);
      pwrite_all(fd, sb.data(), sb.size(), o.start + kSuperblockDistance);
      reason = bad.reason;
    }
    m.decoys.push_back({o.start, o.size, o.type == ObjType::NoSuperblock ? DecoyKind::NoSuperblock : DecoyKind::BadSuperblock,
                        reason});
  }

  const Sector boot = boot_record(r);
  // Sector 0 lies inside the kHead bytes kept out of the first gap, so nothing else is written
  // over it.
  pwrite_all(fd, boot.data(), boot.size(), 0);

  // Stray sectors in the gaps: one pair around the first chunk boundary that a gap
  // holds (the last sector of one chunk and the first of the next), the disk's last
  // sector, strays_per_gap at random places in each gap, and the near misses dealt
  // round the gaps.
  std::set<std::uint64_t> used;
  std::size_t shape = 0;
  // The shape counter is shared by all calls, so the cycle goes on from gap to gap. The offset is
  // remembered so that random_free does not hand it out again.
  auto put_stray = [&](std::uint64_t at) {
    const StrayShape& sh = kStrayShapes[shape++ % std::size(kStrayShapes)];
    Sector s = make_inode(sh.form, r, sh.count);
    if (sh.size) put_be(s.data(), 32, sh.size, 8);
    if (!looks_like_fileset_inode(s.data())) throw std::logic_error("stray sector fails the inode test");
    pwrite_all(fd, s.data(), s.size(), at);
    used.insert(at);
    m.strays.push_back({at, sh.form});
  };
  // Picks a sector at least kEdge from both ends of the gap and tries again if it is taken. The
  // smallest gap, 256 KiB, offers 495 sectors, so the strays and near misses in one gap must stay
  // below that for the loop to end.
  auto random_free = [&](const std::pair<std::uint64_t, std::uint64_t>& g) -> std::uint64_t {
    const std::uint64_t lo = (g.first + kEdge) / kSector, hi = (g.second - kEdge) / kSector - 1;
    for (;;) {
      const std::uint64_t at = (lo + r.below(hi - lo)) * kSector;
      if (!used.count(at)) return at;
    }
  };
  for (const auto& g : gaps) {
    // The first chunk boundary whose preceding sector also keeps kEdge from the start of the gap.
    // The check below does the same for the gap's end, and the break leaves the disk with one such
    // pair.
    const std::uint64_t b = (g.first + kEdge + kSector) / kChunk * kChunk + kChunk;
    if (params.strays_per_gap && b + kSector + kEdge <= g.second) {
      put_stray(b - kSector);
      put_stray(b);
      break;
    }
  }
  // Lies closer to the disk's end than random_free goes, so the fixed placements made before the
  // random ones cannot meet it.
  if (params.strays_per_gap) put_stray(disk - kSector);
  for (const auto& g : gaps)
    for (std::uint32_t i = 0; i < params.strays_per_gap; ++i) put_stray(random_free(g));
  if (params.near_misses) {
    const auto& shapes = near_miss_shapes();
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      const NearMissShape& nm = shapes[i];
      Sector s = make_inode(nm.form, r, nm.count);
      nm.apply(s);
      if (looks_like_fileset_inode(s.data())) throw std::logic_error("near miss passes the inode test");
      // Taken from the gaps in turn, starting again at the first when there are more shapes than
      // gaps.
      const std::uint64_t at = random_free(gaps[i % gaps.size()]);
      pwrite_all(fd, s.data(), s.size(), at);
      used.insert(at);
      m.near_misses.push_back({at, nm.form, nm.condition, nm.detail});
    }
  }

  auto by_start = [](const auto& a, const auto& b) { return a.start < b.start; };
  auto by_offset = [](const auto& a, const auto& b) { return a.offset < b.offset; };
  // Volumes are numbered in the manifest by their place on the disk, which the shuffle makes
  // differ from their order in params. Decoys come from two passes and strays from three placement
  // steps, so those lists are not in order until sorted.
  std::sort(m.volumes.begin(), m.volumes.end(), by_start);
  std::sort(m.decoys.begin(), m.decoys.end(), by_start);
  std::sort(m.strays.begin(), m.strays.end(), by_offset);
  std::sort(m.near_misses.begin(), m.near_misses.end(), by_offset);
  return m;
}

// The first column names the kind of row, and the lines starting with # give the columns for each
// kind. Inode rows are optional and come last, after the volumes whose index they refer to.
void DiskManifest::write_tsv(std::ostream& out, bool inodes) const {
  out << "# disk\tbytes\tseed\n"
      << "# volume\tindex\tstart\tlength\tlabel\tlv name\tblock size\tword84\tstraddles\n"
      << "# decoy\tstart\tlength\tkind\treason\n"
      << "# stray\toffset\tform\n"
      << "# near-miss\toffset\tform\tcondition\tdetail\n";
  if (inodes) out << "# inode\tvolume\tinode\tkind\tsize\tctime\tmtime\tparent inode\tpath\n";
  out << "disk\t" << disk_bytes << '\t' << seed << '\n';
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const VolumeRecord& v = volumes[i];
    out << "volume\t" << i << '\t' << v.start << '\t' << v.length << '\t' << v.label << '\t' << v.lv_name
        << '\t' << v.block_size << '\t' << v.word84 << '\t' << (v.straddles ? 1 : 0) << '\n';
  }
  for (const DecoyRecord& d : decoys)
    out << "decoy\t" << d.start << '\t' << d.length << '\t' << to_string(d.kind) << '\t' << d.reason << '\n';
  for (const StraySector& s : strays) out << "stray\t" << s.offset << '\t' << to_string(s.form) << '\n';
  for (const NearMiss& n : near_misses)
    out << "near-miss\t" << n.offset << '\t' << to_string(n.form) << '\t' << n.condition << '\t' << n.detail << '\n';
  if (!inodes) return;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    // The builder writes its rows to a string first, so that each line can be given the row kind
    // and volume index in front.
    std::ostringstream tsv;
    volumes[i].build.manifest.write_tsv(tsv);
    std::istringstream lines(tsv.str());
    for (std::string line; std::getline(lines, line);) out << "inode\t" << i << '\t' << line << '\n';
  }
}

}  // namespace aixfix
