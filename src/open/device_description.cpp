/*
 * Turns device descriptions from text into records in a device list, and back.
 * ParseDeviceDescription only splits the text by its prefix; OpenDescribedDevice then picks an
 * opener by kind, and it is there that paths are looked up and devices opened. In the other
 * direction, DescribeDevice works from an open record and gives nothing where the text form could
 * not express it, and FormatDeviceDescription writes the syntax the parser reads. Commas and
 * colons separate fields and there is no escaping, so both directions must agree on which paths
 * may hold them.
 */
#include "open/device_description.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/numbers.h"
#include "open/discovered.h"
#include "open/disks.h"
#include "open/drives.h"
#include "open/image_files.h"
#include "open/logic_volumes.h"
#include "open/virtual_raids.h"
#include "open/volume_groups.h"
#include "storage/drives.h"

namespace tamsor {

namespace {

// Empty fields are kept: "a,,b" gives "a", "", "b", and an empty text gives one empty string. The
// result therefore has at least one element, which OpenRaid's test for a whole array relies on.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t begin = 0;
  for (size_t at; (at = text.find(sep, begin)) != std::string::npos; begin = at + 1)
    out.push_back(text.substr(begin, at - begin));
  out.push_back(text.substr(begin));
  return out;
}

// An image file or a block device, opened as the open command opens it.
DeviceRecord* OpenPlain(const std::string& arg, DeviceList& devices, LogSink* log,
                        GroupAssembly when = GroupAssembly::Now) {
  if (KindOfPath(arg) == PathKind::BlockDevice) {
    if (DeviceRecord* known = FindDeviceByDisplayName(devices, arg)) return known;
    std::string why;
    // AfterTheBatch is passed whatever `when` says, because the groups are assembled below, once
    // the disk's own record has been found. A caller that asks for anything but Now has to
    // assemble them itself, as OpenAixLogicalVolume does.
    if (!OpenDiskPath(arg, devices, &why, log, GroupAssembly::AfterTheBatch)) {
      AddLogLine(log, "error", fmt::format("Open: {} failed", arg), LogKind::Error);
      AddLogLine(log, "error", fmt::format("{}: {}", arg, why), LogKind::Error);
      return nullptr;
    }
    // The disk itself: the logical volumes of its volume group follow it.
    DeviceRecord* disk = FindDeviceByDisplayName(devices, arg);
    if (when == GroupAssembly::Now) AssembleVolumeGroups(devices, {disk}, log);
    return disk;
  }
  // Anything else is taken as an image file; one that cannot be opened
  // (missing, a directory, no right to read) gets the open command's line.
  OpenImageFiles({arg}, devices, log, when);
  // An image is looked up by its absolute path, a block device above by the argument as given. The
  // lookup is also how a failed open shows: it finds nothing and null is returned.
  return FindDeviceByDisplayName(devices, AbsolutePath(arg));
}

// `number` is matched against the slot's own number, not its position in the list. `text` serves
// only the error line.
DeviceRecord* OpenDrive(size_t number, const std::string& text, DeviceList& devices, LogSink* log) {
  const BlockDeviceRoots roots;
  for (const DriveSlot& slot : ListDrives(roots)) {
    if (slot.number != number) continue;
    const std::string node = roots.dev + "/" + slot.name;
    if (DeviceRecord* known = FindDeviceByPath(devices, node)) return known;
    // All drives are enumerated into a list of their own, so that the ones not asked for never
    // reach the caller's list.
    DeviceList drives;
    EnumerateDrives(drives, roots, [&](const std::string& e) { AddLogLine(log, "Error", e, LogKind::Error); });
    for (auto it = drives.begin(); it != drives.end(); ++it)
      if (it->Path == node) {
        // Splicing moves the list node without copying the record. The return has to follow at
        // once: `it` now belongs to `devices`, and stepping it further would walk the wrong list.
        devices.splice(devices.end(), drives, it);
        return &devices.back();
      }
  }
  // Reached when no slot has the number, and also when the slot's node is not among the enumerated
  // drives.
  AddLogLine(log, "error", fmt::format("Open: {} failed", text), LogKind::Error);
  return nullptr;
}

// The file gives the layout, the description gives the members. Each present member is measured,
// and the array is then built in a new record of the list.
DeviceRecord* OpenRaid(const DeviceDescription& described, DeviceList& devices, LogSink* log) {
  RaidForm form;
  std::string why;
  // Without members the file is a whole array: its layout and members.
  const bool whole = described.members.empty();
  if (!(whole ? OpenRaidArray(form, described.path, &why) : OpenRaidDefinition(form, described.path, &why))) {
    AddLogLine(log, "error", fmt::format("Open: {} failed", described.path), LogKind::Error);
    AddLogLine(log, "error", fmt::format("{}: {}", described.path, why), LogKind::Error);
    return nullptr;
  }
  // A copy, so that a whole array's members can be filled in from its file and both forms go the
  // same way below. Only path and missing flag are carried over; names and sizes are set afresh.
  DeviceDescription given = described;
  if (whole)
    for (const RaidMember& m : form.members) given.members.push_back({m.path, m.missing});
  form.members.clear();
  // Missing members count too, since a member's place in the list is its column: a layout of three
  // columns takes "d0,!d1,d2", not "d0,d2".
  if (given.members.size() != static_cast<size_t>(form.grid.columns)) {
    AddLogLine(log, "error",
               fmt::format("{}: {} members given, its layout has {} columns", described.path, given.members.size(),
                           form.grid.columns),
               LogKind::Error);
    return nullptr;
  }
  for (const DeviceDescription::Member& member : given.members) {
    RaidMember m;
    m.missing = member.missing;
    m.path = AbsolutePath(member.path);
    m.displayName = m.path;
    if (!m.missing) {
      DeviceRecord record;
      record.Path = m.path;
      const auto reader = OpenDeviceReader(record);
      // A present member that cannot be opened does not end the open here; it goes on to
      // BuildVirtualRaid with size 0.
      m.size = reader != nullptr ? reader->Size() : 0;
    }
    form.members.push_back(m);
  }
  DeviceRecord& raid = NewVirtualRaid(devices);
  if (!BuildVirtualRaid(&raid, form, log)) {
    // Takes the unbuilt record off again. This relies on it still being the last in the list, so
    // nothing may be appended between NewVirtualRaid and here.
    devices.pop_back();
    return nullptr;
  }
  AddAixVolumesOf(devices, raid, log);
  return &raid;
}

// Rows name their devices by display name, so each piece's device must be in the list before
// BuildLogicVolume runs. When a piece fails, the devices opened for earlier pieces stay in the
// list.
DeviceRecord* OpenLogicVolume(const DeviceDescription& described, DeviceList& devices, LogSink* log) {
  std::vector<LogicVolumePieceRow> rows;
  for (const DeviceDescription::Piece& piece : described.pieces) {
    // A device of the list by its name (what the logic-volume form names),
    // else an image file or disk opened for the piece.
    const DeviceRecord* d = FindDeviceByDisplayName(devices, piece.path);
    if (d == nullptr) d = OpenPlain(piece.path, devices, log);
    if (d == nullptr) return nullptr;
    rows.push_back({d->DisplayName, piece.start, piece.size});
  }
  return BuildLogicVolume(devices, rows, log);
}

// The logical volume of that name in the volume-group map on those disks or
// images, given in any order: of the LVs that read from them, not another
// group's of the same name.
DeviceRecord* OpenAixLogicalVolume(const DeviceDescription& described, DeviceList& devices, LogSink* log) {
  std::vector<DeviceRecord*> pvs;
  for (const std::string& pv : described.pvs) {
    // Assembly waits until all the PVs are in the list; done after the first one, it would see
    // only part of the group.
    pvs.push_back(OpenPlain(pv, devices, log, GroupAssembly::AfterTheBatch));
    if (pvs.back() == nullptr) return nullptr;
  }
  AssembleVolumeGroups(devices, {pvs.begin(), pvs.end()}, log);
  const std::string& name = described.lvName;
  // The colon is part of the compared ending: for "data", "/img/pv0:data" matches and
  // "/img/pv0:olddata" does not. The size test keeps the subtraction from wrapping below zero. The
  // first match in the order of the PVs given wins.
  for (DeviceRecord* pv : pvs)
    for (DeviceRecord* d : AixLogicalVolumesOf(devices, *pv))
      if (d->Path.size() > name.size() &&
          d->Path.compare(d->Path.size() - name.size() - 1, std::string::npos, ":" + name) == 0)
        return d;
  AddLogLine(log, "error",
             fmt::format("{}: no logical volume of that name in a volume group map on {}", name,
                         fmt::join(described.pvs, ",")),
             LogKind::Error);
  return nullptr;
}

}  // namespace

// Checks the shape only: piece starts and sizes stay text, and no path is looked at. On false,
// `described` may be partly filled, as when the second piece of an "lv:" text is malformed.
bool ParseDeviceDescription(const std::string& text, DeviceDescription& described) {
  described = {};
  const std::string_view t(text);
  if (t.starts_with("raid:")) {
    // raid:DEF.tmd:M0,M1,... or raid:ARRAY.json, whose members are in the file
    const std::string rest = text.substr(5);
    // The first colon ends the definition's path, so that path cannot hold one, while the members'
    // paths can.
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) {
      if (rest.size() <= 5 || !rest.ends_with(".json")) return false;
      described.kind = DescribedKind::Raid;
      described.path = rest;
      return true;
    }
    described.kind = DescribedKind::Raid;
    described.path = rest.substr(0, colon);
    for (const std::string& member : Split(rest.substr(colon + 1), ',')) {
      // "!/img/d1" becomes the path "/img/d1" marked missing. An empty field, as after a trailing
      // comma, is still a member and counts towards the columns.
      const bool missing = !member.empty() && member[0] == '!';
      described.members.push_back({missing ? member.substr(1) : member, missing});
    }
    return true;
  }
  if (t.starts_with("lv:")) {
    // lv:D@START+SIZE,D@START+SIZE,...
    described.kind = DescribedKind::LogicVolume;
    for (const std::string& piece : Split(text.substr(3), ',')) {
      // Searched from the end, so the path itself may hold either sign: "/a@b+c@0+4096" gives the
      // path "/a@b+c", start "0" and size "4096".
      const size_t at = piece.rfind('@'), plus = piece.rfind('+');
      if (at == std::string::npos || plus == std::string::npos || plus < at) return false;
      described.pieces.push_back({piece.substr(0, at), piece.substr(at + 1, plus - at - 1), piece.substr(plus + 1)});
    }
    return true;
  }
  if (t.starts_with("aixlv:")) {
    // aixlv:NAME:PV,PV,...
    const std::string rest = text.substr(6);
    const size_t colon = rest.find(':');
    // Refuses an empty name, a text without PVs, and one that ends at the colon.
    if (colon == 0 || colon == std::string::npos || colon + 1 == rest.size()) return false;
    described.kind = DescribedKind::AixLogicalVolume;
    described.lvName = rest.substr(0, colon);
    described.pvs = Split(rest.substr(colon + 1), ',');
    return true;
  }
  if (t.starts_with("drive:")) {
    // drive:N is the N-th physical drive as the drive list numbers them.
    const auto n = ParseDecimal(t.substr(6));
    if (!n) return false;
    described.kind = DescribedKind::Drive;
    described.drive = static_cast<size_t>(*n);
    // Kept whole for OpenDrive's error line; the drive is found by number.
    described.path = text;
    return true;
  }
  // Whatever has no known prefix is a path, even an empty text. A file whose name starts with
  // "lv:" can be given as "./lv:...".
  described.kind = DescribedKind::Path;
  described.path = text;
  return true;
}

std::optional<DeviceDescription> DescribeDevice(const DeviceRecord& device) {
  // A comma in a path would be split as a separator when the text is parsed again.
  const auto plain = [](const std::string& path) { return !path.empty() && path.find(',') == std::string::npos; };
  DeviceDescription described;
  switch (device.Kind) {
    case DeviceKind::Disk:
    case DeviceKind::ImageFile:
      if (!plain(device.Path)) return std::nullopt;
      described.path = device.Path;
      return described;
    case DeviceKind::VirtualRaid:
      return std::nullopt;
    case DeviceKind::LogicVolume:
      break;
  }
  const std::vector<VolumePiece>& pieces = device.Volume.Pieces;
  // Pieces may have no device; the first that has one gives the PV whose path an AIX LV's name
  // starts with.
  const auto first = std::find_if(pieces.begin(), pieces.end(), [](const VolumePiece& p) { return p.Device; });
  if (first == pieces.end()) return std::nullopt;
  const DeviceRecord& pv = *first->Device;
  // An AIX LV is named "<PV path>:<LV name>" after the PV it first reads
  // from, and opens again from the map on the PVs it reads from.
  if (device.Detail.rfind("AIX LV", 0) == 0 && device.Path.size() > pv.Path.size() + 1 &&
      device.Path.compare(0, pv.Path.size() + 1, pv.Path + ":") == 0) {
    described.kind = DescribedKind::AixLogicalVolume;
    described.lvName = device.Path.substr(pv.Path.size() + 1);
    // Each PV is listed once, in the order of first use: pieces on pv0, pv1, pv0 give "pv0,pv1".
    // Pieces without a device are passed over, for the map is read again on opening.
    for (const VolumePiece& piece : pieces) {
      if (piece.Device == nullptr ||
          std::find(described.pvs.begin(), described.pvs.end(), piece.Device->Path) != described.pvs.end())
        continue;
      if (!plain(piece.Device->Path)) return std::nullopt;
      described.pvs.push_back(piece.Device->Path);
    }
    return described;
  }
  described.kind = DescribedKind::LogicVolume;
  for (const VolumePiece& piece : pieces) {
    // Here a piece without a device rules the description out, since the "lv:" form has no way to
    // write one. So does a piece on a logic volume or virtual RAID, as pieces are reopened as
    // disks or image files.
    if (piece.Device == nullptr || piece.Device->Kind == DeviceKind::LogicVolume ||
        piece.Device->Kind == DeviceKind::VirtualRaid || !plain(piece.Device->Path))
      return std::nullopt;
    described.pieces.push_back({piece.Device->Path, std::to_string(piece.Start), std::to_string(piece.PieceSize)});
  }
  return described;
}

std::string FormatDeviceDescription(const DeviceDescription& described) {
  std::string text;
  switch (described.kind) {
    case DescribedKind::Path:
      return described.path;
    case DescribedKind::Drive:
      return "drive:" + std::to_string(described.drive);
    case DescribedKind::Raid:
      // No colon after the path: with one, the parser would read a single empty member instead of
      // a whole array.
      if (described.members.empty()) return "raid:" + described.path;  // a whole array's file
      text = "raid:" + described.path + ":";
      for (size_t i = 0; i < described.members.size(); ++i)
        text += (i > 0 ? "," : "") + std::string(described.members[i].missing ? "!" : "") + described.members[i].path;
      return text;
    case DescribedKind::LogicVolume:
      text = "lv:";
      for (size_t i = 0; i < described.pieces.size(); ++i)
        text += fmt::format("{}{}@{}+{}", i > 0 ? "," : "", described.pieces[i].path, described.pieces[i].start,
                            described.pieces[i].size);
      return text;
    case DescribedKind::AixLogicalVolume:
      return fmt::format("aixlv:{}:{}", described.lvName, fmt::join(described.pvs, ","));
  }
  return text;
}

// `when` matters for plain paths only; the other kinds decide for themselves when groups are
// assembled. The record returned belongs to `devices`, and null means the open failed.
DeviceRecord* OpenDescribedDevice(const DeviceDescription& described, DeviceList& devices, LogSink* log,
                                  GroupAssembly when) {
  switch (described.kind) {
    case DescribedKind::Path:
      return OpenPlain(described.path, devices, log, when);
    case DescribedKind::Drive:
      return OpenDrive(described.drive, described.path, devices, log);
    case DescribedKind::Raid:
      return OpenRaid(described, devices, log);
    case DescribedKind::LogicVolume:
      return OpenLogicVolume(described, devices, log);
    case DescribedKind::AixLogicalVolume:
      return OpenAixLogicalVolume(described, devices, log);
  }
  return nullptr;
}

}  // namespace tamsor
