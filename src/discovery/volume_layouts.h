#pragma once
// Where the fields of the structures that recognition reads lie: the boot
// sectors of FAT, NTFS and exFAT, the superblocks and volume headers of the
// other file systems, the two volume-manager labels, and the directory
// entries and records that volume labels are read from. Each structure's
// places are declared once with its byte order, and read by the named
// readers below. Offsets count from the start of the structure; a field
// outside the bytes given reads as 0. (The JFS2 and Linux JFS superblocks
// are the engine's own, in jfs2/layout.h.)
#include <cstddef>
#include <cstdint>

#include "core/byte_order.h"

namespace tamsor {

// ---- boot sectors (sector 0 of the volume, little-endian) --------------

// The jump, the BIOS parameter block that FAT and NTFS share, and the
// boot signature.
struct BootSectorLayout {
  ByteOrder Order;
  FieldPlace Jump;        // 0xEB: a short jump, 0xE9: a near jump
  FieldPlace JumpTarget;  // a short jump's displacement
  FieldPlace Nop;         // 0x90 after a short jump
  size_t Oem;             // the maker's name, 8 bytes
  FieldPlace BytesPerSector;
  FieldPlace SectorsPerCluster;
  FieldPlace ReservedSectors;
  FieldPlace Fats;
  FieldPlace RootEntries;     // FAT12/16: 32-byte entries of the fixed root directory
  FieldPlace TotalSectors16;  // 0: the volume's size is in TotalSectors32
  FieldPlace FatSectors16;    // FAT12/16: each FAT's length in sectors
  FieldPlace HiddenSectors;   // sectors before the volume on its disk
  FieldPlace TotalSectors32;
  FieldPlace Signature;       // kBootSignature
};
constexpr BootSectorLayout kBootSector{.Order = ByteOrder::Little,
                                       .Jump = {0, 1},
                                       .JumpTarget = {1, 1},
                                       .Nop = {2, 1},
                                       .Oem = 3,
                                       .BytesPerSector = {11, 2},
                                       .SectorsPerCluster = {13, 1},
                                       .ReservedSectors = {14, 2},
                                       .Fats = {16, 1},
                                       .RootEntries = {17, 2},
                                       .TotalSectors16 = {19, 2},
                                       .FatSectors16 = {22, 2},
                                       .HiddenSectors = {28, 4},
                                       .TotalSectors32 = {32, 4},
                                       .Signature = {510, 2}};

struct BiosParameterBlock {
  uint16_t BytesPerSector = 0;
  uint8_t SectorsPerCluster = 0;
  uint16_t ReservedSectors = 0;
  uint8_t Fats = 0;
  uint16_t RootEntries = 0;
  uint16_t TotalSectors16 = 0;
  uint16_t FatSectors16 = 0;
  uint32_t TotalSectors32 = 0;
};

inline BiosParameterBlock ReadBiosParameterBlock(Bytes b) {
  const BootSectorLayout& l = kBootSector;
  auto f = [&](FieldPlace p) { return ReadField(b, p, l.Order); };
  return {static_cast<uint16_t>(f(l.BytesPerSector)), static_cast<uint8_t>(f(l.SectorsPerCluster)),
          static_cast<uint16_t>(f(l.ReservedSectors)), static_cast<uint8_t>(f(l.Fats)),
          static_cast<uint16_t>(f(l.RootEntries)),     static_cast<uint16_t>(f(l.TotalSectors16)),
          static_cast<uint16_t>(f(l.FatSectors16)),    static_cast<uint32_t>(f(l.TotalSectors32))};
}

// FAT32's fields after the BIOS parameter block.
struct Fat32BootLayout {
  FieldPlace FatSectors;  // each FAT's length in sectors
  FieldPlace RootCluster;
  size_t Type;            // "FAT32   "
};
constexpr Fat32BootLayout kFat32Boot{.FatSectors = {36, 4}, .RootCluster = {44, 4}, .Type = 82};

// FAT12/16's.
struct Fat16BootLayout {
  size_t Type;  // "FAT16   "
};
constexpr Fat16BootLayout kFat16Boot{.Type = 54};

struct Fat32Boot {
  uint32_t FatSectors = 0;
  uint32_t RootCluster = 0;
};

inline Fat32Boot ReadFat32Boot(Bytes b) {
  return {static_cast<uint32_t>(ReadField(b, kFat32Boot.FatSectors, kBootSector.Order)),
          static_cast<uint32_t>(ReadField(b, kFat32Boot.RootCluster, kBootSector.Order))};
}

// NTFS's fields after the BIOS parameter block; its Oem is "NTFS    ".
struct NtfsBootLayout {
  FieldPlace TotalSectors;
  FieldPlace MftCluster;
  FieldPlace MirrorCluster;  // of the MFT's copy
  FieldPlace RecordSize;     // signed: v >= 0 clusters, v < 0 2^-v bytes
  FieldPlace IndexSize;      // the same rule
};
constexpr NtfsBootLayout kNtfsBoot{.TotalSectors = {40, 8},
                                   .MftCluster = {48, 8},
                                   .MirrorCluster = {56, 8},
                                   .RecordSize = {64, 1},
                                   .IndexSize = {68, 1}};

struct NtfsBoot {
  uint64_t TotalSectors = 0;
  uint64_t MftCluster = 0;
  uint64_t MirrorCluster = 0;
  int8_t RecordSize = 0;
  int8_t IndexSize = 0;
};

inline NtfsBoot ReadNtfsBoot(Bytes b) {
  const ByteOrder o = kBootSector.Order;
  return {ReadField(b, kNtfsBoot.TotalSectors, o), ReadField(b, kNtfsBoot.MftCluster, o),
          ReadField(b, kNtfsBoot.MirrorCluster, o), static_cast<int8_t>(ReadField(b, kNtfsBoot.RecordSize, o)),
          static_cast<int8_t>(ReadField(b, kNtfsBoot.IndexSize, o))};
}

// exFAT keeps no BIOS parameter block: its bytes must be zero. Sizes are
// powers of two, given by their exponents; places count in sectors.
struct ExfatBootLayout {
  size_t MustBeZero;  // from here
  size_t MustBeZeroBytes;
  FieldPlace VolumeSectors;
  FieldPlace FatSector;
  FieldPlace FatSectors;
  FieldPlace HeapSector;   // where cluster 2 begins
  FieldPlace RootCluster;
  FieldPlace SectorShift;  // bytes per sector, as a power of two
  FieldPlace ClusterShift;  // sectors per cluster, as a power of two
  FieldPlace Fats;
};
constexpr ExfatBootLayout kExfatBoot{.MustBeZero = 11,
                                     .MustBeZeroBytes = 53,
                                     .VolumeSectors = {72, 8},
                                     .FatSector = {80, 4},
                                     .FatSectors = {84, 4},
                                     .HeapSector = {88, 4},
                                     .RootCluster = {96, 4},
                                     .SectorShift = {108, 1},
                                     .ClusterShift = {109, 1},
                                     .Fats = {110, 1}};

struct ExfatBoot {
  uint64_t VolumeSectors = 0;
  uint32_t FatSector = 0;
  uint32_t FatSectors = 0;
  uint32_t HeapSector = 0;
  uint32_t RootCluster = 0;
  uint8_t SectorShift = 0;
  uint8_t ClusterShift = 0;
  uint8_t Fats = 0;
};

inline ExfatBoot ReadExfatBoot(Bytes b) {
  const ExfatBootLayout& l = kExfatBoot;
  auto f = [&](FieldPlace p) { return ReadField(b, p, kBootSector.Order); };
  return {f(l.VolumeSectors),
          static_cast<uint32_t>(f(l.FatSector)),
          static_cast<uint32_t>(f(l.FatSectors)),
          static_cast<uint32_t>(f(l.HeapSector)),
          static_cast<uint32_t>(f(l.RootCluster)),
          static_cast<uint8_t>(f(l.SectorShift)),
          static_cast<uint8_t>(f(l.ClusterShift)),
          static_cast<uint8_t>(f(l.Fats))};
}

// ---- VMFS superblock (1 MiB into the volume, little-endian) ------------

struct VmfsSuperblockLayout {
  ByteOrder Order;
  FieldPlace Magic;    // kVmfsMagic
  FieldPlace Version;  // 3
  FieldPlace Bytes;    // the volume's length
  size_t Label;        // text up to its first zero byte
  size_t LabelBytes;
  FieldPlace BlockCount;  // LastBlock - FirstBlock + 1
  FieldPlace FirstBlock;
  FieldPlace LastBlock;
  FieldPlace BlockBytes;
};
constexpr VmfsSuperblockLayout kVmfsSuperblock{.Order = ByteOrder::Little,
                                               .Magic = {0, 4},
                                               .Version = {4, 4},
                                               .Bytes = {512, 8},
                                               .Label = 532,
                                               .LabelBytes = 96,
                                               .BlockCount = {628, 4},
                                               .FirstBlock = {632, 4},
                                               .LastBlock = {640, 4},
                                               .BlockBytes = {656, 4}};
constexpr uint64_t kVmfsMagic = 0xC001D00D;

struct VmfsSuperblock {
  uint64_t Bytes = 0;
  uint32_t BlockCount = 0;
  uint32_t FirstBlock = 0;
  uint32_t LastBlock = 0;
  uint32_t BlockBytes = 0;
};

inline VmfsSuperblock ReadVmfsSuperblock(Bytes sb) {
  const VmfsSuperblockLayout& l = kVmfsSuperblock;
  auto f = [&](FieldPlace p) { return ReadField(sb, p, l.Order); };
  return {f(l.Bytes), static_cast<uint32_t>(f(l.BlockCount)), static_cast<uint32_t>(f(l.FirstBlock)),
          static_cast<uint32_t>(f(l.LastBlock)), static_cast<uint32_t>(f(l.BlockBytes))};
}

// ---- HFS master directory block and HFS+ volume header -----------------

// Both 1024 bytes into the volume, big-endian.
constexpr ByteOrder kHfsOrder = ByteOrder::Big;

// "BD"; an HFS volume that wraps an HFS+ one ("HFSD") names it in
// EmbeddedSignature.
struct HfsMasterBlockLayout {
  size_t Signature;
  FieldPlace AllocationBlocks;
  FieldPlace AllocationBlockBytes;
  FieldPlace FirstAllocationSector;  // in 512-byte sectors
  FieldPlace NameLength;
  size_t Name;
  FieldPlace EmbeddedSignature;   // 0, or "H+" for a wrapped volume
  FieldPlace EmbeddedFirstBlock;  // the wrapped volume's first allocation block
};
constexpr HfsMasterBlockLayout kHfsMasterBlock{.Signature = 0,
                                               .AllocationBlocks = {18, 2},
                                               .AllocationBlockBytes = {20, 4},
                                               .FirstAllocationSector = {28, 2},
                                               .NameLength = {36, 1},
                                               .Name = 37,
                                               .EmbeddedSignature = {124, 2},
                                               .EmbeddedFirstBlock = {126, 2}};

struct HfsMasterBlock {
  uint16_t AllocationBlocks = 0;
  uint32_t AllocationBlockBytes = 0;
  uint16_t FirstAllocationSector = 0;
  uint8_t NameLength = 0;
  uint16_t EmbeddedFirstBlock = 0;
};

inline HfsMasterBlock ReadHfsMasterBlock(Bytes h) {
  const HfsMasterBlockLayout& l = kHfsMasterBlock;
  auto f = [&](FieldPlace p) { return ReadField(h, p, kHfsOrder); };
  return {static_cast<uint16_t>(f(l.AllocationBlocks)), static_cast<uint32_t>(f(l.AllocationBlockBytes)),
          static_cast<uint16_t>(f(l.FirstAllocationSector)), static_cast<uint8_t>(f(l.NameLength)),
          static_cast<uint16_t>(f(l.EmbeddedFirstBlock))};
}

// "H+" of version 4, or "HX" of version 5.
struct HfsPlusHeaderLayout {
  size_t Signature;
  FieldPlace Version;
  FieldPlace JournalInfoBlock;
  FieldPlace BlockBytes;
  FieldPlace TotalBlocks;
  FieldPlace FreeBlocks;
};
constexpr HfsPlusHeaderLayout kHfsPlusHeader{.Signature = 0,
                                             .Version = {2, 2},
                                             .JournalInfoBlock = {12, 4},
                                             .BlockBytes = {40, 4},
                                             .TotalBlocks = {44, 4},
                                             .FreeBlocks = {48, 4}};

struct HfsPlusHeader {
  uint32_t JournalInfoBlock = 0;
  uint32_t BlockBytes = 0;
  uint32_t TotalBlocks = 0;
  uint32_t FreeBlocks = 0;
};

inline HfsPlusHeader ReadHfsPlusHeader(Bytes h) {
  const HfsPlusHeaderLayout& l = kHfsPlusHeader;
  auto f = [&](FieldPlace p) { return static_cast<uint32_t>(ReadField(h, p, kHfsOrder)); };
  return {f(l.JournalInfoBlock), f(l.BlockBytes), f(l.TotalBlocks), f(l.FreeBlocks)};
}

// ---- ReiserFS superblock (64 KiB into the volume, little-endian) -------

struct ReiserSuperblockLayout {
  ByteOrder Order;
  FieldPlace BlockCount;
  FieldPlace RootBlock;
  FieldPlace JournalBlock;  // the journal's first block
  FieldPlace JournalBlocks;
  FieldPlace BlockBytes;
  size_t Magic;             // "ReIsErFs", "ReIsEr2Fs" or "ReIsEr3Fs"
  size_t Label;             // text up to its first zero byte
  size_t LabelBytes;
};
constexpr ReiserSuperblockLayout kReiserSuperblock{.Order = ByteOrder::Little,
                                                   .BlockCount = {0, 4},
                                                   .RootBlock = {8, 4},
                                                   .JournalBlock = {12, 4},
                                                   .JournalBlocks = {20, 4},
                                                   .BlockBytes = {44, 2},
                                                   .Magic = 52,
                                                   .Label = 100,
                                                   .LabelBytes = 16};

struct ReiserSuperblock {
  uint32_t BlockCount = 0;
  uint32_t RootBlock = 0;
  uint32_t JournalBlock = 0;
  uint32_t JournalBlocks = 0;
  uint16_t BlockBytes = 0;
};

inline ReiserSuperblock ReadReiserSuperblock(Bytes sb) {
  const ReiserSuperblockLayout& l = kReiserSuperblock;
  auto f = [&](FieldPlace p) { return static_cast<uint32_t>(ReadField(sb, p, l.Order)); };
  return {f(l.BlockCount), f(l.RootBlock), f(l.JournalBlock), f(l.JournalBlocks),
          static_cast<uint16_t>(f(l.BlockBytes))};
}

// ---- ext2/3/4 superblock (1024 bytes into the volume, little-endian) ---

struct ExtSuperblockLayout {
  ByteOrder Order;
  FieldPlace InodeCount;
  FieldPlace BlockCountLow;
  FieldPlace FreeBlocksLow;
  FieldPlace FreeInodes;
  FieldPlace FirstDataBlock;  // the block group 0 begins with
  FieldPlace LogBlockSize;    // blocks of 1024 << this
  FieldPlace BlocksPerGroup;
  FieldPlace InodesPerGroup;
  FieldPlace Magic;         // kExtMagic
  FieldPlace CreatorOs;     // 0: Linux
  FieldPlace InodeBytes;
  FieldPlace BlockGroup;  // the group whose copy this is: 0 the primary
  FieldPlace CompatibleFeatures;
  FieldPlace IncompatibleFeatures;
  size_t Label;             // 16 bytes, zero-terminated when shorter
  size_t LabelBytes;
  FieldPlace JournalInode;
  FieldPlace BlockCountHigh;  // the 64-bit counts' high halves
  FieldPlace FreeBlocksHigh;
};
constexpr ExtSuperblockLayout kExtSuperblock{.Order = ByteOrder::Little,
                                             .InodeCount = {0, 4},
                                             .BlockCountLow = {4, 4},
                                             .FreeBlocksLow = {12, 4},
                                             .FreeInodes = {16, 4},
                                             .FirstDataBlock = {20, 4},
                                             .LogBlockSize = {24, 4},
                                             .BlocksPerGroup = {32, 4},
                                             .InodesPerGroup = {40, 4},
                                             .Magic = {56, 2},
                                             .CreatorOs = {72, 4},
                                             .InodeBytes = {88, 2},
                                             .BlockGroup = {90, 2},
                                             .CompatibleFeatures = {92, 4},
                                             .IncompatibleFeatures = {96, 4},
                                             .Label = 120,
                                             .LabelBytes = 16,
                                             .JournalInode = {224, 4},
                                             .BlockCountHigh = {336, 4},
                                             .FreeBlocksHigh = {344, 4}};
constexpr uint64_t kExtMagic = 0xEF53;
constexpr uint32_t kExtHasJournal = 0x4;  // a compatible feature: ext3 or ext4
constexpr uint32_t kExtExtents = 0x40;    // an incompatible feature: ext4

struct ExtSuperblock {
  uint32_t InodeCount = 0;
  uint32_t BlockCountLow = 0;
  uint32_t FreeInodes = 0;
  uint32_t FirstDataBlock = 0;
  uint32_t LogBlockSize = 0;
  uint32_t BlocksPerGroup = 0;
  uint32_t InodesPerGroup = 0;
  uint16_t InodeBytes = 0;
  uint16_t BlockGroup = 0;
  uint32_t CompatibleFeatures = 0;
  uint32_t IncompatibleFeatures = 0;
  uint32_t JournalInode = 0;
  uint64_t BlockCount = 0;  // both halves
  uint64_t FreeBlocks = 0;
};

inline ExtSuperblock ReadExtSuperblock(Bytes sb) {
  const ExtSuperblockLayout& l = kExtSuperblock;
  auto f = [&](FieldPlace p) { return static_cast<uint32_t>(ReadField(sb, p, l.Order)); };
  ExtSuperblock s;
  s.InodeCount = f(l.InodeCount);
  s.BlockCountLow = f(l.BlockCountLow);
  s.FreeInodes = f(l.FreeInodes);
  s.FirstDataBlock = f(l.FirstDataBlock);
  s.LogBlockSize = f(l.LogBlockSize);
  s.BlocksPerGroup = f(l.BlocksPerGroup);
  s.InodesPerGroup = f(l.InodesPerGroup);
  s.InodeBytes = static_cast<uint16_t>(f(l.InodeBytes));
  s.BlockGroup = static_cast<uint16_t>(f(l.BlockGroup));
  s.CompatibleFeatures = f(l.CompatibleFeatures);
  s.IncompatibleFeatures = f(l.IncompatibleFeatures);
  s.JournalInode = f(l.JournalInode);
  s.BlockCount = (uint64_t{f(l.BlockCountHigh)} << 32) | s.BlockCountLow;
  s.FreeBlocks = (uint64_t{f(l.FreeBlocksHigh)} << 32) | f(l.FreeBlocksLow);
  return s;
}

// ---- XFS superblock (sector 0 of the volume, big-endian) ---------------

// The first allocation group's free-space and inode headers follow it, one
// sector each.
struct XfsSuperblockLayout {
  ByteOrder Order;
  size_t Magic;  // "XFSB"
  FieldPlace BlockBytes;
  FieldPlace DataBlocks;
  FieldPlace RootInode;
  FieldPlace AllocationGroups;
  FieldPlace SectorBytes;
  FieldPlace InodeBytes;
  FieldPlace InodesPerBlock;
  size_t Label;  // 12 bytes, zero-terminated when shorter
  size_t LabelBytes;
  FieldPlace SectorLog;  // the three sizes above as powers of two
  FieldPlace InodeLog;
  FieldPlace InodesPerBlockLog;
  FieldPlace GroupBlockLog;
  FieldPlace DirectoryBlockLog;  // directory blocks of BlockBytes << this
  size_t FreeSpaceHeader;        // "XAGF", from the superblock's first byte
  size_t InodeHeader;            // "XAGI"
};
constexpr XfsSuperblockLayout kXfsSuperblock{.Order = ByteOrder::Big,
                                             .Magic = 0,
                                             .BlockBytes = {4, 4},
                                             .DataBlocks = {8, 8},
                                             .RootInode = {56, 8},
                                             .AllocationGroups = {84, 4},
                                             .SectorBytes = {102, 2},
                                             .InodeBytes = {104, 2},
                                             .InodesPerBlock = {106, 2},
                                             .Label = 108,
                                             .LabelBytes = 12,
                                             .SectorLog = {121, 1},
                                             .InodeLog = {122, 1},
                                             .InodesPerBlockLog = {123, 1},
                                             .GroupBlockLog = {124, 1},
                                             .DirectoryBlockLog = {192, 1},
                                             .FreeSpaceHeader = 512,
                                             .InodeHeader = 1024};

struct XfsSuperblock {
  uint32_t BlockBytes = 0;
  uint64_t DataBlocks = 0;
  uint64_t RootInode = 0;
  uint32_t AllocationGroups = 0;
  uint16_t SectorBytes = 0;
  uint16_t InodeBytes = 0;
  uint16_t InodesPerBlock = 0;
  uint8_t SectorLog = 0;
  uint8_t InodeLog = 0;
  uint8_t InodesPerBlockLog = 0;
  uint8_t GroupBlockLog = 0;
  uint8_t DirectoryBlockLog = 0;
};

inline XfsSuperblock ReadXfsSuperblock(Bytes b) {
  const XfsSuperblockLayout& l = kXfsSuperblock;
  auto f = [&](FieldPlace p) { return ReadField(b, p, l.Order); };
  XfsSuperblock s;
  s.BlockBytes = static_cast<uint32_t>(f(l.BlockBytes));
  s.DataBlocks = f(l.DataBlocks);
  s.RootInode = f(l.RootInode);
  s.AllocationGroups = static_cast<uint32_t>(f(l.AllocationGroups));
  s.SectorBytes = static_cast<uint16_t>(f(l.SectorBytes));
  s.InodeBytes = static_cast<uint16_t>(f(l.InodeBytes));
  s.InodesPerBlock = static_cast<uint16_t>(f(l.InodesPerBlock));
  s.SectorLog = static_cast<uint8_t>(f(l.SectorLog));
  s.InodeLog = static_cast<uint8_t>(f(l.InodeLog));
  s.InodesPerBlockLog = static_cast<uint8_t>(f(l.InodesPerBlockLog));
  s.GroupBlockLog = static_cast<uint8_t>(f(l.GroupBlockLog));
  s.DirectoryBlockLog = static_cast<uint8_t>(f(l.DirectoryBlockLog));
  return s;
}

// ---- VxFS superblock (1024 bytes into the volume, little-endian) -------

struct VxfsSuperblockLayout {
  ByteOrder Order;
  FieldPlace Magic;    // kVxfsMagic
  FieldPlace Version;  // not 0
  FieldPlace BlockBytes;
  FieldPlace BlockCount;
  // Three fields the record keeps as they are: a place in blocks (its
  // second metadata offset), a length in blocks (its first metadata
  // length) and a size (its metadata size).
  FieldPlace MetaBlock;
  FieldPlace MetaBlocks;
  FieldPlace MetaSize;
};
constexpr VxfsSuperblockLayout kVxfsSuperblock{.Order = ByteOrder::Little,
                                               .Magic = {0, 4},
                                               .Version = {4, 4},
                                               .BlockBytes = {32, 4},
                                               .BlockCount = {36, 4},
                                               .MetaBlock = {368, 4},
                                               .MetaBlocks = {376, 4},
                                               .MetaSize = {388, 4}};
constexpr uint64_t kVxfsMagic = 0xA501FCF5;

struct VxfsSuperblock {
  uint32_t BlockBytes = 0;
  uint32_t BlockCount = 0;
  uint32_t MetaBlock = 0;
  uint32_t MetaBlocks = 0;
  uint32_t MetaSize = 0;
};

inline VxfsSuperblock ReadVxfsSuperblock(Bytes sb) {
  const VxfsSuperblockLayout& l = kVxfsSuperblock;
  auto f = [&](FieldPlace p) { return static_cast<uint32_t>(ReadField(sb, p, l.Order)); };
  return {f(l.BlockBytes), f(l.BlockCount), f(l.MetaBlock), f(l.MetaBlocks), f(l.MetaSize)};
}

// ---- volume-manager labels ---------------------------------------------

// The LVM2 physical-volume label, in the device's second sector.
struct Lvm2LabelLayout {
  size_t Id;  // "LABELONE", from the device's first byte
};
constexpr Lvm2LabelLayout kLvm2Label{.Id = 512};

// The AIX logical-volume control block, at the start of a logical volume;
// the volume's own first bytes (a JFS2 aggregate's superblock among them)
// lie kLvcbToSuperblock on.
struct LvcbLayout {
  size_t Magic;       // "AIX LVCB"
  size_t VolumeType;  // "jfs2" for a JFS2 logical volume
};
constexpr LvcbLayout kLvcb{.Magic = 0, .VolumeType = 10};

// ---- where volume labels are kept --------------------------------------

// A FAT directory entry: 32 bytes; a volume label is an entry with the
// label attribute, its 11-byte name the label.
struct FatDirectoryEntryLayout {
  size_t Bytes;
  size_t Name;
  size_t NameBytes;
  FieldPlace Attributes;
  size_t InUseBytes;  // an entry whose first 16 bytes are zero ends the directory
};
constexpr FatDirectoryEntryLayout kFatDirectoryEntry{
    .Bytes = 32, .Name = 0, .NameBytes = 11, .Attributes = {11, 1}, .InUseBytes = 16};
constexpr uint8_t kFatVolumeLabel = 0x08, kFatArchivedVolumeLabel = 0x28;

// An exFAT directory entry: 32 bytes; the volume label entry holds up to
// 11 UTF-16LE characters.
struct ExfatDirectoryEntryLayout {
  size_t Bytes;
  FieldPlace Type;
  FieldPlace CharacterCount;
  size_t Name;
  size_t MaxCharacters;
};
constexpr ExfatDirectoryEntryLayout kExfatDirectoryEntry{
    .Bytes = 32, .Type = {0, 1}, .CharacterCount = {1, 1}, .Name = 2, .MaxCharacters = 11};
constexpr uint8_t kExfatVolumeLabel = 0x83;

// An NTFS file record (little-endian), read two sectors long. The last two
// bytes of each of its first two 512-byte strides hold the number of its
// update sequence, which holds the bytes they stand for.
struct NtfsFileRecordLayout {
  size_t Magic;                // "FILE"
  FieldPlace UpdateSequence;   // where the update sequence lies
  FieldPlace FirstAttribute;
  size_t Stride;
  size_t Strides;              // restored and read
  uint64_t Sectors;            // the record read
  uint64_t VolumeRecordSectors;  // $Volume, the MFT's fourth record, lies 6 sectors in
};
constexpr NtfsFileRecordLayout kNtfsFileRecord{.Magic = 0,
                                               .UpdateSequence = {4, 2},
                                               .FirstAttribute = {20, 2},
                                               .Stride = 512,
                                               .Strides = 2,
                                               .Sectors = 2,
                                               .VolumeRecordSectors = 6};

// The update sequence: its number, then the two bytes of each stride in turn.
struct NtfsUpdateSequenceLayout {
  FieldPlace Number;
  size_t StrideBytes;
};
constexpr NtfsUpdateSequenceLayout kNtfsUpdateSequence{.Number = {0, 2}, .StrideBytes = 2};

struct NtfsAttributeLayout {
  FieldPlace Type;
  FieldPlace Length;  // of the whole attribute
  FieldPlace ValueLength;
  FieldPlace ValueOffset;  // from the attribute's first byte
};
constexpr NtfsAttributeLayout kNtfsAttribute{
    .Type = {0, 4}, .Length = {4, 4}, .ValueLength = {16, 4}, .ValueOffset = {20, 2}};
constexpr uint32_t kNtfsVolumeName = 0x60, kNtfsEndOfAttributes = 0xFFFFFFFF;

}  // namespace tamsor
