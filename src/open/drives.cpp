#include "open/drives.h"

#include <fmt/format.h>

#include <cctype>

#include "open/discovered.h"
#include "storage/drives.h"

namespace tamsor {

namespace {

// The partition of `disk` that a mounted source names, with its start in bytes.
bool PartitionStart(const BlockDeviceRoots& roots, const std::string& disk, const std::string& source,
                    uint64_t& start) {
  const std::string name = source.substr(source.rfind('/') + 1);
  if (name == disk) {
    start = 0;
    return true;
  }
  const auto sectors = ReadAttribute(roots.sys + "/block/" + disk + "/" + name + "/start").text;
  if (!sectors || sectors->empty()) return false;
  start = std::stoull(*sectors) * 512;
  return true;
}

}  // namespace

void EnumerateDrives(DeviceList& devices, const BlockDeviceRoots& roots,
                     const std::function<void(const std::string& message)>& error) {
  std::vector<DeviceRecord*> found;
  for (const auto& [i, name] : ListDrives(roots)) {
    const std::string dir = roots.sys + "/block/" + name;
    DeviceRecord d;
    d.Kind = DeviceKind::Disk;
    d.Path = roots.dev + "/" + name;
    d.SectorSize = 512;
    DeviceAccess access{&d};
    if (!OpenDevice(access, nullptr, OpenPurpose::List)) continue;

    // The identity: an attribute that is there but cannot be read fails the drive.
    Attribute vendor = ReadAttribute(dir + "/device/vendor"), model = ReadAttribute(dir + "/device/model");
    Attribute revision = ReadAttribute(dir + "/device/rev");
    if (!revision.text) revision = ReadAttribute(dir + "/device/firmware_rev");
    Attribute serial = ReadAttribute(dir + "/device/serial");
    if (!serial.text) serial = ReadAttribute(dir + "/serial");
    std::string failure;
    for (const Attribute* a : {&vendor, &model, &revision, &serial})
      if (!a->error.empty()) failure = a->error;
    if (!failure.empty()) {
      error(fmt::format("{}: {}", d.Path, failure));
      CloseDevice(access);
      continue;
    }
    d.Vendor = DecodeDescriptorText(vendor.text.value_or(""), false);
    d.Product = DecodeDescriptorText(model.text.value_or(""), false);
    d.Revision = DecodeDescriptorText(revision.text.value_or(""), false);
    // Linux reports serials in their own order: they are not pair-swapped here.
    const std::string listed_serial = DecodeDescriptorText(serial.text.value_or(""), false);
    d.Detail = ReadDriveSerial(d.Path, serial.text.value_or(""));
    d.DisplayName = d.Vendor + d.Product + listed_serial + d.Revision + std::to_string(i);

    // The size the kernel gives for the disk, in 512-byte units.
    const Attribute size = ReadAttribute(dir + "/size");
    if (size.text && !size.text->empty() && std::isdigit(static_cast<unsigned char>((*size.text)[0]))) {
      d.Size = std::stoull(*size.text) * 512;
    } else {
      error(fmt::format("{}: {}", d.Path, size.error.empty() ? "the size cannot be read" : size.error));
      d.Size = 0;
    }
    uint32_t cylinders = 0, heads = 0, sectors = 0;
    if (QueryGeometry(d.Path, cylinders, heads, sectors)) {
      d.Cylinders = cylinders;
      d.TracksPerCylinder = heads;
      d.SectorsPerTrack = sectors;
    }
    DiscoverInto(access);
    CloseDevice(access);
    devices.push_back(std::move(d));
    found.push_back(&devices.back());
  }

  // Mounted volumes are named after their mount point; only the disk whose
  // name the mounted source names is searched.
  for (const Mount& m : ReadMounts(roots)) {
    for (DeviceRecord* d : found) {
      const std::string disk = d->Path.substr(d->Path.rfind('/') + 1);
      uint64_t start = 0;
      if (!PartitionStart(roots, disk, m.source, start)) continue;
      for (PartitionRecord& p : d->Partitions)
        if (p.Start == start) p.Name = m.mountPoint;
      break;
    }
  }
}

}  // namespace tamsor
