#pragma once
// Where the fields of the partition maps and disk labels lie: the MBR and
// its extended boot records, the GUID partition table, the Apple partition
// map, the UnixWare volume table of contents and the Sun disk label. Each
// structure's places are declared once with its byte order, and read by the
// named readers below. Offsets count from the start of the structure; a
// field outside the bytes given reads as 0.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/byte_order.h"

namespace tamsor {

// One past a field's last byte.
constexpr size_t EndOf(FieldPlace f) { return f.Offset + f.Width; }

// ---- MBR and extended boot records (one sector, little-endian) ---------

// An extended boot record has the MBR's form: four entries and the boot
// signature; its entries count from the record (a volume) or from the
// first extended partition (the next record).
struct MbrLayout {
  ByteOrder Order;
  size_t FirstEntry;
  size_t EntryBytes;
  size_t Entries;
  FieldPlace Signature;  // kBootSignature
};
constexpr MbrLayout kMbr{
    .Order = ByteOrder::Little, .FirstEntry = 446, .EntryBytes = 16, .Entries = 4, .Signature = {510, 2}};

// The last two bytes of an MBR, an extended boot record and a volume's boot sector.
constexpr uint64_t kBootSignature = 0xAA55;

struct MbrEntryLayout {
  FieldPlace Type;
  FieldPlace FirstSector;
  FieldPlace SectorCount;
};
constexpr MbrEntryLayout kMbrEntry{.Type = {4, 1}, .FirstSector = {8, 4}, .SectorCount = {12, 4}};

struct MbrEntry {
  uint8_t Type = 0;
  uint32_t FirstSector = 0;  // relative, see the walkers
  uint32_t SectorCount = 0;
};

inline bool HasBootSignature(Bytes sector) { return ReadField(sector, kMbr.Signature, kMbr.Order) == kBootSignature; }

inline MbrEntry ReadMbrEntry(Bytes sector, size_t index) {
  const Bytes e = Tail(sector, kMbr.FirstEntry + kMbr.EntryBytes * index);
  const ByteOrder o = kMbr.Order;
  return {static_cast<uint8_t>(ReadField(e, kMbrEntry.Type, o)),
          static_cast<uint32_t>(ReadField(e, kMbrEntry.FirstSector, o)),
          static_cast<uint32_t>(ReadField(e, kMbrEntry.SectorCount, o))};
}

// ---- GUID partition table (little-endian) ------------------------------

// The header, one sector at the sector the protective MBR entry names.
struct GptHeaderLayout {
  ByteOrder Order;
  FieldPlace EntriesSector;  // where the entry array begins
  FieldPlace EntryCount;
  FieldPlace EntryBytes;
};
constexpr GptHeaderLayout kGptHeader{
    .Order = ByteOrder::Little, .EntriesSector = {72, 8}, .EntryCount = {80, 4}, .EntryBytes = {84, 4}};

struct GptEntryLayout {
  FieldPlace FirstSector;
  FieldPlace LastSector;  // inclusive
};
constexpr GptEntryLayout kGptEntry{.FirstSector = {32, 8}, .LastSector = {40, 8}};

struct GptHeader {
  uint64_t EntriesSector = 0;
  uint32_t EntryCount = 0;
  uint32_t EntryBytes = 0;
};

inline GptHeader ReadGptHeader(Bytes h) {
  const ByteOrder o = kGptHeader.Order;
  return {ReadField(h, kGptHeader.EntriesSector, o), static_cast<uint32_t>(ReadField(h, kGptHeader.EntryCount, o)),
          static_cast<uint32_t>(ReadField(h, kGptHeader.EntryBytes, o))};
}

struct GptEntry {
  uint64_t FirstSector = 0;
  uint64_t LastSector = 0;
};

inline GptEntry ReadGptEntry(Bytes e) {
  return {ReadField(e, kGptEntry.FirstSector, kGptHeader.Order), ReadField(e, kGptEntry.LastSector, kGptHeader.Order)};
}

// ---- Apple partition map (big-endian) ----------------------------------

// The driver descriptor in block 0.
struct AppleDriverDescriptorLayout {
  ByteOrder Order;
  size_t Signature;  // "ER"
  FieldPlace BlockBytes;
  FieldPlace BlockCount;  // the device's length in its blocks
};
constexpr AppleDriverDescriptorLayout kAppleDriverDescriptor{
    .Order = ByteOrder::Big, .Signature = 0, .BlockBytes = {2, 2}, .BlockCount = {4, 4}};

// One map entry per block, from block 1.
struct AppleMapEntryLayout {
  size_t Signature;        // "PM"
  FieldPlace MapEntries;   // the entries the map has, this one included
  FieldPlace FirstBlock;   // of the partition; in the first entry, where the map begins too
  FieldPlace BlockCount;
  size_t Type;             // text up to its first zero byte
  size_t TypeBytes;
};
constexpr AppleMapEntryLayout kAppleMapEntry{.Signature = 0,
                                             .MapEntries = {4, 4},
                                             .FirstBlock = {8, 4},
                                             .BlockCount = {12, 4},
                                             .Type = 48,
                                             .TypeBytes = 32};

struct AppleDriverDescriptor {
  uint16_t BlockBytes = 0;
  uint32_t BlockCount = 0;
};

inline bool HasAppleDriverDescriptor(Bytes b) { return HasText(b, kAppleDriverDescriptor.Signature, "ER"); }

inline AppleDriverDescriptor ReadAppleDriverDescriptor(Bytes b) {
  const ByteOrder o = kAppleDriverDescriptor.Order;
  return {static_cast<uint16_t>(ReadField(b, kAppleDriverDescriptor.BlockBytes, o)),
          static_cast<uint32_t>(ReadField(b, kAppleDriverDescriptor.BlockCount, o))};
}

struct AppleMapEntry {
  uint32_t MapEntries = 0;
  uint32_t FirstBlock = 0;
  uint32_t BlockCount = 0;
  std::string Type;
};

inline bool HasAppleMapEntry(Bytes e) { return HasText(e, kAppleMapEntry.Signature, "PM"); }

inline AppleMapEntry ReadAppleMapEntry(Bytes e) {
  const ByteOrder o = kAppleDriverDescriptor.Order;
  return {static_cast<uint32_t>(ReadField(e, kAppleMapEntry.MapEntries, o)),
          static_cast<uint32_t>(ReadField(e, kAppleMapEntry.FirstBlock, o)),
          static_cast<uint32_t>(ReadField(e, kAppleMapEntry.BlockCount, o)),
          ZeroTerminated(e, kAppleMapEntry.Type, kAppleMapEntry.TypeBytes)};
}

// ---- UnixWare volume table of contents (little-endian) -----------------

// Two sectors from sector 29 of an MBR partition of type 0x63: the disk's
// description (its sanity word, sector size and where the UNIX system's
// sectors begin), then the table's own sanity word and 16 slices.
struct VtocLayout {
  ByteOrder Order;
  uint64_t Sector;         // the table's sector in the partition
  uint64_t Sectors;        // how many it takes
  FieldPlace DiskSanity;   // kVtocDiskSanity
  FieldPlace BytesPerSector;
  FieldPlace LogicalStart;  // in sectors; the slices count from here
  FieldPlace TableSanity;  // kVtocTableSanity
  size_t FirstSlice;
  size_t SliceBytes;
  size_t Slices;
};
constexpr VtocLayout kVtoc{.Order = ByteOrder::Little,
                           .Sector = 29,
                           .Sectors = 2,
                           .DiskSanity = {4, 4},
                           .BytesPerSector = {36, 4},
                           .LogicalStart = {40, 4},
                           .TableSanity = {156, 4},
                           .FirstSlice = 216,
                           .SliceBytes = 12,
                           .Slices = 16};
constexpr uint64_t kVtocDiskSanity = 0xCA5E600D, kVtocTableSanity = 0x600DDEEE;

struct VtocSliceLayout {
  FieldPlace Tag;  // 0: the slot is unused
  FieldPlace FirstSector;
  FieldPlace SectorCount;
};
constexpr VtocSliceLayout kVtocSlice{.Tag = {0, 2}, .FirstSector = {4, 4}, .SectorCount = {8, 4}};

struct Vtoc {
  uint32_t BytesPerSector = 0;
  uint32_t LogicalStart = 0;
};

inline bool HasVtocSanity(Bytes v) {
  return ReadField(v, kVtoc.DiskSanity, kVtoc.Order) == kVtocDiskSanity &&
         ReadField(v, kVtoc.TableSanity, kVtoc.Order) == kVtocTableSanity;
}

inline Vtoc ReadVtoc(Bytes v) {
  return {static_cast<uint32_t>(ReadField(v, kVtoc.BytesPerSector, kVtoc.Order)),
          static_cast<uint32_t>(ReadField(v, kVtoc.LogicalStart, kVtoc.Order))};
}

struct VtocSlice {
  uint16_t Tag = 0;
  uint32_t FirstSector = 0;
  uint32_t SectorCount = 0;
};

inline VtocSlice ReadVtocSlice(Bytes v, size_t index) {
  const Bytes s = Tail(v, kVtoc.FirstSlice + kVtoc.SliceBytes * index);
  const ByteOrder o = kVtoc.Order;
  return {static_cast<uint16_t>(ReadField(s, kVtocSlice.Tag, o)),
          static_cast<uint32_t>(ReadField(s, kVtocSlice.FirstSector, o)),
          static_cast<uint32_t>(ReadField(s, kVtocSlice.SectorCount, o))};
}

// ---- Sun disk label (sector 0, big-endian) -----------------------------

struct SunLabelLayout {
  ByteOrder Order;
  FieldPlace TableSanity;  // kVtocTableSanity, as the UnixWare table's
  FieldPlace Magic;        // kSunLabelMagic
};
constexpr SunLabelLayout kSunLabel{.Order = ByteOrder::Big, .TableSanity = {188, 4}, .Magic = {508, 2}};
constexpr uint64_t kSunLabelMagic = 0xDABE;

inline bool HasSunLabel(Bytes b) {
  return ReadField(b, kSunLabel.Magic, kSunLabel.Order) == kSunLabelMagic &&
         ReadField(b, kSunLabel.TableSanity, kSunLabel.Order) == kVtocTableSanity;
}

}  // namespace tamsor
