#pragma once
// What a container library is given, checked by this system first: the
// header fields and the tables of a QCOW or VHDX image against the size of
// its file. The libraries read a table entry that points past the end of a
// file cut short as a cluster of the bytes that are there, beyond their own
// buffers; such an image is refused at open instead, with the reason.
#include <cstdint>
#include <string>

#include "storage/device.h"

namespace tamsor {

// The cluster size of the QCOW image that `file` reads, when its header
// holds together and every table it reads through (L1, the L2 tables, the
// refcount table, and each cluster an L2 table names) lies inside the file;
// 0 otherwise, with the reason in `why`.
uint64_t CheckQcowTables(const DeviceReader& file, std::string* why);

// True when the VHDX image that `file` reads has a region table whose
// regions lie inside the file and a block table whose blocks all do; false
// otherwise, with the reason in `why`.
bool CheckVhdxTables(const DeviceReader& file, std::string* why);

}  // namespace tamsor
