#include <algorithm>
#include <cstring>
#include <vector>

#include "jfs2/engine.h"

namespace tamsor {

bool ReadAggregate(JfsEngine& engine, DeviceAccess& access, uint64_t offset, void* destination, uint32_t length) {
  if (engine.ReadRanges) engine.ReadRanges->emplace_back(offset, length);
  const PartitionRecord& p = *engine.Partition;
  const uint64_t unit = engine.Geometry.PhysicalBlockSize == 0 ? 1 : engine.Geometry.PhysicalBlockSize;
  const uint64_t absolute = p.Start + offset;
  const uint64_t head = absolute % unit;
  const uint64_t aligned = absolute - head;
  uint64_t end = absolute + length;
  if (end % unit != 0) end += unit - end % unit;
  const uint64_t span = end - aligned;

  if (head == 0 && span == length) {
    if (ReadDevice(access, destination, length, absolute) != 0) return true;
    AddLogLineNumber(engine.Output, "error", engine.Device->DisplayName, LogKind::Error,
                     static_cast<int64_t>(absolute));
    return false;
  }
  // ReadDevice takes a 32-bit length: a span that cannot be one read fails as a read would.
  if (span > UINT32_MAX) {
    AddLogLineNumber(engine.Output, "error", engine.Device->DisplayName, LogKind::Error,
                     static_cast<int64_t>(aligned));
    return false;
  }
  // Unaligned reads are many and small (inline directories, inode slots):
  // one buffer per thread serves them, grown to the largest span seen.
  thread_local std::vector<uint8_t> buffer;
  if (buffer.size() < span) buffer.resize(span);
  std::fill_n(buffer.begin(), span, 0);
  if (ReadDevice(access, buffer.data(), static_cast<uint32_t>(span), aligned) == 0) {
    AddLogLineNumber(engine.Output, "error", engine.Device->DisplayName, LogKind::Error,
                     static_cast<int64_t>(aligned));
    return false;
  }
  std::memcpy(destination, buffer.data() + head, length);
  return true;
}

uint64_t ReadableBytes(const JfsEngine& engine) {
  const PartitionRecord& p = *engine.Partition;
  uint64_t n = p.Length == 0 ? UINT64_MAX : p.Length;
  if (engine.Device != nullptr && engine.Device->Size != 0)
    n = std::min(n, engine.Device->Size > p.Start ? engine.Device->Size - p.Start : 0);
  return n;
}

}  // namespace tamsor
