#include "storage/drives.h"

#include <fmt/format.h>

#include <cctype>

#include "discovery/discover.h"

namespace tamsor {

namespace {

constexpr size_t kMaxDrives = 16;

bool Printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Loop devices count only with a backing file, RAM disks only with a size.
bool IsDrive(const BlockDeviceRoots& roots, const std::string& name) {
  const std::string dir = roots.sys + "/block/" + name;
  if (name.rfind("loop", 0) == 0) return ReadAttribute(dir + "/loop/backing_file").text.has_value();
  if (name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0) {
    const auto size = ReadAttribute(dir + "/size").text;
    return size && !size->empty() && *size != "0";
  }
  return true;
}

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

std::string DecodeDescriptorText(const std::string& text, bool swap) {
  std::string out;
  bool hex = true;
  int high = -1;
  for (char ch : text) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (std::isspace(static_cast<unsigned char>(c))) c = '0';
    const int d = HexDigit(c);
    if (d < 0) {
      hex = false;
      break;
    }
    if (high < 0) {
      high = d;
      continue;
    }
    const auto byte = static_cast<unsigned char>(high * 16 + d);
    high = -1;
    if (byte != 0 && !Printable(byte)) {
      hex = false;
      break;
    }
    out.push_back(static_cast<char>(byte));
  }
  if (!hex) {
    out.clear();
    for (char c : text) {
      if (!Printable(static_cast<unsigned char>(c))) return "";
      out.push_back(c);
    }
  }
  // A zero byte ends the text.
  if (const size_t zero = out.find('\0'); zero != std::string::npos) out.resize(zero);
  if (swap)
    for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  return Trim(out);
}

std::string ReadDriveSerial(const std::string& device_node, const std::string& sysfs_serial) {
  const std::string own = Trim(InquireUnitSerial(device_node));
  return own.empty() ? Trim(sysfs_serial) : own;
}

std::vector<DriveSlot> ListDrives(const BlockDeviceRoots& roots) {
  std::vector<DriveSlot> slots;
  for (const std::string& name : ListBlockDevices(roots))
    if (slots.size() < kMaxDrives && IsDrive(roots, name)) slots.push_back({slots.size(), name});
  return slots;
}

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
    DiscoverVolumes(access);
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
