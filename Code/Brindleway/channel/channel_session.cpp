/*
 * Runs the channel's set-up, rekey and close over one control connection for the channel thread.
 * The data path, SMS exchange, host check, proximity detection and USB-key PIN are handed off to
 * the parts in env_.parts. SetupChannel resets the state left by an earlier channel, then runs its
 * steps in a fixed order. Each step's failure goes through Fail (close, log, report on a first
 * open) or closes and reports by itself. CloseChannelSequence undoes the set-up and stops the
 * heart-beat before the data path logs out over the connection. The constructor attaches a
 * dispatch to the same session, and its proximity start reads that session's preferred-gateway
 * list.
 */
#include "Brindleway/channel/channel_session.h"

#include <chrono>
#include <ctime>
#include <string>

#include "Brindleway/common/constants.h"
#include "Brindleway/common/debug_trace.h"
#include "Brindleway/common/gui_reports.h"
#include "Brindleway/common/protocol_version.h"
#include "Brindleway/control/negotiation_requests.h"
#include "Brindleway/datapath/esp_sa.h"
#include "Brindleway/datapath/ip_comp.h"
#include "Brindleway/datapath/traffic_counters.h"
#include "support/guarded.h"
#include "support/ipv4_text.h"
#include "support/log.h"
#include "support/wire.h"

namespace brindleway {
namespace {

// The preferred-gateway hand-over: poll for the detection, pause between
// entries, and the longest wait for the detection to finish.
constexpr int kProximityPollMs = 50;
constexpr int kPreferServerPauseMs = 20;
// At one poll per 50 ms this allows about 600 polls before the hand-over goes on with whatever the
// detection holds.
constexpr int kProximityWaitLimitMs = 30000;

// The dispatch of the channel, and of the change of password's own
// connection: both start the detection over the channel's list.
DispatchEnv MakeDispatchEnv(ChannelSessionEnv& env, CChannelSession& channel) {
  DispatchEnv d = ChannelDispatchEnv(env.gui, env.ctx, env.network);
  // The lambda holds references to the part and the session, so the returned env must not outlive
  // either; the list is read when the dispatch starts the detection, not when the env is built.
  d.startProximity = [&proximity = env.parts.proximity, &channel] { proximity.Start(channel.m_preferredGateways); };
  return d;
}

// Clears the set-up's cancel event from the session on every way out, so
// the watch threads' waits answer only to their own stop event.
struct CancelScope {
  CChannelSession& session;
  CancelScope(CChannelSession& s, const platform::Event& cancel) : session(s) { session.SetCancelEvent(&cancel); }
  ~CancelScope() { session.SetCancelEvent(nullptr); }
};

}  // namespace

// Stores only pointers to gui and the context's fields, so both must outlive the returned env.
DispatchEnv ChannelDispatchEnv(GuiReports& gui, ChannelContext& ctx, NetworkView network) {
  DispatchEnv d;
  d.reports = &gui;
  d.connInfo = &ctx.connInfo;
  d.channelState = &ctx.channelState;
  d.network = std::move(network);
  return d;
}

NewConnectEnv ChannelConnectEnv(const conn_info& info, GuiReports& gui, UsbKeyPin& usbKeyPin) {
  NewConnectEnv connect;
  connect.conn = info;
  connect.reports = &gui;
  // Captures usbKeyPin by reference: the env is usable only while that part lives.
  connect.setUsbKeyPin = [&usbKeyPin](const conn_info& record) { return usbKeyPin.SetPin(record); };
  return connect;
}

// Relies on the header's member order: env_ is built first, session_ takes its gui, and dispatch_
// and both watch threads take session_ or env_. When env_.clock is null, both watch threads use
// the system clock.
ChannelSession::ChannelSession(ChannelSessionEnv env)
    : env_(std::move(env)),
      session_(env_.gui),
      dispatch_(session_, MakeDispatchEnv(env_, session_)),
      guiKeepAlive_(env_.ctx, env_.post, env_.clock != nullptr ? *env_.clock : platform::SystemClock()),
      channelKeepAlive_(env_.ctx, env_.post, env_.clock != nullptr ? *env_.clock : platform::SystemClock()) {
  // Attached only once dispatch_ exists, so what the session reads reaches a complete dispatch.
  dispatch_.Attach();
  // A close's stop of the heart-beat also ends the request it waits in.
  session_.SetStopEvent(&env_.ctx.heartBeatStop);
}

// Both watch threads are joined here, before session_ and the context they use are destroyed.
ChannelSession::~ChannelSession() {
  channelKeepAlive_.Stop();
  guiKeepAlive_.Stop();
}

// Closes before logging and reporting, and returns the code so each step can end the set-up with a
// single return.
int ChannelSession::Fail(int code, const char* text, const conn_info& info, uint32_t reconnect) {
  if (env_.closeTunnelChannel) env_.closeTunnelChannel();
  LogPrint(LOG_ERR, text, info.host);
  ReportFailure(code, reconnect);
  return code;
}

void ChannelSession::ReportFailure(int code, uint32_t reconnect) {
  // With reconnect 1, nothing is sent. With reconnect 0 and the cancel event not signalled, the
  // code goes to the client application as an event.
  if (reconnect == 0 && !session_.Cancelled()) env_.gui.NotifyGuiEvent(static_cast<uint32_t>(code));
}

int ChannelSession::UsbKeyPinStep(const conn_info& info) {
  // When the USB-key flag is clear, the provider is never called and the step passes.
  if ((info.init & CONN_FLAG_USB_KEY) == 0) return 0;
  return env_.parts.usbKeyPin.SetPin(info);
}

int ChannelSession::Connect(const conn_info& info) {
  // The USB-key bit of init is the certificate choice, and the web-connect flag overrides it. The
  // port is masked to 16 bits, so for example 0x101BB becomes 0x01BB.
  int certChoice = static_cast<int>(info.init & CONN_FLAG_USB_KEY);
  if ((info.init & CONN_FLAG_WEB_CONNECT) != 0) {
    LogPrint(LOG_ERR, "Connect with CONN_FLAG_WEB_CONNECT\n");
    certChoice = 4;
  }
  return session_.ConnectChannel(info.host, static_cast<uint16_t>(info.port & 0xFFFF), certChoice,
                                 (info.init & CONN_FLAG_NEW_SERVER_CERT) != 0);
}

int ChannelSession::SetupChannel(const conn_info& info, uint32_t reconnect, uint32_t rekey,
                                 const platform::Event& cancel) {
  const CancelScope scope(session_, cancel);
  // Cleared before connecting, so only a SET_IP that the dispatch reads during this set-up lets
  // the parameter wait be skipped further down.
  session_.m_bSetIpSeen = false;
  LogPrint(LOG_INFO, "Connect to %s ...\n", info.host);
  // A rekey returns before counters, compression and the assigned lists are reset, so the running
  // channel keeps its routes, DNS and WINS.
  if (rekey != 0) return Rekey(info);

  TheTrafficCounters().Clear();
  TheIpComp().Reset();
  // Nothing the gateway assigned to an earlier channel carries over.
  session_.m_dwResponseFlags = 0;
  session_.m_dwSetIpFlags = 0;
  session_.m_dnsList.clear();
  session_.m_winsList.clear();
  session_.m_routeList.clear();
  session_.m_preferredGateways.clear();

  LogPrint(LOG_INFO, "SetupChannel pConn->init = %d \n", info.init);
  // Unlike Fail, this failure is reported on a first open even when a close cancelled the set-up.
  if (const int pin = UsbKeyPinStep(info); pin != 0) {
    LogPrint(LOG_ERR, "Set USB key PIN failed 2......\n");
    if (env_.closeTunnelChannel) env_.closeTunnelChannel();
    // The user typed the PIN for this open: tell them whether it was
    // refused or the key's provider could not be reached at all.
    if (reconnect == 0) env_.gui.NotifyGuiEvent(static_cast<uint32_t>(pin));
    return pin;
  }
  if (const int r = Connect(info); r != 0) return Fail(r, "Connect to %s failed\n", info, reconnect);

  // Checked only on a reopen after an earlier success (the address is still 0 before that). The
  // close is posted to the channel thread and -1 returned, with neither Fail's close nor a report.
  if (reconnect != 0 && previousClientAddress_ != 0 && session_.LocalAddress() != previousClientAddress_) {
    LogPrint(LOG_ERR, "The client IP address %d is different from previous one %d\n", session_.LocalAddress(),
             previousClientAddress_);
    if (env_.post) env_.post(WM_CHANNEL_CLOSE, 0);
    return -1;
  }

  int r = SendLogin(session_, info.auth_type, info.user, info.secret1, reconnect != 0);
  // The SMS exchange's result replaces the login's, so a code the gateway accepts lets the set-up
  // go on as after a plain login.
  if (r == static_cast<int>(VQ_ERR_SMS_AUTH_NEEDED)) {
    LogPrint(LOG_DEBUG, "VQ_ERR_SMS_AUTH_NEEDED.....! ");
    env_.ctx.smsNeeded = VQ_ERR_SMS_AUTH_NEEDED;
    r = env_.parts.sms.Exchange(session_);
    if (r != 0) return Fail(r, "Sms Auth failed!\n", info, reconnect);
  } else if (r != 0) {
    return Fail(r, "Can't login %s\n", info, reconnect);
  }
  LogPrint(LOG_INFO, "Login ok! ");

  if (r = SendClientInfo(session_); r != 0) return Fail(r, "Send client info to server %s failed\n", info, reconnect);
  // A nonzero result here means the client application took the first preferred gateway; the
  // channel is closed through Fail so the client can reconnect there.
  if (r = HandPreferredGateways(cancel); r != 0) {
    return Fail(r, "SetupChannel return VQ_ERR_PROX_IP_RECCONNECT \n", info, reconnect);
  }
  // RunHostCheck closes and reports by itself, so its code is returned as it stands.
  if (r = RunHostCheck(reconnect); r != 0) return r;

  session_.m_iState = NEG_STATE_CLIENT_INFO_DONE;
  // The dispatch already read SET_IP during the earlier steps, so the parameters are in and the
  // state goes straight to key-ready without waiting.
  if (session_.m_bSetIpSeen) {
    session_.m_bSetIpSeen = false;
    session_.m_iState = NEG_STATE_KEY_READY;
  } else if (r = WaitClientParameters(session_); r != 0) {
    return Fail(r, "Send client paramters failed\n", info, reconnect);
  }
  // Type 0 is the first key of a channel; Rekey sends type 1 over the same call.
  if (r = SendNewKey(session_, 0, TheIpComp().DrawOwnCpi()); r != 0) {
    return Fail(r, "Send new key to server %s failed\n", info, reconnect);
  }
  const bool v2 = IsProtocolV2OrLater();
  // Version 2 gateways drop the control connection here, and the heart-beat below, which needs
  // that connection, is started only for earlier versions.
  if (v2) session_.CloseChannel();
  env_.gui.NotifyGuiEvent(VQ_EVT_HIDE_WINDOW);

  if (r = env_.parts.tunnel.StartTunnel(session_); r != 0) return Fail(r, "Setup connection failed\n", info, reconnect);

  env_.ctx.channelState = CHANNEL_STATE_CONNECTED;
  env_.parts.hostCheck.StartCycle();
  env_.gui.NotifyGuiEvent(VQ_EVT_CONNECTED);
  // Remembered for the address comparison of the next reopen.
  previousClientAddress_ = session_.LocalAddress();
  if (!v2) {
    channelKeepAlive_.Start(&session_);
    // Tells CloseChannelSequence whether there is a heart-beat to stop.
    heartBeatStarted_ = true;
  }
  guiKeepAlive_.Start();
  return 0;
}

int ChannelSession::Rekey(const conn_info& info) {
  const std::time_t now = std::time(nullptr);
  char when[64] = "";
  std::tm local{};
  // If the local time cannot be read, the buffer stays empty and the log line shows no time; the
  // format fits the 64 bytes.
  if (GuardedLocalTime(&local, &now) == 0) std::strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y", &local);
  LogPrint(LOG_DEBUG, "Process ReKey operation at %s\n", when);
  LogPrint(LOG_INFO, "SetupChannel pConn->init = %d \n", info.init);
  if (const int pin = UsbKeyPinStep(info); pin != 0) {
    LogPrint(LOG_ERR, "Set USB key PIN failed 1.......\n");
    if (env_.closeTunnelChannel) env_.closeTunnelChannel();
    return pin;
  }
  // Passing 1 as reconnect means a rekey's failure is never reported to the client application.
  if (const int r = Connect(info); r != 0) return Fail(r, "Connect to %s failed\n", info, 1);
  if (const int r = SendNewKey(session_, 1, TheIpComp().DrawOwnCpi()); r != 0) {
    return Fail(r, "Send new key to server %s failed\n", info, 1);
  }
  // Only the control connection closes; the data path keeps running with the new key.
  session_.CloseChannel();
  return 0;
}

int ChannelSession::HandPreferredGateways(const platform::Event& cancel) {
  GatewayProximity& proximity = env_.parts.proximity;
  const auto started = std::chrono::steady_clock::now();
  // Returns as soon as the detection finishes. A signalled cancel returns 0 with nothing handed
  // over, and after 30 s the loop breaks and hands over what is there.
  while (!proximity.Finished()) {
    // The detection ends by itself; a close or a stuck detection ends the wait.
    if (cancel.Wait(kProximityPollMs)) return 0;
    if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(kProximityWaitLimitMs)) break;
  }
  const std::vector<ProximityEntry> entries = proximity.HandOver(session_.m_preferredGateways);
  if (entries.empty()) return 0;

  bool firstTaken = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    LogPrint(LOG_DEBUG, "Pop Ip: %s\n", DottedIPv4(entries[i].address));
    // The payload is zero-filled, with the address bytes (network order) at offsets 0–3 and the
    // port's bytes as stored at 4–7.
    std::vector<uint8_t> payload(kPreferServerSize, 0);
    std::memcpy(payload.data(), &entries[i].address, 4);
    std::memcpy(payload.data() + 4, &entries[i].port, 4);
    std::vector<uint8_t> reply;
    env_.gui.SendPreferServer(payload.data(), payload.size(), reply);
    if (i == 0) {
      LogPrint(LOG_DEBUG, "Send First Prox IP\n");
      if (!reply.empty() && reply[0] == VQ_NOTIFY) LogPrint(LOG_DEBUG, "Receive Gui Processs First Prox IP\n");
      // Only the first entry's reply counts. It must be at least 6 bytes long, carry the notify
      // and prefer-server codes, and hold 1 in the 32-bit value at offset 2.
      firstTaken = reply.size() >= 6 && reply[0] == VQ_NOTIFY && reply[1] == VQ_NOTIFY_PREFER_SERVER &&
                   wire::GetU32(&reply[2]) == 1;
    }
    // A cancel during a pause ends with 0 before the closing zero payload is sent.
    if (cancel.Wait(kPreferServerPauseMs)) return 0;
  }
  // A zero-filled payload of the same size follows the last entry.
  std::vector<uint8_t> end(kPreferServerSize, 0);
  std::vector<uint8_t> reply;
  env_.gui.SendPreferServer(end.data(), end.size(), reply);
  // For example, with three entries and a first reply of 1, all three entries and the closing
  // payload are sent and the reconnect code is returned.
  return firstTaken ? VQ_ERR_PROX_IP_RECONNECT : 0;
}

int ChannelSession::RunHostCheck(uint32_t reconnect) {
  const int r = env_.parts.hostCheck.AwaitDigest(session_);
  // A gateway that needs no host check is a success here.
  if (r == VQ_ERR_HOST_CHECK_SKIPPED) return 0;
  if (r != 0) {
    if (env_.closeTunnelChannel) env_.closeTunnelChannel();
    LogPrint(LOG_DEBUG, "SetupChannel return VQ_ERR_NO_IP_ADDRESS \n");
    ReportFailure(r, reconnect);
    return r;
  }
  // outcome.report is false for a script that could not run: the channel is closed without a
  // report.
  if (const HostCheckOutcome outcome = env_.parts.hostCheck.RunSetupCheck(session_); outcome.code != 0) {
    if (env_.closeTunnelChannel) env_.closeTunnelChannel();
    if (outcome.report) ReportFailure(outcome.code, reconnect);
    return outcome.code;
  }
  return 0;
}

// The channel thread's CloseTunnelChannel calls it, one close at a time.
int ChannelSession::CloseChannelSequence() {
  // Stops the detection first, so no hand-over begins while the channel goes down.
  env_.parts.proximity.Stop();
  // The heart-beat uses the connection that the close logs out and frees.
  if (heartBeatStarted_) {
    channelKeepAlive_.Stop();
    heartBeatStarted_ = false;
  }
  env_.parts.tunnel.StopTunnel(session_);
  // Runs after StopTunnel has joined the data-path threads, so nothing uses the SA state, counters
  // or compression state being cleared here.
  esp_sa_cleanup();
  TheTrafficCounters().Clear();
  TheIpComp().Reset();
  guiKeepAlive_.Stop();
  return 0;
}

void ChannelSession::RemoveAgingPeer() { remove_aging_peer(); }

void ChannelSession::StartHostCheckOnce() {
  env_.parts.hostCheck.CheckOnce();
}

void ChannelSession::StopHostCheckCycle() {
  env_.parts.hostCheck.StopCycle();
}

NewConnectEnv ChannelSession::ConnectEnv(const conn_info& info) const {
  NewConnectEnv connect = ChannelConnectEnv(info, env_.gui, env_.parts.usbKeyPin);
  // The post is copied only when the environment has one; otherwise the env keeps its default.
  if (env_.post) connect.postToChannelThread = env_.post;
  return connect;
}

int ChannelSession::SendChangePassword(const change_pwd_info& info) {
  // A connection of its own, with its own dispatch: the live channel is
  // never borrowed.
  CChannelSession own(env_.gui);
  DispatchEnv dispatchEnv = MakeDispatchEnv(env_, session_);
  MessageDispatch dispatch(own, std::move(dispatchEnv));
  dispatch.Attach();
  // The separate connection waits as long for each reply as the live channel does.
  own.SetRequestWaitMs(session_.RequestWaitMs());
  // Uses the context's current connection record, not one passed in.
  return brindleway::SendChangePassword(own, info.user, info.old_password, info.new_password,
                                        ConnectEnv(env_.ctx.connInfo.Get()));
}

void ChannelSession::SendSmsAuthCodeToServer(const std::string& code) {
  env_.parts.sms.SendCode(code);
}

void ChannelSession::ReqSmsAuthCode() {
  env_.parts.sms.RequestNewCode();
}

// Mixes the session's reported addresses and time with the ESP layer's current cipher and hash
// ids; FillTrafficStatus adds the counters.
ChannelStatus ChannelSession::QueryStatus() {
  ChannelStatus status;
  status.gatewayAddress = session_.ReportedGatewayAddress();
  status.localAddress = session_.ReportedLocalAddress();
  status.protocolId = session_.ProtocolId();
  status.connectedSeconds = session_.GetConnectedSeconds();
  status.cipherId = esp_cipher_id();
  status.hashId = esp_hash_id();
  FillTrafficStatus(status);
  return status;
}

}  // namespace brindleway
