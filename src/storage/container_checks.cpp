/*
 * Holds the tables of a QCOW or VHDX image against the size of its file before a container library
 * reads the image. Both checks go from the fixed header to the tables it places, then to the
 * clusters or blocks those tables name, and stop at the first thing that does not fit. Shifts,
 * divisors and buffer sizes taken from the image are bounded before they are used, so the order of
 * the steps matters. Nothing is kept between calls; the reason for a refusal goes out through
 * `why`.
 */
#include "storage/container_checks.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/byte_order.h"

namespace tamsor {
namespace {

bool ReadWhole(const DeviceReader& file, std::vector<uint8_t>& out, uint64_t at) {
  return file.Read(out.data(), static_cast<uint32_t>(out.size()), at, nullptr, nullptr) == out.size();
}

// True when [at, at + length) lies inside a file of `size` bytes.
bool Inside(uint64_t at, uint64_t length, uint64_t size) { return at <= size && length <= size - at; }

// Returns false in every case, so that CheckVhdxTables can return the call itself. CheckQcowTables
// answers with a number: its `Refuse(...), 0` drops the false and returns the 0 that means
// refusal.
bool Refuse(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return false;
}

// The QCOW header, big-endian. Version 1 keeps its cluster and L2 sizes as
// bytes of log2 and no L1 size (the disk size implies it); versions 2 and 3
// share their first 72 bytes, and 3 adds feature bits and its length.
struct QcowHeaderLayout {
  FieldPlace Version;
  FieldPlace BackingNameOffset;
  FieldPlace BackingNameSize;
  FieldPlace Size;
  FieldPlace L1Offset;
  // Version 1
  FieldPlace V1ClusterBits, V1L2Bits, V1CryptMethod;
  // Versions 2 and 3
  FieldPlace ClusterBits, CryptMethod, L1Entries, RefcountOffset, RefcountClusters;
  FieldPlace IncompatibleFeatures, HeaderLength;
};
// Each place is an offset from the start of the header and a width in bytes. Byte 32 is the
// cluster bits in version 1 but the start of the encryption method in versions 2 and 3, so the
// version has to be known before the later fields are read.
constexpr QcowHeaderLayout kQcow{.Version = {4, 4},
                                 .BackingNameOffset = {8, 8},
                                 .BackingNameSize = {16, 4},
                                 .Size = {24, 8},
                                 .L1Offset = {40, 8},
                                 .V1ClusterBits = {32, 1},
                                 .V1L2Bits = {33, 1},
                                 .V1CryptMethod = {36, 4},
                                 .ClusterBits = {20, 4},
                                 .CryptMethod = {32, 4},
                                 .L1Entries = {36, 4},
                                 .RefcountOffset = {48, 8},
                                 .RefcountClusters = {56, 4},
                                 .IncompatibleFeatures = {72, 8},
                                 .HeaderLength = {100, 4}};
constexpr size_t kQcowHeaderBytes = 512;
constexpr size_t kQcowV3HeaderMin = 104;
// Version 3 features a reader may ignore: the image was not closed cleanly
// (bit 0), or a writer found it inconsistent (bit 1). Any other bit changes
// what the tables mean (an external data file, another compression, L2
// entries with subclusters).
constexpr uint64_t kQcowHarmlessFeatures = 0x3;
constexpr uint64_t kQcowV2OffsetMask = 0x00fffffffffffe00;
// Bits a version 2 or 3 table entry must leave clear: the library takes
// them for part of the offset where the format does not.
constexpr uint64_t kQcowL1Reserved = 0x7f000000000001ff;
// Unlike the L1 mask, this one leaves out bit 62, which marks a compressed cluster, and bit 0, so
// an entry may carry either.
constexpr uint64_t kQcowL2Reserved = 0x3f000000000001fe;
constexpr uint64_t kQcowV2Compressed = uint64_t{1} << 62;
constexpr uint64_t kQcowV1Compressed = uint64_t{1} << 63;
constexpr uint64_t kQcowMaxBackingName = 1023;
constexpr ByteOrder kBig = ByteOrder::Big;

// Where an L2 entry's cluster lies in the file and how many bytes it takes;
// length 0 for an entry that names no cluster of this file.
struct QcowCluster {
  uint64_t at = 0, length = 0;
  bool compressed = false;
};

// Splits an L2 entry by version. `bits` must already be in the range CheckQcowTables accepts, 9 to
// 16 for version 1 and 9 to 21 for the others; below 8, `bits - 8` would wrap round.
QcowCluster QcowClusterOf(uint64_t entry, uint32_t version, uint32_t bits) {
  const uint64_t cluster = uint64_t{1} << bits;
  if (version == 1) {
    // A version 1 compressed entry holds the offset in its low bits and, just under the flag, a
    // length in bytes that is `bits` wide. With 4 KiB clusters (bits 12) the shift is 51: bits 0
    // to 50 are the offset, bits 51 to 62 the length.
    const uint32_t shift = 63 - bits;
    const uint64_t at = entry & ((uint64_t{1} << shift) - 1);
    if ((entry & kQcowV1Compressed) != 0) return {at, (entry >> shift) & (cluster - 1), true};
    return {entry, entry == 0 ? 0 : cluster};
  }
  if ((entry & kQcowV2Compressed) != 0) {
    // From version 2 on, the length is a count of the 512-byte sectors after the first. With 64
    // KiB clusters (bits 16) the shift is 54: bits 0 to 53 are the offset, bits 54 to 61 the
    // count.
    const uint32_t shift = 62 - (bits - 8);
    const uint64_t at = entry & ((uint64_t{1} << shift) - 1);
    const uint64_t sectors = ((entry >> shift) & ((uint64_t{1} << (bits - 8)) - 1)) + 1;
    // The data may begin inside a sector, so the part of that sector before it is taken off. An
    // offset of 1000 and a stored count of 1 give 2 * 512 - 488 = 536 bytes, which end at 1536, on
    // a sector border.
    return {at, sectors * 512 - at % 512, true};
  }
  const uint64_t at = entry & kQcowV2OffsetMask;
  return {at, at == 0 ? 0 : cluster};
}

struct VhdxRegion {
  uint64_t at = 0, length = 0;
};

// The first three parts of a GUID are little-endian in the file.
constexpr uint8_t kVhdxBatGuid[16] = {0x66, 0x77, 0xC2, 0x2D, 0x23, 0xF6, 0x00, 0x42,
                                      0x9D, 0x64, 0x11, 0x5E, 0x9B, 0xFD, 0x4A, 0x08};
constexpr uint8_t kVhdxMetadataGuid[16] = {0x06, 0xA2, 0x7C, 0x8B, 0x90, 0x47, 0x9A, 0x4B,
                                           0xB8, 0xFE, 0x57, 0x5F, 0x05, 0x0F, 0x88, 0x6E};
constexpr uint8_t kVhdxFileParametersGuid[16] = {0x37, 0x67, 0xA1, 0xCA, 0x36, 0xFA, 0x43, 0x4D,
                                                 0xB3, 0xB6, 0x33, 0xF0, 0xAA, 0x44, 0xE7, 0x6B};
constexpr uint8_t kVhdxSectorSizeGuid[16] = {0x1D, 0xBF, 0x41, 0x81, 0x6F, 0xA9, 0x09, 0x47,
                                             0xBA, 0x47, 0xF2, 0x33, 0xA8, 0xFA, 0xAB, 0x5F};

// The region tables (two copies), little-endian.
struct VhdxRegionTableLayout {
  uint64_t Copies[2];
  size_t Bytes;
  FieldPlace EntryCount;
  size_t FirstEntry, EntryBytes;
  FieldPlace EntryOffset, EntryLength;
};
constexpr VhdxRegionTableLayout kRegionTable{.Copies = {192 << 10, 256 << 10},
                                             .Bytes = 64 << 10,
                                             .EntryCount = {8, 4},
                                             .FirstEntry = 16,
                                             .EntryBytes = 32,
                                             .EntryOffset = {16, 8},
                                             .EntryLength = {24, 4}};
// The metadata table at the start of its region; items are placed from the
// region's start.
struct VhdxMetadataLayout {
  size_t Bytes;
  FieldPlace EntryCount;
  size_t FirstEntry, EntryBytes;
  FieldPlace ItemOffset, ItemLength;
};
constexpr VhdxMetadataLayout kMetadata{
    .Bytes = 64 << 10, .EntryCount = {10, 2}, .FirstEntry = 32, .EntryBytes = 32, .ItemOffset = {16, 4}, .ItemLength = {20, 4}};
constexpr ByteOrder kLittle = ByteOrder::Little;
constexpr uint64_t kVhdxMiB = 1 << 20;
// Block-table entry states that place a block in the file.
constexpr uint64_t kVhdxFullyPresent = 6, kVhdxPartiallyPresent = 7;
// A chunk of blocks covers 2^23 sectors; one sector-bitmap entry follows
// each chunk's block entries.
constexpr uint64_t kVhdxChunkSectors = uint64_t{1} << 23;

// The region of `guid` in the region table `table`; length 0 when none.
VhdxRegion FindRegion(Bytes table, const uint8_t (&guid)[16]) {
  // The stored count is held to the entries that fit in the table, (65536 - 16) / 32 = 2047, so a
  // larger number cannot lead the loop past the buffer.
  const uint64_t count =
      std::min<uint64_t>(ReadField(table, kRegionTable.EntryCount, kLittle),
                         (table.size() - kRegionTable.FirstEntry) / kRegionTable.EntryBytes);
  for (uint64_t i = 0; i < count; ++i) {
    const Bytes entry = table.subspan(kRegionTable.FirstEntry + i * kRegionTable.EntryBytes, kRegionTable.EntryBytes);
    if (std::memcmp(entry.data(), guid, sizeof guid) == 0)
      return {ReadField(entry, kRegionTable.EntryOffset, kLittle), ReadField(entry, kRegionTable.EntryLength, kLittle)};
  }
  return {};
}

// The 4-byte metadata item of `guid`, read from the metadata region of
// `file` that `table` begins; 0 when the table has none inside the region.
uint32_t MetadataValue(const DeviceReader& file, VhdxRegion region, Bytes table, const uint8_t (&guid)[16]) {
  const uint64_t count = std::min<uint64_t>(ReadField(table, kMetadata.EntryCount, kLittle),
                                            (table.size() - kMetadata.FirstEntry) / kMetadata.EntryBytes);
  for (uint64_t i = 0; i < count; ++i) {
    const Bytes entry = table.subspan(kMetadata.FirstEntry + i * kMetadata.EntryBytes, kMetadata.EntryBytes);
    if (std::memcmp(entry.data(), guid, sizeof guid) != 0) continue;
    // Offsets count from the region's start, so the item is held to the region's length; the
    // caller has already held the region to the file. An item longer than 4 bytes is accepted and
    // its first 4 are read.
    const uint64_t at = ReadField(entry, kMetadata.ItemOffset, kLittle);
    std::vector<uint8_t> value(4);
    if (ReadField(entry, kMetadata.ItemLength, kLittle) < value.size() || !Inside(at, value.size(), region.length) ||
        !ReadWhole(file, value, region.at + at))
      return 0;
    return le32(value, 0);
  }
  return 0;
}

}  // namespace

// The two branches on the version set `bits`, `l2_entries`, `l1_entries` and `crypt`, each with
// the checks that belong to it. From the encryption test on, the path is common: the L1 table,
// then every L2 table it names.
uint64_t CheckQcowTables(const DeviceReader& file, std::string* why) {
  const uint64_t file_size = file.Size();
  std::vector<uint8_t> header(std::min<uint64_t>(kQcowHeaderBytes, file_size));
  if (header.size() < 72 || !ReadWhole(file, header, 0)) return Refuse(why, "the QCOW header is cut short"), 0;
  const uint32_t version = static_cast<uint32_t>(ReadField(header, kQcow.Version, kBig));
  if (version < 1 || version > 3) return Refuse(why, fmt::format("QCOW version {} is not read", version)), 0;
  const uint64_t size = ReadField(header, kQcow.Size, kBig), l1_at = ReadField(header, kQcow.L1Offset, kBig);
  uint32_t bits, l2_entries;
  uint64_t l1_entries, crypt;
  if (version == 1) {
    bits = static_cast<uint32_t>(ReadField(header, kQcow.V1ClusterBits, kBig));
    const auto l2_bits = static_cast<uint32_t>(ReadField(header, kQcow.V1L2Bits, kBig));
    crypt = ReadField(header, kQcow.V1CryptMethod, kBig);
    // These limits keep span_bits at 32 or less, so the shifts below are defined, and an L2 table
    // at 512 KiB or less.
    if (bits < 9 || bits > 16 || l2_bits < 6 || l2_bits > 16)
      return Refuse(why, fmt::format("the QCOW header declares clusters of 2^{} bytes and L2 tables of 2^{} "
                                     "entries", bits, l2_bits)),
             0;
    l2_entries = uint32_t{1} << l2_bits;
    const uint32_t span_bits = bits + l2_bits;
    // The disk size divided by what one L1 entry covers, rounded up. Clusters of 2^12 bytes and L2
    // tables of 2^9 entries cover 2 MiB an entry, so a disk of 5 MiB takes 2 + 1 = 3 entries.
    l1_entries = (size >> span_bits) + ((size & ((uint64_t{1} << span_bits) - 1)) != 0 ? 1 : 0);
  } else {
    bits = static_cast<uint32_t>(ReadField(header, kQcow.ClusterBits, kBig));
    crypt = ReadField(header, kQcow.CryptMethod, kBig);
    if (bits < 9 || bits > 21)
      return Refuse(why, fmt::format("the QCOW header declares clusters of 2^{} bytes", bits)), 0;
    l2_entries = uint32_t{1} << (bits - 3);
    l1_entries = ReadField(header, kQcow.L1Entries, kBig);
    // The L1 table must cover the disk, or a read past what it covers
    // would index beyond it.
    const uint32_t span_bits = 2 * bits - 3;
    // An L2 table fills one cluster with 8-byte entries, so one L1 entry covers 2^(bits - 3) *
    // 2^bits bytes. With bits 16 that is 512 MiB, and a disk of 10 GiB needs at least 20 entries.
    if (span_bits < 64 && l1_entries < (size >> span_bits) + ((size & ((uint64_t{1} << span_bits) - 1)) != 0 ? 1 : 0))
      return Refuse(why, fmt::format("the QCOW L1 table of {} entries does not cover the disk of {} bytes",
                                     l1_entries, size)),
             0;
    const uint64_t refcount_at = ReadField(header, kQcow.RefcountOffset, kBig);
    const uint64_t refcount_clusters = ReadField(header, kQcow.RefcountClusters, kBig);
    if (refcount_clusters > file_size >> bits || !Inside(refcount_at, refcount_clusters << bits, file_size))
      return Refuse(why, fmt::format("the QCOW image ends at byte {}, before its refcount table ({} clusters at "
                                     "byte {}): it was cut short",
                                     file_size, refcount_clusters, refcount_at)),
             0;
    if (version == 3) {
      const uint64_t features = ReadField(header, kQcow.IncompatibleFeatures, kBig);
      const uint64_t length = ReadField(header, kQcow.HeaderLength, kBig);
      if ((features & ~kQcowHarmlessFeatures) != 0)
        return Refuse(why, fmt::format("the QCOW image uses features this system does not read (bits {:#x})",
                                       features & ~kQcowHarmlessFeatures)),
               0;
      if (length < kQcowV3HeaderMin || length > uint64_t{1} << bits)
        return Refuse(why, fmt::format("the QCOW header declares a length of {} bytes", length)), 0;
    }
  }
  if (crypt != 0) return Refuse(why, "the QCOW image is encrypted"), 0;
  const uint64_t cluster = uint64_t{1} << bits;
  const uint64_t name_at = ReadField(header, kQcow.BackingNameOffset, kBig);
  const uint64_t name_size = ReadField(header, kQcow.BackingNameSize, kBig);
  // An offset of 0 means no backing file, and the name's size is then not looked at. A name must
  // end inside the first cluster, or inside the file when that is shorter.
  if (name_at != 0 && (name_size > kQcowMaxBackingName || !Inside(name_at, name_size, std::min(cluster, file_size))))
    return Refuse(why, fmt::format("the QCOW header's backing file name ({} bytes at byte {}) lies outside its first "
                                   "cluster",
                                   name_size, name_at)),
           0;
  // Past this check the table is known to fit in the file, so the buffer below is never larger
  // than the file, whatever count the header gave.
  if (l1_entries > file_size / 8 || !Inside(l1_at, l1_entries * 8, file_size))
    return Refuse(why, fmt::format("the QCOW image ends at byte {}, before its L1 table ({} entries at byte {}): it "
                                   "was cut short",
                                   file_size, l1_entries, l1_at)),
           0;
  std::vector<uint8_t> l1(l1_entries * 8);
  if (!l1.empty() && !ReadWhole(file, l1, l1_at)) return Refuse(why, "the QCOW L1 table cannot be read"), 0;
  // A compressed cluster's last sector may run past a file that ends inside it.
  const uint64_t sector_end = (file_size + 511) / 512 * 512;
  std::vector<uint8_t> l2(uint64_t{l2_entries} * 8);
  std::unordered_set<uint64_t> seen;
  for (uint64_t i = 0; i < l1_entries; ++i) {
    const uint64_t l1_entry = be64(l1, 8 * i);
    if (version != 1 && (l1_entry & kQcowL1Reserved) != 0)
      return Refuse(why, fmt::format("the QCOW L1 table's entry {} has reserved bits set ({:#x})", i, l1_entry)), 0;
    const uint64_t l2_at = version == 1 ? l1_entry : l1_entry & kQcowV2OffsetMask;
    // 0 means that the whole span has no table. A table that several L1 entries name is checked
    // once, so the work grows with the distinct tables and not with the entries.
    if (l2_at == 0 || !seen.insert(l2_at).second) continue;
    if (!Inside(l2_at, l2.size(), file_size))
      return Refuse(why, fmt::format("the QCOW image ends at byte {}, before the L2 table at byte {} that its L1 "
                                     "table names: it was cut short",
                                     file_size, l2_at)),
             0;
    if (!ReadWhole(file, l2, l2_at)) return Refuse(why, fmt::format("the QCOW L2 table at byte {} cannot be read", l2_at)), 0;
    for (uint32_t j = 0; j < l2_entries; ++j) {
      const uint64_t entry = be64(l2, 8 * j);
      // Skipped for compressed entries, where these bits belong to the offset and the sector
      // count.
      if (version != 1 && (entry & kQcowV2Compressed) == 0 && (entry & kQcowL2Reserved) != 0)
        return Refuse(why, fmt::format("the QCOW L2 table at byte {} has reserved bits set in its entry {} ({:#x})",
                                       l2_at, j, entry)),
               0;
      const QcowCluster c = QcowClusterOf(entry, version, bits);
      // In a file of 1000 bytes sector_end is 1024. One sector of compressed data at 600 has
      // length 512 - 88 = 424, ends at 1024 and passes, while a plain cluster has to end by byte
      // 1000. Length 0 names nothing and is passed over.
      if (c.length != 0 && !Inside(c.at, c.length, c.compressed ? sector_end : file_size))
        return Refuse(why, fmt::format("the QCOW image ends at byte {}, before the cluster at byte {} that its L2 "
                                       "table at byte {} names: it was cut short",
                                       file_size, c.at, l2_at)),
               0;
    }
  }
  return cluster;
}

bool CheckVhdxTables(const DeviceReader& file, std::string* why) {
  const uint64_t file_size = file.Size();
  auto cut_short = [&](const std::string& what, VhdxRegion r) {
    return Refuse(why, fmt::format("the VHDX image ends at byte {}, before {} ({} bytes at byte {}): it was cut "
                                   "short",
                                   file_size, what, r.length, r.at));
  };
  std::vector<uint8_t> table(kRegionTable.Bytes);
  VhdxRegion bat, metadata;
  bool found = false;
  for (const uint64_t copy : kRegionTable.Copies) {
    // A copy that lies past the end, cannot be read or lacks its signature is passed over, and one
    // good copy is enough. The second is checked even when the first has passed: a fault in its
    // regions refuses the image, and otherwise its regions are the ones used below.
    if (!Inside(copy, table.size(), file_size) || !ReadWhole(file, table, copy) || !HasText(table, 0, "regi")) continue;
    found = true;
    const VhdxRegion b = FindRegion(table, kVhdxBatGuid), m = FindRegion(table, kVhdxMetadataGuid);
    if (b.length == 0 || m.length == 0) return Refuse(why, "the VHDX region table lacks the block table or the metadata");
    if (!Inside(b.at, b.length, file_size)) return cut_short("its block table", b);
    if (!Inside(m.at, m.length, file_size)) return cut_short("its metadata", m);
    bat = b;
    metadata = m;
  }
  if (!found) return Refuse(why, fmt::format("the VHDX image ends at byte {}, before its region table", file_size));
  std::vector<uint8_t> items(std::min<uint64_t>(metadata.length, kMetadata.Bytes));
  if (!ReadWhole(file, items, metadata.at) || !HasText(items, 0, "metadata"))
    return Refuse(why, "the VHDX metadata table cannot be read");
  const uint64_t block = MetadataValue(file, metadata, items, kVhdxFileParametersGuid);
  const uint64_t sector = MetadataValue(file, metadata, items, kVhdxSectorSizeGuid);
  // Besides odd values this refuses the 0 that MetadataValue gives for a missing item, which the
  // next line would otherwise divide by.
  if (block < kVhdxMiB || block > 256 * kVhdxMiB || (block & (block - 1)) != 0 || (sector != 512 && sector != 4096))
    return Refuse(why, fmt::format("the VHDX metadata declares blocks of {} bytes and sectors of {}", block, sector));
  // The number of payload blocks in a chunk. For 512-byte sectors and 32 MiB blocks it is 2^23 *
  // 512 / 2^25 = 128.
  const uint64_t chunk = kVhdxChunkSectors * sector / block;
  std::vector<uint8_t> entries(bat.length / 8 * 8);
  if (!ReadWhole(file, entries, bat.at)) return Refuse(why, "the VHDX block table cannot be read");
  for (uint64_t i = 0; i < entries.size() / 8; ++i) {
    const uint64_t entry = le64(entries, 8 * i), state = entry & 7;
    if (state != kVhdxFullyPresent && state != kVhdxPartiallyPresent) continue;
    // With a chunk of 128, every 129th entry is for a sector bitmap: entry 128, then entry 257.
    const bool bitmap = (i + 1) % (chunk + 1) == 0;
    // The offset is in whole MiB, so clearing the low 20 bits leaves out the state. A sector
    // bitmap takes 1 MiB whatever the block size.
    const VhdxRegion b{entry & ~(kVhdxMiB - 1), bitmap ? kVhdxMiB : block};
    if (!Inside(b.at, b.length, file_size)) return cut_short(fmt::format("block {} that its block table names", i), b);
  }
  return true;
}

}  // namespace tamsor
