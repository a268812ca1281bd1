// "net start" and "net stop" of the tunnel service with the verb "runas".
// Here "net" is the service's own program (the one its service entry runs)
// with "-s start" or "-s stop", which asks the service manager; that needs
// root rights, so an ordinary user's client runs it through the shell's
// elevation, and waits for it. A refusal or a failure comes back at once.
#pragma once

#include <cstdint>

namespace platform {
class Event;
}

namespace client {

enum class NetVerb { Start, Stop };

// 0 once the service is where the verb takes it: running or its start
// taken (still starting), or stopped;
// ERROR_CANCELLED when the user refused the elevation;
// ERROR_OPERATION_ABORTED when cancel was set (the program is ended);
// ERROR_SERVICE_DOES_NOT_EXIST when the service is not installed;
// ERROR_SERVICE_NOT_ACTIVE when the start ran and failed,
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL when the stop ran and the service still
// runs; else why the program could not run. cancel may be null.
uint32_t RunNetCommandElevated(NetVerb verb, const platform::Event* cancel);

}  // namespace client
