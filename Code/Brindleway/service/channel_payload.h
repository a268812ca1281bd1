// What a message to the channel thread carries besides its wParam. Each
// message that carries anything has a type of its own here, and
// ChannelThread::Post refuses a payload of another type, so a wrong payload
// never passes as "none".
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "Brindleway/common/channel_context.h"
#include "support/conn_info.h"

namespace brindleway {

// What an open or reopen worker posts when it ends (opened: only on
// success). ticket: the workers cancelled before it started, closes: the
// cancels among them by a close or exit; which of them a late result is
// measured by is the handler's to say.
struct WorkerResult {
  uint64_t ticket = 0;
  uint64_t closes = 0;
  int result = 0;
};

using ChannelPayload = std::variant<std::monostate,      // every other message
                                    OpenChannelRequest,  // WM_CHANNEL_OPEN
                                    change_pwd_info,     // WM_CHANNEL_NEW_PASSWORD
                                    std::string,         // WM_CHANNEL_SMS_AUTH: the code
                                    WorkerResult>;       // WM_CHANNEL_OPENED, WM_CHANNEL_REOPEN_RESULT

// Whether data is what message carries.
bool PayloadFits(uint32_t message, const ChannelPayload& data);

}  // namespace brindleway
