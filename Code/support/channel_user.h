// The user whose client application opened the tunnel service's channel
// (the last open the channel thread accepted): the one user the service
// acts for. Its reports go to that user's pipe, that user's settings are
// read while impersonating, the gateway's host-check script runs as that
// user, and only that user (or root) sets the debug-trace mask. Nothing
// before the first accepted open.
#pragma once

#include <sys/types.h>

#include <optional>

void SetChannelUser(std::optional<uid_t> uid);
std::optional<uid_t> ChannelUser();
