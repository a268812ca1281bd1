// Who the desktop user is, for a service that must act for somebody before
// any client told it who: the owner of the first running desktop shell.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::process {

// Program names of desktop shells, compared without regard to case:
// $VQ_DESKTOP_SHELLS (comma-separated) when set, else a list of the common
// Linux desktop shells.
std::vector<std::string> DesktopShellNames();

// The owner of the running process with the lowest pid whose program or
// kernel name is a desktop shell; nothing when there is none.
std::optional<uid_t> FindDesktopUser(const std::string& procRoot = "/proc");

}  // namespace platform::process
