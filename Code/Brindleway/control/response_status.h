// What the gateway's answers to the set-up's requests are reported as: for
// each response type, the code of a response without a status, and one
// table from the statuses it refuses with to the codes the client
// application shows (their texts in support/event_codes.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "Brindleway/common/constants.h"
#include "Brindleway/control/ctrl_protocol.h"
#include "support/event_codes.h"

namespace brindleway {

struct StatusCode {
  int32_t status;
  int code;
};

// The gateway's own text comes with this status; it is reported as
// VQ_ERR_SERVER_TEXT once shown.
inline constexpr int32_t kStatusServerText = -99;

inline constexpr StatusCode kAuthStatusCodes[] = {
    {-2, VQ_ERR_SERVER_TOO_NEW},
    {-3, 1006},   // "User or Password Error"
    {-4, 1004},   // "Certificate Error"
    {-5, 1033},   // "Login mode do not match with server"
    {-6, 1007},   // "Host hardware ID error"
    {-9, 1010},   // "Subject name of client's certificate is not correct"
    {-10, 1011},  // "This user has logged in from other computer"
    {-12, static_cast<int>(VQ_ERR_SESSION_EXPIRED)},
    {-21, 1029},  // "Incorrect phone number. ..."
    {-22, 1032},  // "Can not login to server for Digital Certificate has no CN Field"
    {-23, 1033},  // "Login mode do not match with server"
    {kStatusServerText, VQ_ERR_SERVER_TEXT},
};
inline constexpr StatusCode kClientInfoStatusCodes[] = {
    {-2, VQ_ERR_SERVER_TOO_NEW},
    {kStatusServerText, VQ_ERR_SERVER_TEXT},
};
inline constexpr StatusCode kHostCheckStatusCodes[] = {
    {-2, VQ_ERR_SERVER_TOO_NEW},
    {-7, VQ_ERR_HOST_CHECK_FAILED},
    {kStatusServerText, VQ_ERR_SERVER_TEXT},
};
inline constexpr StatusCode kChangePasswordStatusCodes[] = {
    {-3, 1006},   // "User or Password Error"
    {-14, 1015},  // "AAA server forbids current user to change password"
    {-15, 1016},  // "AAA server timeout"
};
// Both SMS responses.
inline constexpr StatusCode kSmsStatusCodes[] = {
    {-16, static_cast<int>(VQ_SMS_WRONG_CODE)},
    {-17, VQ_ERR_SMS_TIMEOUT},
    {-18, VQ_ERR_SMS_REQUEST_FAILED},  // device error
    {-19, 1026},                       // too many tries
    {-20, static_cast<int>(VQ_SMS_REAPPLY_LIMIT)},
};

// The code the table gives status, if it names it.
constexpr std::optional<int> ReportedCode(std::span<const StatusCode> table, int32_t status) {
  for (const StatusCode& entry : table) {
    if (entry.status == status) return entry.code;
  }
  return std::nullopt;
}

// A response the set-up waits for: what its missing status is reported as,
// and whether that fails the negotiation.
struct AwaitedResponse {
  uint16_t type;
  const char* noStatusLine;
  int noStatusCode;
  bool noStatusFails;
};

inline constexpr AwaitedResponse kAwaitedResponses[] = {
    {CTRLMSG_TYPE_AUTH, "Expect status in auth response\n", VQ_ERR_AUTH_RESPONSE, true},
    {CTRLMSG_TYPE_CLIENT_INFO, "Expect status in send_client_info response\n", VQ_ERR_CLIENT_INFO_RESPONSE, false},
    {CTRLMSG_TYPE_NEW_KEY, "Expect status in send_new_key response\n", VQ_ERR_KEY_RESPONSE, true},
    {CTRLMSG_TYPE_REKEY, "Expect status in send_new_key response\n", VQ_ERR_KEY_RESPONSE, true},
    {CTRLMSG_TYPE_KEEPALIVE, "Expect status in keepalive response\n", VQ_ERR_KEEPALIVE_RESPONSE, false},
    {CTRLMSG_TYPE_HOST_CHECK, "Expect status in host check response\n", VQ_ERR_HOST_CHECK_FAILED, true},
    {CTRLMSG_TYPE_CHANGE_PWD_RSP, "Expect status in ChangePassword response\n", VQ_ERR_CHANGE_PWD_RESPONSE, true},
    {CTRLMSG_TYPE_SMS_AUTH_REQ_RSP, "Expect status in response when need sms auth\n", VQ_ERR_AUTH_RESPONSE, true},
    {CTRLMSG_TYPE_SMS_AUTH_RSP, "Expect status in sms auth response\n", VQ_ERR_AUTH_RESPONSE, true},
};

// The entry of type, or null for a response the set-up never waits for.
constexpr const AwaitedResponse* FindAwaitedResponse(uint16_t type) {
  for (const AwaitedResponse& response : kAwaitedResponses) {
    if (response.type == type) return &response;
  }
  return nullptr;
}

}  // namespace brindleway
