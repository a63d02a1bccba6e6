#pragma once
// What a read-only mount shows: every entry by its path, built once before
// the file system is served. Holds no FUSE; the mount's callbacks only look
// entries up.
#include <cstdint>
#include <string>
#include <vector>

#include "jfs2/node_map.h"
#include "storage/device.h"

namespace tamsor {

struct MountEntry {
  std::string name;             // as shown: a stand-in where the disk's name cannot be one
  const FileNode* node = nullptr;  // null for the mount's own folder and raw files
  bool folder = false;
  // A raw file: bytes rawStart .. rawStart+rawLength-1 of the device, or of
  // `rawDevice` when set (a logical volume assembled from it).
  bool raw = false;
  uint64_t rawStart = 0;
  uint64_t rawLength = 0;
  const DeviceRecord* rawDevice = nullptr;
  uint64_t ino = 0;
  uint32_t links = 1;
  std::vector<uint32_t> children;  // indices into MountTable::entries
};

struct MountTable {
  std::vector<MountEntry> entries;  // entries[0] is the mount's own folder
};

// Inode numbers of the volume stand for themselves; entries that are not a
// live inode's name (folders, removed entries, raw files) get numbers above
// every 32-bit inode number, so that no two different things share one.
constexpr uint64_t kMadeUpInodeBase = uint64_t{1} << 32;

// The analysed tree under "Root" and "Extra Found Files": each node once, at
// the first place a depth-first walk meets it, names made safe as export
// makes them. Each name of a file named more than once carries its inode
// number and the count of its names.
MountTable BuildTreeTable(NodeMap& nodes);

// The device as "<device name>.raw", each of its volumes as "<Name>.raw",
// and each device of `assembled` (the AIX LVs the device holds) whole as
// "<its name>.raw".
MountTable BuildRawTable(const DeviceRecord& device, const std::vector<const DeviceRecord*>& assembled = {});

// The entry at a path ("/", "/Root/etc/hosts"), found name by name; or null.
const MountEntry* FindEntry(const MountTable& table, const std::string& path);

}  // namespace tamsor
