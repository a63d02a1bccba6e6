/*
 * Turns offsets counted from the partition's start into device reads. Single reads are widened
 * here to whole physical blocks, while batches go to the planner with that block size as
 * alignment, and a batch entry that fails there is retried as a single read. Callers on a helper
 * engine first copy the device, partition, geometry, tally and cancel state into it.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "jfs2/engine.h"

namespace tamsor {

bool ReadAggregate(JfsEngine& engine, DeviceAccess& access, uint64_t offset, void* destination, uint32_t length) {
  if (engine.Run.ReadRanges) engine.Run.ReadRanges->emplace_back(offset, length);
  const PartitionRecord& p = *engine.Volume.Partition;
  const uint64_t unit = engine.Volume.Geometry.PhysicalBlockSize == 0 ? 1 : engine.Volume.Geometry.PhysicalBlockSize;
  const uint64_t absolute = p.Start + offset;
  // With a unit of 4096, 100 bytes at absolute 5000 give head 904, aligned 4096 and end 5100
  // rounded up to 8192, so span is 4096 and the wanted bytes begin 904 into it.
  const uint64_t head = absolute % unit;
  const uint64_t aligned = absolute - head;
  uint64_t end = absolute + length;
  if (end % unit != 0) end += unit - end % unit;
  const uint64_t span = end - aligned;
  if (engine.Run.Tally) engine.Run.Tally->Count(aligned, span);

  if (head == 0 && span == length) {
    if (ReadDevice(access, destination, length, absolute) != 0) return true;
    AddLogLineNumber(engine.Run.Output, "error", engine.Volume.Device->DisplayName, LogKind::Error,
                     static_cast<int64_t>(absolute));
    return false;
  }
  // ReadDevice takes a 32-bit length: a span that cannot be one read fails as a read would.
  if (span > UINT32_MAX) {
    AddLogLineNumber(engine.Run.Output, "error", engine.Volume.Device->DisplayName, LogKind::Error,
                     static_cast<int64_t>(aligned));
    return false;
  }
  // Unaligned reads are many and small (inline directories, inode slots):
  // one buffer per thread serves them, grown to the largest span seen.
  thread_local std::vector<uint8_t> buffer;
  if (buffer.size() < span) buffer.resize(span);
  // The buffer still holds the previous read's bytes; zeroing keeps them out of the destination
  // should the device call leave part of the span unwritten.
  std::fill_n(buffer.begin(), span, 0);
  if (ReadDevice(access, buffer.data(), static_cast<uint32_t>(span), aligned) == 0) {
    AddLogLineNumber(engine.Run.Output, "error", engine.Volume.Device->DisplayName, LogKind::Error,
                     static_cast<int64_t>(aligned));
    return false;
  }
  std::memcpy(destination, buffer.data() + head, length);
  return true;
}

OperationOutcome EndOperation(const OperationErrors& errors, const RunContext& run, std::string failure) {
  return {.errors = errors.Errors(), .cancelled = run.Cancel.Cancelled(), .failure = std::move(failure)};
}

// Output and ReadRanges are left alone: a helper's log lines go where its owner points them, and
// its ranges are not recorded in the main engine.
void ShareReading(JfsEngine& helper, const JfsEngine& engine) {
  helper.Volume.Device = engine.Volume.Device;
  helper.Volume.Partition = engine.Volume.Partition;
  helper.Volume.Geometry = engine.Volume.Geometry;
  helper.Run.Tally = engine.Run.Tally;
  helper.Run.Cancel = engine.Run.Cancel;
}

ReadPlanSettings AggregatePlanSettings(const JfsEngine& engine) {
  ReadPlanSettings settings;
  settings.align = std::max<uint32_t>(engine.Volume.Geometry.PhysicalBlockSize, 1);
  return settings;
}

namespace {

// The reads with device offsets in place of aggregate ones.
std::vector<PlannedRead> OnDevice(const JfsEngine& engine, std::span<const PlannedRead> reads) {
  std::vector<PlannedRead> out(reads.begin(), reads.end());
  for (PlannedRead& r : out) r.offset += engine.Volume.Partition->Start;
  return out;
}

}  // namespace

bool ReadAggregatePlanned(JfsEngine& engine, DeviceAccess& access, std::span<PlannedRead> reads) {
  std::vector<PlannedRead> device = OnDevice(engine, reads);
  const bool waited = ReadPlanned(access, device, AggregatePlanSettings(engine), engine.Run.Tally, access.Log);
  for (size_t i = 0; i < reads.size(); ++i) {
    PlannedRead& r = reads[i];
    if (device[i].ok && engine.Run.ReadRanges) engine.Run.ReadRanges->emplace_back(r.offset, r.length);
    // ReadAggregate records the range itself, so the line above does so only for planned successes
    // and no range is listed twice. The outcome is in each entry's ok; the return value only
    // passes on what ReadPlanned reported.
    r.ok = device[i].ok || (r.length > 0 && ReadAggregate(engine, access, r.offset, r.destination, r.length));
  }
  return waited;
}

void AdviseAggregateReads(const JfsEngine& engine, const DeviceAccess& access, std::span<const PlannedRead> reads) {
  AdviseReads(access, OnDevice(engine, reads), AggregatePlanSettings(engine));
}

uint64_t ReadableBytes(const JfsEngine& engine) {
  const PartitionRecord& p = *engine.Volume.Partition;
  // A zero length or device size sets no limit. Start 1000, length 500 and device size 1200 give
  // 200; a start at or past the device's end gives 0 instead of wrapping.
  uint64_t n = p.Length == 0 ? UINT64_MAX : p.Length;
  if (engine.Volume.Device != nullptr && engine.Volume.Device->Size != 0)
    n = std::min(n, engine.Volume.Device->Size > p.Start ? engine.Volume.Device->Size - p.Start : 0);
  return n;
}

}  // namespace tamsor
