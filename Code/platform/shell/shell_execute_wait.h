// ShellExecuteEx with the process handle kept and waited for: the verbs
// "open" and "runas" as ShellExecute runs them ("runas" through the
// elevator when we are not root), but with the caller's standard streams
// and a wait for the program's end, which also ends when stop is set (the
// program is then ended and reaped, or, when it runs elevated and cannot be
// ended from here, left to end on its own; see RunChildAndWait).
//
// An elevator that does not run the program tells why by its status:
// 126 the user dismissed the request, 127 not authorised (or it could not
// ask). Either is the refusal Win32 reports as ERROR_CANCELLED.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {
class Event;
}

namespace platform::shell {

struct ShellRunResult {
  // 0: the program ran and ended (exitCode holds its status, -1 when a
  // signal ended it); ERROR_CANCELLED: the elevation was refused;
  // ERROR_OPERATION_ABORTED: stop was set; else why it could not start.
  uint32_t error = 0;
  int exitCode = -1;
};

// stop may be null (no limit).
ShellRunResult ShellExecuteAndWait(std::string_view verb, const std::string& file, const std::string& parameters,
                                   const Event* stop);

}  // namespace platform::shell
