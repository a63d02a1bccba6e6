#include "cli/output.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/format_size.h"

namespace tamsor::cli {

nlohmann::ordered_json PartitionJson(const PartitionRecord& p) {
  return {{"DevicePath", p.DevicePath}, {"Name", p.Name},
          {"Label", p.Label},           {"FsType", p.FsType},
          {"Flag", p.Flag},             {"State", p.State},
          {"MetaSize", p.MetaSize},     {"BlockSize", p.BlockSize},
          {"MetaLength1", p.MetaLength1}, {"SectorSize", p.SectorSize},
          {"MetaLength2", p.MetaLength2}, {"DataOrigin", p.DataOrigin},
          {"Start", p.Start},           {"Length", p.Length},
          {"MetaOffset1", p.MetaOffset1}, {"MetaOffset2", p.MetaOffset2}};
}

nlohmann::ordered_json DeviceJson(const DeviceRecord& d) {
  auto parts = nlohmann::ordered_json::array();
  for (const auto& p : d.Partitions) parts.push_back(PartitionJson(p));
  return {{"DisplayName", d.DisplayName},
          {"Path", d.Path},
          {"Detail", d.Detail},
          {"Kind", static_cast<int>(d.Kind)},
          {"Size", d.Size},
          {"SectorSize", d.SectorSize},
          {"PartitionStyle", d.PartitionStyle},
          {"Partitions", parts}};
}

namespace {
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
    const std::string where = d->Path == d->DisplayName || d->Kind != DeviceKind::Disk ? "" : " " + d->Path;
    fmt::print("{}  [{}{}, {}, {}]\n", d->DisplayName, KindName(d->Kind), where,
               FormatSize(static_cast<int64_t>(d->Size)), StyleName(d->PartitionStyle));
    size_t name_w = 4, label_w = 5, type_w = 6;
    for (const auto& p : d->Partitions) {
      name_w = std::max(name_w, p.Name.size());
      label_w = std::max(label_w, p.Label.size());
      type_w = std::max(type_w, p.FsType.size());
    }
    if (d->Partitions.empty()) {
      fmt::print("    (no volumes)\n");
      continue;
    }
    fmt::print("    {:<{}}  {:<{}}  {:<{}}  {:>10}  {:>10}\n", "Name", name_w, "Label", label_w, "FsType", type_w,
               "Start", "Length");
    for (const auto& p : d->Partitions)
      fmt::print("    {:<{}}  {:<{}}  {:<{}}  {:>10}  {:>10}\n", p.Name, name_w, p.Label, label_w, p.FsType, type_w,
                 FormatSize(static_cast<int64_t>(p.Start)), FormatSize(static_cast<int64_t>(p.Length)));
  }
}

}  // namespace tamsor::cli
