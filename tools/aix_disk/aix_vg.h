// Builds an AIX physical volume whose volume group is intact: the IPL record,
// the LVM record, two status-area copies and two descriptor-area copies (header,
// LV descriptors, the PV descriptor with its PP map, LV names, trailer), and the
// logical volumes' bytes written PP by PP where the map puts them: contiguous,
// fragmented (PPs out of order, interleaved with another LV's), mirrored with
// stale copies, and LVs with an LP that no PP holds.
//
//   aixfix::VgParams p = aixfix::preset_vg(/*seed=*/1);
//   p.first_copy = aixfix::VgdaCopyState::Torn;
//   aixfix::VgManifest m = aixfix::build_vg(p, "/tmp/pv.img");
//   for (const auto& lv : m.lvs) { /* lv.name, lv.pps, lv.bytes, lv.build */ }
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "aix_disk.h"

namespace aixfix {

// How a logical volume's PPs lie on the disk.
enum class Placement : std::uint8_t {
  Contiguous,  // each copy in ascending PPs, one run
  Fragmented,  // runs of 1 to 3 PPs shuffled and dealt in turn with the other fragmented LVs
};

struct VgLvPlan {
  // lv_name is the LV's name; with `aggregate`, mount, content, files, folders and
  // block_size make its JFS2 aggregate as in the scan presets.
  VolumeSpec volume;
  bool aggregate = true;
  std::uint32_t lps = 0;         // without an aggregate: the LV's size in LPs (seeded bytes)
  std::uint16_t copies = 1;      // 1 to 3
  Placement placement = Placement::Contiguous;
  // LPs (1-based) whose first copy is stale: its PP holds other bytes and the
  // status area marks it; the second copy holds the LP's bytes.
  std::vector<std::uint32_t> stale_first;
  // LPs (1-based) that no PP holds: they read as zeros.
  std::vector<std::uint32_t> lost;
};

enum class VgdaCopyState : std::uint8_t {
  Intact,  // both timestamps agree, the same map as the other copy
  Torn,    // its trailer's timestamp differs: it was being written
  Older,   // whole but older: it does not know the last LV yet
};

struct VgParams {
  std::uint64_t seed = 1;
  unsigned pp_log2 = 20;      // PP size 2^pp_log2 bytes, 2^12 .. 2^30
  std::uint32_t spare_pps = 8;  // free PPs after the allocated ones
  std::vector<VgLvPlan> lvs;    // LV index = position + 1
  VgdaCopyState first_copy = VgdaCopyState::Intact;
  VgdaCopyState second_copy = VgdaCopyState::Intact;
};

// A volume group of one disk: hd2 (/usr, generated, fragmented), hd9var (/var,
// generated, fragmented with /usr), hd8 (a log LV of seeded bytes), homelv
// (/home, the small tree, two copies, the first copy of LPs 1 and 3 stale),
// lostlv (seeded bytes, LP 2 held by no PP).
VgParams preset_vg(std::uint64_t seed = 1);
// The map alone, small enough for a fuzz seed: PPs of 4 KiB, LVs of seeded
// bytes: fraglv1 and fraglv2 fragmented together with threelv (three copies,
// the first copy of LP 2 stale), mirrorlv (two copies, the first copy of LPs 1
// and 2 stale), lostlv (LP 2 held by no PP).
VgParams preset_vg_map(std::uint64_t seed = 1);

struct VgLvRecord {
  std::string name;
  std::uint16_t index = 0;  // 1-based
  std::uint32_t lps = 0;
  std::uint16_t copies = 1;
  std::string label;        // the aggregate's volume name; "" without one
  // pps[copy][lp - 1]: the PP (1-based) holding that copy of the LP, 0 none.
  std::vector<std::vector<std::uint32_t>> pps;
  std::vector<std::vector<bool>> stale;  // same shape as pps
  std::vector<std::uint32_t> lost;       // LPs no PP holds
  bool in_copy_read = true;              // the descriptor-area copy a reader takes names it
  std::vector<std::uint8_t> bytes;       // the LV read whole: its fresh copies, zeros where lost
  std::optional<jfs2fix::BuildResult> build;
};

struct VgManifest {
  std::uint64_t disk_bytes = 0;
  std::uint64_t pp_bytes = 0;
  std::uint32_t first_pp_sector = 0;
  std::uint32_t pp_count = 0;
  std::uint32_t vgda_sectors = 0;
  std::uint32_t vgda_sector[2] = {0, 0};
  std::uint32_t vgsa_sector[2] = {0, 0};
  int copy_read = 1;  // the descriptor-area copy a reader must take (1 or 2)
  std::vector<VgLvRecord> lvs;

  // Tab-separated like DiskManifest's: vg, lv, pp (one line per PP in use) and
  // the aggregates' inode lines; '#' lines name the columns.
  void write_tsv(std::ostream& out, bool inodes = true) const;
};

// Writes the disk into `path` (created or replaced). Throws std::invalid_argument
// for parameters the layout cannot hold, std::system_error on I/O errors.
VgManifest build_vg(const VgParams& params, const std::string& path);

// A volume group over several disks (2 to 32 / factor) in the standard format:
// each disk with its own PV id and the group's VG id in its IPL and LVM
// records, every descriptor-area copy describing the whole group (PV k's
// descriptor 17 + 64·t·k sectors in, t the factor, with up to 1016·t PP
// entries), the copies placed for quorum (two disks: two on the first, one on
// the second; more: one each). LVs of seeded bytes or JFS2 aggregates, each LP
// of each copy on the PV its plan gives; one disk may have been offline when
// the last LV was made: its copies are older and do not know that LV.
struct VgGroupLvPlan {
  std::string name;
  std::uint32_t lps = 1;     // with an aggregate: at least the LPs it needs
  std::uint16_t copies = 1;  // 1 to 3, each on another PV
  // Copy c of LP n lies on PV (pv + c + (n - 1) / run) % PVs; run 0 keeps a
  // copy on one PV. Striped: on PV (pv + (n - 1) % width + c * width) % PVs.
  std::uint16_t pv = 0;
  std::uint32_t run = 0;
  std::vector<std::uint32_t> stale_first;  // as VgLvPlan's
  // Striped over `stripe_width` PVs (0: not striped) in stripes of
  // 2^stripe_log2 bytes: LV byte o in stripe unit u = o >> stripe_log2, in
  // column u % width at row u / width; column c is LPs c+1, c+1+width, …
  std::uint16_t stripe_width = 0;
  unsigned stripe_log2 = 12;
  // The width and stripe size (log2) the map gives, when it lies about those
  // the bytes were striped with; 0 gives the true ones.
  std::uint16_t map_width = 0;
  unsigned map_stripe_log2 = 0;
  // With a value: the LV holds a JFS2 aggregate of this content (mount,
  // content, files, folders, block size as in the scan presets; lv_name is
  // `name`) behind a control block in its first sector.
  std::optional<VolumeSpec> aggregate;
};

// The map formats a group is written in: the big and scalable ones only by
// the field that tells them from the standard one (the big format's room for
// 512 LVs in the header, the scalable format's LVM record version 2), the rest
// of the map standard.
enum class VgFormat : std::uint8_t { Standard, Big, Scalable };

struct VgGroupParams {
  std::uint64_t seed = 1;
  unsigned pp_log2 = 12;
  std::uint16_t pvs = 2;
  std::uint16_t factor = 1;     // t, 1 to 16
  // The PVs the descriptor area has room for (as a root volume group's is
  // sized for its disks); 0: 32 / factor.
  std::uint16_t vgda_pvs = 0;
  std::uint32_t spare_pps = 2;  // free PPs at the end of each PV
  std::vector<VgGroupLvPlan> lvs;
  int offline_pv = -1;  // 0-based; none when negative
  VgFormat format = VgFormat::Standard;
};

// spanlv (LPs two by two over the PVs), mirrorlv (two copies on PVs 1 and 2,
// the first copy of LPs 1 and 2 stale), mixlv (two copies, every LP on the
// next PV), lastlv (wholly on the last PV), with a factor over 1 widelv
// (1016 * (factor - 1) + 8 LPs on the first PV, up to PP numbers past 1016),
// newlv (made while the last PV was offline, on the first).
VgGroupParams preset_vg_group(std::uint64_t seed, std::uint16_t pvs, std::uint16_t factor = 1);
// PPs of 64 KiB over 2 or more PVs, none offline: stripelv (seeded bytes,
// striped over up to 3 PVs in stripes of 4 KiB), stripefs (/stripe, the
// jfs2fix small tree, striped over 2 PVs in stripes of 16 KiB), mirrorfs
// (/mirror, 30 generated files, two copies, the first copy of LP 2 stale) and
// spanfs (/span, 40 generated files, LPs eight by eight over the PVs).
VgGroupParams preset_vg_striped(std::uint64_t seed, std::uint16_t pvs);

struct VgGroupLvRecord {
  std::string name;
  std::uint16_t index = 0;  // 1-based
  std::uint32_t lps = 0;
  std::uint16_t copies = 1;
  std::uint16_t stripe_width = 0;  // as written into the PPs; 0 not striped
  unsigned stripe_log2 = 0;
  // pv[copy][lp - 1] (0-based) and pp[copy][lp - 1] (1-based): where that copy lies.
  std::vector<std::vector<std::uint16_t>> pv;
  std::vector<std::vector<std::uint32_t>> pp;
  std::vector<std::vector<bool>> stale;
  std::vector<std::uint8_t> bytes;  // the LV read whole from its fresh copies
  std::string label;                // the aggregate's volume name; "" without one
  std::optional<jfs2fix::BuildResult> build;
};

struct VgGroupManifest {
  std::uint64_t pp_bytes = 0;
  std::uint16_t factor = 1;
  std::vector<std::uint8_t> vg_id;                // 16 bytes
  std::vector<std::vector<std::uint8_t>> pv_ids;  // 16 bytes each, by PV
  std::vector<std::uint32_t> first_pp_sector, pp_count, vgda_copies;  // by PV
  std::uint32_t vgda_sectors = 0;
  int offline_pv = -1;
  std::vector<VgGroupLvRecord> lvs;
};

// Writes PV k into paths[k]; throws as build_vg does.
VgGroupManifest build_vg_group(const VgGroupParams& params, const std::vector<std::string>& paths);

}  // namespace aixfix
