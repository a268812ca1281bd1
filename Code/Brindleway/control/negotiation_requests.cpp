/*
 * Implements the control protocol's requests on a CChannelSession. Each public request takes the
 * session's request lock, builds a CtrlMessage, writes it, marks the response it awaits in
 * m_dwResponseFlags and m_wExpectedResponse, and then calls AwaitState. AwaitState keeps calling
 * ReadChannel, whose dispatched messages move m_iState, until the state reaches the request's
 * target. Finish turns the way the wait ended into a log line and a result code. The host check
 * runs in order: WaitHostCheckDigest, ReceiveHostCheckScript (its entry state is the digest
 * state), then WaitHostCheckAnswer. SendNewKey and SendHeartBeat put m_iState back to
 * NEG_STATE_IDLE so the next request can start from it.
 */
#include "Brindleway/control/negotiation_requests.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "Brindleway/common/constants.h"
#include "Brindleway/common/debug_trace.h"
#include "Brindleway/common/protocol_version.h"
#include "Brindleway/control/ctrl_message.h"
#include "Brindleway/control/ctrl_protocol.h"
#include "support/log.h"
#include "support/registry_helpers.h"

namespace brindleway {
namespace {

using Clock = std::chrono::steady_clock;

// The caller's capacity for ProductVer, as the login's text buffer.
constexpr uint32_t kTextBufferSize = 260;

// Reached means m_iState hit the target; TimedOut means the deadline passed; Failed means the
// state left the entry state, stop returned true, or the session was cancelled.
enum class WaitEnd { Reached, TimedOut, Failed };

// Rounded up: a wait never ends before the deadline.
int RemainingMs(Clock::time_point deadline) {
  // With 0.4 ms left, ceil gives 1, so the loop waits once more instead of reporting a time-out
  // early. The cap of 1 << 30 keeps the cast to int in range.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

// Reads until the state reaches target, leaves entry (nullopt: any state
// is fine) or the wait limit passes; stop may end the wait early (Failed).
// 0 with end set, or the code of a read.
int AwaitState(CChannelSession& session, std::optional<uint8_t> entry, uint8_t target, int sleepMs, WaitEnd& end,
               const std::function<bool()>& stop = {}) {
  // The deadline is fixed once per call, so every request gets the full RequestWaitMs limit from
  // the moment it starts waiting.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(session.RequestWaitMs());
  for (;;) {
    // The target is checked before the entry state, so a state already at the target counts as
    // Reached even though it differs from entry.
    if (session.m_iState == target) {
      end = WaitEnd::Reached;
      return 0;
    }
    if (entry && session.m_iState != *entry) {
      end = WaitEnd::Failed;
      return 0;
    }
    // ReadChannel runs the incoming messages through the dispatch, and that is the only thing here
    // that changes m_iState. A nonzero code is passed on unchanged, and end keeps the value the
    // caller set.
    if (const int result = session.ReadChannel(); result != 0) return result;
    // This check runs again right after the read, so a response that arrived in this read is not
    // reported as cancelled or timed out.
    if (session.m_iState == target) {
      end = WaitEnd::Reached;
      return 0;
    }
    if ((stop && stop()) || session.Cancelled()) {
      end = WaitEnd::Failed;
      return 0;
    }
    const int left = RemainingMs(deadline);
    if (left == 0) {
      end = WaitEnd::TimedOut;
      return 0;
    }
    // More is buffered: no pause. Else wait for the socket, at most one pause.
    if (!session.HasPendingInput() && !session.WaitReadable(std::min(sleepMs, left))) {
      // Any false from WaitReadable ends the wait with VQ_ERR_SOCKET_SELECT; running out of time
      // is decided only by RemainingMs above.
      LogPrint(LOG_ERR, "Socket select error [0x%x]\n", static_cast<unsigned>(errno));
      return VQ_ERR_SOCKET_SELECT;
    }
  }
}

int WriteMessage(CChannelSession& session, const CtrlMessage& message) {
  // A message with no buffer was never built, and is reported as a send failure without touching
  // the channel.
  if (!message.HasBuffer()) return VQ_ERR_SEND;
  return session.WriteChannel(message.Data(), message.Size());
}

// Writes the request, marks the awaited response and waits.
int Exchange(CChannelSession& session, const CtrlMessage& message, uint16_t expected, std::optional<uint8_t> entry,
             uint8_t target, int sleepMs, WaitEnd& end) {
  if (const int result = WriteMessage(session, message); result != 0) return result;
  // The awaited response is marked only after a successful write, so a failed write leaves nothing
  // awaited. It must be marked before AwaitState reads, because the dispatch rejects a response
  // that is not the awaited one.
  session.m_dwResponseFlags |= CChannelSession::kResponseAwaited;
  session.m_wExpectedResponse = expected;
  return AwaitState(session, entry, target, sleepMs, end);
}

// One request's three outcome lines and codes.
struct Outcome {
  // successLevel is the log level of the success line; the time-out and failure lines are always
  // logged at LOG_ERR with their own codes.
  int successLevel;
  const char* success;
  const char* timeout;
  int timeoutCode;
  const char* failure;
  int failureCode;
};

// Maps Reached to 0, TimedOut to timeoutCode and Failed to failureCode, logging the matching line.
int Finish(const Outcome& o, WaitEnd end) {
  switch (end) {
    case WaitEnd::Reached:
      LogPrint(o.successLevel, o.success);
      return 0;
    case WaitEnd::TimedOut:
      LogPrint(LOG_ERR, o.timeout);
      return o.timeoutCode;
    case WaitEnd::Failed:
      break;
  }
  LogPrint(LOG_ERR, o.failure);
  return o.failureCode;
}

// Turns the writers' 0-on-success into true, so the payload writes chain with && and stop at the
// first failure.
bool Put(int result) { return result == 0; }

// A 31-bit SPI from the TLS library's generator: never 0 and never one of
// the SPIs still in use, so packets of two keys can't be mixed up.
bool DrawLocalSpi(uint32_t current, uint32_t aging, uint32_t& spi) {
  // After 64 draws that all hit 0 or an SPI in use, or after any failure of the generator, no SPI
  // is returned.
  for (int attempt = 0; attempt < 64; ++attempt) {
    uint8_t bytes[4];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    // The four bytes are assembled big-endian and the top bit is masked off. For example, FF FF FF
    // FF gives 0x7FFFFFFF.
    const uint32_t value = ((static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                            (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3]) &
                           0x7FFFFFFFu;
    if (value != 0 && value != current && value != aging) {
      spi = value;
      return true;
    }
  }
  return false;
}

// The caller must already hold the request lock: ReceiveHostCheckScript calls this while locked,
// and locking the same std::mutex again in the same thread is undefined. No response is marked as
// awaited.
int SendHostCheckResultUnlocked(CChannelSession& session, uint32_t result) {
  CtrlMessage message;
  if (!Put(message.WriteHeader(CTRLMSG_FLAG_REQUEST, CTRLMSG_TYPE_HOST_CHECK)) ||
      !Put(message.WriteU32Payload(CM_PAYLOAD_HOST_CHECK_DATA, result))) {
    return VQ_ERR_SEND;
  }
  return WriteMessage(session, message);
}

}  // namespace

int SendLogin(CChannelSession& session, uint32_t authType, std::string_view user, std::string_view secret,
              bool reconnecting) {
  std::lock_guard<std::mutex> lock(session.RequestLock());
  // The shared protocol version is stored before anything else, even when the auth type is then
  // rejected below.
  g_btProtocolVersion.store(0x10);
  uint16_t secretPayload = 0;
  // The auth type picks the payload that carries the secret. Any other type returns
  // VQ_ERR_AUTH_FAILED before a message is built.
  switch (authType) {
    case AUTH_TYPE_PASSWORD:
    case AUTH_TYPE_USB_KEY_ONLY:
      secretPayload = CM_PAYLOAD_PASSWORD;
      break;
    case AUTH_TYPE_COOKIE:
      secretPayload = CM_PAYLOAD_COOKIE;
      break;
    default:
      LogPrint(LOG_ERR, "Auth type invalid, aut_type = [%d]\n", authType);
      return VQ_ERR_AUTH_FAILED;
  }

  CtrlMessage message;
  // Every later write is guarded by ok &&, so after the first failed write nothing more is added
  // and the login returns VQ_ERR_SEND.
  bool ok = Put(message.WriteHeader(CTRLMSG_FLAG_REQUEST, CTRLMSG_TYPE_AUTH)) &&
            Put(message.WriteU16Payload(CM_PAYLOAD_AUTH_TYPE, static_cast<uint16_t>(authType))) &&
            Put(message.WritePayload(CM_PAYLOAD_USER_NAME, user.data(), user.size())) &&
            Put(message.WritePayload(secretPayload, secret.data(), secret.size()));

  std::string productVer;
  uint32_t size = kTextBufferSize;
  // The product version is optional: a failed registry read is logged, and the login goes out
  // without that payload.
  if (RegReadProductValue(PRODUCT_VERSION_VALUE, productVer, size) == 0) {
    ok = ok && Put(message.WritePayload(CM_PAYLOAD_PRODUCT_VER, productVer.data(), productVer.size()));
  } else {
    LogPrint(LOG_ERR, "Get product version failed\n");
  }
  // The host ID payload is skipped when it is empty, but the host name is always written, even
  // when it is empty.
  if (!session.m_strHostId.empty()) {
    LogPrint(LOG_INFO, "HostID = %s\n", session.m_strHostId);
    ok = ok && Put(message.WritePayload(CM_PAYLOAD_HOST_ID, session.m_strHostId.data(), session.m_strHostId.size()));
  } else {
    LogPrint(LOG_INFO, "Cannot Get HostID\n");
  }
  LogPrint(LOG_INFO, "HOST_NAME = %s\n", session.m_strHostName);
  ok =
      ok && Put(message.WritePayload(CM_PAYLOAD_HOST_NAME, session.m_strHostName.data(), session.m_strHostName.size()));
  // The stored m_dwSessionId goes out only on a reconnect.
  if (reconnecting) ok = ok && Put(message.WriteU32Payload(CM_PAYLOAD_SESSION_ID, session.m_dwSessionId));
  if (!ok) return VQ_ERR_SEND;

  WaitEnd end = WaitEnd::Failed;
  // The wait starts from CONNECTED. If the dispatch moves the state anywhere but AUTHENTICATED,
  // the wait ends Failed and the login gives VQ_ERR_AUTH_FAILED.
  if (const int result = Exchange(session, message, CTRLMSG_TYPE_AUTH, NEG_STATE_CONNECTED, NEG_STATE_AUTHENTICATED,
                                  kRequestSleepMs, end);
      result != 0) {
    return result;
  }
  return Finish({LOG_INFO, "Authenticaton OK\n", "Login time out\n", VQ_ERR_LOGIN_TIMEOUT, "Authentication failed\n",
                 VQ_ERR_AUTH_FAILED},
                end);
}

int SendClientInfo(CChannelSession& session) {
  std::lock_guard<std::mutex> lock(session.RequestLock());
  CtrlMessage message;
  if (!Put(message.WriteHeader(CTRLMSG_FLAG_REQUEST, CTRLMSG_TYPE_CLIENT_INFO)) ||
      !Put(message.WriteAddrPayload(CM_PAYLOAD_CLIENT_IPV4, session.LocalAddress())) ||
      !Put(message.WriteAddrPayload(CM_PAYLOAD_SERVER_IPV4, session.ServerAddress()))) {
    return VQ_ERR_SEND;
  }
  WaitEnd end = WaitEnd::Failed;
  if (const int result = Exchange(session, message, CTRLMSG_TYPE_CLIENT_INFO, NEG_STATE_AUTHENTICATED,
                                  NEG_STATE_CLIENT_INFO_DONE, kRequestSleepMs, end);
      result != 0) {
    return result;
  }
  // A Failed end is handled here, with the state in the log, so Finish below never prints its
  // empty failure line.
  if (end == WaitEnd::Failed) {
    LogPrint(LOG_ERR, "Client setting failed! m_iState = %d\n", session.m_iState);
    return VQ_ERR_CLIENT_INFO_FAILED;
  }
  return Finish({LOG_INFO, "Send client info OK!\n", "Send client info time out!\n", VQ_ERR_CLIENT_INFO_TIMEOUT, "",
                 VQ_ERR_CLIENT_INFO_FAILED},
                end);
}

int WaitClientParameters(CChannelSession& session) {
  std::lock_guard<std::mutex> lock(session.RequestLock());
  WaitEnd end = WaitEnd::Failed;
  // Nothing is written and no response is marked: only the gateway's own messages, read here, can
  // move CLIENT_INFO_DONE on to KEY_READY.
  if (const int result = AwaitState(session, NEG_STATE_CLIENT_INFO_DONE, NEG_STATE_KEY_READY, kRequestSleepMs, end);
      result != 0) {
    return result;
  }
  return Finish({LOG_INFO, "Set client parameters OK\n", "Set client parameters time out\n",
                 VQ_ERR_CLIENT_PARAMS_TIMEOUT, "Set client parameters failed\n", VQ_ERR_CLIENT_PARAMS_FAILED},
                end);
}

int SendHeartBeat(CChannelSession& session, const std::atomic<uint32_t>& channelState) {
  std::lock_guard<std::mutex> lock(session.RequestLock());
  // A channel that is not connected is not an error: the heart-beat is simply skipped.
  if (channelState.load() != CHANNEL_STATE_CONNECTED) return 0;
  if (session.Ssl() == nullptr) return VQ_ERR_HEARTBEAT_FAILED;

  CtrlMessage message;
  if (!Put(message.WriteHeader(CTRLMSG_FLAG_REQUEST, CTRLMSG_TYPE_KEEPALIVE)) ||
      !Put(message.WriteU32Payload(CM_PAYLOAD_KEEPALIVE, 1))) {
    return VQ_ERR_HEARTBEAT_FAILED;
  }
  // A retry is safe only while nothing of the message went out: a second
  // copy after a partial one would corrupt the stream.
  bool written = false;
  for (int attempt = 0; attempt < kHeartBeatWriteTries && !written; ++attempt) {
    size_t sent = 0;
    // sent reports how many bytes went out, which is what the retry rule above needs.
    written = session.WriteChannel(message.Data(), message.Size(), &sent) == 0;
    if (!written && sent > 0) break;
  }
  if (!written) {
    LogPrint(LOG_ERR, "Send SSL heart-beat message failed\n");
    return VQ_ERR_HEARTBEAT_FAILED;
  }
  // The answer is marked as awaited only once the whole message has been written.
  session.m_dwResponseFlags |= CChannelSession::kResponseAwaited;
  session.m_wExpectedResponse = CTRLMSG_TYPE_KEEPALIVE;

  WaitEnd end = WaitEnd::Failed;
  // A close sets the state away from 4 and then joins this thread: stop
  // waiting for the answer then, rather than hold the close for the whole
  // wait limit.
  if (const int result = AwaitState(session, NEG_STATE_IDLE, NEG_STATE_HEARTBEAT_ANSWERED, kHeartBeatSleepMs, end,
                                    [&] { return channelState.load() != CHANNEL_STATE_CONNECTED; });
      result != 0) {
    return result;
  }
  // Once the channel has left the connected state, the result is 0 whatever the wait's end, a
  // time-out included.
  if (channelState.load() != CHANNEL_STATE_CONNECTED) return 0;
  switch (end) {
    case WaitEnd::Reached:
      DebugTrace(TRACE_SETUP, "Get SSL heart-beat response OK\n");
      // Without this reset the state would stay at the target, and the next heart-beat's wait
      // would report success before any answer arrived.
      session.m_iState = NEG_STATE_IDLE;
      return 0;
    case WaitEnd::TimedOut:
      LogPrint(LOG_ERR, "Get SSL heart-beat response time out\n");
      return VQ_ERR_HEARTBEAT_TIMEOUT;
    case WaitEnd::Failed:
      break;
  }
  LogPrint(LOG_ERR, "Get SSL heart-beat response failed\n");
  return VQ_ERR_HEARTBEAT_FAILED;
}

int SendNewKey(CChannelSession& session, int rekey, uint16_t localCpi) {
  std::lock_guard<std::mutex> lock(session.RequestLock());
  // 48 random bytes of key material.
  std::array<uint8_t, 48> key{};
  uint32_t spi = 0;
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1 ||
      !DrawLocalSpi(session.m_dwLocalSpi, session.m_dwAgingLocalSpi, spi)) {
    // The key is wiped on the failure path as well.
    OPENSSL_cleanse(key.data(), key.size());
    LogPrint(LOG_ERR, "Send new key failed\n");
    return VQ_ERR_NEW_KEY_FAILED;
  }
  // The session keeps its own copy; the local array is wiped once the message holds the bytes.
  session.m_keyMaterial = key;
  // The previous SPI still names the aging SAs until they are dropped.
  if (rekey != 0) session.m_dwAgingLocalSpi = session.m_dwLocalSpi;
  session.m_dwLocalSpi = spi;
  LogPrint(LOG_DEBUG, "Local SPI = %d\n", spi);
  LogPrint(LOG_DEBUG, "Local CPI = %d\n", localCpi);

  const uint16_t type = rekey != 0 ? CTRLMSG_TYPE_REKEY : CTRLMSG_TYPE_NEW_KEY;
  CtrlMessage message;
  bool ok = Put(message.WriteHeader(CTRLMSG_FLAG_REQUEST, type)) &&
            Put(message.WriteU16Payload(CM_PAYLOAD_KEY_FORMAT, 3)) &&
            Put(message.WritePayload(CM_PAYLOAD_KEY_MATERIAL, key.data(), key.size())) &&
            Put(message.WriteAddrPayload(CM_PAYLOAD_SPI, htonl(spi))) &&
            Put(message.WriteU16Payload(CM_PAYLOAD_IPCOMP_CPI, localCpi));
  if (rekey != 0) {
    LogPrint(LOG_DEBUG, "Session ID sent\n");
    ok = ok && Put(message.WriteU32Payload(CM_PAYLOAD_SESSION_ID, session.m_dwSessionId));
    // A rekey starts from IDLE, where the entry check for KEY_READY would fail at once, so the
    // state is moved first. This happens even if a later write fails.
    session.m_iState = NEG_STATE_KEY_READY;
  }
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) return VQ_ERR_NEW_KEY_FAILED;

  WaitEnd end = WaitEnd::Failed;
  if (const int result =
          Exchange(session, message, type, NEG_STATE_KEY_READY, NEG_STATE_KEY_DONE, kRequestSleepMs, end);
      result != 0) {
    return result;
  }
  // Going back to IDLE gives the next heart-beat or rekey the entry state it expects.
  if (end == WaitEnd::Reached) session.m_iState = NEG_STATE_IDLE;
  return Finish({LOG_INFO, "Send new key OK\n", "Send new key time out\n", VQ_ERR_NEW_KEY_TIMEOUT,
                 "Send new key failed\n", VQ_ERR_NEW_KEY_FAILED},
                end);
}

int SendLogout(CChannelSession& session, const std::function<void(const uint8_t*, size_t)>& sendOnDataChannel) {
  std::lock_guard<std::mutex> lock(session.RequestLock());
  CtrlMessage message;
  if (!Put(message.WriteHeader(CTRLMSG_FLAG_REQUEST, CTRLMSG_TYPE_LOGOUT)) ||
      !Put(message.WriteU16Payload(CM_PAYLOAD_LOGOUT_REASON, 0))) {
    // The logout always reports 0: a build failure and the result of either write are ignored.
    return 0;
  }
  // The TLS copy is written first; gateways of protocol 2 or later also get the same bytes on the
  // data channel.
  if (session.Ssl() != nullptr) WriteMessage(session, message);
  if (IsProtocolV2OrLater() && sendOnDataChannel) sendOnDataChannel(message.Data(), message.Size());
  return 0;
}

int RequestSmsCode(CChannelSession& session) {
  std::lock_guard<std::mutex> lock(session.RequestLock());
  CtrlMessage message;
  if (!Put(message.WriteHeader(CTRLMSG_FLAG_REQUEST, CTRLMSG_TYPE_SMS_AUTH_REQ)) ||
      !Put(message.WriteU32Payload(CM_PAYLOAD_STATUS, 1))) {
    return VQ_ERR_SMS_REQUEST_FAILED;
  }
  WaitEnd end = WaitEnd::Failed;
  // With no entry state, any state change short of SMS_CODE_SENT keeps the wait going until the
  // deadline.
  if (const int result = Exchange(session, message, CTRLMSG_TYPE_SMS_AUTH_REQ_RSP, std::nullopt,
                                  NEG_STATE_SMS_CODE_SENT, kRequestSleepMs, end);
      result != 0) {
    return result;
  }
  // The code is in the user's hands; the next step is the SMS login.
  if (end == WaitEnd::Reached) session.m_iState = NEG_STATE_CONNECTED;
  return Finish({LOG_INFO, "sms auth req OK\n", "Sms Auth reqest time out\n", VQ_ERR_SMS_TIMEOUT,
                 "Sms Auth req failed\n", VQ_ERR_SMS_REQUEST_FAILED},
                end);
}

int SendSmsCode(CChannelSession& session, std::string_view code) {
  std::lock_guard<std::mutex> lock(session.RequestLock());
  // The step is logged; a one-time code has no place in a log.
  LogPrint(LOG_INFO, "SendSmsCode\n");
  CtrlMessage message;
  if (!Put(message.WriteHeader(CTRLMSG_FLAG_REQUEST, CTRLMSG_TYPE_SMS_AUTH)) ||
      !Put(message.WritePayload(CM_PAYLOAD_SMS_CODE, code.data(), code.size()))) {
    return VQ_ERR_SEND;
  }
  WaitEnd end = WaitEnd::Failed;
  // The response to the code moves CONNECTED to AUTHENTICATED, as a login does.
  if (const int result = Exchange(session, message, CTRLMSG_TYPE_SMS_AUTH_RSP, NEG_STATE_CONNECTED,
                                  NEG_STATE_AUTHENTICATED, kRequestSleepMs, end);
      result != 0) {
    return result;
  }
  switch (end) {
    case WaitEnd::Reached:
      LogPrint(LOG_INFO, "sms auth OK\n");
      return 0;
    case WaitEnd::TimedOut:
      LogPrint(LOG_ERR, "Sms Auth time out\n");
      return VQ_ERR_SMS_TIMEOUT;
    case WaitEnd::Failed:
      break;
  }
  // The SMS status reported by the dispatch tells the caller what went wrong.
  LogPrint(LOG_ERR, "Sms Auth failed because:[%d]\n", session.m_iState);
  return 0;
}

int SendChannelData(CChannelSession& session, const uint8_t* bytes, size_t length) {
  // A null buffer is rejected before the lock is taken.
  if (bytes == nullptr) return -1;
  std::lock_guard<std::mutex> lock(session.RequestLock());
  return session.WriteChannel(bytes, length);
}

int SetupNewConnect(CChannelSession& session, int quiet, const NewConnectEnv& env) {
  LogPrint(LOG_DEBUG, "SetupNewConnect begin\n");
  LogPrint(LOG_INFO, "SetupNewChannel pConn->init = %d \n", env.conn.init);
  if ((env.conn.init & CONN_FLAG_USB_KEY) != 0) {
    const int pin = env.setUsbKeyPin ? env.setUsbKeyPin(env.conn) : VQ_ERR_USB_KEY_PIN;
    if (pin != 0) {
      LogPrint(LOG_ERR, "Set USB key PIN failed\n");
      return pin;
    }
  }
  // The certificate choice is 4 for a web connect, else init & CONN_FLAG_USB_KEY, which is 0 or
  // that flag's value.
  const int certChoice =
      (env.conn.init & CONN_FLAG_WEB_CONNECT) != 0 ? 4 : static_cast<int>(env.conn.init & CONN_FLAG_USB_KEY);
  const int result = session.ConnectChannel(env.conn.host, static_cast<uint16_t>(env.conn.port), certChoice,
                                            (env.conn.init & CONN_FLAG_NEW_SERVER_CERT) != 0);
  if (result != 0) {
    // quiet only suppresses the GUI notice; the channel thread is told of the error either way.
    if (quiet == 0 && env.reports != nullptr) env.reports->NotifyGuiEvent(static_cast<uint32_t>(result));
    if (env.postToChannelThread) env.postToChannelThread(WM_CHANNEL_ERROR, VQ_ERR_CHANNEL_SETUP);
  }
  return result;
}

int SendChangePassword(CChannelSession& session, std::string_view user, std::string_view oldPassword,
                       std::string_view newPassword, const NewConnectEnv& env) {
  std::lock_guard<std::mutex> lock(session.RequestLock());
  // A fresh connection every time: the change never rides on a channel the
  // heart-beat also uses.
  session.CloseChannel();
  const int connect = SetupNewConnect(session, 1, env);
  if (connect != 0) {
    LogPrint(LOG_DEBUG, "Tamblin said ChangePassword CreateNewConnect Failed \n");
    // The half-made connection is closed before the connect's code is returned.
    session.CloseChannel();
    return connect;
  }
  LogPrint(LOG_DEBUG, "Tamblin said ChangePassword CreateNewConnect succeed \n");

  int result = 0;
  CtrlMessage message;
  if (!Put(message.WriteHeader(CTRLMSG_FLAG_REQUEST, CTRLMSG_TYPE_CHANGE_PWD)) ||
      !Put(message.WritePayload(CM_PAYLOAD_USER_NAME, user.data(), user.size())) ||
      !Put(message.WritePayload(CM_PAYLOAD_PASSWORD, oldPassword.data(), oldPassword.size())) ||
      !Put(message.WritePayload(CM_PAYLOAD_NEW_PASSWORD, newPassword.data(), newPassword.size()))) {
    result = VQ_ERR_SEND;
  } else {
    WaitEnd end = WaitEnd::Failed;
    result = Exchange(session, message, CTRLMSG_TYPE_CHANGE_PWD_RSP, NEG_STATE_CONNECTED, NEG_STATE_PASSWORD_CHANGED,
                      kRequestSleepMs, end);
    if (result == 0) {
      result = Finish({LOG_INFO, "ChangePassword OK\n", "ChangePassword time out\n", VQ_ERR_CHANGE_PWD_TIMEOUT,
                       "ChangePassword failed\n", VQ_ERR_CHANGE_PWD_FAILED},
                      end);
    }
  }
  // The private connection is closed whatever the result, so session is left unconnected.
  session.CloseChannel();
  return result;
}

int WaitHostCheckDigest(CChannelSession& session) {
  std::lock_guard<std::mutex> lock(session.RequestLock());
  bool skipped = false;
  WaitEnd end = WaitEnd::Failed;
  // stop runs only after a read that did not reach the digest state; it records whether a SET_IP
  // was seen.
  const int result =
      AwaitState(session, NEG_STATE_CLIENT_INFO_DONE, NEG_STATE_HOST_CHECK_DIGEST, kRequestSleepMs, end, [&] {
        skipped = session.m_bSetIpSeen;
        return skipped;
      });
  if (result != 0) return result;
  // The skip wins only when the digest was not reached. The flag is cleared so that a later wait
  // does not end at once.
  if (skipped && end != WaitEnd::Reached) {
    session.m_bSetIpSeen = false;
    return VQ_ERR_HOST_CHECK_SKIPPED;
  }
  switch (end) {
    case WaitEnd::Reached:
      LogPrint(LOG_INFO, "Recive host check md5 OK\n");
      return 0;
    case WaitEnd::TimedOut:
      LogPrint(LOG_ERR, "Recive host check md5 time out\n");
      // -1 means the wait timed out and -2 that it failed; neither is a VQ_ERR code.
      return -1;
    case WaitEnd::Failed:
      break;
  }
  LogPrint(LOG_ERR, "Recive host check md5 failed\n");
  return -2;
}

int ReceiveHostCheckScript(CChannelSession& session, const std::function<bool()>& storeFile) {
  std::lock_guard<std::mutex> lock(session.RequestLock());
  LogPrint(LOG_DEBUG, "Get New VBS file begin \n");
  // The dispatch takes script bytes only while this download runs.
  session.m_bHostCheckDownload = true;
  // DownloadEnd clears the download flag on every return path below, including the early ones.
  struct DownloadEnd {
    CChannelSession& session;
    ~DownloadEnd() { session.m_bHostCheckDownload = false; }
  } downloadEnd{session};
  WaitEnd end = WaitEnd::Failed;
  // A read code is collapsed into -1 here, unlike the other waits.
  if (AwaitState(session, NEG_STATE_HOST_CHECK_DIGEST, NEG_STATE_HOST_CHECK_LENGTH, kRequestSleepMs, end) != 0) {
    return -1;
  }
  if (end != WaitEnd::Reached) {
    LogPrint(LOG_ERR,
             end == WaitEnd::TimedOut ? "Receive VBS file lenth time out\n" : "Receive VBS file lenth failed\n");
    return -1;
  }

  // Each piece restarts the wait: a long script on a slow line is fine, a
  // gateway that stops sending is not.
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(session.RequestWaitMs());
  // seen tracks the last byte count, so any growth counts as progress.
  uint32_t seen = session.m_dwHostCheckReceived;
  // With an announced length of 0 the loop never runs, and the empty script goes straight to
  // storeFile.
  while (session.m_dwHostCheckReceived < session.m_dwHostCheckTotal) {
    // Only the length and data states may run while bytes are arriving; anything else means the
    // dispatch stopped the download.
    if (session.m_iState != NEG_STATE_HOST_CHECK_LENGTH && session.m_iState != NEG_STATE_HOST_CHECK_DATA) {
      LogPrint(LOG_ERR, "Receive VBS file data failed\n");
      return -1;
    }
    if (session.ReadChannel() != 0) {
      LogPrint(LOG_ERR, "Receive VBS file data failed\n");
      return -1;
    }
    // Progress restarts the deadline and goes straight back to reading, without the cancel check
    // or a pause.
    if (session.m_dwHostCheckReceived != seen) {
      seen = session.m_dwHostCheckReceived;
      deadline = Clock::now() + std::chrono::milliseconds(session.RequestWaitMs());
      continue;
    }
    if (session.Cancelled()) {
      LogPrint(LOG_ERR, "Receive VBS file data failed\n");
      return -1;
    }
    const int left = RemainingMs(deadline);
    if (left == 0) {
      LogPrint(LOG_ERR, "Receive VBS file data time out\n");
      return -1;
    }
    if (!session.HasPendingInput() && !session.WaitReadable(std::min(kRequestSleepMs, left))) {
      LogPrint(LOG_ERR, "Receive VBS file data failed\n");
      return -1;
    }
  }
  if (session.m_dwHostCheckReceived > session.m_dwHostCheckTotal) {
    // More than announced: not the script the digest was made for.
    LogPrint(LOG_ERR, "Receive VBS file data failed\n");
    SendHostCheckResultUnlocked(session, 0);
    return -1;
  }
  // A missing storeFile counts as a failed store, so result 0 is sent to the gateway.
  if (storeFile && storeFile()) {
    SendHostCheckResultUnlocked(session, 1);
    return 0;
  }
  SendHostCheckResultUnlocked(session, 0);
  return -1;
}

int SendHostCheckResult(CChannelSession& session, uint32_t result) {
  std::lock_guard<std::mutex> lock(session.RequestLock());
  // The locked entry point for callers outside a running request.
  return SendHostCheckResultUnlocked(session, result);
}

int WaitHostCheckAnswer(CChannelSession& session) {
  std::lock_guard<std::mutex> lock(session.RequestLock());
  WaitEnd end = WaitEnd::Failed;
  // The end of the wait is ignored: an answer and a time-out both give 0, and only a read code
  // comes back nonzero.
  return AwaitState(session, std::nullopt, NEG_STATE_HOST_CHECK_ANSWERED, kRequestSleepMs, end);
}

}  // namespace brindleway
