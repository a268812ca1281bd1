// Names the suite's programs share to find each other: the tunnel
// service, its command pipe, the client application's report pipe, the
// mutex that keeps the client to one instance and the client's installer.
#pragma once

#include "platform/paths/object_name.h"

inline constexpr char kTunnelServiceName[] = "Marrowlantern";
// Served by the root service alone: no user may make this name.
inline constexpr platform::paths::ObjectName kBrindlewayPipeName{"\\\\.\\pipe\\VardenlowBrindleway",
                                                                 platform::paths::NameScope::Service};
inline constexpr char kMarrowlanternPipeName[] = "\\\\.\\pipe\\VardenlowMarrowlantern";
inline constexpr char kInstanceMutexName[] = "Global\\VardenlowMarrowlantern";
// The client's installer as the gateway serves it: what the web control
// downloads and the update list names.
inline constexpr char kClientInstallerName[] = "qimbo.exe";
