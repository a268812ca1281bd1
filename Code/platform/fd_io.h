// Whole byte ranges over a file descriptor: short transfers are continued
// and interrupted calls made again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

// Exactly out.size() bytes; false on an error or an end of file before.
bool ReadFull(int fd, std::span<uint8_t> out);

// Up to out.size() bytes, fewer only at the end of the file; -1 on an error.
ssize_t ReadUpTo(int fd, std::span<uint8_t> out);

// All of data; false on an error or a write that takes nothing.
bool WriteFull(int fd, std::span<const uint8_t> data);

// What ReadFileBytes takes unless told otherwise: above any file the
// programs keep (the log rotates at 30 MiB), far below what would exhaust
// memory.
inline constexpr size_t kReadFileDefaultLimit = size_t{64} << 20;

// The whole file at path into out: 0, or the errno of the open or read
// (ENOENT: there is no such file). Only a regular file (a link is followed)
// is read: a folder gives EISDIR, anything else (a FIFO, a device, a
// socket) EINVAL, without waiting for a writer or reading a byte. A file of
// more than maxBytes gives EFBIG and out stays empty.
int ReadFileBytes(const std::string& path, std::string& out, size_t maxBytes = kReadFileDefaultLimit);

}  // namespace platform
