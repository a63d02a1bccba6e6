#pragma once
// Logic volumes built from the piece list of the logic-volume form (or the
// command line's lv: device), their volumes discovered.
#include <vector>

#include "core/log.h"
#include "storage/device.h"
#include "storage/logic_volume.h"

namespace tamsor {

// Builds "Logic Volume%d" from the rows, discovers its volumes and appends
// it to the list. Logs and returns null for an empty list ("No paramer"), a
// row naming no device, a piece its device cannot hold, or pieces that
// cannot be opened.
DeviceRecord* BuildLogicVolume(DeviceList& devices, const std::vector<LogicVolumePieceRow>& rows, LogSink* log);

}  // namespace tamsor
