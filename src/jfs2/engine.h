#pragma once
// The state of one analysis or scan: the volume read (a handle of its own),
// the run's sinks and cancel token, and what the reading has found so far.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/cancel_token.h"
#include "core/log.h"
#include "core/progress.h"
#include "jfs2/geometry.h"
#include "jfs2/node_map.h"
#include "storage/device.h"
#include "storage/read_plan.h"

namespace tamsor {

// One JFS volume as the reader reads it: the device and partition it lies
// on, and how its structures lie there.
struct JfsVolume {
  DeviceRecord* Device = nullptr;        // borrowed
  PartitionRecord* Partition = nullptr;  // borrowed; null when a whole device is scanned
  // The partition's geometry (its byte order among it, beside the
  // partition's JfsFamily text), decoded by AnalyseAndMount; the reads of an
  // aggregate's structures and of its nodes' data go by it. Readers used
  // without an analysis set it with DecodeJfs2Geometry.
  Jfs2Geometry Geometry;
  std::vector<Extent> AggregateInodeExtents;
  std::vector<Extent> FilesetInodeExtents;
};

// What one run reports to and what stops it: the runner's sinks, its cancel
// token and its tallies.
struct RunContext {
  LogSink* Output = nullptr;
  ProgressSink* Progress = nullptr;
  ScanMapSink* ScanMap = nullptr;  // the deep scan's progress
  // Polled between chunks, extents and folders; the runner owns the flag.
  CancelToken Cancel;
  // When set, every request made to the device is counted here.
  ReadTally* Tally = nullptr;
  // When set, every byte range of the aggregate that the reader reads
  // (offset, length) is added here: what the volume's own structures use.
  std::vector<std::pair<uint64_t, uint64_t>>* ReadRanges = nullptr;
};

// One analysis or scan: the volume it reads, the run it belongs to, and
// what the reading has found so far.
struct JfsEngine {
  JfsVolume Volume;
  RunContext Run;
  NodeMap Nodes;  // kept until the next analysis with this engine
  std::vector<LinkPlace> Links;  // the names of files named more than once, as Nodes
  // The analysis also reads the whole aggregate for inode extents that the
  // inode map no longer lists (freed with all their inodes).
  bool ScanFreedInodeExtents = false;
  // Nodes that no folder names take the last name the volume's journal gave
  // their inode (NameNodesFromJournal) instead of a made-up one.
  bool NamesFromJournal = false;
  // With NamesFromJournal, what the journal tells of names that left their
  // folders, by (folder inode, name): the inode the name had when it last
  // left, and whether a removal took it (else a rename moved it away). The
  // analysis fills it before it reads the folders; freed entries take their
  // inodes from it instead of inferring them.
  struct NameThatLeft {
    uint32_t inode = 0;
    bool removed = false;
  };
  std::map<std::pair<uint32_t, std::string>, NameThatLeft> JournalLeavers;
};

// What every engine operation reports besides its own figures: the error
// lines it logged, whether the job's Cancel stopped it, and why it could not
// do its work. True when it did its work, whole, cut short by a cancel or
// with error lines.
struct OperationOutcome {
  uint64_t errors = 0;
  bool cancelled = false;
  std::string failure;  // empty unless it could not do its work
  explicit operator bool() const { return failure.empty(); }
};

// While it lives, the error lines sent through the run's output are counted
// on their way: an operation keeps one for its whole body and puts Errors()
// in its outcome.
class OperationErrors {
 public:
  explicit OperationErrors(RunContext& run) : run_(run), sink_(run.Output) { run.Output = &sink_; }
  ~OperationErrors() { run_.Output = sink_.Target(); }
  OperationErrors(const OperationErrors&) = delete;
  OperationErrors& operator=(const OperationErrors&) = delete;
  uint64_t Errors() const { return sink_.Errors(); }

 private:
  RunContext& run_;
  ErrorCountingSink sink_;
};

// The outcome of an operation that reports nothing else: its error lines so
// far, the run's cancel, and `failure`.
OperationOutcome EndOperation(const OperationErrors& errors, const RunContext& run, std::string failure = "");

// Makes a fresh engine read the same aggregate as `engine`, for a helper
// thread: the same device, partition, geometry, request tally and cancel
// token, and nothing else (no nodes, no sinks: the helper sets Output where its lines
// are to be kept).
void ShareReading(JfsEngine& helper, const JfsEngine& engine);

// How the reader asks for its scattered structures (inode extents,
// directory pages): near ones merged, several requests in flight.
ReadPlanSettings AggregatePlanSettings(const JfsEngine& engine);

// Reads ranges of the aggregate, each offset counted from the start of the
// engine's partition, as one plan. A range the plan could not read is read
// again on its own by ReadAggregate, which reports the failure as it always
// does, in the order of the reads. On return each read's ok says whether
// its bytes came. True when some request had to wait for the device.
bool ReadAggregatePlanned(JfsEngine& engine, DeviceAccess& access, std::span<PlannedRead> reads);

// Tells the device that these ranges of the aggregate will be read soon.
void AdviseAggregateReads(const JfsEngine& engine, const DeviceAccess& access, std::span<const PlannedRead> reads);

// Reads length bytes at offset from the start of the engine's partition,
// widened to whole physical blocks. On a failed read the destination is left
// as it was, one error line names the device and offset, and false is returned.
bool ReadAggregate(JfsEngine& engine, DeviceAccess& access, uint64_t offset, void* destination, uint32_t length);

// The bytes of the engine's partition that its device holds: the partition's
// length cut where the device ends (either may be unknown, 0; both unknown
// gives UINT64_MAX). Nothing past them can be read, and an aggregate keeps
// each of its structures in blocks of their own, so the extents of one kind
// of structure never add up to more.
uint64_t ReadableBytes(const JfsEngine& engine);

}  // namespace tamsor
