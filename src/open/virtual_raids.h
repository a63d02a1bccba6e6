#pragma once
// Virtual RAIDs built from the RAID form: laid out, opened over their members
// and their volumes discovered.
#include "core/log.h"
#include "storage/device.h"
#include "storage/virtual_raid.h"

namespace tamsor {

// Rebuilds `raid` from the form and discovers its volumes. Logs and returns
// false when there is no RAID, too many members are missing, the grid names
// a member that is not there, or the members cannot be opened.
bool BuildVirtualRaid(DeviceRecord* raid, const RaidForm& form, LogSink* log);

}  // namespace tamsor
