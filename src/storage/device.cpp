/*
 * Turns a device record into a reader and reads bytes through it. OpenDevice keeps the reader in
 * the access, ReadDevice hands reads to it and CloseDevice lets it go. Disks and image files open
 * by path, where the content decides between raw and container; RAIDs and logic volumes get a
 * callback that opens the devices beneath them.
 */
#include "storage/device.h"

#include "storage/container_readers.h"
#include "storage/readers.h"
#include "storage/vhd_reader.h"

namespace tamsor {

std::unique_ptr<DeviceReader> OpenPathReader(const std::string& path, std::string* why, OpenPurpose purpose,
                                             ContainerFacts* facts) {
  auto file = OpenPlainFileReader(path, why, purpose);
  if (file == nullptr) return nullptr;
  const ContainerKind kind = IdentifyContainer(path, *file);
  if (kind == ContainerKind::None) {
    if (facts != nullptr) facts->Format = "raw";
    return file;
  }
  std::unique_ptr<DeviceReader> file_reader = std::move(file);
  // When OpenPlainVhd gives null, the VHD falls through to OpenContainerReader, which starts again
  // from the path.
  if (kind == ContainerKind::Vhd)
    if (auto vhd = OpenPlainVhd(file_reader, facts)) return vhd;
  return OpenContainerReader(kind, path, why, purpose, facts);
}

namespace {

// Devices read through other devices (a RAID of logic volumes, a logic
// volume over a RAID) nest no deeper than this: a device that reads through
// itself, however far round, is refused instead of opened without end.
constexpr int kMaxNesting = 16;

std::unique_ptr<DeviceReader> OpenNested(const DeviceRecord& device, std::string* why, OpenPurpose purpose,
                                         int depth) {
  // The outermost device has depth 0, so depths 0 to 16 open and a chain that reaches 17 is
  // refused.
  if (depth > kMaxNesting) {
    if (why != nullptr) *why = device.DisplayName + ": it reads through itself";
    return nullptr;
  }
  // Members of one device all get the same depth + 1, so only nesting counts towards the limit,
  // not their number.
  const InnerReaderOpener inner = [purpose, depth](const DeviceRecord& d, std::string* w) {
    return OpenNested(d, w, purpose, depth + 1);
  };
  switch (device.Kind) {
    case DeviceKind::Disk:
    case DeviceKind::ImageFile:
      return OpenPathReader(device.Path, why, purpose);
    case DeviceKind::VirtualRaid:
      return OpenRaidReader(device, inner, why);
    case DeviceKind::LogicVolume:
      return OpenLogicVolumeReader(device, inner, why);
  }
  if (why != nullptr) *why = "not a kind of device that can be read";
  return nullptr;
}

}  // namespace

std::unique_ptr<DeviceReader> OpenDeviceReader(const DeviceRecord& device, std::string* why, OpenPurpose purpose) {
  return OpenNested(device, why, purpose, 0);
}

bool OpenDevice(DeviceAccess& access, std::string* why, OpenPurpose purpose) {
  // Dropped first, so a failed open leaves this access closed instead of still reading the earlier
  // device.
  access.Reader.reset();
  if (access.Device == nullptr) return false;
  access.Reader = OpenDeviceReader(*access.Device, why, purpose);
  return access.Reader != nullptr;
}

// True means a device is set, even when no reader was open, so a second close also succeeds.
bool CloseDevice(DeviceAccess& access) {
  if (access.Device == nullptr) return false;
  access.Reader.reset();
  return true;
}

uint32_t ReadDevice(const DeviceAccess& access, void* buffer, uint32_t length, uint64_t offset,
                    ReadFailure* failure) {
  if (access.Reader == nullptr || buffer == nullptr) {
    SetReadFailure(failure, ReadFailure::Kind::NotOpen, offset);
    return 0;
  }
  // Clears what an earlier read left in a reused failure object.
  if (failure != nullptr) *failure = {};
  return access.Reader->Read(static_cast<uint8_t*>(buffer), length, offset, access.Log, failure);
}

}  // namespace tamsor
