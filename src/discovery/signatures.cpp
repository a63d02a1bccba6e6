/*
 * Decides whether a run of bytes carries the fixed marks of one file system or volume label. Each
 * mark is a constexpr row that pairs a probe with a place and an expected number, text or run of
 * zeros; the small builders turn the structure-relative places of the layout headers into offsets
 * from the first byte probed. SignatureHolds walks the table, passes the rows of the probe asked
 * for to Holds, and stops at the first that fails. Nothing here reads a device or keeps state, so
 * the answer depends on the bytes and the probe alone.
 */
#include "discovery/signatures.h"

#include <string_view>

#include "discovery/map_layouts.h"
#include "discovery/volume_layouts.h"

namespace tamsor {

namespace {

// Holds needs a case for each of these: a row whose expectation has no case there fails, and its
// probe with it.
enum class Expect : uint8_t { Equal, NotZero, Text, Zeros };

// A field where it lies in the bytes probed, and its byte order.
struct ProbedField {
  FieldPlace Place;
  // Matters to number rows only; text and zero rows are tested byte by byte and carry Little as a
  // filler.
  ByteOrder Order;
};

struct SignatureRow {
  Probe Of;
  ProbedField Field;  // a text's or a zero run's width is its length
  Expect What;
  // Read for Equal rows only; the other builders leave it 0.
  uint64_t Value;
  // A view that owns nothing: the table's texts are string literals, which outlive it.
  std::string_view Text;
};

// A type of its own, so that overload resolution tells "not zero" from an expected number, 0
// included.
struct NotZeroTag {};
constexpr NotZeroTag kNotZero;

// Moves a structure's field to its offset among the probed bytes: kExt.Magic {56, 2} at kExtAt
// 1024 becomes {1080, 2}.
constexpr ProbedField In(size_t at, FieldPlace f, ByteOrder o) { return {{at + f.Offset, f.Width}, o}; }
constexpr ProbedField Le(FieldPlace f, size_t at = 0) { return In(at, f, ByteOrder::Little); }
constexpr ProbedField Be(FieldPlace f, size_t at = 0) { return In(at, f, ByteOrder::Big); }

// The whole 64-bit value is compared, so it must fit the field: a 2-byte field can never equal
// 65536.
constexpr SignatureRow Row(Probe p, ProbedField f, uint64_t value) { return {p, f, Expect::Equal, value, {}}; }
constexpr SignatureRow Row(Probe p, ProbedField f, NotZeroTag) { return {p, f, Expect::NotZero, 0, {}}; }
// Takes a finished offset, as In is not applied: the caller adds the structure's start, as in
// kHfsAt + 124 = 1148 for the embedded "H+". The length leaves out the literal's closing zero, so
// "FAT32" asks nothing of the padding after it.
constexpr SignatureRow Row(Probe p, size_t at, std::string_view text) {
  return {p, {{at, text.size()}, ByteOrder::Little}, Expect::Text, 0, text};
}
constexpr SignatureRow ZeroRow(Probe p, size_t at, size_t bytes) {
  return {p, {{at, bytes}, ByteOrder::Little}, Expect::Zeros, 0, {}};
}

// Short names for the table. Their places count from each structure's own start, so a row for a
// structure that does not begin at byte 0 must add its start.
constexpr const BootSectorLayout& kBoot = kBootSector;
constexpr const VmfsSuperblockLayout& kVmfs = kVmfsSuperblock;
constexpr const HfsMasterBlockLayout& kMdb = kHfsMasterBlock;
constexpr const HfsPlusHeaderLayout& kHfsPlus = kHfsPlusHeader;
constexpr const ExtSuperblockLayout& kExt = kExtSuperblock;
constexpr const XfsSuperblockLayout& kXfs = kXfsSuperblock;
constexpr const VxfsSuperblockLayout& kVxfs = kVxfsSuperblock;

// The rows of one probe must all hold; the order of the rows is free, the
// order of the probes is recognition's.
constexpr SignatureRow kSignatures[] = {
    // probe           field, from the first byte probed               expected
    Row(Probe::Ntfs,   Le(kBoot.Signature),                            kBootSignature),
    Row(Probe::Ntfs,   Le(kBoot.BytesPerSector),                       512),
    Row(Probe::Ntfs,   Le(kBoot.Fats),                                 0),
    Row(Probe::Ntfs,   Le(kBoot.RootEntries),                          0),
    Row(Probe::Ntfs,   Le(kBoot.FatSectors16),                         0),
    Row(Probe::Ntfs,   Le(kBoot.HiddenSectors),                        kNotZero),
    Row(Probe::Ntfs,   kBoot.Oem,                                      "NTFS"),

    Row(Probe::Fat32,  Le(kBoot.Signature),                            kBootSignature),
    Row(Probe::Fat32,  Le(kBoot.Fats),                                 2),
    Row(Probe::Fat32,  Le(kBoot.BytesPerSector),                       512),
    Row(Probe::Fat32,  Le(kBoot.RootEntries),                          0),
    Row(Probe::Fat32,  Le(kBoot.FatSectors16),                         0),
    Row(Probe::Fat32,  kFat32Boot.Type,                                "FAT32"),

    Row(Probe::Fat16,  Le(kBoot.Signature),                            kBootSignature),
    Row(Probe::Fat16,  Le(kBoot.RootEntries),                          512),
    Row(Probe::Fat16,  Le(kBoot.BytesPerSector),                       512),
    Row(Probe::Fat16,  kFat16Boot.Type,                                "FAT16"),

    Row(Probe::Exfat,  Le(kBoot.Signature),                            kBootSignature),
    Row(Probe::Exfat,  kBoot.Oem,                                      "EXFAT"),
    ZeroRow(Probe::Exfat, kExfatBoot.MustBeZero,                       kExfatBoot.MustBeZeroBytes),

    Row(Probe::Vmfs,   Le(kVmfs.Magic, kVmfsAt),                       kVmfsMagic),
    Row(Probe::Vmfs,   Le(kVmfs.Version, kVmfsAt),                     3),
    Row(Probe::Vmfs,   Le(kVmfs.LastBlock, kVmfsAt),                   kNotZero),

    Row(Probe::Hfs,        kHfsAt + kMdb.Signature,                    "BD"),
    Row(Probe::Hfs,        Be(kMdb.EmbeddedSignature, kHfsAt),         0),
    Row(Probe::HfsWrapper, kHfsAt + kMdb.Signature,                    "BD"),
    Row(Probe::HfsWrapper, kHfsAt + kMdb.EmbeddedSignature.Offset,     "H+"),
    Row(Probe::HfsPlus,    kHfsAt + kHfsPlus.Signature,                "H+"),
    Row(Probe::HfsPlus,    Be(kHfsPlus.Version, kHfsAt),               4),
    Row(Probe::HfsX,       kHfsAt + kHfsPlus.Signature,                "HX"),
    Row(Probe::HfsX,       Be(kHfsPlus.Version, kHfsAt),               5),

    Row(Probe::Reiser,  kReiserAt + kReiserSuperblock.Magic,           "ReIsErFs"),
    Row(Probe::Reiser2, kReiserAt + kReiserSuperblock.Magic,           "ReIsEr2Fs"),
    Row(Probe::Reiser3, kReiserAt + kReiserSuperblock.Magic,           "ReIsEr3Fs"),

    Row(Probe::Ext,    Le(kExt.Magic, kExtAt),                         kExtMagic),
    Row(Probe::Ext,    Le(kExt.CreatorOs, kExtAt),                     0),
    Row(Probe::Ext,    Le(kExt.BlocksPerGroup, kExtAt),                kNotZero),
    Row(Probe::Ext,    Le(kExt.InodesPerGroup, kExtAt),                kNotZero),

    Row(Probe::Xfs,    kXfs.Magic,                                     "XFSB"),
    Row(Probe::Xfs,    kXfs.FreeSpaceHeader,                           "XAGF"),
    Row(Probe::Xfs,    kXfs.InodeHeader,                               "XAGI"),

    Row(Probe::Vxfs,   Le(kVxfs.Magic, kVxfsAt),                       kVxfsMagic),
    Row(Probe::Vxfs,   Le(kVxfs.Version, kVxfsAt),                     kNotZero),

    Row(Probe::Lvm2Label, kLvm2Label.Id,                               "LABELONE"),

    Row(Probe::Lvcb,   kLvcb.Magic,                                    "AIX LVCB"),
    Row(Probe::Lvcb,   kLvcb.VolumeType,                               "jfs2"),
};

bool Holds(const SignatureRow& row, Bytes b) {
  const FieldPlace place = row.Field.Place;
  switch (row.What) {
    case Expect::Equal:
      // A field past the end reads as 0, so a row that expects 0 holds there: with 1100 bytes, the
      // Hfs row for the embedded signature at 1148 passes, and the probe rests on its "BD" row.
      return ReadField(b, place, row.Field.Order) == row.Value;
    case Expect::NotZero:
      return ReadField(b, place, row.Field.Order) != 0;
    case Expect::Text:
      return HasText(b, place.Offset, row.Text);
    // A loop, because a run may be wider than a 64-bit number: exFAT's 53 bytes from 11 cover
    // offsets 11 to 63.
    case Expect::Zeros:
      // Bytes past the end read as zero, as every field does.
      for (size_t i = 0; i < place.Width; ++i)
        if (u8(b, place.Offset + i) != 0) return false;
      return true;
  }
  return false;
}

}  // namespace

// A probe without rows, such as Jfs2 or LinuxJfs, yields true whatever the bytes, so true alone
// recognizes nothing for those two.
bool SignatureHolds(Probe probe, Bytes bytes) {
  for (const SignatureRow& row : kSignatures)
    if (row.Of == probe && !Holds(row, bytes)) return false;
  return true;
}

}  // namespace tamsor
