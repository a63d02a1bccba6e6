#pragma once
// The readers behind OpenDeviceReader, one per kind of device. The composite
// ones (RAID, logic volume) open what they read through by the opener they
// are given, never by the factory itself.
#include <functional>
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

// Opens a reader over a device that a composite reads through (a piece's
// device, a RAID member): the factory's own opener, so that the composite
// readers need not know every kind of device.
using InnerReaderOpener = std::function<std::unique_ptr<DeviceReader>(const DeviceRecord& device, std::string* why)>;

// A virtual RAID: its rows as the record describes them now, each member
// opened through `open` (a member given by path as an image file or disk).
std::unique_ptr<DeviceReader> OpenRaidReader(const DeviceRecord& raid, const InnerReaderOpener& open,
                                             std::string* why);

// A logic volume: its pieces, each read through a reader of its device
// that `open` gives.
std::unique_ptr<DeviceReader> OpenLogicVolumeReader(const DeviceRecord& lv, const InnerReaderOpener& open,
                                                    std::string* why);

}  // namespace tamsor
