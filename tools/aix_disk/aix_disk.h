// Builds whole AIX disks for tests and benchmarks of the scans: no partition table,
// logical volumes that each begin with a control block sector and carry a JFS2
// aggregate (written by jfs2fix), decoys that look almost like such volumes, and
// stray inode-like sectors in the free space between them.
//
//   aixfix::DiskParams p = aixfix::preset_small(3, /*seed=*/7);
//   aixfix::DiskManifest m = aixfix::build(p, "/tmp/disk.img");
//   for (const auto& v : m.volumes) { /* v.start, v.length, v.label, v.build.manifest */ }
//
// The disk file is written sparsely: only the aggregates' own bytes, the control
// blocks, the decoys and the stray sectors take space.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "jfs2_builder.h"

namespace aixfix {

inline constexpr std::uint64_t kSector = 512;
inline constexpr std::uint64_t kMiB = 1 << 20;
inline constexpr std::uint64_t kChunk = kMiB;               // the scans read 1 MiB at a time ...
inline constexpr std::uint64_t kChunkOverlap = 36 * 1024;   // ... plus 36 KiB of the next chunk
inline constexpr std::uint64_t kSuperblockDistance = 32768; // control block -> superblock

// What a logical volume's aggregate holds.
enum class Content : std::uint8_t {
  Demo,       // jfs2fix::preset_demo: an AIX machine's home tree (about 128 MiB)
  Small,      // jfs2fix::preset_small: every storage form, orphans, a link (4 MiB)
  Generated,  // `files` seeded files in `folders` directories, a few deleted ones
  Bench,      // jfs2fix::preset_bench(files, folders)
};

struct VolumeSpec {
  std::string lv_name = "fslv00";   // name of the logical volume, in its control block
  std::string mount = "/data";      // mount point; also the aggregate's volume name (<= 25 bytes)
  Content content = Content::Generated;
  std::uint64_t files = 40;         // Generated and Bench
  std::uint32_t folders = 6;        // Generated and Bench
  std::uint32_t block_size = 4096;  // aggregate block size
  std::uint64_t size_bytes = 0;     // aggregate size; 0: as large as the content needs
  // Put the control block in the last sector of a 1 MiB chunk (counted from byte 0
  // of the disk), so that its superblock lies in the next chunk and a scan only sees
  // both through the 36 KiB overlap of its reads.
  bool straddle = false;
};

struct DiskParams {
  // Multiple of 512. 0: automatic, half as much again as the volumes, decoys and
  // minimal gaps need, ending 256 KiB into a 1 MiB chunk (a scan's last read is short).
  std::uint64_t size_bytes = 0;
  std::uint64_t seed = 1;
  std::vector<VolumeSpec> volumes;
  bool decoys = true;                 // the control-block and superblock decoys
  std::uint32_t strays_per_gap = 2;   // inode-like sectors in each free gap
  bool near_misses = true;            // one sector per way of failing the inode-like test
};

// Presets; `volumes` real logical volumes, the last one straddling.
// demo: 512 MiB (automatic past 4 volumes): /home (demo tree), /var (generated),
//       /opt (small tree), /export (generated, 2 KiB blocks), then /data4 ...
//       as generated volumes.
// small: automatic size; generated volumes of 24 files, every third one with
//        1 KiB blocks; for unit tests.
// bench: 4 GiB (1 GiB more for each volume past 4), volumes of 25,000 files in
//        250 folders (bench content).
DiskParams preset_demo(unsigned volumes = 4, std::uint64_t seed = 1);
DiskParams preset_small(unsigned volumes = 3, std::uint64_t seed = 1);
DiskParams preset_bench(unsigned volumes = 4, std::uint64_t seed = 1);
// "demo", "small" or "bench"; throws std::invalid_argument otherwise.
DiskParams preset(std::string_view name, unsigned volumes, std::uint64_t seed);
unsigned default_volume_count(std::string_view preset_name);

// A real logical volume: control block sector at `start`, superblock at start + 32768.
struct VolumeRecord {
  std::uint64_t start = 0;       // byte offset on the disk of the control block sector
  std::uint64_t length = 0;      // aggregate bytes, as its superblock gives them
  std::string label;             // the aggregate's volume name (the mount point)
  std::string lv_name;
  std::uint32_t block_size = 0;
  std::uint32_t word84 = 0;      // the aggregate's identity word in its superblock
  bool straddles = false;        // control block and superblock in different 1 MiB chunks
  jfs2fix::BuildResult build;    // the aggregate's contents (slot offsets count from `start`)
};

enum class DecoyKind : std::uint8_t {
  JfsType,         // control block of type "jfs" (the older file system), valid JFS2 aggregate behind
  NoSuperblock,    // control block of type jfs2, nothing 32768 bytes later
  BadSuperblock,   // control block of type jfs2, "J2FS" 32768 bytes later failing one validity rule
  NoControlBlock,  // valid JFS2 aggregate with no control block in front
};
std::string_view to_string(DecoyKind k);

struct DecoyRecord {
  std::uint64_t start = 0;   // control block sector (or the aggregate's byte 0)
  std::uint64_t length = 0;  // bytes the decoy occupies
  DecoyKind kind = DecoyKind::JfsType;
  std::string reason;        // why a scan must not take it
};

// The shapes of inode-like sectors.
enum class InodeForm : std::uint8_t {
  DirInline,    // directory, root flag 0x83: entries in the inode
  DirTree,      // directory, root flag 0x85: pages
  FileExtents,  // regular file, root flag 0x83
  FileTree,     // regular file, root flag 0x85
  FileInline,   // regular file, root flag 0x40
  Symlink,      // type nibble 0xA, root flag 0x40 (only as a near miss)
};
std::string_view to_string(InodeForm f);

struct StraySector {
  std::uint64_t offset = 0;  // byte offset of the sector on the disk
  InodeForm form = InodeForm::FileInline;
};

// The condition a near miss fails (and it fails no other):
//   root-flag        byte 240 is not 0x83, 0x85 or 0x40
//   fileset          the fileset number at 12 is not 16
//   size             the size at 32 is zero
//   inode-number     the inode number at 0 is zero
//   type             the type nibble is neither 4 nor 8
//   dir-size         directory 0x83 whose size is not 256
//   dir-blocks       directory 0x83 with blocks, or 0x85 without
//   dir-count        directory: byte 241 not between 1 and 8
//   dir-free-count   directory: byte 242 above 8
//   dir-free-head    directory: byte 243 above 8
//   dir-index-first  directory: index byte 248 is zero
//   dir-index-range  directory: one of the used index bytes above 8
//   dir-inline       directory with root flag 0x40
//   file-next-index  file 0x83/0x85: byte 243 not between 3 and 10
//   file-blocks      file 0x83/0x85 with no blocks
//   inline-size      file 0x40 larger than 288 bytes
//   inline-blocks    file 0x40 with blocks
struct NearMiss {
  std::uint64_t offset = 0;
  InodeForm form = InodeForm::FileInline;  // the shape it was made from
  std::string condition;
  std::string detail;
};

struct DiskManifest {
  std::uint64_t disk_bytes = 0;
  std::uint64_t seed = 0;
  std::vector<VolumeRecord> volumes;  // in disk order
  std::vector<DecoyRecord> decoys;    // in disk order
  std::vector<StraySector> strays;    // in disk order (the order a deep scan writes them)
  std::vector<NearMiss> near_misses;  // in disk order

  // Tab-separated, one record a line, first column the record type; '#' lines
  // describe the columns. With `inodes`, each volume's jfs2fix manifest follows as
  // "inode" lines prefixed with the volume's index.
  void write_tsv(std::ostream& out, bool inodes = true) const;
};

// The aggregate of a volume's contents; the same volume, seed, time and
// identity word give the same aggregate.
jfs2fix::Volume make_volume(const VolumeSpec& volume, std::uint64_t seed, std::uint32_t base_time,
                            std::uint32_t word84);

// The control block sector (see aix_disk.cpp) that an LV of `bytes` bytes
// holding a JFS2 aggregate begins with, its aggregate's first sector.
std::vector<std::uint8_t> jfs2_control_block(const std::string& lv_name, const std::string& mount, std::uint64_t bytes,
                                             std::uint32_t created);

// Writes the disk into `path` (created or replaced) or into the regular file `fd`
// (truncated first). Throws std::invalid_argument when the disk is too small for
// the volumes, std::system_error on I/O errors.
DiskManifest build(const DiskParams& params, const std::string& path);
DiskManifest build(const DiskParams& params, int fd);

// The inode-like sector test the deep scan applies to free sectors (big-endian fields).
bool looks_like_fileset_inode(const std::uint8_t* sector);

}  // namespace aixfix
