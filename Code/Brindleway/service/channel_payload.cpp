/*
 * Tells whether a channel message's payload holds the variant type that message carries, so a
 * payload of another type is refused rather than read as the wrong one.
 */
#include "Brindleway/service/channel_payload.h"

#include "Brindleway/common/constants.h"

namespace brindleway {

bool PayloadFits(uint32_t message, const ChannelPayload& data) {
  switch (message) {
    case WM_CHANNEL_OPEN: return std::holds_alternative<OpenChannelRequest>(data);
    case WM_CHANNEL_NEW_PASSWORD: return std::holds_alternative<change_pwd_info>(data);
    case WM_CHANNEL_SMS_AUTH: return std::holds_alternative<std::string>(data);
    case WM_CHANNEL_OPENED:
    case WM_CHANNEL_REOPEN_RESULT: return std::holds_alternative<WorkerResult>(data);
    // Every message not listed must carry nothing; for example, WM_CHANNEL_CLOSE with a string
    // payload fails the check.
    default: return std::holds_alternative<std::monostate>(data);
  }
}

}  // namespace brindleway
