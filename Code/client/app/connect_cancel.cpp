#include "client/app/connect_cancel.h"

namespace client {

void ConnectCancel::Cancel() {
  event_.Set();
  // An open on its way is let through; none starts after this.
  std::lock_guard lock(sending_);
}

bool ConnectCancel::SendUnlessCancelled(const std::function<void()>& send) {
  std::lock_guard lock(sending_);
  if (event_.IsSet()) return false;
  send();
  return true;
}

}  // namespace client
