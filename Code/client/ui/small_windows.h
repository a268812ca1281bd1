// The Log, Debug and About windows in the tray's dialog registry, and the
// host-check error viewer. Entries and calls a caller set already stay.
#pragma once

#include "client/app/client_hooks.h"

namespace client {

void AddSmallWindows(ClientHooks& hooks);

}  // namespace client
