// Names the suite's programs share to find each other: the tunnel
// service, its command pipe, the client application's report pipe and the
// mutex that keeps the client to one instance.
#pragma once

inline constexpr char kTunnelServiceName[] = "Marrowlantern";
inline constexpr char kBrindlewayPipeName[] = "\\\\.\\pipe\\VardenlowBrindleway";
inline constexpr char kMarrowlanternPipeName[] = "\\\\.\\pipe\\VardenlowMarrowlantern";
inline constexpr char kInstanceMutexName[] = "Global\\VardenlowMarrowlantern";
