/*
 * Defines the two process-wide job flags, both zero at start.
 */
#include "core/job_flags.h"

namespace tamsor {

std::atomic<int> JobBusyFlag{0};
std::atomic<int> JobCancelFlag{0};

}  // namespace tamsor
