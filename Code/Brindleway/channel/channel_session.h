// The channel session: the control channel to the gateway, the dispatch of
// what it reads, the watch threads, and what the set-up builds on them.
//
// SetupChannel (open, reopen):
//   1. USB-key PIN (when the record asks for the key's certificate)
//   2. TCP and TLS connect; on a reopen, give up when our address changed
//   3. login, with the SMS exchange when the gateway asks for it
//   4. client information; preferred gateways to the client application
//   5. host check (skipped when the gateway sends its parameters instead)
//   6. the gateway's parameters (SET_IP, SET_ROUTE, KEY_DONE), new key
//   7. version 2 gateways: TLS closed; report 120
//   8. data path; channel state 4; report 13; watch threads
// Rekey: connect, new key (type 10), TLS closed. Every failure closes the
// channel through the channel thread's close; a first open reports it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Brindleway/channel/keep_alive_threads.h"
#include "Brindleway/channel/session_parts.h"
#include "Brindleway/common/channel_context.h"
#include "Brindleway/common/channel_ops.h"
#include "Brindleway/control/control_channel.h"
#include "Brindleway/control/message_dispatch.h"
#include "Brindleway/control/negotiation_requests.h"
#include "platform/sync/event.h"

namespace brindleway {

struct ChannelSessionEnv {
  ChannelContext& ctx;
  GuiReports& gui;
  // The channel thread's close (CloseTunnelChannel) and PostThreadMessage.
  std::function<int()> closeTunnelChannel;
  PostToChannelThread post;
  // The parts of the service the set-up and the close call on.
  SessionParts parts;
  NetworkView network = SystemNetworkView();
  // The watch threads' clock (null: the system's).
  platform::Clock* clock = nullptr;
};

// What a dispatch and a connect of this service are given, for the
// channel and for the connections of its own that the host check makes.
DispatchEnv ChannelDispatchEnv(GuiReports& gui, ChannelContext& ctx, NetworkView network);
NewConnectEnv ChannelConnectEnv(const conn_info& info, GuiReports& gui, UsbKeyPin& usbKeyPin);

// Owns the control channel (CChannelSession, control/control_channel.h, the
// connection and its negotiation state) and runs the set-up and the close
// over it for the channel thread.
class ChannelSession final : public ChannelOps {
 public:
  explicit ChannelSession(ChannelSessionEnv env);
  ~ChannelSession() override;

  int SetupChannel(const conn_info& info, uint32_t reconnect, uint32_t rekey,
                   const platform::Event& cancel) override;
  int CloseChannelSequence() override;
  void RemoveAgingPeer() override;
  void StartHostCheckOnce() override;
  void StopHostCheckCycle() override;
  int SendChangePassword(const change_pwd_info& info) override;
  void SendSmsAuthCodeToServer(const std::string& code) override;
  void ReqSmsAuthCode() override;
  ChannelStatus QueryStatus() override;

  // The control channel (the service sets the host texts on it; tests
  // read its state) and the limits of its waits.
  void SetRequestWaitMs(int64_t waitMs) { session_.SetRequestWaitMs(waitMs); }
  void SetConnectLimitMs(int64_t limitMs) { session_.SetConnectLimitMs(limitMs); }
  CChannelSession& Session() { return session_; }

 private:
  // The failure path: close, log the text (with the host where it has a
  // place for it), report on a first open, return the code.
  int Fail(int code, const char* text, const conn_info& info, uint32_t reconnect);
  // A first open's failure goes to the client application, unless a close
  // cancelled the set-up: the user asked for the end.
  void ReportFailure(int code, uint32_t reconnect);
  int Rekey(const conn_info& info);
  int UsbKeyPinStep(const conn_info& info);
  int Connect(const conn_info& info);
  // 0, or 107 when the client application took the first preferred gateway.
  int HandPreferredGateways(const platform::Event& cancel);
  int RunHostCheck(uint32_t reconnect);
  NewConnectEnv ConnectEnv(const conn_info& info) const;

  ChannelSessionEnv env_;
  CChannelSession session_;
  MessageDispatch dispatch_;
  GuiKeepAliveThread guiKeepAlive_;
  ChannelKeepAliveThread channelKeepAlive_;
  // The local address at the end of the last successful set-up.
  uint32_t previousClientAddress_ = 0;
  bool heartBeatStarted_ = false;
};

}  // namespace brindleway
