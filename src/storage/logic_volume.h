#pragma once
// Logic volumes: byte ranges of devices joined end to end into a new device.
#include <string>
#include <vector>

#include "core/log.h"
#include "storage/device.h"

namespace tamsor {

// One row of the piece list: a device by its DisplayName, and the start and
// size as decimal texts (an empty start is byte 0).
struct LogicVolumePieceRow {
  std::string device;
  std::string start;
  std::string size;
};

// Why a piece cannot be part of a logic volume over `device` (start or size
// not a number, a size of 0, an end that overflows or lies past the
// device's end), or "" with its start and size in bytes.
std::string RefuseLogicVolumePiece(const DeviceRecord& device, const LogicVolumePieceRow& row, uint64_t& start,
                                   uint64_t& size);

// The Add button's check: a piece needs a size ("Paramer error" otherwise).
bool CheckLogicVolumePiece(const LogicVolumePieceRow& row, LogSink* log);

// The logic volume or virtual RAID that reads through `device` by its
// record, or null. A device in use cannot be removed: the pieces or members
// would point at nothing.
const DeviceRecord* LogicVolumeUsing(const DeviceList& devices, const DeviceRecord& device);

// Removes a device from the list, emptying a virtual RAID first; refuses
// (with a line) while a logic volume reads through it.
bool RemoveDevice(DeviceList& devices, DeviceRecord& device, LogSink* log);

}  // namespace tamsor
