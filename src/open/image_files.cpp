#include "open/image_files.h"

#include <fmt/format.h>

#include <algorithm>

#include "open/discovered.h"
#include "storage/container_readers.h"
#include "storage/readers.h"

namespace tamsor {

bool OpenImageFile(const std::string& path, DeviceList& devices, std::string* why, LogSink* log,
                   GroupAssembly when) {
  DeviceRecord record;
  record.Path = path;
  record.DisplayName = path;
  record.Detail = "vmdk";
  record.SectorSize = 512;
  record.Kind = DeviceKind::ImageFile;
  ContainerFacts facts;
  std::shared_ptr<const DeviceReader> reader =
      LogFailedReads(OpenPathReader(path, why, OpenPurpose::Examine, &facts), path, log);
  if (reader == nullptr) return false;
  record.Container.Format = facts.Format;
  record.Container.Properties = facts.Properties;
  record.Size = reader->Size();
  AddDiscoveredDevice(std::move(record), std::move(reader), devices, log, when);
  return true;
}

size_t OpenImageFiles(const std::vector<std::string>& paths, DeviceList& devices, LogSink* log, GroupAssembly when) {
  size_t added = 0;
  std::vector<const DeviceRecord*> opened;
  // The set each first segment was opened for, and the segment chosen.
  std::vector<std::pair<std::string, std::string>> sets;
  for (const auto& given : paths) {
    const std::string segment = AbsolutePath(given), path = FirstSegmentOf(segment);
    // Several segments of one set chosen together open the set once; the
    // same file chosen twice is reported as always.
    const auto set = std::find_if(sets.begin(), sets.end(), [&](const auto& s) { return s.first == path; });
    if (set != sets.end() && set->second != segment) continue;
    sets.emplace_back(path, segment);
    if (FindDeviceByDisplayName(devices, path) != nullptr) {
      AddLogLine(log, "warning", "This file is already opened", LogKind::Warning);
      continue;
    }
    std::string why;
    if (!OpenImageFile(path, devices, &why, log, GroupAssembly::AfterTheBatch)) {
      AddLogLine(log, "error", fmt::format("Open: {} failed", path), LogKind::Error);
      // A container's reason names the segment or extent file that failed.
      AddLogLine(log, "error", why.rfind(path, 0) == 0 ? why : fmt::format("{}: {}", path, why), LogKind::Error);
      continue;
    }
    opened.push_back(FindDeviceByDisplayName(devices, path));
    ++added;
  }
  if (when == GroupAssembly::Now) AssembleVolumeGroups(devices, opened, log);
  return added;
}

}  // namespace tamsor
