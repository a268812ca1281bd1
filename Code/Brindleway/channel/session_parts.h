// The parts of the service that the channel set-up and close call on, one
// small interface each. The real classes drive the service's own pieces
// (DataPath, SmsAuthExchange, ProximityDetection, SecurityHostCheck,
// ProviderUsbKeyPin) and are what the service builds; tests hand in twins.
// Every part is there: a channel session is never built with one missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Brindleway/adapter/session_lists.h"
#include "support/conn_info.h"

namespace brindleway {

class CChannelSession;

// One preferred gateway of the proximity detection, as stored.
struct ProximityEntry {
  uint32_t address = 0;  // network order
  uint32_t port = 0;
};

// How the set-up's host check ended: code 0 goes on. A script that could not
// run ends the set-up without a report; the gateway's refusal is reported.
struct HostCheckOutcome {
  int code = 0;
  bool report = true;
};

// The data path: adapter, data socket, routes, DNS, data-path threads.
class SessionTunnel {
 public:
  virtual ~SessionTunnel() = default;
  // 0 or the start's code.
  virtual int StartTunnel(CChannelSession& session) = 0;
  // Undoes the start and logs out.
  virtual void StopTunnel(CChannelSession& session) = 0;
};

// The SMS exchange after a login that asked for it.
class SmsExchange {
 public:
  virtual ~SmsExchange() = default;
  // Requests the code, opens the dialog, waits for the user: 0 when the
  // gateway took the code.
  virtual int Exchange(CChannelSession& session) = 0;
  // The code the user typed, and the user's request for a new one.
  virtual void SendCode(const std::string& code) = 0;
  virtual void RequestNewCode() = 0;
};

// The host check: in the set-up, on its cycle, and once on demand.
class HostCheck {
 public:
  virtual ~HostCheck() = default;
  // The gateway's host-check script digest: 0 when it announced one,
  // VQ_ERR_HOST_CHECK_SKIPPED (1031) when it needs no host check, else a
  // failure.
  virtual int AwaitDigest(CChannelSession& session) = 0;
  // After the digest: fetch and run the script, send the result, wait for
  // the verdict.
  virtual HostCheckOutcome RunSetupCheck(CChannelSession& session) = 0;
  virtual void StartCycle() = 0;
  virtual void StopCycle() = 0;
  // The one-shot check a keep-alive with a new digest asks for.
  virtual void CheckOnce() = 0;
};

// The proximity detection over the preferred gateways the client
// information brought: started by the dispatch, stopped by every close.
class GatewayProximity {
 public:
  virtual ~GatewayProximity() = default;
  virtual void Start(const std::vector<PreferredGateway>& received) = 0;
  virtual void Stop() = 0;
  virtual bool Finished() = 0;
  // The detection's list, sorted, of what the gateway sent.
  virtual std::vector<ProximityEntry> HandOver(const std::vector<PreferredGateway>& received) = 0;
};

// Hands the record's PIN to the USB key's provider.
class UsbKeyPin {
 public:
  virtual ~UsbKeyPin() = default;
  // 0, or the code of the failure (UsbKeyPinStep's).
  virtual int SetPin(const conn_info& info) = 0;
};

// The parts a channel session calls; each must outlive the session.
struct SessionParts {
  SessionTunnel& tunnel;
  SmsExchange& sms;
  HostCheck& hostCheck;
  GatewayProximity& proximity;
  UsbKeyPin& usbKeyPin;
};

}  // namespace brindleway
