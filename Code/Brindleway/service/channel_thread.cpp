// Channel thread messages and what each one does:
//   open      -> stop reconnecting, start OpenChannelThread (semaphore, state 2, SetupChannel)
//   opened    -> arm the rekey timer (protocol 2 and later)
//   close     -> cancel and join a running set-up, close the channel, stop every timer
//   error     -> close; 79/80 go to the client application; else reconnect in 5 s
//                (USB-key-only logins only after a keep-alive time-out), telling
//                the client application why
//   reopen    -> start ReopenChannelThread (state 3, pause, SetupChannel with reconnect)
//   reopen result -> stop reconnecting on success, expiry, SMS or a refused login
//                (which the client application is told); else retry every 60 s
//   rekey     -> SetupChannel with rekey on this thread; age the old key for 30 s
//   exit      -> close and end the thread
#include "Brindleway/service/channel_thread.h"

#include <future>
#include <optional>
#include <memory>

#include "Brindleway/common/debug_trace.h"
#include "Brindleway/common/gui_reports.h"
#include "Brindleway/common/protocol_version.h"
#include "support/channel_user.h"
#include "support/event_codes.h"
#include "support/log.h"

namespace brindleway {
namespace {

// Answers Inspect(); outside the system's own message range.
constexpr uint32_t kInspectMessage = platform::WM_USER + 0x7F;

using InspectPromise = std::shared_ptr<std::promise<ChannelThread::TimerView>>;

}  // namespace

ChannelThread::ChannelThread(ChannelContext& context, ChannelOps& ops, GuiReports& gui,
                             platform::Clock& clock)
    : ctx_(context), ops_(ops), gui_(gui), queue_(clock) {}

ChannelThread::~ChannelThread() {
  if (thread_.joinable()) {
    RequestExit();
    Join();
  }
}

void ChannelThread::Start() {
  thread_ = std::thread([this] { ChannelMessageThread(); });
}

void ChannelThread::RequestExit() {
  {
    std::lock_guard<std::mutex> lock(cancelMutex_);
    exiting_ = true;
    cancel_.Set();
  }
  Post(WM_CHANNEL_EXIT);
}

void ChannelThread::Join() {
  if (thread_.joinable()) thread_.join();
}

bool ChannelThread::Post(uint32_t message, uintptr_t wParam, ChannelPayload data) {
  if (!PayloadFits(message, data)) {
    LogPrint(LOG_ERR, "Channel message %u refused: wrong payload\n", message);
    return false;
  }
  return queue_.Post(message, wParam, 0, std::move(data));
}

ChannelThread::TimerView ChannelThread::Inspect() {
  auto promise = std::make_shared<std::promise<TimerView>>();
  auto future = promise->get_future();
  // Its own message, past Post: the promise is no payload of the channel's.
  if (!queue_.Post(kInspectMessage, 0, 0, InspectPromise(promise))) return {};
  return future.get();
}

void ChannelThread::ChannelMessageThread() {
  for (;;) {
    platform::Message msg = queue_.Get();
    bool goOn = true;
    try {
      goOn = HandleMessage(msg);
    } catch (...) {
      LogPrint(LOG_ERR, "ChannelMessageThread has exception\n");
      // The exit message ends the thread even when its handling failed.
      goOn = msg.message != WM_CHANNEL_EXIT;
    }
    AnswerInspects(!goOn);
    if (!goOn) break;
  }
  // Nothing posted after the exit message is handled; a waiting Inspect()
  // still gets its answer.
  queue_.Close();
  for (platform::Message rest; queue_.GetFor(rest, 0);)
    if (rest.message == kInspectMessage) pendingInspects_.push_back(std::any_cast<InspectPromise>(rest.data));
  AnswerInspects(true);
}

bool ChannelThread::HandleMessage(platform::Message& msg) {
  if (msg.message == kInspectMessage) {
    pendingInspects_.push_back(std::any_cast<InspectPromise>(msg.data));
    return true;
  }
  // Post let only the payload each message carries through; the queue's
  // own messages (timers) carry none.
  ChannelPayload none;
  ChannelPayload& payload = msg.data.has_value() ? std::any_cast<ChannelPayload&>(msg.data) : none;
  switch (msg.message) {
    case WM_CHANNEL_OPEN: OnOpen(std::get<OpenChannelRequest>(std::move(payload))); break;
    case WM_CHANNEL_CLOSE: OnClose(); break;
    case WM_CHANNEL_REOPEN: OnReopen(); break;
    case WM_CHANNEL_ERROR: OnChannelError(static_cast<uint32_t>(msg.wParam)); break;
    case WM_CHANNEL_EXIT: OnExit(); return false;
    case WM_CHANNEL_REKEY: OnRekey(msg.wParam); break;
    case WM_CHANNEL_OPENED:
      if (OpenCounts(std::get<WorkerResult>(payload))) OnOpened();
      break;
    case WM_CHANNEL_HOST_CHECK: ops_.StartHostCheckOnce(); break;
    case WM_CHANNEL_NEW_PASSWORD: OnNewPassword(std::get<change_pwd_info>(payload)); break;
    case WM_CHANNEL_SMS_AUTH: OnSmsAuth(std::get<std::string>(payload)); break;
    case WM_CHANNEL_SMS_AUTH_REQ: OnSmsAuthReq(); break;
    case WM_CHANNEL_REOPEN_RESULT:
      if (const WorkerResult& result = std::get<WorkerResult>(payload); Counts(result)) OnReopenResult(result.result);
      break;
    case platform::WM_TIMER: OnTimer(msg.wParam); break;
    default:  // WM_QUIT and WM_CHANNEL_UNUSED included: the loop goes on
      break;
  }
  return true;
}

void ChannelThread::AnswerInspects(bool ending) {
  // Answered once everything posted and every due timer has been handled.
  if (pendingInspects_.empty() || (!ending && !queue_.Idle())) return;
  TimerView view;
  view.reconnectPeriodMs = reconnectTimer_ != 0 ? reconnectPeriodMs_ : 0;
  view.reconnectCount = reconnectCount_;
  view.rekeyRunning = rekeyTimer_ != 0;
  view.agingRunning = agingTimer_ != 0;
  view.opened = opened_;
  view.workerRunning = WorkerRunning();
  for (auto& promise : pendingInspects_) promise->set_value(view);
  pendingInspects_.clear();
}

// ---- open ----

void ChannelThread::OnOpen(OpenChannelRequest request) {
  LogPrint(LOG_DEBUG, "Handle channel open message\n");
  if (WorkerRunning()) {
    // A set-up runs: refuse without touching the record it reads. The
    // refusal goes to the one who asked, not to the channel's user.
    LogPrint(LOG_ERR, "There still exists one open SSL channel\n");
    const ReportsTo asker(request.opener);
    gui_.NotifyGuiEvent(VQ_ERR_CHANNEL_BUSY);
    return;
  }
  StopAutoConnectTimer();
  StartWorker([this, request = std::move(request)](WorkerResult ticket) { OpenChannelThread(request, ticket); });
}

void ChannelThread::OpenChannelThread(const OpenChannelRequest& request, WorkerResult ticket) {
  LogPrint(LOG_DEBUG, "Begin OpenChannelThread\n");
  if (OpenChannel(&request) == 0) Post(WM_CHANNEL_OPENED, 0, ticket);
  LogPrint(LOG_DEBUG, "End OpenChannelThread\n");
}

int ChannelThread::OpenChannel(const OpenChannelRequest* request) {
  DebugTrace(TRACE_SETUP, "Starting OpenChannelThread...\n");
  if (request == nullptr) return -1;
  LogPrint(LOG_INFO, "Open SSL channel\n");
  if (!ctx_.semaphore.TryAcquire()) {
    LogPrint(LOG_ERR, "There still exists one open SSL channel\n");
    const ReportsTo asker(request->opener);
    gui_.NotifyGuiEvent(VQ_ERR_CHANNEL_BUSY);
    return VQ_ERR_CHANNEL_BUSY;
  }
  // Accepted: from now on this is the channel's record, and its sender the
  // channel's user.
  const conn_info& info = request->info;
  {
    std::lock_guard<std::mutex> lock(copyMutex_);
    channelCopy_ = info;
  }
  ctx_.connInfo.Set(info);
  SetChannelUser(request->opener);
  KeepTraceMaskFor(request->opener);
  ctx_.channelState = CHANNEL_STATE_CONNECTING;
  return ops_.SetupChannel(info, 0, 0, cancel_);
}

void ChannelThread::OnOpened() {
  opened_ = true;
  if (IsProtocolV2OrLater()) {
    KillChannelTimer(rekeyTimer_);
    SetChannelTimer(rekeyTimer_, kRekeyPeriodMs);
  }
}

// ---- reopen ----

void ChannelThread::OnReopen() {
  if (!opened_) return;
  if (WorkerRunning()) {
    // An open started in the meantime; it decides what comes next.
    LogPrint(LOG_DEBUG, "Handle channel reopen message\n");
    return;
  }
  PauseAutoConnectTimer();
  ctx_.smsNeeded = 0;
  LogPrint(LOG_DEBUG, "Handle channel reopen message\n");
  LogPrint(LOG_INFO, "Auto reconnecting %d times...\n", reconnectCount_);
  ClearNewServerCert();
  StartWorker([this](WorkerResult ticket) { ReopenChannelThread(ticket); });
}

void ChannelThread::ReopenChannelThread(WorkerResult ticket) {
  LogPrint(LOG_DEBUG, "Begin ReopenChannelThread\n");
  const conn_info info = ctx_.connInfo.Get();
  const int result = ReopenChannel(&info);
  LogPrint(LOG_DEBUG, "End ReopenChannelThread\n");
  ticket.result = result;
  Post(WM_CHANNEL_REOPEN_RESULT, 0, ticket);
}

int ChannelThread::ReopenChannel(const conn_info* info) {
  if (info == nullptr) return -1;
  LogPrint(LOG_INFO, "Reopen SSL channel\n");
  if (!ctx_.semaphore.TryAcquire()) {
    LogPrint(LOG_ERR, "There still exists one open SSL channel\n");
    return VQ_ERR_CHANNEL_BUSY;
  }
  ctx_.channelState = CHANNEL_STATE_RECONNECTING;
  if (!queue_.clock().SleepFor(kReopenPauseMs, &cancel_)) {
    // Cancelled while pausing: give the channel back.
    CloseTunnelChannel();
    return -1;
  }
  return ops_.SetupChannel(*info, 1, 0, cancel_);
}

void ChannelThread::OnReopenResult(int result) {
  if (result == 0) {
    LogPrint(LOG_INFO, "ReopenChannel OK\n");
    StopAutoConnectTimer();
    if (IsProtocolV2OrLater()) {
      KillChannelTimer(rekeyTimer_);
      SetChannelTimer(rekeyTimer_, kRekeyPeriodMs);
    }
  } else if (result == static_cast<int>(VQ_ERR_SESSION_EXPIRED)) {
    LogPrint(LOG_INFO, "Sessinon expired, disable reconnect timer...\n");
    StopAutoConnectTimer();
  } else if (ctx_.smsNeeded != 0) {
    LogPrint(LOG_INFO, "Need sms-auth, disable reconnect timer...\n");
    StopAutoConnectTimer();
  } else if (IsLoginRefusal(result)) {
    // Another try would send the refused credentials again, every minute.
    LogPrint(LOG_INFO, "Login refused, disable reconnect timer...\n");
    StopAutoConnectTimer();
    gui_.NotifyGuiEvent(static_cast<uint32_t>(result));
  } else if (reconnectCount_ != 0) {
    KillChannelTimer(reconnectTimer_);
    SetChannelTimer(reconnectTimer_, kReconnectRetryPeriodMs);
    reconnectPeriodMs_ = kReconnectRetryPeriodMs;
    TellReconnectReason(static_cast<uint32_t>(result));
  } else {
    ctx_.reconnecting = false;  // nothing will try again
  }
}

// ---- close and errors ----

void ChannelThread::OnClose() {
  CancelAndJoinWorker(true);
  LogPrint(LOG_DEBUG, "Handle channel close message\n");
  StopAutoConnectTimer();
  CloseTunnelChannel();
  KillChannelTimer(rekeyTimer_);
  KillChannelTimer(agingTimer_);
  opened_ = false;
}

int ChannelThread::CloseTunnelChannel() {
  std::lock_guard<std::mutex> lock(closeMutex_);
  ctx_.channelState = CHANNEL_STATE_CLOSING;
  LogPrint(LOG_INFO, "Close SSL channel\n");
  ops_.CloseChannelSequence();
  if (uint32_t error = ctx_.semaphore.Release(); error != 0)
    LogPrint(LOG_ERR, "ReleaseSemaphore error: %d\n", error);
  ctx_.channelState = CHANNEL_STATE_IDLE;
  ops_.StopHostCheckCycle();
  return 0;
}

void ChannelThread::OnChannelError(uint32_t code) {
  // The set-up that may still run uses what the close tears down.
  CancelAndJoinWorker(false);
  LogPrint(LOG_ERR, "Handle channel error message : %d\n", code);
  const bool sessionEnded = code == VQ_ERR_LOGGED_IN_ELSEWHERE || code == VQ_ERR_FORCED_OFF;
  const uint32_t authType = ChannelCopy().auth_type;
  const bool reconnects =
      !sessionEnded && !(authType == AUTH_TYPE_USB_KEY_ONLY && code != VQ_ERR_KEEPALIVE_TIMEOUT);
  // Only an opened channel is reopened; the status goes from connected
  // straight to reconnecting, not through idle while the close runs.
  if (reconnects && opened_) ctx_.reconnecting = true;
  CloseTunnelChannel();
  KillChannelTimer(rekeyTimer_);
  KillChannelTimer(agingTimer_);

  if (sessionEnded) {
    gui_.NotifyGuiEvent(code);
    StopAutoConnectTimer();
    return;
  }
  DebugTrace(TRACE_SETUP, "Tamblin said: in WM_CHANNEL_ERROR auth_type = %d\n", authType);
  if (!reconnects) {
    StopAutoConnectTimer();
    return;
  }
  ClearNewServerCert();
  KillChannelTimer(reconnectTimer_);
  SetChannelTimer(reconnectTimer_, kReconnectFirstPeriodMs);
  reconnectPeriodMs_ = kReconnectFirstPeriodMs;
  if (opened_) TellReconnectReason(code);
}

void ChannelThread::TellReconnectReason(uint32_t code) {
  // Once per reason: a gateway that stays away fails every minute alike.
  if (toldReason_ && *toldReason_ == code) return;
  toldReason_ = code;
  gui_.NotifyGuiReconnecting(code);
}

// ---- timers ----

void ChannelThread::OnTimer(uintptr_t id) {
  if (id == 0) return;
  if (id == reconnectTimer_) {
    ++reconnectCount_;
    if (reconnectCount_ > kUsbKeyOnlyMaxReconnects &&
        (ctx_.connInfo.Get().init & CONN_FLAG_AUTO_LOGON) == 0) {
      const uint32_t authType = ChannelCopy().auth_type;
      LogPrint(LOG_INFO, "Tamblin said: in reconnect time auth_type = %d\n", authType);
      if (authType == AUTH_TYPE_USB_KEY_ONLY) {
        StopAutoConnectTimer();
        return;
      }
    }
    Post(WM_CHANNEL_REOPEN);
  } else if (id == rekeyTimer_) {
    Post(WM_CHANNEL_REKEY);
  } else if (id == agingTimer_) {
    ops_.RemoveAgingPeer();
    KillChannelTimer(agingTimer_);
  }
}

void ChannelThread::OnRekey(uintptr_t source) {
  LogPrint(LOG_DEBUG, "Handle channel rekey message\n");
  // The data path's request may still be queued when the channel it was
  // for has closed: nothing to rekey then, and no error to reconnect on.
  if (source == REKEY_EARLY && ctx_.channelState != CHANNEL_STATE_CONNECTED) {
    LogPrint(LOG_DEBUG, "Early rekey request of a channel no longer connected dropped\n");
    return;
  }
  ClearNewServerCert();
  int result = -1;
  if (ctx_.channelState == CHANNEL_STATE_CONNECTED) {
    ResetCancelUnlessExiting();
    result = ops_.SetupChannel(ctx_.connInfo.Get(), 1, 1, cancel_);
    if (result == 0) {
      LogPrint(LOG_INFO, "RekeyChannel OK\n");
      KillChannelTimer(agingTimer_);
      SetChannelTimer(agingTimer_, kAgingPeriodMs);
      return;
    }
  }
  KillChannelTimer(rekeyTimer_);
  Post(WM_CHANNEL_ERROR, VQ_ERR_REKEY_FAILED);
}

// ---- requests passed on to the session ----

void ChannelThread::OnNewPassword(const change_pwd_info& record) {
  LogPrint(LOG_DEBUG, "Handle channel new password message\n");
  const int result = ops_.SendChangePassword(record);
  if (result == 0) {
    // The gateway takes only the new password from now on: the next
    // reopen or rekey logs in with it.
    ctx_.connInfo.Update([&](conn_info& info) {
      if (info.auth_type == AUTH_TYPE_PASSWORD && info.user == record.user) info.secret1 = record.new_password;
    });
    gui_.NotifyGuiPasswordResult(VQ_EVT_PASSWORD_CHANGED);
  } else {
    LogPrint(LOG_ERR, "Handle channel new password error message :%d\n", result);
    gui_.NotifyGuiPasswordResult(static_cast<uint32_t>(result));
  }
}

void ChannelThread::OnSmsAuth(const std::string& code) {
  try {
    LogPrint(LOG_INFO, "Receive WM_CHANNEL_SMS_AUTH command\n");
    ops_.SendSmsAuthCodeToServer(code);
  } catch (...) {
    LogPrint(LOG_ERR, "Tamblin said : OMG~ WM_CHANNEL_SMS_AUTH occur an exception ...\n");
  }
}

void ChannelThread::OnSmsAuthReq() {
  try {
    ops_.ReqSmsAuthCode();
  } catch (...) {
    LogPrint(LOG_ERR, "Tamblin said : OMG~ WM_CHANNEL_SMS_AUTH_REQ occur an exception ...\n");
  }
}

void ChannelThread::OnExit() {
  LogPrint(LOG_DEBUG, "Handle channel exit message\n");
  {
    std::lock_guard<std::mutex> lock(cancelMutex_);
    exiting_ = true;
  }
  CancelAndJoinWorker(true);
  StopAutoConnectTimer();
  CloseTunnelChannel();
  KillChannelTimer(rekeyTimer_);
  KillChannelTimer(agingTimer_);
}

// ---- worker and timer helpers ----

void ChannelThread::StartWorker(std::function<void(WorkerResult ticket)> body) {
  JoinFinishedWorker();
  ResetCancelUnlessExiting();
  const WorkerResult ticket{cancelledWorkers_, closedWorkers_, 0};
  workerRunning_ = true;
  try {
    worker_ = std::thread([this, body = std::move(body), ticket] {
      try {
        body(ticket);
      } catch (...) {
        LogPrint(LOG_ERR, "Channel worker thread has exception\n");
      }
      workerRunning_ = false;
    });
  } catch (...) {
    workerRunning_ = false;
    throw;
  }
}

void ChannelThread::ResetCancelUnlessExiting() {
  std::lock_guard<std::mutex> lock(cancelMutex_);
  if (!exiting_) cancel_.Reset();
}

void ChannelThread::JoinFinishedWorker() {
  if (worker_.joinable()) worker_.join();
}

void ChannelThread::CancelAndJoinWorker(bool byClose) {
  // A result still queued no longer counts, even when its worker finished
  // just before.
  ++cancelledWorkers_;
  if (byClose) ++closedWorkers_;
  if (!worker_.joinable()) return;
  if (WorkerRunning()) cancel_.Set();
  worker_.join();
  ResetCancelUnlessExiting();
}

void ChannelThread::SetChannelTimer(uintptr_t& id, uint32_t periodMs) { id = queue_.SetTimer(periodMs); }

void ChannelThread::KillChannelTimer(uintptr_t& id) {
  if (id != 0) {
    queue_.KillTimer(id);
    id = 0;
  }
}

void ChannelThread::PauseAutoConnectTimer() {
  LogPrint(LOG_DEBUG, "Pause auto connect timer\n");
  KillChannelTimer(reconnectTimer_);
}

void ChannelThread::StopAutoConnectTimer() {
  LogPrint(LOG_DEBUG, "Stop auto connect timer\n");
  KillChannelTimer(reconnectTimer_);
  reconnectCount_ = 0;
  ctx_.reconnecting = false;
  toldReason_.reset();
}

void ChannelThread::ClearNewServerCert() {
  ctx_.connInfo.Update([](conn_info& info) { info.init &= ~CONN_FLAG_NEW_SERVER_CERT; });
}

conn_info ChannelThread::ChannelCopy() const {
  std::lock_guard<std::mutex> lock(copyMutex_);
  return channelCopy_;
}

}  // namespace brindleway
