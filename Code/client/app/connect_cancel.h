// The cancel of one connect request. The connect thread's waits take
// Event(); its open goes out only through SendUnlessCancelled. Cancel()
// never waits for a wait or a name lookup of the connect thread: it sets
// the event and waits only while an open is being sent (one pipe
// transaction, bounded by its time-outs), so that once it returns no open
// goes out any more, and one that went out has reached the service before
// whatever the canceller sends next (the close).
//
// Threads: Cancel on any thread but the connect thread; the rest on the
// connect thread.
#pragma once

#include <functional>
#include <mutex>

#include "platform/sync/event.h"

namespace client {

class ConnectCancel {
 public:
  ConnectCancel() = default;
  ConnectCancel(const ConnectCancel&) = delete;
  ConnectCancel& operator=(const ConnectCancel&) = delete;

  void Cancel();
  bool Cancelled() const { return event_.IsSet(); }
  const platform::Event& Event() const { return event_; }

  // Runs send unless cancelled, with Cancel() held off meanwhile; false
  // (send not run) when cancelled.
  bool SendUnlessCancelled(const std::function<void()>& send);

 private:
  platform::Event event_{platform::Event::Reset::Manual};
  std::mutex sending_;
};

}  // namespace client
