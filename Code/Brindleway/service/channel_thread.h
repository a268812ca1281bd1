// The channel thread: the tunnel service's main loop and the only owner of
// the channel to the gateway. Every other thread reaches it by posting
// thread messages (WM_CHANNEL_*). It starts opens and reopens on one worker
// thread at a time, runs rekeys itself, closes the channel, and drives the
// reconnect, rekey and previous-key aging timers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Brindleway/common/channel_context.h"
#include "Brindleway/common/channel_ops.h"
#include "Brindleway/service/channel_payload.h"
#include "platform/sync/clock.h"
#include "platform/sync/event.h"
#include "platform/sync/message_queue.h"

namespace brindleway {

class ChannelThread {
 public:
  ChannelThread(ChannelContext& context, ChannelOps& ops, GuiReports& gui,
                platform::Clock& clock = platform::SystemClock());
  // Ends the thread (exit message) when it still runs.
  ~ChannelThread();
  ChannelThread(const ChannelThread&) = delete;
  ChannelThread& operator=(const ChannelThread&) = delete;

  void Start();
  // Cancels a running set-up and posts the exit message.
  void RequestExit();
  // Waits for the thread to end.
  void Join();

  // PostThreadMessage to the channel thread; false once it has ended, and
  // for a payload that is not what the message carries (logged).
  bool Post(uint32_t message, uintptr_t wParam = 0, ChannelPayload data = {});

  // Closes the channel; runs on the channel thread, or on the worker when
  // its set-up fails. Returns 0.
  int CloseTunnelChannel();

  // What the timers and the reconnect logic hold, read on the channel
  // thread once it is idle: every message posted before this call, and
  // every timer due by then, has been handled.
  struct TimerView {
    uint32_t reconnectPeriodMs = 0;  // 0: not running
    uint32_t reconnectCount = 0;
    bool rekeyRunning = false;
    bool agingRunning = false;
    bool opened = false;
    bool workerRunning = false;
  };
  TimerView Inspect();

 private:
  void ChannelMessageThread();
  bool HandleMessage(platform::Message& msg);  // false on exit
  void AnswerInspects(bool ending);

  void OnOpen(OpenChannelRequest request);
  void OnClose();
  void OnReopen();
  void OnReopenResult(int result);
  void OnChannelError(uint32_t code);
  void OnTimer(uintptr_t id);
  void OnRekey(uintptr_t source);
  void OnOpened();
  void OnNewPassword(const change_pwd_info& record);
  void OnSmsAuth(const std::string& code);
  void OnSmsAuthReq();
  void OnExit();

  int OpenChannel(const OpenChannelRequest* request);
  int ReopenChannel(const conn_info* info);
  void OpenChannelThread(const OpenChannelRequest& request, WorkerResult ticket);
  void ReopenChannelThread(WorkerResult ticket);

  // Joins the previous (finished) worker and starts body on a new one; body
  // gets the worker's ticket, which it posts with its result.
  void StartWorker(std::function<void(WorkerResult ticket)> body);
  // A reopen's result: false when a worker was cancelled since it started,
  // as the close, error or exit that cancelled it has decided what comes
  // next, and a late result (even a success) means nothing.
  bool Counts(const WorkerResult& result) const { return result.ticket == cancelledWorkers_; }
  // An open's success: false only after the user's close or the exit. An
  // error meanwhile closed the channel and started reconnecting, which the
  // opened flag lets reopen it.
  bool OpenCounts(const WorkerResult& result) const { return result.closes == closedWorkers_; }
  void ResetCancelUnlessExiting();
  void JoinFinishedWorker();
  // byClose: the user's close or the exit, not an error.
  void CancelAndJoinWorker(bool byClose);
  bool WorkerRunning() const { return workerRunning_.load(); }

  void SetChannelTimer(uintptr_t& id, uint32_t periodMs);
  void KillChannelTimer(uintptr_t& id);
  void PauseAutoConnectTimer();
  void StopAutoConnectTimer();
  // VQ_NOTIFY_RECONNECTING with code, unless it is the reason told last in
  // this reconnecting.
  void TellReconnectReason(uint32_t code);
  void ClearNewServerCert();
  conn_info ChannelCopy() const;

  ChannelContext& ctx_;
  ChannelOps& ops_;
  GuiReports& gui_;
  platform::MessageQueue queue_;
  std::thread thread_;

  // Locals of the channel thread.
  uintptr_t reconnectTimer_ = 0;
  uint32_t reconnectPeriodMs_ = 0;
  uint32_t reconnectCount_ = 0;
  uintptr_t rekeyTimer_ = 0;
  uintptr_t agingTimer_ = 0;
  bool opened_ = false;
  std::optional<uint32_t> toldReason_;  // since reconnecting started
  std::vector<std::shared_ptr<std::promise<TimerView>>> pendingInspects_;

  // The record of the last accepted open (read by the reconnect rules).
  mutable std::mutex copyMutex_;
  conn_info channelCopy_;

  // The one open or reopen worker.
  std::thread worker_;
  std::atomic<bool> workerRunning_{false};
  uint64_t cancelledWorkers_ = 0;  // channel thread only: cancels so far (close, error, exit)
  uint64_t closedWorkers_ = 0;     // channel thread only: those by a close or exit
  // Set to cancel a running set-up; reset before the next one starts.
  platform::Event cancel_{platform::Event::Reset::Manual};
  std::atomic<bool> exiting_{false};
  // Orders RequestExit's cancel against the resets before a new set-up.
  std::mutex cancelMutex_;

  // Serialises the close sequence between the channel thread and a worker.
  std::mutex closeMutex_;
};

}  // namespace brindleway
