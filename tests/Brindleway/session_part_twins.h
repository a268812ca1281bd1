// In-memory twins of the channel session's parts (channel/session_parts.h),
// and a set of them for a session a test builds. Each does what a service
// without that piece would do; a test that needs a real part puts it in
// place of the twin.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Brindleway/channel/session_parts.h"
#include "Brindleway/common/constants.h"
#include "Brindleway/control/control_channel.h"
#include "Brindleway/control/negotiation_requests.h"
#include "support/event_codes.h"

namespace brindleway {

// Starts nothing; the stop logs out (unless told not to) and closes the
// channel, as the data path's does.
class TunnelTwin final : public SessionTunnel {
 public:
  int StartTunnel(CChannelSession& session) override {
    ++starts;
    address = session.m_dwTunnelAddr;
    return startResult;
  }
  void StopTunnel(CChannelSession& session) override {
    ++stops;
    session.m_iState = NEG_STATE_NONE;
    if (logout) SendLogout(session);
    session.CloseChannel();
  }

  int startResult = 0;
  bool logout = true;
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  // The tunnel address the last start saw.
  std::atomic<uint32_t> address{0};
};

// No SMS service: the exchange fails as a request that never went out.
class SmsTwin final : public SmsExchange {
 public:
  int Exchange(CChannelSession&) override { return VQ_ERR_SMS_REQUEST_FAILED; }
  void SendCode(const std::string&) override {}
  void RequestNewCode() override {}
};

// Asks the gateway for the digest as the real check does; a gateway that
// wants a check gets none (the script cannot run, nothing is reported).
class HostCheckTwin final : public HostCheck {
 public:
  int AwaitDigest(CChannelSession& session) override { return WaitHostCheckDigest(session); }
  HostCheckOutcome RunSetupCheck(CChannelSession&) override { return {VQ_ERR_HOST_CHECK_FAILED, false}; }
  void StartCycle() override {}
  void StopCycle() override {}
  void CheckOnce() override {}
};

// A detection that has finished at once with entries as its list.
class ProximityTwin final : public GatewayProximity {
 public:
  void Start(const std::vector<PreferredGateway>&) override {}
  void Stop() override {}
  bool Finished() override { return true; }
  std::vector<ProximityEntry> HandOver(const std::vector<PreferredGateway>&) override { return entries; }

  std::vector<ProximityEntry> entries;
};

// A USB key's provider that refuses every PIN.
class UsbKeyPinTwin final : public UsbKeyPin {
 public:
  int SetPin(const conn_info&) override { return VQ_ERR_USB_KEY_PIN; }
};

struct PartTwins {
  TunnelTwin tunnel;
  SmsTwin sms;
  HostCheckTwin hostCheck;
  ProximityTwin proximity;
  UsbKeyPinTwin usbKeyPin;

  SessionParts Parts() { return {tunnel, sms, hostCheck, proximity, usbKeyPin}; }
};

}  // namespace brindleway
