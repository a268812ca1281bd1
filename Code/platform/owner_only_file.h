// Files that may carry what only their owner should see (logs with packet
// dumps, debug files): made readable by the owner alone, and narrowed to it
// when an older version left them open to others.
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace platform {

// Opens path for appending, making it when missing with mode 0600. An
// existing regular file of this process's user that others may read is
// narrowed to its owner's bits; a link is followed as before, but neither
// its target nor anything that is not a regular file has its mode changed.
// Invalid with errno set when the open fails.
UniqueFd OpenOwnerOnlyAppend(const std::string& path);

// Narrows the regular file open on fd to its owner's bits when it is this
// process's user's and others may read or write it. False only when the
// change was needed and failed.
bool NarrowToOwner(int fd);

// The same for the file name in the folder open on dirFd, never following
// a link (a link, a missing file or another user's file is left alone).
bool NarrowToOwnerAt(int dirFd, const char* name);

}  // namespace platform
