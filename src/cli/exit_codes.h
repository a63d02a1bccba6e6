#pragma once
#include <string>

#include "cli/cli_log.h"
#include "storage/device.h"

namespace tamsor::cli {

constexpr int kExitDone = 0;      // done; engine failures are in the log
constexpr int kExitNotFound = 1;  // a device could not be opened, or a volume or path does not exist
constexpr int kExitUsage = 2;     // the command line was wrong

// Opens a DEVICE argument, saying on stderr what was wrong with it.
int OpenDeviceOrExplain(const std::string& arg, DeviceList& devices, CliLogSink& log, DeviceRecord*& device);

}  // namespace tamsor::cli
