#pragma once
// The journal's superblock: page 1 of the log (page 0 is never used, records
// begin at page 2). A log inside the aggregate lies where the aggregate's
// superblock places it; an AIX log device (jfs2log) holds it from byte 0.
#include <cstdint>
#include <string>

#include "core/byte_order.h"

namespace tamsor {

constexpr uint32_t kLogPageBytes = 4096;
constexpr uint32_t kLogSuperblockPage = 1;
constexpr uint32_t kLogFirstRecordPage = 2;
constexpr uint32_t kLogMagic = 0x87654321;

struct LogSuperblockLayout {
  FieldPlace Magic;
  FieldPlace Version;
  FieldPlace Serial;     // counts the mounts
  FieldPlace Size;       // in log pages, the superblock's page and page 0 included
  FieldPlace BlockSize;  // the aggregate's block
  FieldPlace Log2BlockSize;
  FieldPlace Flag;
  FieldPlace State;
  FieldPlace End;  // the address of the last record, written at unmount and by replay
  size_t Uuid;     // 16 bytes
  size_t Label;    // 16 bytes of text
  size_t Bytes;
};
constexpr LogSuperblockLayout kLogSuperblock{.Magic = {0, 4},
                                             .Version = {4, 4},
                                             .Serial = {8, 4},
                                             .Size = {12, 4},
                                             .BlockSize = {16, 4},
                                             .Log2BlockSize = {20, 4},
                                             .Flag = {24, 4},
                                             .State = {28, 4},
                                             .End = {32, 4},
                                             .Uuid = 36,
                                             .Label = 52,
                                             .Bytes = 68};
constexpr size_t kLogUuidBytes = 16, kLogLabelBytes = 16;

// What the superblock's state says of the records after End.
enum class LogState : uint32_t {
  Mounted = 0,   // in use since the last mount: records may lie past End
  RedoDone = 1,  // unmounted cleanly or replayed: End is the last record
  Wrapped = 2,
  ReadError = 3,  // replay met an unreadable page
};

struct LogSuperblock {
  uint32_t Magic = 0, Version = 0, Serial = 0, Size = 0, BlockSize = 0, Log2BlockSize = 0, Flag = 0, State = 0, End = 0;
  std::string Uuid;  // 32 hex digits, as stored
  std::string Label;
};

// page: the superblock's page (at least its first kLogSuperblock.Bytes).
LogSuperblock ReadLogSuperblock(Bytes page, ByteOrder order);
bool HasLogMagic(Bytes page, ByteOrder order);
// "mounted", "redo done", "wrapped", "read error" or "state N".
std::string LogStateName(uint32_t state);

}  // namespace tamsor
