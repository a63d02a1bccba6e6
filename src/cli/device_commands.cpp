#include "cli/device_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "core/hex_rows.h"
#include "core/text.h"
#include "cli/output.h"
#include "scan/quick_scan.h"
#include "scan/region_range.h"
#include "storage/device_window.h"
#include "open/drives.h"
#include "open/volume_groups.h"

namespace tamsor::cli {

namespace {

int PrintDevices(Session& s, const std::vector<const DeviceRecord*>& shown) {
  if (s.options.json) {
    auto list = nlohmann::ordered_json::array();
    for (const auto* d : shown) list.push_back(DeviceJson(*d));
    std::cout << JsonText(nlohmann::ordered_json{{"devices", list}, {"log", s.log.ToJson()}}) << '\n';
  } else {
    PrintDevicesText(shown);
  }
  return kExitDone;
}

}  // namespace

int RunDrives(Session& s) {
  // An identity that cannot be read is reported with the system's error text.
  EnumerateDrives(s.devices, BlockDeviceRoots{},
                  [&](const std::string& e) { AddLogLine(&s.log, "Error", e, LogKind::Error); });
  std::vector<const DeviceRecord*> shown;
  for (const DeviceRecord& d : s.devices) shown.push_back(&d);
  return PrintDevices(s, shown);
}

int RunVolumes(Session& s, const std::vector<std::string>& args) {
  // Every device is opened before the volume groups of several disks among
  // them are put together: once, with all their disks given.
  std::vector<DeviceRecord*> opened;
  int status = kExitDone;
  for (const auto& arg : args) {
    DeviceRecord* device = nullptr;
    const int rc = s.Open(arg, device, GroupAssembly::AfterTheBatch);
    if (rc == kExitUsage) return rc;
    if (rc != kExitDone) status = rc;
    if (device) opened.push_back(device);
  }
  AssembleVolumeGroups(s.devices, {opened.begin(), opened.end()}, &s.log);
  std::vector<const DeviceRecord*> shown;
  for (DeviceRecord* device : opened) {
    if (std::find(shown.begin(), shown.end(), device) == shown.end()) shown.push_back(device);
    // An AIX physical volume brings the logical volumes of its volume group
    // map: they are listed after it, as the device tree shows them.
    if (device && device->Kind != DeviceKind::LogicVolume)
      for (const DeviceRecord* d : AixLogicalVolumesOf(s.devices, *device))
        if (std::find(shown.begin(), shown.end(), d) == shown.end()) shown.push_back(d);
  }
  // The LVs of a group of several disks follow its last disk, in the list's order.
  std::vector<const DeviceRecord*> ordered;
  for (const DeviceRecord& d : s.devices)
    if (std::find(shown.begin(), shown.end(), &d) != shown.end()) ordered.push_back(&d);
  PrintDevices(s, ordered);
  return status;
}

int RunScan(Session& s, const ScanCommand& c) {
  DeviceRecord* device = nullptr;
  PartitionRecord* volume = nullptr;
  const int rc = c.partition.empty() ? s.Open(c.device, device) : s.OpenVolume(c.device, c.partition, device, volume);
  if (rc != kExitDone) return rc;
  // Refused before any scanning, with the devices open: an output must never
  // land on what is read.
  if ((!c.sectors.empty() && !AcceptOutputPath("--sectors", c.sectors, c.overwrite)) ||
      (!c.save_info.empty() && !AcceptOutputPath("--save-info", c.save_info, c.overwrite)))
    return kExitFailed;
  s.jobs.parameters.outputMode = c.overwrite ? OutputMode::Replace : OutputMode::CreateNew;
  const TreeSelection item = volume ? Session::VolumeItem(*device, *volume) : Session::DeviceItem(*device);
  if (c.deep) {
    // What the scan-parameter dialog offers: the volume, or the whole device;
    // a range must lie on the device.
    DeepScanParameters p;
    p.sectorFile = c.sectors;
    p.start = c.start.value_or(volume ? volume->Start : 0);
    p.length = c.length.value_or(volume ? volume->Length : device->Size);
    // A volume found on a cut-short image may reach past its end: its range is cut there.
    if (!c.length && p.start < device->Size) p.length = std::min(p.length, device->Size - p.start);
    uint64_t end;
    if (p.start >= device->Size || p.length == 0 || __builtin_add_overflow(p.start, p.length, &end) ||
        end > device->Size) {
      std::fprintf(stderr, "--start %llu --length %llu: not a range of %s (%llu bytes)\n",
                   static_cast<unsigned long long>(p.start), static_cast<unsigned long long>(p.length),
                   PrintableText(device->DisplayName).c_str(), static_cast<unsigned long long>(device->Size));
      return kExitUsage;
    }
    s.ui.deep_scan = p;
    s.Run([&] { return StartDeepScan(s.jobs, item); });
  } else {
    s.Run([&] { return StartQuickScan(s.jobs, item); });
  }
  if (JobExitStatus(s.jobs.outcome) == kExitFailed) return kExitFailed;
  if (!c.save_info.empty()) {
    if (Interrupted()) {
      // The volumes of a scan that did not cover the device would pass for all of them.
      AddLogLine(&s.log, "warning", fmt::format("{}: not written: the scan was cancelled", c.save_info),
                 LogKind::Warning);
    } else {
      s.ui.save_path = c.save_info;
      s.Run([&] { return StartSaveScanInformation(s.jobs, Session::DeviceItem(*device)); });
      if (s.jobs.outcome.status == JobOutcome::Failed) return kExitFailed;
    }
  }
  return PrintDevices(s, {device});
}

int RunRegion(Session& s, const std::string& arg, uint64_t start, uint64_t size) {
  DeviceRecord* device = nullptr;
  if (const int rc = s.Open(arg, device); rc != kExitDone) return rc;
  // The region dialog's test: a size, and a range that ends before the device does.
  if (!AcceptRegionRange(start, size, device->Size)) {
    std::fprintf(stderr, "parameter error!\n");
    return kExitUsage;
  }
  s.jobs.engine.Volume.Device = device;
  s.jobs.engine.Volume.Partition = nullptr;
  if (!CreateRegion(s.jobs.engine, start, size)) {
    AddLogLine(&s.log, "error", fmt::format("Create Region: {} failed", device->DisplayName), LogKind::Error);
    PrintDevices(s, {device});
    return kExitFailed;  // the command could not do its job
  }
  return PrintDevices(s, {device});
}

int RunHexdump(Session& s, const std::string& arg, const std::string& partition, uint64_t sector,
               uint64_t bytes) {
  DeviceRecord* device = nullptr;
  PartitionRecord* volume = nullptr;
  const int rc = partition.empty() ? s.Open(arg, device) : s.OpenVolume(arg, partition, device, volume);
  if (rc != kExitDone) return rc;
  uint64_t offset;
  if (__builtin_mul_overflow(sector, uint64_t{512}, &offset) ||
      __builtin_add_overflow(offset, volume ? volume->Start : 0, &offset) || offset >= device->Size) {
    std::fprintf(stderr, "--sector %llu: past the end of %s (%llu bytes)\n", static_cast<unsigned long long>(sector),
                 PrintableText(device->DisplayName).c_str(), static_cast<unsigned long long>(device->Size));
    return kExitUsage;
  }
  std::vector<uint8_t> window;
  if (!LoadDeviceWindow(*device, offset, &s.log, window)) return kExitFailed;
  std::fputs(FormatHexRows(window.data(), std::min<uint64_t>(bytes, window.size())).c_str(), stdout);
  return kExitDone;
}

}  // namespace tamsor::cli
