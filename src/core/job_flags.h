#pragma once
#include <atomic>

namespace tamsor {

// One job at a time: set while a worker runs. Cancel: set by the user, polled
// by the engine between chunks and extents. Atomics, so no data race.
extern std::atomic<int> JobBusyFlag;
extern std::atomic<int> JobCancelFlag;

}  // namespace tamsor
