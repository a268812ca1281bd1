/*
 * Runs a file under the verb "open" or "runas" and waits for it, turning each failure into a Win32
 * code. The file is made executable, and ShellArgv builds its argv. A bare first name is resolved
 * through PATH, and the child runs from "/" via RunChildAndWait. How the child ended is then
 * mapped onto ShellRunResult.
 */
#include "platform/shell/shell_execute_wait.h"

#include <cerrno>

#include "platform/process/child_process.h"
#include "platform/shell/find_program.h"
#include "platform/shell/shell_execute.h"
#include "platform/win32/win32_error.h"

namespace platform::shell {
namespace {

// The elevator's own statuses (pkexec's): dismissed, not authorised.
constexpr int kElevationDismissed = 126;
constexpr int kElevationNotAuthorised = 127;

}  // namespace

ShellRunResult ShellExecuteAndWait(std::string_view verb, const std::string& file, const std::string& parameters,
                                   const Event* stop) {
  ShellRunResult result;
  if (verb != "open" && verb != "runas") {
    result.error = ERROR_INVALID_PARAMETER;
    return result;
  }
  if (const int error = MakeExecutable(file); error != 0) {
    result.error = Win32FromErrno(error);
    return result;
  }
  bool elevated = false;
  std::vector<std::string> argv = ShellArgv(verb, file, parameters, &elevated);
  // The elevator may be named without a folder.
  if (argv[0].find('/') == std::string::npos) {
    // A first argument without a slash, such as "pkexec", is replaced by its full path from PATH.
    // If it is not found, nothing runs.
    std::string found = FindProgramInPath(argv[0]);
    if (found.empty()) {
      result.error = ERROR_FILE_NOT_FOUND;
      return result;
    }
    argv[0] = std::move(found);
  }
  const process::ChildOutcome outcome = process::RunChildAndWait(argv, "/", stop);
  switch (outcome.end) {
    case process::ChildEnd::NotStarted:
      result.error = Win32FromErrno(outcome.error);
      break;
    case process::ChildEnd::Stopped:
      result.error = ERROR_OPERATION_ABORTED;
      break;
    case process::ChildEnd::Signalled:
      result.exitCode = -1;
      break;
    case process::ChildEnd::Exited:
      // 126 or 127 counts as a refusal only when the elevator ran. A program started directly
      // keeps that status as its exit code.
      if (elevated && (outcome.exitCode == kElevationDismissed || outcome.exitCode == kElevationNotAuthorised)) {
        result.error = ERROR_CANCELLED;
      } else {
        result.exitCode = outcome.exitCode;
      }
      break;
  }
  return result;
}

}  // namespace platform::shell
