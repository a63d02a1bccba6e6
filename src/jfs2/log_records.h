#pragma once
// The journal's records. A record is its data (after-images of changed
// lines of a page, each run followed by a 4-byte vector naming its place),
// then a 36-byte descriptor; its address is the byte after the descriptor.
// Records follow each other across page boundaries, so the log is read
// backwards from its end: each descriptor lies just before the address, the
// data just before the descriptor, the record before ends where the data
// begins.
#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "jfs2/layout.h"
#include "jfs2/log_pages.h"

namespace tamsor {

enum LogRecordType : uint16_t {
  kLogCommit = 0x8000,
  kLogSyncPoint = 0x4000,
  kLogMount = 0x2000,
  kLogRedoPage = 0x0800,
  kLogNoRedoPage = 0x0080,
  kLogNoRedoInodeExtent = 0x0040,
  kLogUpdateMap = 0x0008,
  kLogNoRedoFile = 0x0001,
};

// What a page record's page holds, as bits.
enum LogDataType : uint16_t {
  kLogInode = 0x0001,
  kLogExtentTree = 0x0002,
  kLogDirectoryTree = 0x0004,
  kLogTreeRoot = 0x0010,
  kLogExtendedAttributes = 0x0020,
  kLogAccessControl = 0x0040,
  kLogData = 0x0080,
  kLogNewPage = 0x0100,
  kLogExtend = 0x0200,
  kLogRelocate = 0x0400,
  kLogDirectoryExtentTree = 0x0800,
};

struct LogRecordLayout {
  FieldPlace Tid;
  FieldPlace Backchain;  // the transaction's record before this one
  FieldPlace Type;
  FieldPlace Length;  // data bytes, vectors included
  FieldPlace Aggregate;
  // Page records (redo, no-redo, map update) and file records:
  FieldPlace Fileset;
  FieldPlace Inode;
  FieldPlace DataType;
  FieldPlace LineSize;  // log2 of a line's bytes (redo); extents listed (map update)
  size_t Extent;        // the page's extent descriptor
  // Inode extent records: the allocation page and the extent's index in it.
  FieldPlace AllocationPage;
  FieldPlace ExtentIndex;
  size_t InodeExtent;
  // Sync points: the address replay starts from (0: this record).
  FieldPlace Sync;
  size_t Bytes;
};
constexpr LogRecordLayout kLogRecord{.Tid = {0, 4},
                                     .Backchain = {4, 4},
                                     .Type = {8, 2},
                                     .Length = {10, 2},
                                     .Aggregate = {12, 4},
                                     .Fileset = {16, 4},
                                     .Inode = {20, 4},
                                     .DataType = {24, 2},
                                     .LineSize = {26, 2},
                                     .Extent = 28,
                                     .AllocationPage = {20, 4},
                                     .ExtentIndex = {24, 4},
                                     .InodeExtent = 28,
                                     .Sync = {16, 4},
                                     .Bytes = 36};

// A line vector, after the run of lines it describes.
struct LogVectorLayout {
  FieldPlace Offset;  // in lines from the page's start
  FieldPlace Lines;
  size_t Bytes;
};
constexpr LogVectorLayout kLogVector{.Offset = {0, 2}, .Lines = {2, 2}, .Bytes = 4};

// The most data a record may carry.
constexpr uint32_t kLogMaxRecordData = kLogPageBytes;

struct LogRecord {
  uint32_t Address = 0;   // one past its descriptor
  uint32_t Previous = 0;  // the address of the record before it in the log
  uint16_t Type = 0;
  uint32_t Tid = 0, Backchain = 0, Aggregate = 0;
  uint32_t Fileset = 0, Inode = 0;
  uint16_t DataType = 0, LineSize = 0;
  ExtentDescriptor Extent;
  uint32_t AllocationPage = 0, ExtentIndex = 0;  // inode extent records
  uint32_t Sync = 0;                             // sync points
  uint16_t Length = 0;
  std::vector<uint8_t> Data;
};

// Reads the records from `end` backwards, newest first, until the log's
// oldest record. What stops the reading early or is damaged on the way (an
// end outside the record pages, a descriptor that is no record, data
// claiming more than a record holds, a log read all the way round, a
// back-chain that points forward) is one line each in `Faults`; the records
// read before stay. `Notes` say where the log's own history ends when that
// is not the page before its first record (a log that wrapped over its
// oldest records).
struct LogReading {
  std::vector<LogRecord> Records;
  std::vector<std::string> Faults;
  std::vector<std::string> Notes;
};
LogReading ReadLogRecords(const LogImage& log, uint32_t end);

// A redo record's runs of lines, in the order they were written.
struct LogLines {
  uint32_t Offset = 0;  // bytes from the page's start
  Bytes Data;
};
// Empty, with `fault` set, when the vectors do not tile the data.
std::vector<LogLines> SplitLogLines(const LogRecord& record, ByteOrder order, std::string& fault);

// "COMMIT", "REDOPAGE", …; "type 0x…" for others.
std::string LogRecordTypeName(uint16_t type);
// The data type bits as names joined by "|" ("DTREE|BTROOT"); "" for none.
std::string LogDataTypeNames(uint16_t type);

}  // namespace tamsor
