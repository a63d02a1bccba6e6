#pragma once
// What the journal remembers of names: folder entries made, removed and
// moved, rebuilt from the after-images of folder slots and inodes that each
// committed transaction logged.
//
// A transaction's folder images are laid over what the log told of the same
// folder roots and pages before; the entries a folder lists before and after
// the transaction are compared. A name that appears is a creation, one that
// goes a removal, and the two with the same inode in one transaction are a
// rename: one event, with the old name and folder beside the new. Only
// entries whose inode the same transaction logged count, so entries that a
// page split only moved between pages are no event. A removed entry the log
// had not seen before is read from its freed slots, which keep the name and
// the inode number's upper bits; the inode is the one logged inode those bits
// fit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "jfs2/log_records.h"
#include "jfs2/node_map.h"

namespace tamsor {

enum class JournalEventKind : uint8_t { Created, Deleted, Renamed };
const char* JournalEventName(JournalEventKind kind);  // "created", "deleted", "renamed"

struct JournalEvent {
  uint32_t Tid = 0;
  uint32_t Commit = 0;  // the address of the transaction's commit record
  JournalEventKind Kind = JournalEventKind::Created;
  std::string Name;
  uint32_t Inode = 0;  // 0: the log does not tell which inode a removed name had
  uint32_t FolderInode = 0;
  // A rename's name and folder before it.
  std::string OldName;
  uint32_t OldFolderInode = 0;
  bool Folder = false;  // the inode's image says it is a folder
  // The change time of the inode's image in the transaction.
  std::optional<uint32_t> Time;
};

struct JournalEvents {
  std::vector<JournalEvent> Events;  // oldest first
  uint64_t Transactions = 0;         // committed transactions read
  uint64_t Uncommitted = 0;          // transactions with records but no commit record
  uint64_t DamagedRecords = 0;       // page records whose line vectors do not tile their data
};

// `records` newest first, as ReadLogRecords gives them; `order` the log's.
JournalEvents ReconstructJournalEvents(const std::vector<LogRecord>& records, ByteOrder order);

// The tree path of each event's entry ("Root/inbox/a.txt"; for a rename, its
// new place), where the analysed tree still has its folder; else none.
std::vector<std::optional<std::string>> ResolveEventPaths(NodeMap& nodes, const std::vector<JournalEvent>& events);

}  // namespace tamsor
