/*
 * Turns one device argument into an entry of the device list. OpenDeviceArgument chooses by prefix
 * and passes on the rest of the text; an argument without a prefix goes to OpenPlain, which lv:
 * and aixlv: also use for their parts. BadForm means the text does not have the form its prefix
 * asks for and is returned without a log line of its own, while OpenFailed means a well-formed
 * argument could not be opened. `device` is non-null only with Opened.
 */
#include "cli/device_args.h"

#include <fmt/format.h>

#include "core/numbers.h"
#include "open/disks.h"
#include "open/drives.h"
#include "storage/drives.h"
#include "open/image_files.h"
#include "open/logic_volumes.h"
#include "open/virtual_raids.h"

namespace tamsor::cli {

namespace {

// Empty parts are kept, so n separators give n + 1 parts: "a,,b" gives "a", "" and "b", and an
// empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t begin = 0;
  for (size_t at; (at = text.find(sep, begin)) != std::string::npos; begin = at + 1)
    out.push_back(text.substr(begin, at - begin));
  out.push_back(text.substr(begin));
  return out;
}

// An image file or a block device, opened as the creators do.
DeviceRecord* OpenPlain(const std::string& arg, DeviceList& devices, LogSink* log) {
  if (KindOfPath(arg) == PathKind::BlockDevice) {
    // A device already in the list is reused, so several lv: pieces can name the same disk without
    // opening it again.
    if (DeviceRecord* known = FindDeviceByDisplayName(devices, arg)) return known;
    std::string why;
    if (!OpenDiskPath(arg, devices, &why, log)) {
      AddLogLine(log, "error", fmt::format("Open: {} failed", arg), LogKind::Error);
      AddLogLine(log, "error", fmt::format("{}: {}", arg, why), LogKind::Error);
      return nullptr;
    }
    return &devices.back();
  }
  // Anything else is taken as an image file; one that cannot be opened
  // (missing, a directory, no right to read) gets the open command's line.
  OpenImageFiles({arg}, devices, log);
  // Success is read from the list: the image is looked up by its absolute path, and null means it
  // was not opened.
  return FindDeviceByDisplayName(devices, AbsolutePath(arg));
}

// raid:DEF.tmd:M0,M1,... with !PATH for a missing member.
DeviceArgResult OpenRaid(const std::string& spec, DeviceList& devices, LogSink* log, DeviceRecord*& device) {
  // Split at the first colon, so member paths may contain colons but the definition's path may
  // not. "a.tmd:m0,!m1" gives the definition "a.tmd" and the members "m0" and "!m1".
  const size_t colon = spec.find(':');
  if (colon == std::string::npos) return DeviceArgResult::BadForm;
  RaidForm form;
  const std::string definition = spec.substr(0, colon);
  std::string why;
  if (!OpenRaidDefinition(form, definition, &why)) {
    AddLogLine(log, "error", fmt::format("Open: {} failed", definition), LogKind::Error);
    AddLogLine(log, "error", fmt::format("{}: {}", definition, why), LogKind::Error);
    return DeviceArgResult::OpenFailed;
  }
  const std::vector<std::string> given = Split(spec.substr(colon + 1), ',');
  // A missing member must still take its place in the list, as "!PATH"; leaving it out makes the
  // count too small and ends here.
  if (given.size() != static_cast<size_t>(form.grid.columns)) {
    AddLogLine(log, "error",
               fmt::format("{}: {} members given, its layout has {} columns", definition, given.size(),
                           form.grid.columns),
               LogKind::Error);
    return DeviceArgResult::OpenFailed;
  }
  for (const std::string& member : given) {
    RaidMember m;
    m.missing = !member.empty() && member[0] == '!';
    m.path = AbsolutePath(m.missing ? member.substr(1) : member);
    m.displayName = m.path;
    if (!m.missing) {
      // A temporary record, used only to learn the member's size and never added to `devices`. It
      // hides the loop's string of the same name, so the path has to be taken before this. A
      // member that cannot be opened goes on with size 0.
      DeviceRecord member;
      member.Path = m.path;
      const auto reader = OpenDeviceReader(member);
      m.size = reader != nullptr ? reader->Size() : 0;
    }
    form.members.push_back(m);
  }
  DeviceRecord& raid = NewVirtualRaid(devices);
  if (!BuildVirtualRaid(&raid, form, log)) {
    // The new record is in the list before it is built, so a failed build has to take it out
    // again; it must still be the last entry.
    devices.pop_back();
    return DeviceArgResult::OpenFailed;
  }
  device = &raid;
  return DeviceArgResult::Opened;
}

// lv:D@START+SIZE,D@START+SIZE,...
DeviceArgResult OpenLogicVolume(const std::string& spec, DeviceList& devices, LogSink* log, DeviceRecord*& device) {
  std::vector<LogicVolumePieceRow> rows;
  for (const std::string& piece : Split(spec, ',')) {
    const size_t at = piece.rfind('@'), plus = piece.rfind('+');
    if (at == std::string::npos || plus == std::string::npos || plus < at) return DeviceArgResult::BadForm;
    DeviceRecord* d = OpenPlain(piece.substr(0, at), devices, log);
    if (d == nullptr) return DeviceArgResult::OpenFailed;
    rows.push_back({d->DisplayName, piece.substr(at + 1, plus - at - 1), piece.substr(plus + 1)});
  }
  device = BuildLogicVolume(devices, rows, log);
  return device ? DeviceArgResult::Opened : DeviceArgResult::OpenFailed;
}

// aixlv:NAME:PV,PV,... : the logical volume NAME of the AIX volume group on
// those disks or images, as their descriptor areas map it.
DeviceArgResult OpenAixLogicalVolume(const std::string& spec, DeviceList& devices, LogSink* log,
                                     DeviceRecord*& device) {
  const size_t colon = spec.find(':');
  // Refuses an empty name (":pv") and an empty disk list ("name:").
  if (colon == 0 || colon == std::string::npos || colon + 1 == spec.size()) return DeviceArgResult::BadForm;
  const std::string name = spec.substr(0, colon), pvs = spec.substr(colon + 1);
  for (const std::string& pv : Split(pvs, ','))
    if (OpenPlain(pv, devices, log) == nullptr) return DeviceArgResult::OpenFailed;
  // Searched only after all the disks are open, since opening them is what brings the logical
  // volumes into the list. The path must end in a colon and the whole name: for "hd4", "x:hd4"
  // matches and "x:ahd4" does not. The size test comes first because the subtraction would wrap on
  // a path no longer than the name.
  for (DeviceRecord& d : devices)
    if (d.Kind == DeviceKind::LogicVolume && d.Detail.rfind("AIX LV", 0) == 0 &&
        d.Path.size() > name.size() && d.Path.compare(d.Path.size() - name.size() - 1, std::string::npos, ":" + name) == 0) {
      device = &d;
      return DeviceArgResult::Opened;
    }
  AddLogLine(log, "error", fmt::format("{}: no logical volume of that name in a volume group map on {}", name, pvs),
             LogKind::Error);
  return DeviceArgResult::OpenFailed;
}

}  // namespace

DeviceArgResult OpenDeviceArgument(const std::string& arg, DeviceList& devices, LogSink* log,
                                   DeviceRecord*& device) {
  device = nullptr;
  // rfind with position 0 tests for a prefix, and each substr length must equal its prefix's.
  // "aixlv:" is not caught by the "lv:" test, which looks only at the start. An image whose name
  // begins like a prefix can be given as "./lv:x".
  if (arg.rfind("raid:", 0) == 0) return OpenRaid(arg.substr(5), devices, log, device);
  if (arg.rfind("lv:", 0) == 0) return OpenLogicVolume(arg.substr(3), devices, log, device);
  if (arg.rfind("aixlv:", 0) == 0) return OpenAixLogicalVolume(arg.substr(6), devices, log, device);
  if (arg.rfind("drive:", 0) == 0) {
    // drive:N is the N-th physical drive as the drive list numbers them.
    const auto n = ParseDecimal(std::string_view(arg).substr(6));
    if (!n) return DeviceArgResult::BadForm;
    const BlockDeviceRoots roots;
    for (const DriveSlot& slot : ListDrives(roots)) {
      if (slot.number != *n) continue;
      const std::string node = roots.dev + "/" + slot.name;
      // Looked up before enumerating, so a drive that is already open is not added a second time.
      if (DeviceRecord* known = FindDeviceByPath(devices, node)) {
        device = known;
        return DeviceArgResult::Opened;
      }
      // All drives are enumerated into a list of their own, and splice moves just the wanted
      // record into `devices` without copying it; the others go away with this list.
      DeviceList drives;
      EnumerateDrives(drives, roots, [&](const std::string& e) { AddLogLine(log, "Error", e, LogKind::Error); });
      for (auto it = drives.begin(); it != drives.end(); ++it)
        if (it->Path == node) {
          devices.splice(devices.end(), drives, it);
          device = &devices.back();
          return DeviceArgResult::Opened;
        }
    }
    // Reached when no drive has that number, or when the enumeration did not yield its node.
    AddLogLine(log, "error", fmt::format("Open: {} failed", arg), LogKind::Error);
    return DeviceArgResult::OpenFailed;
  }
  device = OpenPlain(arg, devices, log);
  return device ? DeviceArgResult::Opened : DeviceArgResult::OpenFailed;
}

// Compares the exact name and returns the first match, or null. The pointer leads into
// device.Partitions, so it must not be kept across changes to that container.
PartitionRecord* FindPartition(DeviceRecord& device, const std::string& name) {
  for (auto& p : device.Partitions)
    if (p.Name == name) return &p;
  return nullptr;
}

}  // namespace tamsor::cli
