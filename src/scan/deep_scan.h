#pragma once
// Finding JFS2 aggregates where the partition tables are gone: every AIX
// logical volume that holds one starts with a control block sector, and the
// aggregate's superblock lies 32 KiB after it. The deep scan also keeps the
// sectors that look like fileset inodes.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "core/byte_order.h"
#include "core/progress.h"
#include "jfs2/engine.h"
#include "platform/output_file.h"

namespace tamsor {

constexpr uint32_t kScanChunk = 1 << 20;
// Each read reaches 36 KiB past its chunk, so that the superblock behind a
// control block in the chunk's last sectors is in the same buffer.
constexpr uint32_t kScanRead = kScanChunk + 36 * 1024;
// Chunks read ahead of the scan at a time.
constexpr uint32_t kBlockChunks = 8;
// Chunks in one cell of the scan map (100 MiB).
constexpr uint32_t kMapCellChunks = 100;

// The map of a scan of `length` bytes from `start`: a cell per 100 MiB, a
// shorter last one for the rest.
ScanMapRange MapRange(uint64_t start, uint64_t length, bool volumes);

// Counters that run across the chunks of one scan.
struct ScanCounters {
  uint32_t partitions = 0;  // the next "Partition%d" number
  uint64_t written = 0;     // sectors written to the sector file since the last map step
};

// Tests every device sector of the first `count` bytes of `buffer`, which
// holds at least count + 36 KiB bytes read at device offset `position`
// (bytes past the device's end being zero). Found aggregates are added to
// the engine's device; with a sector file, inode-like sectors are appended to it.
void ScanChunk(JfsEngine& engine, std::FILE* sector_file, Bytes buffer, uint32_t count, uint64_t position,
               ScanCounters& counters);

// True when the engine's device already holds a record with the same start,
// length, meta size, block size, type, first meta length and data origin.
bool IsDuplicatePartition(const JfsEngine& engine, const PartitionRecord& record);

// True when the sector looks like a JFS2 fileset inode in the given byte order.
bool LooksLikeFilesetInode(Bytes sector, ByteOrder order);

// Reads length bytes of the engine's device from start in 1 MiB chunks
// (each with the 36 KiB behind it), a helper thread reading ahead, and runs
// ScanChunk on each; a chunk that cannot be read is logged and skipped.
// before_chunk(c) runs before each full chunk, after_chunk(c) after each
// piece, the short last one included.
// False when the job was cancelled.
bool ScanRange(JfsEngine& engine, DeviceAccess& access, uint64_t start, uint64_t length, std::FILE* sector_file,
               ScanCounters& counters, const std::function<void(uint64_t chunk)>& before_chunk,
               const std::function<void(uint64_t chunk)>& after_chunk);

// Scans length bytes of the engine's device from start, writing inode-like
// sectors to the file at `sector_file_path` (created, or replaced when the
// mode allows; never a file being read or a device) and reporting to the
// engine's scan map. Stops early when the job is cancelled. Fails when the
// sector file could not be created or written.
OperationOutcome DeepScan(JfsEngine& engine, const std::string& sector_file_path, uint64_t start, uint64_t length,
                          OutputMode mode = OutputMode::Replace);

}  // namespace tamsor
