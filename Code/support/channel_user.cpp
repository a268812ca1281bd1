/*
 * Holds the channel's user in one function-local static slot whose mutex guards every read and
 * write, so setting and reading may happen on different threads.
 */
#include "support/channel_user.h"

#include <mutex>

namespace {

struct ChannelUserSlot {
  std::mutex mutex;
  std::optional<uid_t> uid;
};

ChannelUserSlot& TheChannelUser() {
  static ChannelUserSlot slot;
  return slot;
}

}  // namespace

void SetChannelUser(std::optional<uid_t> uid) {
  ChannelUserSlot& slot = TheChannelUser();
  std::lock_guard lock(slot.mutex);
  slot.uid = uid;
}

std::optional<uid_t> ChannelUser() {
  ChannelUserSlot& slot = TheChannelUser();
  std::lock_guard lock(slot.mutex);
  return slot.uid;
}
