#pragma once
// Directory entries that were removed. Removing an entry links its slots, the
// head first and then its continuation slots in the order of the name, onto
// the front of the page's free list, and writes over each slot only its first
// two bytes (the next free slot and a count of 1). The name, its length, the
// entry's index and the inode number's bytes past the first two survive
// until a slot is used again, so walking the free list gives the names back.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_order.h"
#include "jfs2/engine.h"

namespace tamsor {

struct FreedEntry {
  std::string name;
  uint32_t index = 0;        // the entry's index in its folder, where the volume keeps one
  uint64_t numberBits = 0;   // the bits of the inode number that survive...
  uint64_t numberMask = 0;   // ...and which bits they are
};

// What one directory root (288 bytes, `is_root`) or page holds on its free
// list, each slot visited once. A run of free slots that does not read as one
// freed entry (a name length its slots cannot hold, a head whose next slot
// does not agree with the list) is passed over slot by slot; `skipped` counts
// the heads passed over for that reason.
std::vector<FreedEntry> ReadFreedEntries(Bytes bytes, bool is_root, ByteOrder order, size_t& skipped);
// The same, adding to `out`: nothing is allocated for a page with none.
void AddFreedEntries(Bytes bytes, bool is_root, ByteOrder order, size_t& skipped, std::vector<FreedEntry>& out);

// Adds the live entries of a root or page to `out` as (index, inode
// number), for placing freed ones among them by the order they were made in.
void AddLiveEntryIndexes(Bytes bytes, bool is_root, ByteOrder order, std::vector<std::pair<uint32_t, uint64_t>>& out);

// One folder's freed entries with its live entries' (index, inode number),
// gathered as its root or pages are read.
struct FolderFreedEntries {
  FileNode* folder = nullptr;
  std::vector<FreedEntry> freed;
  std::vector<std::pair<uint32_t, uint64_t>> live;
};

// Lists every freed entry in its folder, marked deletedName, after the live
// ones; a name that a live entry of the folder also has is a copy left by a
// page split, not a removal, and is left out. An entry takes a node that no
// live entry names when the bits of the number that survive pick it out:
// with every bit kept, the node of that number; with the low bits lost (the
// Linux layout), the one node whose number fits, whose link count is 0,
// whose parent field names the folder when it is a folder, and which was
// made between the live entries made just before and just after the entry,
// and no other entry may have it. Every other entry is a name alone
// (nameOnly): never a file that may not be its own.
void PlaceFreedEntries(JfsEngine& engine, const InodeIndex& inodes, std::vector<FolderFreedEntries>& folders);

}  // namespace tamsor
