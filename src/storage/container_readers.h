#pragma once
// Evidence containers read in place: EWF, split raw, VMDK, VHD, VHDX and
// QCOW2 images, each through its library, behind DeviceReader. Callers above
// the device layer see the media the container holds, never its file bytes.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/device.h"

namespace tamsor {

enum class ContainerKind : uint8_t { None, Ewf, SplitRaw, Vmdk, Vhd, Qcow };

// What an opened image file is: its Format ("raw", "EWF", "VMDK sparse" …)
// and what the container says of itself (case number, stored hashes …).
struct ContainerFacts {
  std::string Format;
  std::vector<std::pair<std::string, std::string>> Properties;
};

// The container the file at `path` holds, judged by its content (`file`
// reads its bytes); split raw alone by name, as it has no signature.
ContainerKind IdentifyContainer(const std::string& path, const DeviceReader& file);

// The first segment of the set that `path` belongs to when `path` is a later
// segment of an EWF image (`.E02` …, `.EAA` …, `.s02` …) or of split raw
// (`.002` …) and that first segment is beside it; else `path` itself. Any
// one segment chosen opens the whole set, once.
std::string FirstSegmentOf(const std::string& path);

// A reader of the media inside the container; null with the reason, naming
// the file, in `why`. Every file of the container is opened as evidence.
std::unique_ptr<DeviceReader> OpenContainerReader(ContainerKind kind, const std::string& path, std::string* why,
                                                  OpenPurpose purpose, ContainerFacts* facts);

}  // namespace tamsor
