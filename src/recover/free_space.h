#pragma once
// Free space: the blocks of an analysed JFS2 volume that none of its own
// structures uses (the superblocks and aggregate inode table, the inode maps
// and inode extents, directory and extent-tree pages, the data of every file
// found, orphans included, and the aggregate's own files such as the block
// map), copied to a file where deleted data can be searched.
#include <cstdint>
#include <string>

#include "jfs2/engine.h"
#include "platform/output_file.h"

namespace tamsor {

enum class FreeSpaceForm : uint8_t {
  KeepPositions = 0,  // a file as long as the volume: free blocks in place, used ones holes
  Packed = 1,         // free blocks one after another, and PATH.map of "output offset,volume offset,length"
};

// Its failure says why nothing, or not all, could be written.
struct FreeSpaceOutcome : OperationOutcome {
  uint64_t freeBytes = 0;
  uint64_t runs = 0;        // runs of adjacent free blocks
  uint64_t unreadable = 0;  // bytes of free space that could not be read (zeros in the output)
};

// Reads the engine's volume again to learn which blocks its structures use,
// then writes the rest. Progress in MiB to the engine's progress sink; the
// job's cancel flag stops it, keeping what was written.
FreeSpaceOutcome ExtractFreeSpace(JfsEngine& engine, const std::string& path, FreeSpaceForm form, OutputMode mode);

}  // namespace tamsor
