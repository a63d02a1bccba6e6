#pragma once
// The files the workbench writes for the user (scan information, sector
// files, RAID definitions, saved logs, recovered files) are created here and
// nowhere else, so that none of them can land on the storage being examined:
// not on a file or device opened for reading, not through a link to one, not
// on any block or character device, and not on a file system that lives on a
// device being read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_handle.h"

namespace tamsor {

// CreateNew: the file must not exist yet (O_EXCL). Replace: an existing
// regular file gives way to a new one, because the user asked for that; it
// is never opened for writing, so another name (a hard link) of it keeps
// its bytes.
enum class OutputMode : uint8_t { CreateNew, Replace };

// Why `path` may not be written in this mode, or "" when it may. A check
// before long work starts; CreateOutputFile checks again on the open file.
std::string RefuseOutputPath(const std::string& path, OutputMode mode);

// Opens `path` for writing (never following a final symbolic link); on
// refusal or failure returns kNoHandle and says why.
OsHandle CreateOutputFile(const std::string& path, OutputMode mode, std::string* why);

// Creates a new file in the folder `dirfd` under a name of its own and
// renames it to `name` at once, replacing what was there: nothing existing
// is ever written into. The caller has checked what `name` held.
int ReplaceFileAt(int dirfd, const std::string& name, std::string* why);

// Makes the folder `path` and its missing parents, each created folder
// checked as an output first; true when it is a folder in the end.
bool MakeOutputFolders(const std::string& path, std::string* why);

// Writes all bytes at the file's offset (retrying short writes); false with
// the OS's reason otherwise (a full disk, a file-size limit).
bool WriteAll(OsHandle handle, const void* bytes, size_t length, std::string* why);

// Closes an output; false with the reason when the last writes failed.
bool CloseOutputFile(OsHandle handle, std::string* why);

}  // namespace tamsor
