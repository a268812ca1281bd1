// The client side of the tunnel service's command pipe: one sender per
// command, the 1000 ms status poll with the status block it fills, and the
// start and stop of the service "Marrowlantern" ("net" with "runas",
// net_command.h).
//
// Senders run on any thread; their boxes (91 "Cannot connect to the
// service", 92 "Error command") are owned by the main window, posted to it
// from a worker (which never waits for the answer). The poll and the status block belong to the
// UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "client/app/connect_cancel.h"
#include "client/app/status_block.h"
#include "platform/sync/event.h"
#include "support/command_pipe.h"
#include "support/conn_info.h"
#include "support/service_control.h"

namespace client {

class ClientApp;

// How many starts a connect tries when the service is not running, one
// second apart.
inline constexpr int kServiceStartTries = 7;
inline constexpr uint32_t kServiceStartPauseMs = 1000;

class ServiceLink {
 public:
  struct Env {
    // The service manager RunNetStart and RunNetStop use directly (empty:
    // they run "net start" and "net stop" elevated) with the pause
    // of its waits, and the pause between two starts of a connect. Empty
    // pauses: the host's clock, cut short by the cancel; a pause given here
    // is followed by a look at the cancel.
    CServiceControl::ManagerFactory openManager;
    CServiceControl::SleepFunction managerSleep;
    CServiceControl::SleepFunction sleep;
  };

  explicit ServiceLink(ClientApp& app, Env env = {});

  // 0 once the service took the open; -1 for a wrong reply (box 92); else
  // the transaction's or the service start's error (box 91). With a cancel
  // every send of the open goes through it and every wait ends on it:
  // cancelled, nothing more is sent and the result is 995 (no box).
  int SendConnectCommand(const conn_info& conn, ConnectCancel* cancel = nullptr);
  void SendDisconnectCommand();
  // 0 with the block stored; -1 for a wrong reply or a non-zero result;
  // else the transaction's error (the block cleared, status 1).
  int SendInqueryCommand();
  void SendAutoLogonFlag(bool on);
  void ApplyAutoLogonFlag(bool on);
  void SendTraceMaskCommand(uint32_t mask);
  // Passwords are UTF-8; each must fit 127 bytes in the ANSI code page,
  // else 87 and nothing is sent. 0, -1 for a wrong reply, else the error.
  int SendChangePasswordCommand(std::string_view oldPassword, std::string_view newPassword);
  // The SMS code the user typed ([11] code NUL) and the request for a new
  // code ([12]): 0, -1 for a wrong reply (box 92), -3 for a code of 4095
  // characters or more (nothing sent), else the transaction's error (box 91).
  int SendSmsAuthCode(std::string_view code);
  int SendSmsAuthRequest();
  void ClearStatusBlock();

  // "net start" (net_command.h): 0 when the service runs or its start was
  // taken, ERROR_CANCELLED when the user refused the elevation, 995 when
  // cancel (may be null) ended the wait, else the failure. A manager given
  // in Env starts it directly.
  uint32_t RunNetStart(const platform::Event* cancel = nullptr);
  // "net stop": 0 when the service stopped, ERROR_CANCELLED when the user
  // refused the elevation, 995 when cancel (may be null) ended the wait,
  // else the failure. A manager given in Env stops it directly.
  uint32_t RunNetStop(const platform::Event* cancel = nullptr);

  const StatusBlock& Status() const { return status_; }

 private:
  // The service through the manager given in Env (only then is it used).
  std::unique_ptr<CServiceControl> Control(const platform::Event* cancel);
  // The pause between two starts; false when cancelled.
  bool Pause(uint32_t ms, const platform::Event* cancel);
  void ShowTopMostError(uint32_t stringId);
  // A command the user waits for: box 91 after a failed transaction (its
  // error), box 92 and wrongReply logged for a reply that does not accept
  // the command (-1); else 0.
  int Outcome(uint32_t error, const std::vector<uint8_t>& reply, uint8_t command, const char* wrongReply);

  ClientApp& app_;
  Env env_;
  StatusBlock status_;
};

}  // namespace client
