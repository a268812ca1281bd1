// The one numeric space of event and error codes shared by the tunnel
// service and the client application, with the English text of each code
// (nullptr where the client application shows none).
#pragma once

#include <cstdint>
#include <span>

// The codes both sides name: the service raises them, the client acts on
// them. Each name has its home here and nowhere else.
inline constexpr int VQ_ERR_PROTOCOL_MISMATCH = 10;
inline constexpr uint32_t VQ_EVT_CONNECTED = 13;
// VQ_PASSWORD_RESULT after a login: the user may change the password.
inline constexpr uint32_t VQ_PASSWORD_CHANGE_ALLOWED = 18;
inline constexpr int VQ_ERR_TUNNEL_ROUTE = 45;
inline constexpr int VQ_ERR_UNKNOWN_MESSAGE = 87;
// The USB key's provider could not be opened for the PIN step: the key
// (its provider) is not there, which a refused PIN (99) must not be taken
// for.
inline constexpr int VQ_ERR_USB_KEY_NOT_FOUND = 100;
inline constexpr int VQ_ERR_PROX_IP_RECONNECT = 107;
inline constexpr uint32_t VQ_EVT_HIDE_WINDOW = 120;
inline constexpr int VQ_ERR_SERVER_TOO_NEW = 1003;
// Reported after a completed handshake with a gateway certificate outside
// its validity period.
inline constexpr uint32_t VQ_EVT_CERT_NOT_YET_VALID = 1008;
inline constexpr uint32_t VQ_EVT_CERT_EXPIRED = 1009;
inline constexpr uint32_t VQ_ERR_SESSION_EXPIRED = 1013;
inline constexpr int VQ_ERR_SERVER_TEXT = 1014;

// VQ_SMS_EVENT step codes; the gateway's refusals are 1024 to 1028, any
// other nonzero code is a failed request.
inline constexpr uint32_t VQ_SMS_ACCEPTED = 25;
inline constexpr uint32_t VQ_SMS_SHOW_DIALOG = 26;
inline constexpr uint32_t VQ_SMS_RESENT = 27;
inline constexpr int VQ_ERR_SMS_TIMEOUT = 1024;
inline constexpr uint32_t VQ_SMS_REAPPLY_LIMIT = 1025;
inline constexpr int VQ_ERR_SMS_REQUEST_FAILED = 1027;
inline constexpr uint32_t VQ_SMS_WRONG_CODE = 1028;
inline constexpr uint32_t VQ_SMS_NO_INPUT = 1030;

struct EventCodeEntry {
  int code;
  const char* text;
};

std::span<const EventCodeEntry> EventCodeTable();
// The text of a code, or nullptr (no text, or not a code of the table).
const char* EventCodeText(int code);
bool IsKnownEventCode(int code);
// The gateway answered a login with a refusal: trying again with the same
// credentials gets the same answer (and may lock the account).
bool IsLoginRefusal(int code);
