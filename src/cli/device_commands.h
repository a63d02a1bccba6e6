#pragma once
// volumes, scan, region and hexdump: devices and their volumes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/session.h"

namespace tamsor::cli {

int RunDrives(Session& s);
int RunVolumes(Session& s, const std::vector<std::string>& devices);

struct ScanCommand {
  std::string device;
  std::string partition;
  bool deep = false;
  std::string sectors;
  std::optional<uint64_t> start, length;
  std::string save_info;
  bool overwrite = false;  // replace existing --save-info and --sectors files
};
int RunScan(Session& s, const ScanCommand& c);

int RunRegion(Session& s, const std::string& device, uint64_t start, uint64_t size);

int RunHexdump(Session& s, const std::string& device, const std::string& partition, uint64_t sector,
               uint64_t bytes);

}  // namespace tamsor::cli
