#pragma once
// The only code that talks to the OS about storage. Handles are opened for
// reading only (O_RDONLY): there is no call here that could write.
#include <cstddef>
#include <cstdint>
#include <string>

struct iovec;

namespace tamsor {

using OsHandle = int;
constexpr OsHandle kNoHandle = -1;

// Opens a regular file or a block device for reading and remembers it as
// evidence that no output may touch. Anything else (a missing path, a
// folder, a FIFO, a socket, a character device) gives kNoHandle at once,
// never waiting on a FIFO, and `why` says the reason. Listing the machine's
// drives opens them without remembering them: the system disk that every
// drive list shows is evidence only once it is examined.
enum class OpenPurpose : uint8_t { Examine, List };
OsHandle OpenForReading(const std::string& path, std::string* why = nullptr,
                        OpenPurpose purpose = OpenPurpose::Examine);
void CloseHandle(OsHandle handle);

// Opens `name` in `folder` for reading, as OpenForReading does, only when `name` is a
// plain file name (no folder part, not "." or "..") of a regular file there:
// it is looked at with lstat first and opened without following a link, so
// that a name stored in evidence never makes this open anything else.
OsHandle OpenPlainNameInFolder(const std::string& folder, const std::string& name, std::string* why,
                               OpenPurpose purpose = OpenPurpose::Examine);

// Reads up to length bytes at offset, retrying short and interrupted reads
// until the length is met or the end is reached. Returns the count, short only
// at the end, or -1 when the OS reports an error, even after some bytes came:
// a sector that cannot be read fails the whole request, as on a disk that
// fails it, so no caller takes the bytes that were not delivered for data.
int64_t PositionedRead(OsHandle handle, void* buffer, size_t length, uint64_t offset);

// Reads into several buffers at once from offset (one call where the OS
// allows); returns the count, short at the end, or -1.
int64_t PositionedReadv(OsHandle handle, const struct iovec* parts, int count, uint64_t offset);

// Tells the OS that the range will be read soon, so that it reads it in
// while the caller does other work; nothing is read into the caller's memory.
void AdviseWillNeed(OsHandle handle, uint64_t offset, uint64_t length);
// Reads what the OS can give at once from its cache, from the offset on,
// without waiting for the device: the count delivered, 0 when the first
// byte is not cached or the OS cannot tell.
size_t PositionedReadIfCached(OsHandle handle, void* buffer, size_t length, uint64_t offset);

// Reads past the OS's cache need the buffer, the offset and the length to be
// multiples of this (the largest logical block of a disk).
constexpr size_t kUncachedAlignment = 4096;
// A second handle on the same open file or device that reads straight from
// the device, past the OS's cache (O_DIRECT); kNoHandle where the file system
// does not allow it.
OsHandle ReopenUncached(OsHandle handle);
// Whether every page of the range is in the OS's cache now; false when not,
// or when the OS cannot say.
bool RangeCached(OsHandle handle, uint64_t offset, uint64_t length);

// The first byte at or after `offset` that the file system keeps data for:
// a sparse file's holes read as zeros and are skipped (SEEK_DATA). `end` when
// no data follows; `offset` itself when the file system cannot tell.
uint64_t NextDataOffset(OsHandle handle, uint64_t offset, uint64_t end);
// The first byte at or after `offset` in a hole (SEEK_HOLE): `end` where the
// data goes on to the end or the file system cannot tell.
uint64_t NextHoleOffset(OsHandle handle, uint64_t offset, uint64_t end);

// Size in bytes of a regular file (fstat) or a block device (BLKGETSIZE64).
bool QuerySize(OsHandle handle, uint64_t& size);

enum class PathKind { Missing, RegularFile, BlockDevice, Directory, Other };
PathKind KindOfPath(const std::string& path);

// The path made absolute against the working directory, without resolving links.
std::string AbsolutePath(const std::string& path);

}  // namespace tamsor
