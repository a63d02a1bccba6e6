/*
 * Lays out the record, opens it just while its volumes are discovered, and gives up with false
 * when layout or opening fails.
 */
#include "open/virtual_raids.h"

#include "open/discovered.h"

namespace tamsor {

bool BuildVirtualRaid(DeviceRecord* raid, const RaidForm& form, LogSink* log) {
  if (!LayOutVirtualRaid(raid, form, log)) return false;
  DeviceAccess access{raid};
  if (!OpenDevice(access)) {
    AddLogLineColon(log, "error", raid->DisplayName, LogKind::Error);
    return false;
  }
  DiscoverInto(access);
  CloseDevice(access);
  return true;
}

}  // namespace tamsor
