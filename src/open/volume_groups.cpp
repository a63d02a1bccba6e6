/*
 * Assembles AIX logical volumes whose partitions are spread over several disks, and picks the log
 * volume that goes with one. Each time a disk of a group joins the list, the group is worked out
 * afresh: its disks are gathered, the newest descriptor copy is chosen, the copies of each LP are
 * ranked, and the best one becomes a piece of a device record. Striped volumes have their pieces
 * reordered by stripe unit first. Records from an earlier pass are found again by the end of their
 * path and reused, so the Path written here is also a lookup key.
 */
#include "open/volume_groups.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "jfs2/log_superblock.h"
#include "open/discovered.h"

namespace tamsor {

namespace {

constexpr uint64_t kSector = 512;
constexpr size_t kListed = 8;  // LPs or ranges named in a line, then "…"

// The Detail prefix tells these records from other logic volumes, so the text AddToAixVolumeGroup
// writes there must keep starting with it.
bool IsAixLv(const DeviceRecord& d) { return d.Kind == DeviceKind::LogicVolume && d.Detail.rfind("AIX LV", 0) == 0; }

// The view is held by value because the chosen descriptor copy and status area are later pointed
// to inside it.
struct Member {
  DeviceRecord* device;
  AixPhysicalVolume view;
};

// A PP entry's copy byte as the order a reader tries copies in: the first
// copy (0, 1, 2), the second (3, 4), the third (5), then values no writer uses.
unsigned CopyRank(uint8_t copy) { return copy <= 2 ? 0 : copy <= 4 ? 1 : copy == 5 ? 2 : 3; }

// LP numbers as ranges: "1-2, 5".
std::string Ranges(const std::vector<uint32_t>& lps) {
  // The list must ascend without repeats: {1, 2, 3, 7} gives "1-3", with j stopping at index 2,
  // then "7" alone.
  std::vector<std::string> out;
  for (size_t i = 0; i < lps.size();) {
    size_t j = i;
    while (j + 1 < lps.size() && lps[j + 1] == lps[j] + 1) ++j;
    // Checked before appending, so eight ranges are written in full and the ellipsis stands for
    // the ninth and whatever follows.
    if (out.size() == kListed) {
      out.push_back("…");
      break;
    }
    out.push_back(i == j ? fmt::format("{}", lps[i]) : fmt::format("{}-{}", lps[i], lps[j]));
    i = j + 1;
  }
  return fmt::format("{}", fmt::join(out, ", "));
}

// Appends a stretch, joined to the last piece where the two touch.
void AddPiece(std::vector<VolumePiece>& pieces, DeviceRecord* device, uint64_t start, uint64_t size) {
  VolumePiece* last = pieces.empty() ? nullptr : &pieces.back();
  // Zeros have no place on a disk, so two null-device stretches join whatever their starts; on a
  // real disk, 4 MiB at offset 0 joins only a stretch that begins at 4 MiB.
  if (last && last->Device == device && (device == nullptr || last->Start + last->PieceSize == start))
    last->PieceSize += size;
  else
    pieces.push_back({device, start, size});
}

// A striped LV is made of one piece per stripe unit at least; past this many
// the record and its reader would take more memory than the map is worth.
constexpr uint64_t kMaxStripeUnits = uint64_t{1} << 24;
constexpr uint16_t kMinStripeLog2 = 12, kMaxStripeLog2 = 30;

// Why a striped LV's stripe fields cannot be followed; "" when they can (or it is not striped).
std::string StripingRefused(const AixLvDescriptor& lv, size_t pvs, uint64_t pp_size) {
  if (lv.stripeWidth <= 1) return "";
  // Tested before any shift by stripeLog2, so that the shifts below stay within 64 bits.
  if (lv.stripeLog2 < kMinStripeLog2 || lv.stripeLog2 > kMaxStripeLog2)
    return fmt::format("a stripe size of 2^{} bytes lies outside 2^{} to 2^{}", lv.stripeLog2, kMinStripeLog2,
                       kMaxStripeLog2);
  if (lv.stripeWidth > pvs) return fmt::format("the volume group has only {} physical volumes", pvs);
  // Columns must be equally long: StripedPieces finds an LP as the column plus a multiple of the
  // width, and with 5 LPs over a width of 2 it would reach for a sixth.
  if (lv.logicalPartitions % lv.stripeWidth != 0)
    return fmt::format("its {} logical partitions are no multiple of the width", lv.logicalPartitions);
  // A stripe larger than a PP must still end each column at a unit's end.
  if (const uint64_t column = uint64_t{lv.logicalPartitions} / lv.stripeWidth * pp_size;
      column % (uint64_t{1} << lv.stripeLog2) != 0)
    return fmt::format("its columns of {} bytes are no multiple of the stripe size", column);
  // At the smallest stripe of 4 KiB the limit of 2^24 units is reached by a volume of 64 GiB; a
  // larger one needs larger stripes to be followed.
  if (uint64_t{lv.logicalPartitions} * pp_size >> lv.stripeLog2 > kMaxStripeUnits)
    return fmt::format("its {} stripe units are more than the {} read here",
                       uint64_t{lv.logicalPartitions} * pp_size >> lv.stripeLog2, kMaxStripeUnits);
  return "";
}

// The pieces of a striped LV whose LP n is read from lps[n - 1]: its byte o
// lies in stripe unit u = o >> log2, in column u mod width at row u div width;
// column c is its LPs c+1, c+1+width, … end to end, and the unit's bytes lie
// from row × stripe size in it, in one LP or (a stripe larger than a PP) in several.
std::vector<VolumePiece> StripedPieces(const std::vector<VolumePiece>& lps, uint16_t width, uint16_t log2,
                                       uint64_t pp_size) {
  const uint64_t stripe = uint64_t{1} << log2;
  // Divides without remainder, and into full rows, because StripingRefused has checked that each
  // column ends at a unit's end.
  const uint64_t units = lps.size() * pp_size / stripe;
  std::vector<VolumePiece> pieces;
  pieces.reserve(static_cast<size_t>(std::min<uint64_t>(units, kMaxStripeUnits)));
  for (uint64_t u = 0; u < units; ++u) {
    // With width 2, stripes of 64 KiB and PPs of 1 MiB, unit 33 falls in column 1 at row 16, so q
    // is 1 MiB and lp is 1 + 1 × 2 = 3: the fourth LP, from its first byte.
    const uint64_t column = u % width, row = u / width;
    for (uint64_t q = row * stripe, left = stripe; left > 0;) {
      const uint64_t lp = column + q / pp_size * width, inside = q % pp_size;
      // Cuts the unit at the PP's end: with stripes of 2 MiB, PPs of 1 MiB and width 2, unit 0
      // takes the whole of lps[0], then the whole of lps[2].
      const uint64_t n = std::min(left, pp_size - inside);
      const VolumePiece& from = lps[static_cast<size_t>(lp)];
      AddPiece(pieces, from.Device, from.Start + inside, n);
      q += n;
      left -= n;
    }
  }
  return pieces;
}

}  // namespace

// A volume is named after one disk of its group but may read from several, and one that is zeros
// throughout reads from none; hence both its pieces and its path are looked at.
std::vector<DeviceRecord*> AixLogicalVolumesOf(DeviceList& devices, const DeviceRecord& pv) {
  std::vector<DeviceRecord*> out;
  for (DeviceRecord& d : devices) {
    if (!IsAixLv(d)) continue;
    const bool reads = std::any_of(d.Volume.Pieces.begin(), d.Volume.Pieces.end(),
                                   [&](const VolumePiece& p) { return p.Device == &pv; });
    // The colon keeps a disk at /dev/sda from claiming the volumes named after /dev/sda1.
    if (reads || d.Path.rfind(pv.Path + ":", 0) == 0) out.push_back(&d);
  }
  return out;
}

// `pv` must be the element inside `devices`, not a copy of it, since it is recognised by its
// address; its view is taken as given, while the other disks are opened and read again.
void AddToAixVolumeGroup(DeviceList& devices, DeviceRecord& pv, const AixPhysicalVolume& view, LogSink* log) {
  // The group's disks in the list's order, each PV id once.
  std::vector<Member> members;
  for (DeviceRecord& d : devices) {
    // The list also holds volumes built on these disks, which are no members of the group
    // themselves.
    if (d.Kind == DeviceKind::LogicVolume || d.Kind == DeviceKind::VirtualRaid) continue;
    Member m{&d, {}};
    if (&d == &pv) {
      m.view = view;
    } else {
      DeviceAccess access{&d};
      // Closed whether or not the read succeeded; a disk without a readable view or of another
      // group drops out without a line.
      const bool read = OpenDevice(access) && ReadAixPhysicalVolume(access, nullptr, m.view);
      CloseDevice(access);
      if (!read || m.view.vgId != view.vgId) continue;
    }
    // The disk earlier in the list wins. The line is written just when the duplicate is the disk
    // being added, so that later calls for other disks do not repeat it.
    if (std::any_of(members.begin(), members.end(), [&](const Member& o) { return o.view.pvId == m.view.pvId; })) {
      if (&d == &pv)
        AddLogLine(log, "warning",
                   fmt::format("{}: AIX physical volume {} is opened already: its LVs are read from the first",
                               d.DisplayName, AixIdText(m.view.pvId)),
                   LogKind::Warning);
      continue;
    }
    members.push_back(std::move(m));
  }
  const std::string vg = AixIdText(view.vgId);

  // The newest whole copy among the disks, and the newest status area.
  const Member* from = nullptr;
  // These point into `members`, which must not change from here on. On equal times the earlier
  // disk is kept, and the status area may come from another disk than the descriptor copy.
  const AixVgdaCopy* map = nullptr;
  const std::vector<uint8_t>* status = nullptr;
  uint64_t status_time = 0;
  for (const Member& m : members) {
    for (const AixVgdaCopy& c : m.view.copies)
      if (map == nullptr || std::tie(c.seconds, c.microseconds) > std::tie(map->seconds, map->microseconds)) {
        map = &c;
        from = &m;
      }
    if (!m.view.statusArea.empty() && (status == nullptr || m.view.statusTime > status_time)) {
      status = &m.view.statusArea;
      status_time = m.view.statusTime;
    }
  }
  // Taken from the disk that supplied the chosen copy, so that the PP size and the PP tables
  // belong together.
  const uint64_t pp_size = from->view.ppSize;

  // The disk of each PV descriptor: by PV id, by PV number where the disk's
  // IPL record keeps no id.
  std::vector<const Member*> disk_of;
  // disk_of runs parallel to map->physicalVolumes, with null for a disk that is not opened; the
  // first member that matches is kept.
  for (const AixPvDescriptor& d : map->physicalVolumes) {
    const Member* found = nullptr;
    for (const Member& m : members)
      if (m.view.pvId == d.pvId || (m.view.pvId == AixId{} && m.view.pvNumber == d.pvNumber)) found = found ? found : &m;
    disk_of.push_back(found);
  }

  // The order of comparison is the order of preference: a copy on an opened disk before one on a
  // missing disk, a fresh one before a stale one, then the lower copy rank. The PV and PP
  // positions settle ties, so the choice is repeatable.
  struct Holder {
    bool missing, stale;
    unsigned rank;
    size_t pv, pp;
    uint8_t copy;
    bool operator<(const Holder& o) const {
      return std::tie(missing, stale, rank, pv, pp) < std::tie(o.missing, o.stale, o.rank, o.pv, o.pp);
    }
  };
  std::map<std::pair<uint16_t, uint16_t>, std::vector<Holder>> holders;  // (LV, LP) -> its copies
  for (size_t k = 0; k < map->physicalVolumes.size(); ++k) {
    const AixPvDescriptor& d = map->physicalVolumes[k];
    // 0 stands for a disk that is missing or reports no size; the range check below then lets its
    // PPs through.
    const uint64_t sectors = disk_of[k] ? disk_of[k]->device->Size / kSector : 0;
    for (size_t i = 0; i < d.pps.size(); ++i) {
      const AixPpEntry& e = d.pps[i];
      if (e.lv == 0 || e.lp == 0) continue;
      const uint64_t sector = d.firstPpSector + i * (pp_size / kSector);
      // A PP counts only if it lies wholly on the disk. The start is compared first because the
      // unsigned subtraction would wrap. On 10000 sectors with PPs of 8192, one starting at 2048
      // is dropped, as only 7952 are left.
      if (disk_of[k] && sectors != 0 && (sector >= sectors || sectors - sector < pp_size / kSector)) continue;
      // Either source can mark a copy stale; the status area is asked by PP number counted from 1,
      // hence i + 1.
      const bool stale = e.stale || (status && StaleInStatusArea(*status, d.pvNumber, i + 1, map->factor));
      holders[{e.lv, e.lp}].push_back({disk_of[k] == nullptr, stale, CopyRank(e.copy), k, i, e.copy});
    }
  }

  // What each missing disk takes: LPs read as zeros, LPs read from other copies.
  std::map<size_t, std::map<std::string, std::pair<std::vector<uint32_t>, std::vector<uint32_t>>>> taken;
  // Collected before the loop over the volumes creates or moves anything: these are the records of
  // earlier passes, waiting to be claimed by name.
  std::vector<DeviceRecord*> known = AixLogicalVolumesOf(devices, pv);
  for (const Member& m : members)
    for (DeviceRecord* d : AixLogicalVolumesOf(devices, *m.device))
      if (std::find(known.begin(), known.end(), d) == known.end()) known.push_back(d);

  AixLvMap group;
  group.VolumeGroup = vg;
  // Kept in descriptor order, since each entry in Copies names its disk by an index into this
  // list.
  for (size_t k = 0; k < map->physicalVolumes.size(); ++k)
    group.PhysicalVolumes.push_back(
        {AixIdText(map->physicalVolumes[k].pvId), disk_of[k] ? disk_of[k]->device->DisplayName : std::string()});

  for (const AixLvDescriptor& lv : map->volumes) {
    AixLvMap lv_map = group;
    // Where each LP is read from: a device and its offset there, or none (zeros).
    std::vector<VolumePiece> lps;
    std::vector<uint32_t> stale_only, lost;
    for (uint32_t lp = 1; lp <= lv.logicalPartitions; ++lp) {
      auto it = holders.find({lv.index, static_cast<uint16_t>(lp)});
      std::vector<Holder> copies = it == holders.end() ? std::vector<Holder>{} : it->second;
      std::sort(copies.begin(), copies.end());
      DeviceRecord* device = nullptr;
      uint64_t start = 0;
      // Missing copies sort last, so a missing front means that no opened disk holds the LP; the
      // device then stays null, which reads as zeros.
      if (!copies.empty() && !copies.front().missing) {
        const Holder& h = copies.front();
        device = disk_of[h.pv]->device;
        // PPs lie end to end: with a first sector of 4352, PPs of 4 MiB and h.pp 2, the start is
        // 2228224 + 8388608 = 10616832.
        start = map->physicalVolumes[h.pv].firstPpSector * kSector + h.pp * pp_size;
        if (h.stale) stale_only.push_back(lp);
      } else if (copies.empty()) {
        // Lost means that no usable PP entry names the LP; one whose copies all sit on missing
        // disks is reported by disk through `taken` instead.
        lost.push_back(lp);
      }
      for (const Holder& h : copies)
        lv_map.Copies.push_back({lp, static_cast<uint32_t>(h.pp + 1), static_cast<uint16_t>(h.pv), h.copy, h.stale,
                                 &h == &copies.front() && device != nullptr});
      for (const Holder& h : copies)
        if (h.missing) {
          auto& [zeros, others] = taken[h.pv][lv.name];
          auto& list = device == nullptr ? zeros : others;
          // Several copies of an LP may lie on the same missing disk. LPs arrive in ascending
          // order, so comparing with the last entry is enough to list each once, in the order
          // Ranges needs.
          if (list.empty() || list.back() != lp) list.push_back(lp);
        }
      // Pushed for zeros too, so that lps[n - 1] stays LP n.
      lps.push_back({device, start, pp_size});
    }
    const std::string unstriped = StripingRefused(lv, map->physicalVolumes.size(), pp_size);
    if (!unstriped.empty())
      AddLogLine(log, "warning",
                 fmt::format("{}: striped over {} physical volumes in stripes of 2^{} bytes, but {}: read in the "
                             "order of its logical partitions, not of its stripes",
                             lv.name, lv.stripeWidth, lv.stripeLog2, unstriped),
                 LogKind::Warning);
    const bool striped = lv.stripeWidth > 1 && unstriped.empty();
    std::vector<VolumePiece> pieces =
        striped ? StripedPieces(lps, lv.stripeWidth, lv.stripeLog2, pp_size) : std::vector<VolumePiece>{};
    if (!striped)
      for (const VolumePiece& p : lps) AddPiece(pieces, p.Device, p.Start, p.PieceSize);
    if (!stale_only.empty())
      AddLogLine(log, "warning",
                 fmt::format("{}: {} of its logical partitions have only stale copies on the disks opened (LP {}): "
                             "read from them",
                             lv.name, stale_only.size(), Ranges(stale_only)),
                 LogKind::Warning);
    if (!lost.empty())
      AddLogLine(log, "warning",
                 fmt::format("{}: {} of its {} logical partitions have no copy in volume group {} (LP {}): read as "
                             "zeros",
                             lv.name, lost.size(), lv.logicalPartitions, vg, Ranges(lost)),
                 LogKind::Warning);

    // The record made before for this LV moves after the group's last disk.
    const auto before = std::find_if(known.begin(), known.end(), [&](const DeviceRecord* d) {
      // The size test keeps the offset from wrapping below zero. The colon is part of the match,
      // so lv1 does not claim the record of mylv1.
      return d->Path.size() > lv.name.size() && d->Path.compare(d->Path.size() - lv.name.size() - 1, std::string::npos,
                                                                ":" + lv.name) == 0;
    });
    if (before != known.end()) {
      const auto at = std::find_if(devices.begin(), devices.end(), [&](const DeviceRecord& d) { return &d == *before; });
      // Splicing moves the list node itself, so pointers to the record stay valid; it keeps its
      // display name as well.
      devices.splice(devices.end(), devices, at);
      // A claimed record leaves the list of known ones, so a second LV of the same name gets a
      // record of its own.
      known.erase(before);
    } else {
      DeviceRecord d;
      d.Kind = DeviceKind::LogicVolume;
      // An LV name already used by a listed device, such as the same name in another group, is
      // told apart by the VG id.
      d.DisplayName = FindDeviceByDisplayName(devices, lv.name) == nullptr ? lv.name : lv.name + " (VG " + vg + ")";
      devices.push_back(std::move(d));
    }
    DeviceRecord& d = devices.back();
    const auto first = std::find_if(pieces.begin(), pieces.end(), [](const VolumePiece& p) { return p.Device; });
    // Takes the path of the first disk actually read; a volume of zeros throughout takes the first
    // member's, by which AixLogicalVolumesOf can still find it.
    d.Path = (first != pieces.end() ? first->Device : members.front().device)->Path + ":" + lv.name;
    d.Detail = fmt::format("AIX LV: PP size {} bytes, {} LPs, {} mirror copies, descriptor area copy {} of {}, "
                           "volume group {} of {} disks",
                           pp_size, lv.logicalPartitions, lv.mirrorCopies, map->copy, from->device->DisplayName, vg,
                           map->physicalVolumes.size());
    if (striped)
      d.Detail +=
          fmt::format(", striped over {} disks in stripes of {} bytes", lv.stripeWidth, uint64_t{1} << lv.stripeLog2);
    d.SectorSize = 512;
    // Counts each LP once, however many copies it has, and includes those read as zeros, so that
    // later offsets do not shift.
    d.Size = uint64_t{lv.logicalPartitions} * pp_size;
    d.Volume.Pieces = std::move(pieces);
    if (striped) {
      lv_map.StripeWidth = lv.stripeWidth;
      lv_map.StripeBytes = uint64_t{1} << lv.stripeLog2;
    }
    d.Volume.Aix = std::move(lv_map);
    // A reused record still carries the partitions found through its earlier map.
    d.Partitions.clear();
    DeviceAccess access{&d, log};
    // A volume that cannot be opened keeps its record; just discovery and the stripe check are
    // passed over.
    if (!OpenDevice(access)) continue;
    DiscoverInto(access);
    // The control block lies in the first stripe unit whatever the map says;
    // with stripes of 32 KiB or less the superblock 32 KiB on lies in a later
    // unit, where a wrong width (and some wrong stripe sizes) shows.
    std::vector<uint8_t> head(kAixLvHeadBytes, 0);
    // Needs the whole head: a shorter volume or a short read leaves the map unquestioned.
    if (striped && d.Size >= head.size() &&
        ReadDevice(access, head.data(), static_cast<uint32_t>(head.size()), 0) == head.size() &&
        AixLvContradictsItsControlBlock(head))
      AddLogLine(log, "warning",
                 fmt::format("{}: its control block names a JFS2 file system, but no JFS2 superblock decodes where "
                             "its stripe map (width {}, stripes of {} bytes) puts it: the content contradicts the map",
                             lv.name, lv.stripeWidth, uint64_t{1} << lv.stripeLog2),
                 LogKind::Warning);
  }

  // Keyed by position in the descriptor list, so the lines come in PV order and k + 1 is the
  // number shown.
  for (const auto& [k, lvs] : taken) {
    std::vector<std::string> zeros, others;
    for (const auto& [name, lps] : lvs) {
      if (!lps.first.empty()) zeros.push_back(fmt::format("{} LP {}", name, Ranges(lps.first)));
      if (!lps.second.empty()) others.push_back(fmt::format("{} LP {}", name, Ranges(lps.second)));
    }
    std::string what;
    if (!zeros.empty()) what = fmt::format("{} read as zeros", fmt::join(zeros, ", "));
    if (!others.empty())
      what += fmt::format("{}{} read from other copies", what.empty() ? "" : "; ", fmt::join(others, ", "));
    AddLogLine(log, "warning",
               fmt::format("AIX volume group {}: physical volume {} (PV {} of {}) is not opened: {}", vg,
                           AixIdText(map->physicalVolumes[k].pvId), k + 1, map->physicalVolumes.size(),
                           what.empty() ? "it holds no LP" : what),
               LogKind::Warning);
  }
}

// Reaches the group through the disks the volume reads from, then looks at a single page of each
// LV found there.
DeviceRecord* FindAixLogVolume(DeviceList& devices, const DeviceRecord& volume, LogSink* log) {
  if (!IsAixLv(volume)) return nullptr;
  std::vector<DeviceRecord*> group;
  // An LV may turn up once for each piece; it is kept once, or a single log would count as
  // several.
  for (const VolumePiece& p : volume.Volume.Pieces)
    if (p.Device != nullptr)
      for (DeviceRecord* lv : AixLogicalVolumesOf(devices, *p.Device))
        if (lv != &volume && std::find(group.begin(), group.end(), lv) == group.end()) group.push_back(lv);
  std::vector<DeviceRecord*> logs;
  std::vector<uint8_t> page(kLogPageBytes, 0);
  for (DeviceRecord* lv : group) {
    DeviceAccess access{lv};
    // A failed open or a short read rules the LV out, so the shared page buffer is examined only
    // when this LV has filled it.
    const bool read = OpenDevice(access) && ReadDevice(access, page.data(), kLogPageBytes,
                                                       uint64_t{kLogSuperblockPage} * kLogPageBytes) == kLogPageBytes;
    CloseDevice(access);
    if (read && HasLogMagic(page, ByteOrder::Big)) logs.push_back(lv);
  }
  std::vector<std::string> names;
  for (const DeviceRecord* lv : logs) names.push_back(lv->DisplayName);
  // Even a single match is an inference from content, hence the warning kind.
  if (logs.size() == 1)
    AddLogLine(log, "Journal",
               fmt::format("{}: its log is taken to be {}, the only other LV of its volume group that holds a log "
                           "superblock (where the aggregate names its log device is not settled)",
                           volume.DisplayName, logs.front()->DisplayName),
               LogKind::Warning);
  else
    AddLogLine(log, "Journal",
               logs.empty()
                   ? fmt::format("{}: no other LV of its volume group holds a log superblock", volume.DisplayName)
                   : fmt::format("{}: several LVs of its volume group hold a log superblock ({}): give its "
                                 "log with --log",
                                 volume.DisplayName, fmt::join(names, ", ")),
               LogKind::Normal);
  return logs.size() == 1 ? logs.front() : nullptr;
}

}  // namespace tamsor
