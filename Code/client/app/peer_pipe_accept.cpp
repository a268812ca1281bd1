/*
 * Runs the accept loop for both pipe servers, handing on only root's and the client's own user's
 * connections, and logs each distinct accept error once so a lasting failure does not flood the
 * log.
 */
#include "client/app/peer_pipe_accept.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/win32/win32_error.h"
#include "support/log.h"
#include "support/log_throttle.h"

namespace client {

namespace pipe = platform::pipe;

void FailureLog::Failed(uint32_t error) {
  // logged_ grows by one entry per distinct code, so a code seen before returns here without a
  // line.
  if (std::find(logged_.begin(), logged_.end(), error) != logged_.end()) return;
  logged_.push_back(error);
  LogPrint(LOG_ERR, format_, static_cast<int>(error));
}

void AcceptAllowedPeers(pipe::PipeServer& server, const platform::Event& stop, const char* refusedFormat,
                        const std::function<bool(pipe::PipeConnection)>& serve) {
  FailureLog acceptFailures("ConnectNamedPipe failed [%d]\n");
  // Any local user may connect as often as they like.
  LogThrottle refusals;
  for (;;) {
    pipe::PipeConnection connection;
    const uint32_t error = server.Accept(connection, stop);
    // ERROR_OPERATION_ABORTED ends the loop; any other error is logged, then retried after
    // kAcceptRetryMs unless stop is set during that pause.
    if (error == platform::ERROR_OPERATION_ABORTED) return;
    if (error != 0) {
      acceptFailures.Failed(error);
      if (stop.Wait(kAcceptRetryMs)) return;
      continue;
    }
    // A peer that cannot be told is nobody's: refused like a stranger.
    const uid_t uid = connection.Peer().value_or(pipe::PeerCredentials{.uid = static_cast<uid_t>(-1)}).uid;
    // A peer without credentials gets uid -1, which is neither root nor geteuid(), so it is
    // refused.
    if (uid != 0 && uid != ::geteuid()) {
      refusals.Print(LOG_ERR, refusedFormat, static_cast<unsigned>(uid));
      continue;
    }
    // The connection is moved into serve; a false return ends the loop.
    if (!serve(std::move(connection))) return;
  }
}

}  // namespace client
