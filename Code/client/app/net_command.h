// "net start" of the tunnel service with the verb "runas". Here "net" is the
// service's own program (the one its service entry runs) with "-s start",
// which starts it through the service manager; it needs root rights, so an
// ordinary user's client runs it through the shell's elevation, and waits
// for it. A refusal or a failure comes back at once, for the user to see.
#pragma once

#include <cstdint>

namespace platform {
class Event;
}

namespace client {

// 0 once the service runs or its start was taken (still starting);
// ERROR_CANCELLED when the user refused the elevation;
// ERROR_OPERATION_ABORTED when cancel was set (the program is ended);
// ERROR_SERVICE_DOES_NOT_EXIST when the service is not installed;
// ERROR_SERVICE_NOT_ACTIVE when the start ran and failed; else why the
// program could not run. cancel may be null.
uint32_t RunNetStartElevated(const platform::Event* cancel);

}  // namespace client
