#pragma once
// What this process reads as storage. Every file and device opened for
// reading is remembered by its identity (device and inode numbers, never by
// name), so that an output can be refused when it names one of them by any
// path, link or hard link, or lives on a file system of a device being read.
#include <string>

struct stat;

namespace tamsor {

// Remembers an opened file or block device by its identity and the path it
// was opened by; a loop device also makes its backing file evidence.
void RememberEvidence(const struct stat& opened, const std::string& path);

// Why a regular file with this identity may not be written, or "" when it may.
std::string EvidenceConflict(const struct stat& target);

}  // namespace tamsor
