// The report pipe's two threads:
//   server (the caller's): create the pipe (0666; while another process
//     holds the name, again every 50 ms, each error logged once, the user
//     told once) -> accept -> the peer's uid must be 0 or ours -> read one
//     message (2 s) -> queue it;
//   dispatcher: take the oldest -> ProcessBrindlewayCommand -> write the
//     reply (500 ms) -> close.
// The stop event ends the accept; the dispatcher finishes the report in
// hand, is joined, and what is still queued is closed unanswered.
#include "client/app/report_pipe_server.h"

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "client/app/client_app.h"
#include "client/app/client_constants.h"
#include "client/app/peer_pipe_accept.h"
#include "client/app/report_dispatcher.h"
#include "client/app/top_most_message.h"
#include "platform/pipe/pipe.h"
#include "platform/ui/win32_ui.h"
#include "platform/win32/win32_error.h"
#include "support/log.h"

namespace client {
namespace {

namespace pipe = platform::pipe;

constexpr mode_t kReportPipeMode = 0666;

struct Report {
  pipe::PipeConnection connection;
  std::vector<uint8_t> message;
};

// The reports accepted and not yet handled, oldest first.
class ReportQueue {
 public:
  void Push(Report report) {
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(std::move(report));
    }
    cv_.notify_one();
  }
  // The oldest report; false once closed.
  bool Pop(Report& out) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return closed_ || !reports_.empty(); });
    if (closed_) return false;
    out = std::move(reports_.front());
    reports_.pop_front();
    return true;
  }
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      reports_.clear();
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Report> reports_;
  bool closed_ = false;
};

void DispatchReports(ClientApp& app, ReportQueue& queue) {
  Report report;
  while (queue.Pop(report)) {
    const std::vector<uint8_t> reply = ProcessBrindlewayCommand(app, report.message);
    if (!reply.empty()) {
      if (const uint32_t error = report.connection.Write(reply, kReportReplyTimeoutMs)) {
        LogPrint(LOG_DEBUG, "Report reply not written [%d]\n", static_cast<int>(error));
      }
    }
    report.connection.Close();
  }
}

// Ends the dispatcher (after the report in hand) on every way out.
class Dispatcher {
 public:
  explicit Dispatcher(ClientApp& app) : thread_([this, &app] { DispatchReports(app, queue_); }) {}
  ~Dispatcher() {
    queue_.Close();
    thread_.join();
  }
  void Push(Report report) { queue_.Push(std::move(report)); }

 private:
  ReportQueue queue_;
  std::thread thread_;
};

// Another process holds the name: a live server, a stale socket of
// another user that the sticky folder keeps for it, or another file.
bool HeldByAnother(const pipe::PipeServer& server, uint32_t error) {
  return error == platform::ERROR_PIPE_BUSY || error == platform::ERROR_ALREADY_EXISTS ||
         (error == platform::ERROR_ACCESS_DENIED && server.StaleOwner().has_value());
}

// Serves the name once it is free; false when stop came first.
bool CreateReportPipe(ClientApp& app, pipe::PipeServer& server, const platform::Event& stop) {
  FailureLog failures("CreateNamedPipe failed [%d]\n");
  bool told = false;
  for (;;) {
    const uint32_t error = server.Create(kMarrowlanternPipeName, kReportPipeMode);
    if (error == 0) return true;
    failures.Failed(error);
    if (!told && HeldByAnother(server, error)) {
      told = true;
      ShowTopMostMessage(app, app.Host().String(IDS_REPORT_PIPE_TAKEN), platform::ui::MB_ICONWARNING);
    }
    if (stop.Wait(kAcceptRetryMs)) return false;
  }
}

}  // namespace

void ServeReportPipe(ClientApp& app, const platform::Event& stop) {
  pipe::PipeServer server;
  if (!CreateReportPipe(app, server, stop)) return;
  std::optional<Dispatcher> dispatcher;
  try {
    dispatcher.emplace(app);
  } catch (const std::system_error&) {
    LogPrint(LOG_ERR, "Create BrindlewayHandleThread failed [%d]\n", static_cast<int>(platform::ERROR_NOT_ENOUGH_MEMORY));
    return;
  }
  AcceptAllowedPeers(server, stop, "Report from user %u refused\n", [&](pipe::PipeConnection connection) {
    Report report{std::move(connection), {}};
    const uint32_t readError = report.connection.Read(report.message, pipe::kMaxMessage, kReportReadTimeoutMs, &stop);
    if (readError == platform::ERROR_OPERATION_ABORTED) return false;
    if (readError != 0 || report.message.empty()) {
      if (readError != 0) LogPrint(LOG_ERR, "Report not read [%d]\n", static_cast<int>(readError));
      return true;
    }
    dispatcher->Push(std::move(report));
    return true;
  });
}

}  // namespace client
