#pragma once
// AIX volume groups of several disks: put together from the views of every
// opened disk that carries the group's VG id, their logical volumes made into
// logic-volume devices once for the group, each piece read from the disk
// that holds it.
#include <vector>

#include "core/log.h"
#include "discovery/aix_lvm.h"
#include "storage/device.h"

namespace tamsor {

// `pv`, just appended to the list, is a disk of a group of several whose
// view is `view`: the group is assembled again from all its disks in the
// list, from the newest whole descriptor-area copy among them. Its LVs follow
// the last disk of the group: those made for it before are moved there and
// read anew. What is missing goes to `log`: a disk not opened (its id, the
// LVs and LPs it takes), LPs read from stale copies.
void AddToAixVolumeGroup(DeviceList& devices, DeviceRecord& pv, const AixPhysicalVolume& view, LogSink* log);

// The AIX LVs of the list that read from `pv` or were named after it.
std::vector<DeviceRecord*> AixLogicalVolumesOf(DeviceList& devices, const DeviceRecord& pv);

// The log volume (jfs2log) of the AIX LV `volume`, found by its content: the
// one other LV of its volume group whose second page holds a big-endian log
// superblock. Where the aggregate's own superblock names its log is not
// settled, so this is what the group holds, said in a line; none (with a
// line) when no LV or several do, or `volume` is no AIX LV.
DeviceRecord* FindAixLogVolume(DeviceList& devices, const DeviceRecord& volume, LogSink* log);

}  // namespace tamsor
