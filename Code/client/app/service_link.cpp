/*
 * Builds each command for the tunnel service's command pipe as one command byte followed by a
 * zero-filled body, sends it with TransactWithBrindleway and turns the reply into the callers'
 * results. Commands the user waits for go through Outcome: box 91 for a failed transaction, box 92
 * for a reply that does not echo the command with result 0. Only the connect path starts the
 * service when its pipe is missing, pausing between starts through Pause and checking the cancel
 * at each step. The status poll fills status_ and the app's channel status, and clears both when
 * the transaction fails or the result is not 0. Service start and stop go through a
 * CServiceControl when Env gives a manager, else through the elevated net command.
 */
#include "client/app/service_link.h"

#include <algorithm>

#include "client/app/client_app.h"
#include "client/app/client_constants.h"
#include "client/app/net_command.h"
#include "client/app/service_transaction.h"
#include "client/app/top_most_message.h"
#include "platform/sync/clock.h"
#include "platform/ui/win32_ui.h"
#include "platform/win32/win32_error.h"
#include "support/conn_info_codec.h"
#include "support/log.h"
#include "support/text_convert.h"
#include "support/wire.h"

namespace client {
namespace {


// A reply that echoes the command and, where the service answers one,
// carries the result 0: a refused record (87) is no accepted command.
bool Accepted(const std::vector<uint8_t>& reply, uint8_t command) {
  // Byte 0 must echo the command and bytes 1 to 4 hold the 32-bit result. A reply shorter than 5
  // bytes is rejected before GetU32 could read past its end, and any non-zero result fails it, for
  // example 87.
  return reply.size() >= 5 && reply[0] == command && wire::GetU32(&reply[1]) == 0;
}

// Every byte but the first is zero, so body fields a sender leaves unset go out as zeros.
// Command(VQ_CLOSE_CHANNEL) is the single command byte.
std::vector<uint8_t> Command(uint8_t command, size_t bodySize = 0) {
  std::vector<uint8_t> request(1 + bodySize, 0);
  request[0] = command;
  return request;
}

// The text in the ANSI code page when it fits a field of size bytes.
bool AnsiField(std::string_view text, size_t size, std::string& out) {
  // Fails on a lossy conversion or when the result needs size bytes or more. For size 128, a
  // 127-byte result fits and leaves room for the NUL, while a 128-byte result is refused.
  ConvertReport report;
  out = Utf8ToAnsi(text, &report);
  return report.ok() && out.size() < size;
}

// The service's command buffer: a code with its NUL and command byte.
constexpr size_t kMaxSmsCodeBytes = 4095;

}  // namespace

ServiceLink::ServiceLink(ClientApp& app, Env env) : app_(app), env_(std::move(env)) {}

void ServiceLink::ShowTopMostError(uint32_t stringId) {
  ShowTopMostMessage(app_, app_.Host().String(stringId), platform::ui::MB_ICONERROR);
}

int ServiceLink::SendConnectCommand(const conn_info& conn, ConnectCancel* cancel) {
  std::vector<uint8_t> request = Command(VQ_OPEN_CHANNEL, conn_info::kWireSize);
  // The record is written after the command byte. A conn that does not fit its fields gives 87
  // before anything is sent.
  if (!EncodeConnInfo(conn, request.data() + 1)) {
    LogPrint(LOG_ERR, "Connection record does not fit its fields, not sent\n");
    return static_cast<int>(platform::ERROR_INVALID_PARAMETER);
  }
  // The same event ends the service start and the pause that SendUnlessCancelled watches, so one
  // cancel stops every wait of the connect.
  const platform::Event* stop = cancel != nullptr ? &cancel->Event() : nullptr;
  std::vector<uint8_t> reply;
  uint32_t error = 0;
  // False when cancelled: the open did not go out.
  auto send = [&] {
    // error and reply are captured by reference, so each send overwrites the previous try's
    // result, and the loop condition always reads the latest.
    auto transact = [&] { error = TransactWithBrindleway(request, reply); };
    if (cancel == nullptr) {
      transact();
      return true;
    }
    return cancel->SendUnlessCancelled(transact);
  };
  auto cancelled = [] {
    LogPrint(LOG_INFO, "Connect cancelled\n");
    return static_cast<int>(platform::ERROR_OPERATION_ABORTED);
  };
  if (!send()) return cancelled();
  // The service is not running: start it and send again, at most seven
  // starts; a start the service layer refuses ends the tries at once.
  for (int starts = 0; error == platform::ERROR_FILE_NOT_FOUND;) {
    const uint32_t started = RunNetStart(stop);
    // Checked even after a successful start, so a cancel that came during the start gives 995 and
    // no box.
    if (stop != nullptr && stop->IsSet()) return cancelled();
    if (started != 0) {
      // Refused or failed: the box says why.
      ReportError(app_, app_.Host().String(IDS_CANNOT_CONNECT_SERVICE), started);
      LogPrint(LOG_ERR, "Connect to the service failed\n");
      return static_cast<int>(started);
    }
    if (++starts == kServiceStartTries) break;
    // A false from either call means the cancel is set: the pause ended early, or the send was
    // never made.
    if (!Pause(kServiceStartPauseMs, stop) || !send()) return cancelled();
  }
  return Outcome(error, reply, VQ_OPEN_CHANNEL, "Error command\n");
}

bool ServiceLink::Pause(uint32_t ms, const platform::Event* cancel) {
  // The host clock's SleepFor ends early on the cancel. An injected sleep always runs in full and
  // the cancel is looked at only afterwards.
  if (!env_.sleep) return app_.Host().clock().SleepFor(ms, cancel);
  env_.sleep(ms);
  return cancel == nullptr || !cancel->IsSet();
}

int ServiceLink::Outcome(uint32_t error, const std::vector<uint8_t>& reply, uint8_t command, const char* wrongReply) {
  // A transaction error is reported before the reply is looked at, so an empty reply never reaches
  // Accepted then.
  if (error != 0) {
    ShowTopMostError(IDS_CANNOT_CONNECT_SERVICE);
    LogPrint(LOG_ERR, "Connect to the service failed\n");
    return static_cast<int>(error);
  }
  if (!Accepted(reply, command)) {
    ShowTopMostError(IDS_ERROR_COMMAND);
    LogPrint(LOG_ERR, wrongReply);
    // -1 keeps a wrong reply apart from the Win32 errors, which are positive.
    return -1;
  }
  return 0;
}

void ServiceLink::SendDisconnectCommand() {
  LogPrint(LOG_INFO, "Disconnect from the server\n");
  std::vector<uint8_t> reply;
  // The reply and error are dropped: a failed disconnect shows no box and logs nothing here.
  TransactWithBrindleway(Command(VQ_CLOSE_CHANNEL), reply);
}

int ServiceLink::SendInqueryCommand() {
  std::vector<uint8_t> reply;
  // A failed transaction marks the channel disconnected instead of leaving the last status in
  // place.
  if (const uint32_t error = TransactWithBrindleway(Command(VQ_INQUERY), reply)) {
    ClearStatusBlock();
    return static_cast<int>(error);
  }
  // A reply that is not a whole status answer changes nothing: fields
  // taken from beyond its end would read as zeros (status 0, closing).
  if (reply.size() < kInqueryReplySize || reply[0] != VQ_INQUERY) {
    LogPrint(LOG_ERR, "VQ_INQUERY Error command, iRet = %d\n", static_cast<int>(reply.size()));
    LogHexDump("Receive VQ_INQUERY Message ....", reply.data(), static_cast<int>(reply.size()));
    return -1;
  }
  // A non-zero result clears the block as a failed transaction does, but returns -1.
  if (wire::GetU32(&reply[1]) != 0) {
    ClearStatusBlock();
    return -1;
  }
  // The whole reply is stored, command byte and result included. The channel status comes from the
  // 32-bit field at offset 37.
  status_.Store(reply.data(), reply.size());
  app_.SetChannelStatus(static_cast<int>(wire::GetU32(&reply[37])));
  return 0;
}

void ServiceLink::SendAutoLogonFlag(bool on) {
  std::vector<uint8_t> request = Command(VQ_SET_AUTO_LOGON, 2);
  // The flag goes as a 16-bit 1 or 0 right after the command byte.
  wire::PutU16(&request[1], on ? 1 : 0);
  std::vector<uint8_t> reply;
  TransactWithBrindleway(request, reply);
}

// The same request as SendAutoLogonFlag, sent through the logged transaction.
void ServiceLink::ApplyAutoLogonFlag(bool on) {
  std::vector<uint8_t> request = Command(VQ_SET_AUTO_LOGON, 2);
  wire::PutU16(&request[1], on ? 1 : 0);
  std::vector<uint8_t> reply;
  TransactWithBrindlewayLogged(request, reply);
}

void ServiceLink::SendTraceMaskCommand(uint32_t mask) {
  std::vector<uint8_t> request = Command(VQ_SET_TRACE_MASK, 4);
  wire::PutU32(&request[1], mask);
  std::vector<uint8_t> reply;
  TransactWithBrindleway(request, reply);
}

int ServiceLink::SendChangePasswordCommand(std::string_view oldPassword, std::string_view newPassword) {
  change_pwd_info info;
  info.user = app_.GetConnUser();
  // A cut password would be a different password.
  if (!AnsiField(oldPassword, 128, info.old_password) || !AnsiField(newPassword, 128, info.new_password)) {
    LogPrint(LOG_ERR, "Password does not fit 127 bytes, not sent\n");
    return static_cast<int>(platform::ERROR_INVALID_PARAMETER);
  }
  std::vector<uint8_t> request = Command(VQ_CHANGE_PASSWORD, change_pwd_info::kWireSize);
  if (!EncodeChangePwdInfo(info, request.data() + 1)) {
    LogPrint(LOG_ERR, "Password record does not fit its fields, not sent\n");
    return static_cast<int>(platform::ERROR_INVALID_PARAMETER);
  }
  std::vector<uint8_t> reply;
  const uint32_t error = TransactWithBrindleway(request, reply);
  return Outcome(error, reply, VQ_CHANGE_PASSWORD, "new password Error command\n");
}

int ServiceLink::SendSmsAuthCode(std::string_view code) {
  std::string ansi;
  // The code may be at most 4094 bytes. With its NUL, which is the zero Command leaves in the last
  // byte, and the command byte, a 4094-byte code makes a request of exactly 4096 bytes.
  if (!AnsiField(code, kMaxSmsCodeBytes, ansi)) {
    LogPrint(LOG_ERR, "szAuthCode is too long...\n");
    return -3;
  }
  std::vector<uint8_t> request = Command(VQ_SMS_AUTH, ansi.size() + 1);
  std::copy(ansi.begin(), ansi.end(), request.begin() + 1);
  std::vector<uint8_t> reply;
  const uint32_t error = TransactWithBrindleway(request, reply);
  return Outcome(error, reply, VQ_SMS_AUTH, "new password Error command\n");
}

int ServiceLink::SendSmsAuthRequest() {
  LogPrint(LOG_DEBUG, "ApplySmsAuthCode...");
  std::vector<uint8_t> reply;
  const uint32_t error = TransactWithBrindleway(Command(VQ_SMS_AUTH_REQ), reply);
  return Outcome(error, reply, VQ_SMS_AUTH_REQ, "Sms Auth Error command\n");
}

void ServiceLink::ClearStatusBlock() {
  status_.Clear();
  app_.SetChannelStatus(kStatusDisconnected);
}

std::unique_ptr<CServiceControl> ServiceLink::Control(const platform::Event* cancel) {
  // Without an injected managerSleep, the manager's waits sleep on the host clock and end on the
  // cancel. The clock is captured by reference, so the control must not outlive the app's host.
  CServiceControl::SleepFunction sleep = env_.managerSleep;
  if (!sleep) {
    sleep = [&clock = app_.Host().clock(), cancel](uint32_t ms) { clock.SleepFor(ms, cancel); };
  }
  auto control = std::make_unique<CServiceControl>(env_.openManager, std::move(sleep));
  control->SetCancel(cancel);
  control->Init(kTunnelServiceName);
  return control;
}

uint32_t ServiceLink::RunNetStart(const platform::Event* cancel) {
  // The control is a temporary, destroyed as soon as Start returns.
  if (env_.openManager) return Control(cancel)->Start();
  return RunNetCommandElevated(NetVerb::Start, cancel);
}

uint32_t ServiceLink::RunNetStop(const platform::Event* cancel) {
  if (env_.openManager) return Control(cancel)->Stop();
  return RunNetCommandElevated(NetVerb::Stop, cancel);
}

}  // namespace client
