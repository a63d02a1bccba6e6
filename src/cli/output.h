#pragma once
// Printing records for people (aligned text) and for scripts (JSON with the
// records' own field names).
#include <nlohmann/json.hpp>
#include <vector>

#include "storage/device.h"

namespace tamsor::cli {

nlohmann::ordered_json PartitionJson(const PartitionRecord& p);
nlohmann::ordered_json DeviceJson(const DeviceRecord& d);
void PrintDevicesText(const std::vector<const DeviceRecord*>& devices);

}  // namespace tamsor::cli
