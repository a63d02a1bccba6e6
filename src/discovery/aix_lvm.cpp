#include "discovery/aix_lvm.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "core/byte_order.h"
#include "discovery/labels.h"
#include "discovery/signatures.h"

namespace tamsor {

namespace {

constexpr uint64_t kSector = 512;
constexpr uint32_t kIplMagic = 0xC9C2D4C1;  // "IBMA" in EBCDIC
// The PV's id in the IPL record: byte 0x80 of sector 0, where the system's
// own tools show and restore it (a disk's id read or written at byte 128).
constexpr size_t kIplPvId = 128;

// The LVM record, in sector 7 of a physical volume.
struct LvmRecord {
  static constexpr uint64_t Sector = 7;
  static constexpr size_t Magic = 0, VgId = 4, VgdaLength = 24, VgdaFirst = 28, VgdaSecond = 32, PvNumber = 44,
                          PpSizeLog2 = 46, VgsaFirst = 52, VgsaSecond = 56, Version = 60;
  static constexpr uint16_t StandardVersion = 1;
};
// A descriptor-area copy: its header sector, LV descriptors from the next
// sector, the PV descriptors 17 sectors in, LV names 33 sectors before its end.
struct VgdaHeader {
  static constexpr size_t Seconds = 0, Microseconds = 4, LvCount = 24, MaxLvs = 26, PvCount = 30, Factor = 36;
  // The standard format's limits: 256 LVs, and a factor of 1 to 16.
  static constexpr uint16_t MaxLvsStandard = 256, MaxFactor = 16;
};
struct LvDescriptor {
  static constexpr size_t Bytes = 32, Index = 0, MirrorCopies = 10, LogicalPartitions = 14, StripeLog2 = 20,
                          StripeWidth = 22;
};
struct PvDescriptor {
  // PV k's (from 0) lies at Sector + k * Stride * t, t the map's factor, and
  // holds up to MaxPps * t PP entries; at most MaxPvs / t PVs.
  static constexpr uint64_t Sector = 17, Stride = 64;
  static constexpr uint16_t MaxPvs = 32, MaxPps = 1016;  // the standard format's, for t = 1
  static constexpr size_t PvId = 0, PpCount = 16, FirstPpSector = 20, PvNumber = 26, FirstEntry = 32, EntryBytes = 32;
  static constexpr size_t EntryLv = 0, EntryLp = 6, EntryCopy = 8, EntryState = 9;
};
// A PP entry's copy byte: 0 the only copy of its LP; 1 and 2 the first of two
// or three; 3 and 4 the second of two or three; 5 the third of three. Its
// state byte: 1 allocated, 2 stale, 4 being resynchronised.
constexpr uint8_t kPpStale = 0x02;
unsigned CopyRank(uint8_t copy) {
  switch (copy) {
    case 0: case 1: case 2: return 0;
    case 3: case 4: return 1;
    case 5: return 2;
    default: return 3;  // a value no writer uses: after every known copy
  }
}
// The volume group status area: 8 sectors, a timestamp at its start and again
// in its last 8 bytes, one bit per PP and PV of which copies are stale (127
// bytes a PV for up to 32 PVs, from byte 12; PP n of PV p is bit (n-1) % 8 of
// byte (n-1) / 8 of PV p's bytes). With a factor t we take each PV's bits to
// run 127 * t bytes for up to 32 / t PVs, the area's size unchanged: no public
// description gives this place.
struct StatusArea {
  static constexpr uint32_t Sectors = 8;
  static constexpr size_t Seconds = 0, Nanoseconds = 4, StaleBits = 12, BytesPerPv = 127, EndStamp = 4088;
  static constexpr uint16_t MaxPvs = 32;
};
constexpr uint64_t kNamesFromEnd = 33;
constexpr size_t kNameBytes = 64;
// A descriptor area holds at most this many sectors; PP sizes run from 1 MiB
// to 1 GiB on real volume groups, a little wider here.
constexpr uint32_t kMaxVgdaSectors = 65536;
constexpr unsigned kMinPpLog2 = 12, kMaxPpLog2 = 36;
constexpr size_t kLostListed = 8;

struct Copy {
  std::vector<uint8_t> bytes;
  uint64_t seconds = 0, microseconds = 0;
  uint16_t factor = 1;
  std::string otherFormat;  // why its map is taken as of a format not read here; "" the standard one
};

// The factor t of a descriptor-area copy; 0 stands for 1.
uint16_t Factor(Bytes header) {
  const uint16_t t = be16(header, VgdaHeader::Factor);
  return t == 0 ? 1 : t;
}

// Public descriptions give the big format up to 128 PVs, 512 LVs and a factor
// up to 64 (the standard one 32 PVs, 256 LVs, a factor up to 16) in a larger
// descriptor area, but not its layout, nor a field that names the format. A
// copy is taken as big when its header holds a count that the standard format
// cannot, in the standard format's place: that the big format keeps it there
// is not settled.
std::string BigFormat(Bytes header) {
  const uint16_t t = Factor(header), max_lvs = be16(header, VgdaHeader::MaxLvs),
                 pvs = be16(header, VgdaHeader::PvCount);
  std::string why;
  if (t > VgdaHeader::MaxFactor)
    why = fmt::format("a factor of {}, more than the standard format's {}", t, VgdaHeader::MaxFactor);
  else if (max_lvs > VgdaHeader::MaxLvsStandard)
    why = fmt::format("room for {} logical volumes, more than the standard format's {}", max_lvs,
                      VgdaHeader::MaxLvsStandard);
  else if (pvs > PvDescriptor::MaxPvs / t)
    why = fmt::format("{} physical volumes, more than the {} the standard format holds with a factor of {}", pvs,
                      PvDescriptor::MaxPvs / t, t);
  if (why.empty()) return "";
  return why +
         ": taken as the big volume-group format, which is not read yet (no public description settles "
         "what tells it from the standard one)";
}

// The scalable format keeps an LVM record of its own. The Linux kernel reads
// only records of version 1; which version the scalable format writes is not
// settled from public descriptions, so every other version is taken as it.
std::string ScalableFormat(Bytes lvm) {
  const uint16_t version = be16(lvm, LvmRecord::Version);
  if (version == LvmRecord::StandardVersion) return "";
  return fmt::format(
      "an LVM record of version {}, where the standard format's is {}: taken as the scalable "
      "volume-group format, which is not read yet (no public description settles which version it "
      "writes)",
      version, LvmRecord::StandardVersion);
}

// Reads the descriptor-area copy at `sector` and checks it; "" when it is
// whole, its map of the standard format or (`otherFormat`) of another.
std::string ReadCopy(const DeviceAccess& access, uint64_t sector, uint32_t length, Copy& copy) {
  copy.bytes.assign(uint64_t{length} * kSector, 0);
  if (ReadDevice(access, copy.bytes.data(), static_cast<uint32_t>(copy.bytes.size()), sector * kSector) !=
      copy.bytes.size())
    return "cannot be read";
  const Bytes b(copy.bytes);
  const Bytes last = b.subspan(b.size() - kSector);
  copy.seconds = be32(b, VgdaHeader::Seconds);
  copy.microseconds = be32(b, VgdaHeader::Microseconds);
  if (copy.seconds != be32(last, VgdaHeader::Seconds) || copy.microseconds != be32(last, VgdaHeader::Microseconds))
    return "its two timestamps differ (it was being written)";
  copy.factor = Factor(b);
  copy.otherFormat = BigFormat(b);
  if (!copy.otherFormat.empty()) return "";
  const uint16_t count = be16(b, VgdaHeader::LvCount), max = be16(b, VgdaHeader::MaxLvs);
  if (count > max) return fmt::format("it counts {} logical volumes of at most {}", count, max);
  if (kSector + uint64_t{max} * LvDescriptor::Bytes > PvDescriptor::Sector * kSector)
    return fmt::format("its {} logical volume descriptors overrun the physical volume descriptor", max);
  return "";
}

// The stale marks of the newer whole status-area copy, or none (empty) when
// the LVM record names no status area or neither copy is whole.
std::vector<uint8_t> ReadStatusArea(const DeviceAccess& access, Bytes lvm, uint64_t sectors, LogSink* log,
                                    uint64_t& best_time) {
  std::vector<uint8_t> best;
  best_time = 0;
  bool named = false;
  for (const size_t field : {LvmRecord::VgsaFirst, LvmRecord::VgsaSecond}) {
    const uint64_t first = be32(lvm, field);
    if (first == 0) continue;
    named = true;
    if (sectors != 0 && (first >= sectors || sectors - first < StatusArea::Sectors)) continue;
    std::vector<uint8_t> area(StatusArea::Sectors * kSector, 0);
    if (ReadDevice(access, area.data(), static_cast<uint32_t>(area.size()), first * kSector) != area.size()) continue;
    const Bytes a(area);
    const uint64_t begin = uint64_t{be32(a, StatusArea::Seconds)} << 32 | be32(a, StatusArea::Nanoseconds);
    const uint64_t end = uint64_t{be32(a, StatusArea::EndStamp)} << 32 | be32(a, StatusArea::EndStamp + 4);
    if (begin != end || (!best.empty() && begin <= best_time)) continue;
    best = std::move(area);
    best_time = begin;
  }
  if (named && best.empty())
    AddLogLine(log, "warning",
               fmt::format("{}: AIX status area: neither copy is whole; only the map's own stale marks are known",
                           access.Device->DisplayName),
               LogKind::Warning);
  return best;
}

bool StaleBit(const std::vector<uint8_t>& area, uint16_t pv, size_t pp_index, uint16_t factor) {
  const size_t per_pv = size_t{StatusArea::BytesPerPv} * factor;
  if (area.empty() || factor == 0 || pv == 0 || pv > StatusArea::MaxPvs / factor || pp_index / 8 >= per_pv)
    return false;
  const size_t at = StatusArea::StaleBits + size_t{pv - 1u} * per_pv + pp_index / 8;
  return ((u8(Bytes(area), at) >> (pp_index % 8)) & 1) != 0;
}

std::string LvName(Bytes b, uint32_t length, uint16_t index) {
  const uint64_t at = (uint64_t{length} - kNamesFromEnd) * kSector + uint64_t{index - 1u} * kNameBytes;
  const std::string name = ZeroTerminated(b, at, kNameBytes);
  return name.empty() ? fmt::format("lv{:02}", index) : name;
}

// The IPL record and the LVM record in sector 7 into `head`; false when the
// device is no AIX physical volume.
bool ReadPvHead(const DeviceAccess& access, std::vector<uint8_t>& head) {
  head.assign((LvmRecord::Sector + 1) * kSector, 0);
  if (ReadDevice(access, head.data(), static_cast<uint32_t>(head.size()), 0) != head.size()) return false;
  const Bytes b(head);
  return be32(b, 0) == kIplMagic && HasText(b.subspan(LvmRecord::Sector * kSector), LvmRecord::Magic, "_LVM");
}

}  // namespace

static_assert(kAixLvmRecordSector == LvmRecord::Sector && kAixPvDescriptorSector == PvDescriptor::Sector);

bool ReadAixIplRecord(Bytes sector, AixId& pvId) {
  if (!InBounds(sector, kIplPvId, pvId.size()) || be32(sector, 0) != kIplMagic) return false;
  std::copy_n(sector.begin() + kIplPvId, pvId.size(), pvId.begin());
  return true;
}

bool ReadAixLvmRecord(Bytes sector, AixLvmRecord& record) {
  if (!InBounds(sector, LvmRecord::Version, 2) || !HasText(sector, LvmRecord::Magic, "_LVM") ||
      !ScalableFormat(sector).empty())
    return false;
  record = {};
  std::copy_n(sector.begin() + LvmRecord::VgId, record.vgId.size(), record.vgId.begin());
  record.vgdaLength = be32(sector, LvmRecord::VgdaLength);
  record.vgdaSector = {be32(sector, LvmRecord::VgdaFirst), be32(sector, LvmRecord::VgdaSecond)};
  record.ppLog2 = be16(sector, LvmRecord::PpSizeLog2);
  return record.vgdaLength > kNamesFromEnd + PvDescriptor::Sector && record.vgdaLength <= kMaxVgdaSectors &&
         record.ppLog2 >= kMinPpLog2 && record.ppLog2 <= kMaxPpLog2;
}

bool ReadAixVgdaHeader(Bytes sector, uint64_t& seconds, uint64_t& microseconds) {
  if (!InBounds(sector, VgdaHeader::Factor, 2)) return false;
  ReadAixVgdaTrailer(sector, seconds, microseconds);
  const uint16_t lvs = be16(sector, VgdaHeader::LvCount), max = be16(sector, VgdaHeader::MaxLvs),
                 pvs = be16(sector, VgdaHeader::PvCount), t = Factor(sector);
  return seconds != 0 && max != 0 && max <= VgdaHeader::MaxLvsStandard && lvs <= max && pvs != 0 &&
         t <= VgdaHeader::MaxFactor && pvs <= PvDescriptor::MaxPvs / t;
}

void ReadAixVgdaTrailer(Bytes sector, uint64_t& seconds, uint64_t& microseconds) {
  seconds = be32(sector, VgdaHeader::Seconds);
  microseconds = be32(sector, VgdaHeader::Microseconds);
}

AixPvDescriptorHead ReadAixPvDescriptorHead(Bytes sector) {
  AixPvDescriptorHead head;
  if (!InBounds(sector, PvDescriptor::PvNumber, 2)) return head;
  std::copy_n(sector.begin() + PvDescriptor::PvId, head.pvId.size(), head.pvId.begin());
  head.pvNumber = be16(sector, PvDescriptor::PvNumber);
  head.ppCount = be16(sector, PvDescriptor::PpCount);
  head.firstPpSector = be32(sector, PvDescriptor::FirstPpSector);
  return head;
}

bool ReadAixVolumeGroup(const DeviceAccess& access, LogSink* log, AixVolumeGroup& group) {
  const DeviceRecord& pv = *access.Device;
  std::vector<uint8_t> head;
  if (!ReadPvHead(access, head)) return false;
  const Bytes b(head);
  const Bytes lvm = b.subspan(LvmRecord::Sector * kSector);
  const uint32_t length = be32(lvm, LvmRecord::VgdaLength);
  const unsigned pp_log2 = be16(lvm, LvmRecord::PpSizeLog2);
  const uint64_t sectors = pv.Size / kSector;
  const auto refuse = [&](const std::string& why) {
    AddLogLine(log, "error", fmt::format("{}: AIX volume group map: {}", pv.DisplayName, why), LogKind::Error);
    return false;
  };
  if (const std::string other = ScalableFormat(lvm); !other.empty()) return refuse(other);
  if (length <= kNamesFromEnd + PvDescriptor::Sector || length > kMaxVgdaSectors)
    return refuse(fmt::format("a descriptor area of {} sectors", length));
  if (pp_log2 < kMinPpLog2 || pp_log2 > kMaxPpLog2) return refuse(fmt::format("a PP size of 2^{} bytes", pp_log2));

  // The newer of the copies that are whole.
  Copy copies[2];
  int chosen = -1;
  std::string why[2];
  // A disk of a group of several keeps one copy where the group keeps three
  // (quorum): an unnamed second copy is no fault there.
  const auto say_why = [&](bool one_disk) {
    for (int n = 0; n < 2; ++n)
      if (!why[n].empty() && (one_disk || be32(lvm, n == 0 ? LvmRecord::VgdaFirst : LvmRecord::VgdaSecond) != 0))
        AddLogLine(log, "warning",
                   fmt::format("{}: AIX descriptor area copy {} not used: {}", pv.DisplayName, n + 1, why[n]),
                   LogKind::Warning);
  };
  for (int n = 0; n < 2; ++n) {
    const uint64_t first = be32(lvm, n == 0 ? LvmRecord::VgdaFirst : LvmRecord::VgdaSecond);
    why[n] = first == 0 || (sectors != 0 && (first >= sectors || sectors - first < length))
                 ? fmt::format("starts at sector {}, outside the disk", first)
                 : ReadCopy(access, first, length, copies[n]);
    if (!why[n].empty()) continue;
    if (chosen < 0 || std::make_pair(copies[n].seconds, copies[n].microseconds) >
                          std::make_pair(copies[chosen].seconds, copies[chosen].microseconds))
      chosen = n;
  }
  if (chosen < 0) {
    say_why(true);
    return refuse("neither descriptor area copy is whole");
  }
  if (!copies[chosen].otherFormat.empty())
    return refuse(fmt::format("copy {} gives {}", chosen + 1, copies[chosen].otherFormat));
  const Bytes v(copies[chosen].bytes);
  say_why(be16(v, VgdaHeader::PvCount) <= 1);
  group = {};
  std::copy_n(lvm.begin() + LvmRecord::VgId, group.vgId.size(), group.vgId.begin());
  // A group of several disks is put together from all its disks' views.
  if (const uint16_t pvs = be16(v, VgdaHeader::PvCount); pvs > 1) {
    group.physicalVolumes = pvs;
    return false;
  }
  group.ppSize = uint64_t{1} << pp_log2;
  group.vgdaCopy = chosen + 1;

  // Which PP holds which LP: of the copies that lie inside the disk, a fresh
  // one before a stale one (marked so in the map or in the status area), then
  // the first copy before the second and third, then the lower PP.
  const uint16_t max_lvs = be16(v, VgdaHeader::MaxLvs);
  const Bytes pvd = Tail(v, PvDescriptor::Sector * kSector);
  const uint64_t first_pp = be32(pvd, PvDescriptor::FirstPpSector);
  const uint64_t pp_sectors = group.ppSize / kSector;
  uint64_t status_time = 0;
  const std::vector<uint8_t> status = ReadStatusArea(access, lvm, sectors, log, status_time);
  uint16_t pv_number = be16(pvd, PvDescriptor::PvNumber);
  if (pv_number == 0) pv_number = be16(lvm, LvmRecord::PvNumber);
  struct Holder {
    bool stale;
    unsigned rank;
    size_t pp;
    uint64_t offset;
    bool operator<(const Holder& o) const { return std::tie(stale, rank, pp) < std::tie(o.stale, o.rank, o.pp); }
  };
  std::map<std::pair<uint16_t, uint16_t>, Holder> holder;  // (LV, LP) -> the PP it is read from
  const size_t pp_count = be16(pvd, PvDescriptor::PpCount);
  for (size_t i = 0; i < pp_count; ++i) {
    const size_t at = PvDescriptor::FirstEntry + i * PvDescriptor::EntryBytes;
    if (!InBounds(pvd, at, PvDescriptor::EntryBytes)) break;  // a count past the descriptor area
    const uint16_t lv = be16(pvd, at + PvDescriptor::EntryLv), lp = be16(pvd, at + PvDescriptor::EntryLp);
    if (lv == 0 || lv > max_lvs || lp == 0) continue;
    const uint64_t sector = first_pp + i * pp_sectors;
    if (sectors != 0 && (sector >= sectors || sectors - sector < pp_sectors)) continue;
    const Holder h{(u8(pvd, at + PvDescriptor::EntryState) & kPpStale) != 0 ||
                       StaleBit(status, pv_number, i, copies[chosen].factor),
                   CopyRank(u8(pvd, at + PvDescriptor::EntryCopy)), i, sector * kSector};
    const auto [it, added] = holder.emplace(std::make_pair(lv, lp), h);
    if (!added && h < it->second) it->second = h;
  }

  for (uint16_t index = 1; index <= max_lvs; ++index) {
    const size_t at = kSector + size_t{index - 1u} * LvDescriptor::Bytes;
    const uint16_t lps = be16(v, at + LvDescriptor::LogicalPartitions);
    if (be16(v, at + LvDescriptor::Index) != index || lps == 0) continue;
    const auto from = holder.lower_bound({index, 1}), to = holder.upper_bound({index, lps});
    if (from == to) continue;  // nothing of it on this disk
    AixLogicalVolume lv;
    lv.name = LvName(v, length, index);
    lv.index = index;
    lv.logicalPartitions = lps;
    lv.mirrorCopies = be16(v, at + LvDescriptor::MirrorCopies);
    // Stripes over more disks than this one map are beyond what the group
    // holds: read in LP order, which is the LV's order for its first stripe only.
    if (const uint16_t width = be16(v, at + LvDescriptor::StripeWidth); width > 1)
      AddLogLine(log, "warning",
                 fmt::format("{}: striped over {} physical volumes, more than the volume group's 1: read in the "
                             "order of its logical partitions, not of its stripes",
                             lv.name, width),
                 LogKind::Warning);
    uint32_t next = 1;  // the LP the pieces have reached
    auto add = [&](uint64_t start, uint64_t size, bool lost) {
      AixLvPiece* last = lv.pieces.empty() ? nullptr : &lv.pieces.back();
      if (last != nullptr && last->lost == lost && (lost || last->start + last->size == start)) last->size += size;
      else lv.pieces.push_back({start, size, lost});
    };
    auto lose = [&](uint32_t until) {  // LPs next .. until-1 have no copy here
      if (until <= next) return;
      add(0, uint64_t{until - next} * group.ppSize, true);
      for (uint32_t lp = next; lp < until && lv.lostPartitions.size() < kLostListed; ++lp) lv.lostPartitions.push_back(lp);
      next = until;
    };
    std::vector<uint32_t> stale_only;  // LPs whose every copy here is stale: read from one all the same
    size_t stale_count = 0;
    for (auto it = from; it != to; ++it) {
      const uint16_t lp = it->first.second;
      lose(lp);
      add(it->second.offset, group.ppSize, false);
      if (it->second.stale && stale_count++ < kLostListed) stale_only.push_back(lp);
      next = lp + 1u;
    }
    if (stale_count > 0)
      AddLogLine(log, "warning",
                 fmt::format("{}: {} of its logical partitions have only stale copies on {} (LP {}{}): read from them",
                             lv.name, stale_count, pv.DisplayName, fmt::join(stale_only, ", "),
                             stale_count > stale_only.size() ? ", …" : ""),
                 LogKind::Warning);
    lose(static_cast<uint32_t>(lps) + 1);
    const auto lost = static_cast<uint32_t>(lps - std::distance(from, to));
    if (lost > 0)
      AddLogLine(log, "warning",
                 fmt::format("{}: {} of its {} logical partitions have no copy on {} (LP {}{}): read as zeros", lv.name,
                             lost, lps, pv.DisplayName, fmt::join(lv.lostPartitions, ", "),
                             lost > lv.lostPartitions.size() ? ", …" : ""),
                 LogKind::Warning);
    group.volumes.push_back(std::move(lv));
  }
  // A map that holds no LV with a PP on this disk leaves nothing to open:
  // the disk would pass for an empty one.
  if (group.volumes.empty()) {
    size_t named = 0;
    for (uint16_t index = 1; index <= max_lvs; ++index) {
      const size_t at = kSector + size_t{index - 1u} * LvDescriptor::Bytes;
      if (be16(v, at + LvDescriptor::Index) == index && be16(v, at + LvDescriptor::LogicalPartitions) != 0) ++named;
    }
    return refuse(fmt::format("no logical volume can be assembled: {} of its {} LV descriptors describe one, and "
                              "none of its {} PP entries places one of those inside the disk",
                              named, max_lvs, pp_count));
  }
  return true;
}

std::string AixIdText(const AixId& id) {
  const bool wide = std::any_of(id.begin() + 8, id.end(), [](uint8_t b) { return b != 0; });
  std::string text;
  for (size_t i = 0; i < (wide ? id.size() : 8); ++i) text += fmt::format("{:02x}", id[i]);
  return text;
}

bool StaleInStatusArea(const std::vector<uint8_t>& area, uint16_t pvNumber, size_t pp, uint16_t factor) {
  return pp > 0 && StaleBit(area, pvNumber, pp - 1, factor);
}

bool ReadAixPhysicalVolume(const DeviceAccess& access, LogSink* log, AixPhysicalVolume& pv) {
  const DeviceRecord& disk = *access.Device;
  std::vector<uint8_t> head;
  if (!ReadPvHead(access, head)) return false;
  const Bytes b(head);
  const Bytes lvm = b.subspan(LvmRecord::Sector * kSector);
  const auto refuse = [&](const std::string& why) {
    AddLogLine(log, "error", fmt::format("{}: AIX volume group map: {}", disk.DisplayName, why), LogKind::Error);
    return false;
  };
  if (const std::string other = ScalableFormat(lvm); !other.empty()) return refuse(other);
  const uint32_t length = be32(lvm, LvmRecord::VgdaLength);
  const unsigned pp_log2 = be16(lvm, LvmRecord::PpSizeLog2);
  if (length <= kNamesFromEnd + PvDescriptor::Sector || length > kMaxVgdaSectors)
    return refuse(fmt::format("a descriptor area of {} sectors", length));
  if (pp_log2 < kMinPpLog2 || pp_log2 > kMaxPpLog2) return refuse(fmt::format("a PP size of 2^{} bytes", pp_log2));
  pv = {};
  std::copy_n(b.begin() + kIplPvId, pv.pvId.size(), pv.pvId.begin());
  std::copy_n(lvm.begin() + LvmRecord::VgId, pv.vgId.size(), pv.vgId.begin());
  pv.pvNumber = be16(lvm, LvmRecord::PvNumber);
  pv.ppSize = uint64_t{1} << pp_log2;
  const uint64_t sectors = disk.Size / kSector;
  std::string unread;  // why the last copy that is whole but not read here is not
  // The newest whole copy decides the format: a map converted to another
  // format keeps its older copies in the standard one.
  std::pair<uint64_t, uint64_t> newest{0, 0};
  std::string newest_format;
  bool any = false;
  for (int n = 0; n < 2; ++n) {
    const uint64_t first = be32(lvm, n == 0 ? LvmRecord::VgdaFirst : LvmRecord::VgdaSecond);
    Copy raw;
    if (first == 0 || (sectors != 0 && (first >= sectors || sectors - first < length)) ||
        !ReadCopy(access, first, length, raw).empty())
      continue;
    if (const std::pair<uint64_t, uint64_t> at{raw.seconds, raw.microseconds}; !any || at > newest) {
      newest = at;
      newest_format = raw.otherFormat.empty() ? "" : fmt::format("copy {} gives {}", n + 1, raw.otherFormat);
      any = true;
    }
    if (!raw.otherFormat.empty()) continue;
    const Bytes v(raw.bytes);
    const uint16_t pvs = be16(v, VgdaHeader::PvCount), max_lvs = be16(v, VgdaHeader::MaxLvs), t = raw.factor;
    const uint64_t names = length - kNamesFromEnd, stride = PvDescriptor::Stride * t;
    if (PvDescriptor::Sector + uint64_t{pvs} * stride > names) {
      unread = fmt::format("a volume group of {} physical volumes whose descriptors do not fit in copy {}'s {} sectors",
                           pvs, n + 1, length);
      continue;
    }
    AixVgdaCopy copy;
    copy.copy = n + 1;
    copy.seconds = raw.seconds;
    copy.microseconds = raw.microseconds;
    copy.factor = t;
    for (uint16_t index = 1; index <= max_lvs; ++index) {
      const size_t at = kSector + size_t{index - 1u} * LvDescriptor::Bytes;
      const uint16_t lps = be16(v, at + LvDescriptor::LogicalPartitions);
      if (be16(v, at + LvDescriptor::Index) != index || lps == 0) continue;
      copy.volumes.push_back({index, lps, be16(v, at + LvDescriptor::MirrorCopies),
                              be16(v, at + LvDescriptor::StripeLog2), be16(v, at + LvDescriptor::StripeWidth),
                              LvName(v, length, index)});
    }
    std::string bad;
    for (uint16_t k = 0; k < pvs && bad.empty(); ++k) {
      const Bytes pvd = v.subspan((PvDescriptor::Sector + k * stride) * kSector, stride * kSector);
      AixPvDescriptor d;
      std::copy_n(pvd.begin() + PvDescriptor::PvId, d.pvId.size(), d.pvId.begin());
      d.pvNumber = be16(pvd, PvDescriptor::PvNumber);
      d.firstPpSector = be32(pvd, PvDescriptor::FirstPpSector);
      const uint16_t count = be16(pvd, PvDescriptor::PpCount);
      if (count > size_t{PvDescriptor::MaxPps} * t) {
        bad = fmt::format("copy {} gives PV {} {} PPs, more than the {} of the standard format with a factor of {}",
                          n + 1, k + 1, count, size_t{PvDescriptor::MaxPps} * t, t);
        break;
      }
      for (size_t i = 0; i < count; ++i) {
        const size_t at = PvDescriptor::FirstEntry + i * PvDescriptor::EntryBytes;
        d.pps.push_back({be16(pvd, at + PvDescriptor::EntryLv), be16(pvd, at + PvDescriptor::EntryLp),
                         u8(pvd, at + PvDescriptor::EntryCopy), (u8(pvd, at + PvDescriptor::EntryState) & kPpStale) != 0});
      }
      copy.physicalVolumes.push_back(std::move(d));
    }
    if (bad.empty()) pv.copies.push_back(std::move(copy));
    else unread = bad;
  }
  if (!newest_format.empty()) {
    pv.copies.clear();
    return refuse(newest_format);
  }
  if (pv.copies.empty()) return refuse(unread.empty() ? "neither descriptor area copy is whole" : unread);
  pv.statusArea = ReadStatusArea(access, lvm, sectors, log, pv.statusTime);
  return true;
}

bool AixLvContradictsItsControlBlock(Bytes head) {
  return SignatureHolds(Probe::Lvcb, head) && !IsJfs2LogicalVolume(head);
}

}  // namespace tamsor
