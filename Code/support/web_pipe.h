// The client application's pipe for the web control and for a second copy
// of the client: its name and the commands it serves. Byte 0 of a request
// is the command; the reply's first byte echoes it.
#pragma once

#include <cstdint>

inline constexpr char kWendlePipeName[] = "\\\\.\\pipe\\VardenlowWendle";

inline constexpr uint8_t VQ_WEB_LOGIN = 1;
inline constexpr uint8_t VQ_WEB_DISCONNECT = 2;
inline constexpr uint8_t VQ_WEB_STATUS = 3;
inline constexpr uint8_t VQ_WEB_QUERY = 6;
// Sub-codes of VQ_WEB_QUERY.
inline constexpr uint8_t VQ_QUERY_USER_NAME = 3;
inline constexpr uint8_t VQ_QUERY_SESSION_STATE = 5;
// A second copy of the client hands its command line over.
inline constexpr uint8_t VQ_START = 14;
