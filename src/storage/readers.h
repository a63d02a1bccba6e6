#pragma once
// The readers behind OpenDeviceReader, one per kind of device.
#include <memory>
#include <string>
#include <vector>

#include "storage/container_readers.h"
#include "storage/device.h"

namespace tamsor {

// A disk or an image file: the bytes of the file or block device at `path`,
// or, when the file is an evidence container, the media it holds. `facts`,
// when given, learns which.
std::unique_ptr<DeviceReader> OpenPathReader(const std::string& path, std::string* why, OpenPurpose purpose,
                                             ContainerFacts* facts = nullptr);

// The bytes of the file or block device at `path` as they are, whatever they hold.
std::unique_ptr<DeviceReader> OpenPlainFileReader(const std::string& path, std::string* why, OpenPurpose purpose);

// The parts read one after another as one device (the segments of a split
// image), each part whole; the reader owns them.
std::unique_ptr<DeviceReader> JoinReaders(std::vector<std::unique_ptr<DeviceReader>> parts);

// `reader`, with every read that fails (not one that meets the end) told to
// `log` as the read-failure line of `device` at the offset where it failed.
// Discovery reads without asking why a read came short: through this, a
// device it could not read is never listed as one that holds no volumes.
std::unique_ptr<DeviceReader> LogFailedReads(std::unique_ptr<DeviceReader> reader, const std::string& device,
                                             LogSink* log);

// A virtual RAID: its rows and members as the record describes them now.
std::unique_ptr<DeviceReader> OpenRaidReader(const DeviceRecord& raid, std::string* why);

// A logic volume: its pieces, each read through a reader of its device.
std::unique_ptr<DeviceReader> OpenLogicVolumeReader(const DeviceRecord& lv, std::string* why);

}  // namespace tamsor
