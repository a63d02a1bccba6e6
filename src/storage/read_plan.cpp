#include "storage/read_plan.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "core/log.h"

namespace tamsor {

void ReadTally::Count(uint64_t offset, uint64_t length) {
  std::lock_guard lock(mutex_);
  if (counts_.requests > 0 && offset < end_) {
    ++counts_.backwardSeeks;
    counts_.backwardBytes += end_ - offset;
  }
  ++counts_.requests;
  counts_.bytes += length;
  end_ = offset + length;
}

ReadCounts ReadTally::Counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::vector<ReadRun> PlanRuns(std::span<const PlannedRead> reads, const ReadPlanSettings& settings,
                              std::vector<size_t>& order) {
  order.clear();
  for (size_t i = 0; i < reads.size(); ++i)
    if (reads[i].length > 0) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return reads[a].offset < reads[b].offset; });
  const uint64_t align = std::max<uint32_t>(settings.align, 1);
  std::vector<ReadRun> runs;
  for (size_t k = 0; k < order.size(); ++k) {
    const PlannedRead& r = reads[order[k]];
    const uint64_t start = r.offset - r.offset % align;
    // Ranges reaching past 2^64 end there; such a read fails at the device's end anyway.
    const uint64_t end = r.offset + std::min<uint64_t>(r.length, UINT64_MAX - r.offset);
    if (!runs.empty()) {
      ReadRun& run = runs.back();
      const uint64_t run_end = run.offset + run.length;
      const uint64_t new_end = std::max(run_end, end);
      if (start <= run_end + std::min(settings.mergeGap, UINT64_MAX - run_end) &&
          new_end - run.offset <= settings.maxRequest) {
        run.length = new_end - run.offset;
        run.last = k + 1;
        continue;
      }
    }
    runs.push_back({start, end - start, k, k + 1});
  }
  return runs;
}

void AdviseReads(const DeviceAccess& access, std::span<const PlannedRead> reads, const ReadPlanSettings& settings) {
  if (!access.Reader) return;
  std::vector<size_t> order;
  for (const ReadRun& run : PlanRuns(reads, settings, order)) access.Reader->WillNeed(run.offset, run.length);
}

namespace {

// Hands the bytes of a run that came (`got` of them, from the run's start)
// to the reads it serves.
void Deliver(const ReadRun& run, std::span<PlannedRead> reads, const std::vector<size_t>& order,
             const uint8_t* bytes, uint64_t got) {
  for (size_t k = run.first; k < run.last; ++k) {
    PlannedRead& r = reads[order[k]];
    const uint64_t from = r.offset - run.offset;
    if (from + r.length > got) continue;
    std::memcpy(r.destination, bytes + from, r.length);
    r.ok = true;
  }
}

// The one read a run is, when it is exactly that: it goes straight to its destination.
PlannedRead* WholeRead(const ReadRun& run, std::span<PlannedRead> reads, const std::vector<size_t>& order) {
  PlannedRead& only = reads[order[run.first]];
  return run.last - run.first == 1 && run.offset == only.offset && run.length == only.length ? &only : nullptr;
}

}  // namespace

bool ReadPlanned(const DeviceAccess& access, std::span<PlannedRead> reads, const ReadPlanSettings& settings,
                 ReadTally* tally, LogSink* log) {
  for (PlannedRead& r : reads) r.ok = false;
  if (!access.Reader) return false;
  std::vector<size_t> order;
  const std::vector<ReadRun> runs = PlanRuns(reads, settings, order);
  if (tally != nullptr)
    for (const ReadRun& run : runs) tally->Count(run.offset, run.length);

  // What the OS holds already is taken at once, in device order, with no
  // advice and no threads: a warm cache pays nothing for the plan. The
  // first request that would wait for the device ends that.
  const DeviceReader& reader = *access.Reader;
  std::vector<uint8_t> buffer;
  size_t first_cold = 0;
  for (; first_cold < runs.size(); ++first_cold) {
    const ReadRun& run = runs[first_cold];
    if (PlannedRead* whole = WholeRead(run, reads, order)) {
      if (reader.ReadCached(whole->destination, whole->length, whole->offset) != whole->length) break;
      whole->ok = true;
      continue;
    }
    if (run.length > std::min<uint64_t>(settings.maxRequest, UINT32_MAX)) break;
    buffer.resize(run.length);
    const auto length = static_cast<uint32_t>(run.length);
    if (reader.ReadCached(buffer.data(), length, run.offset) != length) break;
    Deliver(run, reads, order, buffer.data(), length);
  }
  if (first_cold == runs.size()) return false;

  // The rest: the device is told of every request before the first is
  // made, so that it has them all to work on, and a few threads read them.
  for (size_t i = first_cold; i < runs.size(); ++i) reader.WillNeed(runs[i].offset, runs[i].length);
  // The lines of each request, passed on in device order once all are read.
  std::vector<CollectingLogSink> lines(log != nullptr ? runs.size() : 0);
  std::atomic<size_t> next{first_cold};
  auto work = [&] {
    std::vector<uint8_t> bytes;
    for (size_t i; (i = next.fetch_add(1)) < runs.size();) {
      const ReadRun& run = runs[i];
      LogSink* sink = log != nullptr ? &lines[i] : nullptr;
      if (PlannedRead* whole = WholeRead(run, reads, order)) {
        whole->ok = reader.Read(whole->destination, whole->length, whole->offset, sink, nullptr) == whole->length;
        continue;
      }
      // A read of nearly 4 GiB that alignment made longer than one request
      // can be is left to the caller.
      if (run.length > UINT32_MAX) continue;
      bytes.resize(run.length);
      Deliver(run, reads, order, bytes.data(),
              reader.Read(bytes.data(), static_cast<uint32_t>(run.length), run.offset, sink, nullptr));
    }
  };
  const size_t helpers = std::min<size_t>(std::max(settings.inFlight, 1u), runs.size() - first_cold) - 1;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  for (const CollectingLogSink& sink : lines)
    for (const LogLineRecord& line : sink.lines) log->AddLine(line);
  return true;
}

}  // namespace tamsor
