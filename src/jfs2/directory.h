#pragma once
// Directories: their entries name inodes and place them in the tree.
#include <string>
#include <unordered_set>
#include <vector>

#include "core/byte_order.h"
#include "jfs2/engine.h"

namespace tamsor {

// A name as the system shows it: Linux names are UTF-16LE, AIX names 8-bit.
std::string DecodeEntryName(std::string_view name, ByteOrder order);

// The name of the entry whose head slot begins at byte `entry` of a
// directory root or page, decoded as DecodeEntryName does. `fault` says why
// its continuation slots are damaged (they leave the bytes or loop), else "".
std::string ReadEntryName(Bytes bytes, size_t entry, ByteOrder order, std::string& fault);

// Names and links the entries of every directory node of the engine's map.
// Stops early when the job is cancelled; false then (the walk is not complete).
bool ReadDirectories(JfsEngine& engine, DeviceAccess& access);

// Links the entries of one directory root (288 bytes, slot 0 the header) or
// one directory page (a block, slot 0 the page header), in the aggregate's
// byte order, into `directory`; `inodes` finds the first node of each inode
// number in the engine's map. A file named again is not placed twice; with
// `links` given, its names and folders are gathered there. Returns what is
// damaged in the page (its first fault, and how many there are), or "" when
// its structure is sound: a count past its slots, a sorted index past the
// page or naming the header or slots outside it, a name of no bytes, a
// name's continuation slots that leave the page or loop. Entries that the
// fault spares are still linked.
struct LinkGatherer {
  std::vector<LinkPlace>& places;
  std::unordered_set<const FileNode*> named;  // files whose first place is in `places`
};
std::string ParseDirectoryPage(const InodeIndex& inodes, bool is_root, Bytes bytes, ByteOrder order,
                               FileNode& directory, LinkGatherer* links = nullptr);

}  // namespace tamsor
