/*
 * Turns device records and their volumes into JSON or into text for a terminal. The JSON side
 * nests each volume in its device and keeps sizes as plain byte counts. The text side makes names
 * printable, scales sizes with FormatSize, and goes over each device's volumes twice: once to
 * measure the columns and once to print them.
 */
#include "cli/output.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/format_size.h"
#include "core/text.h"

namespace tamsor::cli {

// The keys are what scripts read, so renaming one changes the command's output format. The ordered
// type keeps them in the order written here.
nlohmann::ordered_json PartitionJson(const PartitionRecord& p) {
  return {{"DevicePath", p.DevicePath}, {"Name", p.Name},
          {"Label", p.Label},           {"FsType", p.FsType},
          {"Flag", p.Flag},             {"State", p.State},
          {"MetaSize", p.MetaSize},     {"BlockSize", p.BlockSize},
          {"MetaLength1", p.MetaLength1}, {"SectorSize", p.SectorSize},
          {"MetaLength2", p.MetaLength2}, {"DataOrigin", p.DataOrigin},
          {"Start", p.Start},           {"Length", p.Length},
          {"MetaOffset1", p.MetaOffset1}, {"MetaOffset2", p.MetaOffset2},
          {"JfsFamily", p.JfsFamily}};
}

nlohmann::ordered_json DeviceJson(const DeviceRecord& d) {
  // Created as an array, and the properties below as an object, so that a device without any gives
  // [] and {} instead of null.
  auto parts = nlohmann::ordered_json::array();
  for (const auto& p : d.Partitions) parts.push_back(PartitionJson(p));
  auto properties = nlohmann::ordered_json::object();
  for (const auto& [key, value] : d.Container.Properties) properties[key] = value;
  // Kind goes out as the enum's number, so reordering DeviceKind would change what scripts see.
  return {{"DisplayName", d.DisplayName},
          {"Path", d.Path},
          {"Detail", d.Detail},
          {"Format", d.Container.Format},
          {"Properties", properties},
          {"Kind", static_cast<int>(d.Kind)},
          {"Size", d.Size},
          {"SectorSize", d.SectorSize},
          {"PartitionStyle", d.PartitionStyle},
          {"Partitions", parts}};
}

namespace {
// There is no default label; a value outside the enumerators falls through to "unknown".
const char* KindName(DeviceKind k) {
  switch (k) {
    case DeviceKind::Disk: return "disk";
    case DeviceKind::VirtualRaid: return "virtual raid";
    case DeviceKind::ImageFile: return "image";
    case DeviceKind::LogicVolume: return "logic volume";
  }
  return "unknown";
}
const char* StyleName(uint32_t style) {
  switch (style) {
    case 1: return "Apple map";
    case 2: return "GPT";
    default: return "MBR/none";
  }
}
}  // namespace

void PrintDevicesText(const std::vector<const DeviceRecord*>& devices) {
  for (const DeviceRecord* d : devices) {
    // The path is added only for a disk whose path differs from its name: a disk shown as "A" with
    // path /dev/sda starts "A  [disk /dev/sda".
    const std::string where = d->Path == d->DisplayName || d->Kind != DeviceKind::Disk ? "" : " " + d->Path;
    // A raw or unnamed container format says nothing of interest and is left out.
    const std::string format = d->Container.Format.empty() || d->Container.Format == "raw" ? "" : ", " + d->Container.Format;
    fmt::print("{}  [{}{}{}, {}, {}]\n", PrintableText(d->DisplayName), KindName(d->Kind), PrintableText(where), format,
               FormatSize(static_cast<int64_t>(d->Size)), StyleName(d->PartitionStyle));
    // The starting widths are the lengths of the headings Name, Label and FsType, so a column is
    // never narrower than its heading.
    size_t name_w = 4, label_w = 5, type_w = 6;
    struct Row {
      std::string name, label, type;
    };
    std::vector<Row> rows;
    for (const auto& p : d->Partitions) {
      // The printable form is stored, since the widths have to measure the text that is really
      // printed.
      rows.push_back({PrintableText(p.Name), PrintableText(p.Label), PrintableText(p.FsType)});
      name_w = std::max(name_w, rows.back().name.size());
      label_w = std::max(label_w, rows.back().label.size());
      type_w = std::max(type_w, rows.back().type.size());
    }
    if (d->Partitions.empty()) {
      fmt::print("    (no volumes)\n");
      continue;
    }
    fmt::print("    {:<{}}  {:<{}}  {:<{}}  {:>10}  {:>10}\n", "Name", name_w, "Label", label_w, "FsType", type_w,
               "Start", "Length");
    // rows was filled in the order of Partitions, so index i means the same volume in both.
    for (size_t i = 0; i < rows.size(); ++i) {
      const PartitionRecord& p = d->Partitions[i];
      fmt::print("    {:<{}}  {:<{}}  {:<{}}  {:>10}  {:>10}\n", rows[i].name, name_w, rows[i].label, label_w,
                 rows[i].type, type_w, FormatSize(static_cast<int64_t>(p.Start)),
                 FormatSize(static_cast<int64_t>(p.Length)));
    }
  }
}

}  // namespace tamsor::cli
