// The accept loop both of the client's pipe servers run: every connection
// from root (the service) or this client's own user is handed on, any
// other is closed with a log line. The pipe folder is open to every local
// user, and what the pipes take (logins, URLs to open, texts shown as
// errors) must come from one of those two.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/pipe/pipe.h"
#include "platform/sync/event.h"

namespace client {

// The pause after an accept that failed, so a lasting failure is no spin.
inline constexpr int kAcceptRetryMs = 50;

// Accepts until stop is set or serve returns false. refusedFormat takes the
// peer's uid (%u). A failed accept is logged once for each error code.
void AcceptAllowedPeers(platform::pipe::PipeServer& server, const platform::Event& stop, const char* refusedFormat,
                        const std::function<bool(platform::pipe::PipeConnection)>& serve);

// One log line for each kind of failure, however often it repeats.
class FailureLog {
 public:
  explicit FailureLog(const char* format) : format_(format) {}
  void Failed(uint32_t error);

 private:
  const char* format_;
  std::vector<uint32_t> logged_;
};

}  // namespace client
