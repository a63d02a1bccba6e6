#pragma once
// Where the fields of the JFS2 on-disk structures lie: each structure's
// places declared once, and named readers of its fields that take the
// aggregate's byte order. Offsets count from the start of the structure;
// a field outside the bytes given reads as 0, so a cut structure never
// reads memory that is not its own.
#include <cstddef>
#include <cstdint>

#include "core/byte_order.h"
#include "jfs2/extent.h"

namespace tamsor {

// AIX writes its aggregates big-endian, Linux little-endian. The two
// families share the tree structures field for field; where their places
// differ (superblock, inode, directory entry) the byte order, which names
// the family, picks the layout.
constexpr ByteOrder kAixByteOrder = ByteOrder::Big;
constexpr ByteOrder kLinuxByteOrder = ByteOrder::Little;

// ---- superblock -------------------------------------------------------

constexpr uint64_t kJfs2SuperblockOffset = 32768;  // from the start of the aggregate

struct SuperblockLayout {
  size_t Magic;              // "J2FS"
  FieldPlace Version;
  size_t VolumeName;         // text up to its first zero byte
  size_t VolumeNameEnd;      // the name never runs past this byte
  FieldPlace AggregateSize;  // in physical blocks
  FieldPlace BlockSize;
  FieldPlace Log2BlockSize;
  FieldPlace PhysicalBlockSize;
  FieldPlace Log2PhysicalBlockSize;
  FieldPlace Word84;
  FieldPlace CreationTime;   // seconds since 1970, UTC
  size_t InodeTable;         // extent descriptor of the aggregate inode table
  size_t SecondDescriptor;   // extent descriptor
  size_t CheckedBytes;       // what the validity checks read
};
constexpr SuperblockLayout kSuperblock{
    .Magic = 0,
    .Version = {4, 4},
    .VolumeName = 30,
    .VolumeNameEnd = 512,
    .AggregateSize = {56, 8},
    .BlockSize = {64, 4},
    .Log2BlockSize = {68, 4},
    .PhysicalBlockSize = {72, 4},
    .Log2PhysicalBlockSize = {76, 4},
    .Word84 = {84, 4},
    .CreationTime = {16, 8},
    .InodeTable = 96,
    .SecondDescriptor = 104,
    .CheckedBytes = 112,
};

// A Linux JFS superblock, at the same place, magic "JFS1". Its aggregate
// inode table has a fixed place; the superblock names only its copy.
struct LinuxSuperblockLayout {
  size_t Magic;
  FieldPlace Version;
  FieldPlace AggregateSize;  // in physical blocks
  FieldPlace BlockSize;
  FieldPlace Log2BlockSize;
  FieldPlace PhysicalBlockSize;
  FieldPlace Log2PhysicalBlockSize;
  FieldPlace GroupSize;      // allocation group, in blocks
  size_t SecondInodeTable;   // extent descriptor of the aggregate inode table's copy
  size_t VolumeName;         // 11 bytes
  size_t Label;              // 16 bytes
  size_t CheckedBytes;
};
constexpr LinuxSuperblockLayout kLinuxSuperblock{
    .Magic = 0,
    .Version = {4, 4},
    .AggregateSize = {8, 8},
    .BlockSize = {16, 4},
    .Log2BlockSize = {20, 2},
    .PhysicalBlockSize = {24, 4},
    .Log2PhysicalBlockSize = {28, 2},
    .GroupSize = {32, 4},
    .SecondInodeTable = 48,
    .VolumeName = 101,
    .Label = 152,
    .CheckedBytes = 168,
};
constexpr size_t kLinuxVolumeNameBytes = 11, kLinuxLabelBytes = 16;
constexpr uint64_t kLinuxAggregateInodeTable = 45056;       // bytes from the aggregate's start
constexpr uint64_t kLinuxAggregateInodeTableBytes = 16384;  // 32 slots of 512 bytes

// ---- extent descriptor (8 bytes) and extent entry (16 bytes) ----------

// A 24-bit length and a 40-bit address, both in aggregate blocks.
struct ExtentDescriptorLayout {
  FieldPlace Length;
  FieldPlace AddressHigh;  // bits 32-39
  FieldPlace AddressLow;   // bits 0-31
  size_t Bytes;
};
constexpr ExtentDescriptorLayout kExtentDescriptor{
    .Length = {0, 3}, .AddressHigh = {3, 1}, .AddressLow = {4, 4}, .Bytes = 8};

// A 40-bit file offset and an extent descriptor, in aggregate blocks.
struct ExtentEntryLayout {
  FieldPlace OffsetHigh;  // bits 32-39
  FieldPlace OffsetLow;   // bits 0-31
  size_t Descriptor;      // the extent's length and address
  size_t Bytes;
};
constexpr ExtentEntryLayout kExtentEntry{.OffsetHigh = {3, 1}, .OffsetLow = {4, 4}, .Descriptor = 8, .Bytes = 16};

struct ExtentDescriptor {
  uint32_t Length = 0;
  uint64_t Address = 0;
};

inline ExtentDescriptor ReadExtentDescriptor(Bytes b, size_t at, ByteOrder order) {
  const Bytes d = Tail(b, at);
  return {static_cast<uint32_t>(ReadField(d, kExtentDescriptor.Length, order)),
          (ReadField(d, kExtentDescriptor.AddressHigh, order) << 32) |
              ReadField(d, kExtentDescriptor.AddressLow, order)};
}

inline Extent ReadExtentEntry(Bytes b, size_t at, ByteOrder order) {
  const Bytes e = Tail(b, at);
  const ExtentDescriptor d = ReadExtentDescriptor(e, kExtentEntry.Descriptor, order);
  return {(ReadField(e, kExtentEntry.OffsetHigh, order) << 32) | ReadField(e, kExtentEntry.OffsetLow, order),
          d.Address, d.Length};
}

// ---- tree pages -------------------------------------------------------

// The header that every page of an extent tree or a directory tree begins
// with; the root in an inode begins with it too.
struct PageHeaderLayout {
  FieldPlace Flag;
};
constexpr PageHeaderLayout kPageHeader{.Flag = {16, 1}};

enum class PageFlag : uint8_t { Leaf = 2, Internal = 4 };

inline PageFlag ReadPageFlag(Bytes page, ByteOrder order) {
  return static_cast<PageFlag>(ReadField(page, kPageHeader.Flag, order));
}

// An extent tree page (or the root in a file's inode): 16-byte places, the
// first two taken by the header, then extent entries.
struct ExtentTreeLayout {
  FieldPlace NextIndex;   // one past the last entry, counting the header's places
  FieldPlace MaxEntries;  // a page's places, the header's included
  size_t OwnExtent;       // a page's: the extent descriptor of the page itself
  size_t FirstEntry;      // the index of the first entry
  size_t RootEntries;     // the most places the root in an inode has
};
constexpr ExtentTreeLayout kExtentTree{
    .NextIndex = {18, 2}, .MaxEntries = {20, 2}, .OwnExtent = 24, .FirstEntry = 2, .RootEntries = 18};

inline uint16_t ReadNextIndex(Bytes page, ByteOrder order) {
  return static_cast<uint16_t>(ReadField(page, kExtentTree.NextIndex, order));
}
inline Extent ReadTreeEntry(Bytes page, size_t index, ByteOrder order) {
  return ReadExtentEntry(page, kExtentEntry.Bytes * index, order);
}

// ---- directories ------------------------------------------------------

// A directory page (a block) or the root in a directory's inode (288
// bytes): 32-byte slots, slot 0 the header, the others entries named by the
// sorted index, an array of slot numbers.
struct DirectoryLayout {
  size_t Slot;
  FieldPlace Count;      // entries in the sorted index
  FieldPlace FreeCount;
  FieldPlace FreeList;   // the first free slot; each free slot names the next
  FieldPlace Parent;     // a root's: the inode number of the folder above
  FieldPlace MaxSlots;   // a page's: its slots, the header's included
  size_t OwnExtent;      // a page's: the extent descriptor of the page itself
  FieldPlace IndexSlot;  // a page's: the slot where its sorted index begins
  size_t RootIndex;      // a root's: the byte where its sorted index begins
  size_t RootSlots;      // a root's entry slots, 1 to 8
};
constexpr DirectoryLayout kDirectory{.Slot = 32,
                                     .Count = {17, 1},
                                     .FreeCount = {18, 1},
                                     .FreeList = {19, 1},
                                     .Parent = {20, 4},
                                     .MaxSlots = {20, 1},
                                     .OwnExtent = 24,
                                     .IndexSlot = {21, 1},
                                     .RootIndex = 24,
                                     .RootSlots = 8};

inline uint8_t ReadDirectoryCount(Bytes page, ByteOrder order) {
  return static_cast<uint8_t>(ReadField(page, kDirectory.Count, order));
}
inline uint8_t ReadDirectoryFreeCount(Bytes page, ByteOrder order) {
  return static_cast<uint8_t>(ReadField(page, kDirectory.FreeCount, order));
}
inline uint8_t ReadDirectoryFreeList(Bytes page, ByteOrder order) {
  return static_cast<uint8_t>(ReadField(page, kDirectory.FreeList, order));
}
inline uint32_t ReadDirectoryParent(Bytes root, ByteOrder order) {
  return static_cast<uint32_t>(ReadField(root, kDirectory.Parent, order));
}
inline uint8_t ReadDirectoryIndexSlot(Bytes page, ByteOrder order) {
  return static_cast<uint8_t>(ReadField(page, kDirectory.IndexSlot, order));
}

// A leaf entry's first slot; an internal page's entries start with the
// extent descriptor of the child page.
struct DirectoryEntryLayout {
  FieldPlace Inode;
  FieldPlace Next;   // the slot where the name goes on; 0xFF at its end
  FieldPlace NameLength;
  size_t Name;
  size_t NameBytes;  // name bytes the first slot holds
  FieldPlace Index;  // the entry's number in the folder, in the order entries were made
};
constexpr DirectoryEntryLayout kDirectoryEntry{
    .Inode = {0, 8}, .Next = {8, 1}, .NameLength = {9, 1}, .Name = 10, .NameBytes = 22, .Index = {0, 0}};
// Linux: a 32-bit inode number, the name in UTF-16LE, its length counted in
// code units (11 in the first slot, 15 in each continuation slot).
constexpr DirectoryEntryLayout kLinuxDirectoryEntry{
    .Inode = {0, 4}, .Next = {4, 1}, .NameLength = {5, 1}, .Name = 6, .NameBytes = 22, .Index = {28, 4}};

// A free slot: the next free slot (-1 at the end of the list) and a count.
// Freeing an entry writes these two bytes over each of its slots and nothing
// else, so the rest of a freed entry (its name, and the bytes of its inode
// number past the first two) stays until the slot is used again.
struct FreeSlotLayout {
  FieldPlace Next;
  FieldPlace Count;
};
constexpr FreeSlotLayout kFreeSlot{.Next = {0, 1}, .Count = {1, 1}};

inline const DirectoryEntryLayout& DirectoryEntryLayoutFor(ByteOrder order) {
  return order == kLinuxByteOrder ? kLinuxDirectoryEntry : kDirectoryEntry;
}
// Bytes per unit of a name's length: Linux counts UTF-16 code units.
inline size_t NameUnitBytes(ByteOrder order) { return order == kLinuxByteOrder ? 2 : 1; }

// The slots a long name continues in.
struct ContinuationSlotLayout {
  FieldPlace Next;
  size_t Name;
  size_t NameBytes;
};
constexpr ContinuationSlotLayout kContinuationSlot{.Next = {0, 1}, .Name = 2, .NameBytes = 30};

inline uint64_t ReadEntryInode(Bytes entry, ByteOrder order) {
  return ReadField(entry, DirectoryEntryLayoutFor(order).Inode, order);
}
inline uint8_t ReadEntryNext(Bytes entry, ByteOrder order) {
  return static_cast<uint8_t>(ReadField(entry, DirectoryEntryLayoutFor(order).Next, order));
}
// In units of NameUnitBytes.
inline uint8_t ReadEntryNameLength(Bytes entry, ByteOrder order) {
  return static_cast<uint8_t>(ReadField(entry, DirectoryEntryLayoutFor(order).NameLength, order));
}
inline uint32_t ReadEntryIndex(Bytes entry, ByteOrder order) {
  return static_cast<uint32_t>(ReadField(entry, DirectoryEntryLayoutFor(order).Index, order));
}
inline uint8_t ReadFreeSlotNext(Bytes slot, ByteOrder order) {
  return static_cast<uint8_t>(ReadField(slot, kFreeSlot.Next, order));
}
inline uint8_t ReadFreeSlotCount(Bytes slot, ByteOrder order) {
  return static_cast<uint8_t>(ReadField(slot, kFreeSlot.Count, order));
}
inline uint8_t ReadContinuationNext(Bytes slot, ByteOrder order) {
  return static_cast<uint8_t>(ReadField(slot, kContinuationSlot.Next, order));
}

// ---- inodes -----------------------------------------------------------

struct InodeLayout {
  FieldPlace Number;      // the reader keys nodes by its low 32 bits
  FieldPlace Fileset;
  size_t OwnExtent;       // the extent descriptor of the inode extent holding this inode
  FieldPlace Size;        // bytes
  FieldPlace Blocks;      // blocks allocated
  FieldPlace LinkCount;   // 0 once the last name is removed
  FieldPlace Uid, Gid;    // the owner
  FieldPlace Mode;        // the type in bits 12-15, the permissions below
  // A character or block device's number, where the volume keeps it.
  FieldPlace DeviceNumber;
  // Seconds (a node keeps the low 32 bits) and nanoseconds of each time.
  FieldPlace AccessTime, AccessNanoseconds;
  FieldPlace ChangeTime, ChangeNanoseconds;
  FieldPlace ModifyTime, ModifyNanoseconds;
  FieldPlace CreateTime, CreateNanoseconds;
  size_t Root;            // a directory's root or a file's extent tree root
  size_t RootBytes;
  size_t InlineData;      // a file's data kept in the inode
  size_t InlineDataBytes;
  size_t SmallestSlot;    // no inode slot is smaller
};
constexpr InodeLayout kLinuxInode{.Number = {8, 4},
                                  .Fileset = {4, 4},
                                  .OwnExtent = 16,
                                  .Size = {24, 8},
                                  .Blocks = {32, 8},
                                  .LinkCount = {40, 4},
                                  .Uid = {44, 4},
                                  .Gid = {48, 4},
                                  .Mode = {52, 4},
                                  // In the root area, where a short link keeps its target;
                                  // the kernel's encoding (see DecodeDeviceNumber).
                                  .DeviceNumber = {256, 4},
                                  .AccessTime = {56, 4},
                                  .AccessNanoseconds = {60, 4},
                                  .ChangeTime = {64, 4},
                                  .ChangeNanoseconds = {68, 4},
                                  .ModifyTime = {72, 4},
                                  .ModifyNanoseconds = {76, 4},
                                  .CreateTime = {80, 4},
                                  .CreateNanoseconds = {84, 4},
                                  .Root = 224,
                                  .RootBytes = 288,
                                  .InlineData = 256,  // a short symbolic link's target
                                  .InlineDataBytes = 256,
                                  .SmallestSlot = 512};
constexpr InodeLayout kInode{.Number = {0, 8},
                             .Fileset = {12, 4},
                             .OwnExtent = 16,
                             .Size = {32, 8},
                             .Blocks = {40, 8},
                             .LinkCount = {48, 4},
                             // The owner between the link count and the mode, as in the
                             // Linux inode; where a device keeps its number is not settled.
                             .Uid = {52, 4},
                             .Gid = {56, 4},
                             .Mode = {60, 4},
                             .DeviceNumber = {0, 0},
                             // 16 bytes a time from 64: access, change, modify, create;
                             // where each keeps its nanoseconds is not settled, so none are read.
                             .AccessTime = {64, 8},
                             .AccessNanoseconds = {0, 0},
                             .ChangeTime = {80, 8},
                             .ChangeNanoseconds = {0, 0},
                             .ModifyTime = {96, 8},
                             .ModifyNanoseconds = {0, 0},
                             .CreateTime = {112, 8},
                             .CreateNanoseconds = {0, 0},
                             .Root = 224,
                             .RootBytes = 288,
                             .InlineData = 256,
                             .InlineDataBytes = 256,
                             .SmallestSlot = 512};

// The fileset an inode belongs to: the one fileset of an aggregate is named
// by its aggregate inode number.
constexpr uint32_t kFilesetNumber = 16;

inline const InodeLayout& InodeLayoutFor(ByteOrder order) { return order == kLinuxByteOrder ? kLinuxInode : kInode; }

// The type an inode's mode gives. A Linux slot that holds no inode has type 0.
enum class InodeType : uint8_t {
  Free = 0,
  Fifo = 1,
  CharacterDevice = 2,
  Directory = 4,
  BlockDevice = 6,
  Regular = 8,
  SymbolicLink = 10,
  Socket = 12,
};

// Linux fileset inodes below the root's number 2 and the one after it are
// the file system's own, never a user's file.
inline bool IsLinuxInternalInode(uint64_t number) { return number < 4 && number != 2; }

// What the root in an inode holds; the flag is that of the root's page header.
enum class RootFlag : uint8_t { HoldsEntries = 0x83, PointsToPages = 0x85, InlineData = 0x40 };

inline uint64_t ReadInodeNumber(Bytes slot, ByteOrder order) {
  return ReadField(slot, InodeLayoutFor(order).Number, order);
}
inline uint32_t ReadInodeFileset(Bytes slot, ByteOrder order) {
  return static_cast<uint32_t>(ReadField(slot, InodeLayoutFor(order).Fileset, order));
}
inline uint64_t ReadInodeSize(Bytes slot, ByteOrder order) { return ReadField(slot, InodeLayoutFor(order).Size, order); }
inline uint64_t ReadInodeBlocks(Bytes slot, ByteOrder order) {
  return ReadField(slot, InodeLayoutFor(order).Blocks, order);
}
inline uint32_t ReadInodeLinkCount(Bytes slot, ByteOrder order) {
  return static_cast<uint32_t>(ReadField(slot, InodeLayoutFor(order).LinkCount, order));
}
inline uint32_t ReadInodeMode(Bytes slot, ByteOrder order) {
  return static_cast<uint32_t>(ReadField(slot, InodeLayoutFor(order).Mode, order));
}
inline uint32_t ReadInodeUid(Bytes slot, ByteOrder order) {
  return static_cast<uint32_t>(ReadField(slot, InodeLayoutFor(order).Uid, order));
}
inline uint32_t ReadInodeGid(Bytes slot, ByteOrder order) {
  return static_cast<uint32_t>(ReadField(slot, InodeLayoutFor(order).Gid, order));
}
inline uint32_t ReadInodeDeviceNumber(Bytes slot, ByteOrder order) {
  return static_cast<uint32_t>(ReadField(slot, InodeLayoutFor(order).DeviceNumber, order));
}
inline InodeType ReadInodeType(Bytes slot, ByteOrder order) {
  return static_cast<InodeType>((ReadField(slot, InodeLayoutFor(order).Mode, order) >> 12) & 0xF);
}
inline uint32_t ReadInodeChangeTime(Bytes slot, ByteOrder order) {
  return static_cast<uint32_t>(ReadField(slot, InodeLayoutFor(order).ChangeTime, order));
}
inline uint32_t ReadInodeModifyTime(Bytes slot, ByteOrder order) {
  return static_cast<uint32_t>(ReadField(slot, InodeLayoutFor(order).ModifyTime, order));
}
// One of the times, by its field places: a time's low 32 bits of seconds.
inline uint32_t ReadInodeTime(Bytes slot, FieldPlace InodeLayout::*field, ByteOrder order) {
  return static_cast<uint32_t>(ReadField(slot, InodeLayoutFor(order).*field, order));
}
// The root area, from its start to the end of the slot.
inline Bytes InodeRoot(Bytes slot) { return Tail(slot, kInode.Root); }
inline RootFlag ReadRootFlag(Bytes slot, ByteOrder order) {
  return static_cast<RootFlag>(ReadField(InodeRoot(slot), kPageHeader.Flag, order));
}

// ---- inode maps -------------------------------------------------------

// An inode map's data: a control page, then one allocation page per
// allocation group, each listing the inode extents of its group.
struct InodeMapLayout {
  uint64_t PageBytes;
  size_t ExtentTable;  // an allocation page's inode extent descriptors
  size_t ExtentsPerPage;
  size_t InodesPerExtent;
  FieldPlace ControlInodes;      // the control page's count of inodes in the map's extents
  FieldPlace ControlFreeInodes;  // and of the free ones among them
};
constexpr InodeMapLayout kInodeMap{.PageBytes = 4096,
                                   .ExtentTable = 3072,
                                   .ExtentsPerPage = 128,
                                   .InodesPerExtent = 32,
                                   .ControlInodes = {8, 4},
                                   .ControlFreeInodes = {12, 4}};

inline ExtentDescriptor ReadInodeExtent(Bytes allocation_page, size_t i, ByteOrder order) {
  return ReadExtentDescriptor(allocation_page, kInodeMap.ExtentTable + kExtentDescriptor.Bytes * i, order);
}

// The aggregate inode table: slots of aggregate inodes.
struct AggregateInodesLayout {
  uint64_t InodeMapSlot;     // the aggregate inode map
  uint64_t FilesetInodeMap;  // the byte where the fileset inode map's inode begins
};
constexpr AggregateInodesLayout kAggregateInodes{.InodeMapSlot = 1, .FilesetInodeMap = 8192};

}  // namespace tamsor
