// Room on a file system for a file that grows from outside (a download):
// it may take the free space only down to a margin, so that a body larger
// than the disk fails itself instead of the programs that write after it.
#pragma once

#include <cstdint>

namespace platform {

// What a growing file leaves free on its file system.
inline constexpr uint64_t kFreeSpaceMargin = uint64_t{16} << 20;

// Whether bytes more can go to the file open at fd and leave at least
// kFreeSpaceMargin free to unprivileged users (root's reserve is not
// counted as room). False also when the file system cannot tell.
bool HasRoomFor(int fd, uint64_t bytes);

}  // namespace platform
