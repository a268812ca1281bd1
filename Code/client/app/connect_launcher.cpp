// A connect request's road:
//   StartConnect (UI thread): the URL flag and the gateway credential of the
//   last connect cleared, a running connect cancelled, the snapshot of
//   g_conn checked (host, port 1..65535, user, secret), the update thread
//   (mode 2) started, then the connect thread with the snapshot.
//   ConnectThread: readiness loop (301 tests, 1 s apart, cancellable; a
//   start of the stopped tunnel service that is refused or fails ends it at
//   once with a box saying why), WMI (a second look after 2 s), the
//   gateway's name, then the open (SendConnectCommand: each send and each
//   wait between the service's starts heeds the cancel).
#include "client/app/connect_launcher.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <system_error>
#include <utility>

#include "client/app/client_app.h"
#include "client/app/client_constants.h"
#include "client/app/main_window.h"
#include "client/app/preferred_gateways.h"
#include "client/app/top_most_message.h"
#include "client/app/update_trigger.h"
#include "client/ui/login_dialog.h"
#include "client/ui/login_templates.h"
#include "platform/net/host_address.h"
#include "platform/service/service.h"
#include "platform/ui/win32_ui.h"
#include "platform/win32/win32_error.h"
#include "support/log.h"
#include "support/text_convert.h"

namespace client {
namespace {

namespace svc = platform::service;
namespace ui = platform::ui;

// A connect thread's result when it gave up before the open.
constexpr int kGaveUp = 1;

bool ValidForConnect(const conn_info& conn) {
  return !conn.host.empty() && conn.port >= 1 && conn.port <= 65535 && !conn.user.empty() &&
         !conn.secret1.empty();
}

}  // namespace

ConnectLauncher::ConnectLauncher(ClientApp& app, Env env) : app_(app), env_(std::move(env)) {}

ConnectLauncher::~ConnectLauncher() { Stop(); }

void ConnectLauncher::Stop() {
  CancelConnect();
  thread_.StopAll();
}

int ConnectLauncher::StartConnect() {
  app_.Reports().ClearForConnect();
  // The newer request wins: the older one must not open its channel later.
  CancelConnect();
  conn_info conn = app_.Conn();
  if (!ValidForConnect(conn)) {
    ShowTopMostMessage(app_, app_.Host().String(IDS_INVALID_PARAMETERS), ui::MB_ICONERROR);
    app_.Preferred().ConnectEndedInClient();
    return -1;
  }
  auto cancel = std::make_shared<ConnectCancel>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // Reachable by a cancel before the thread runs.
  {
    std::lock_guard lock(cancelMutex_);
    cancel_ = cancel;
    ended_ = ended;
  }
  // The update thread, with its gate reset, comes first: a connect that
  // reports connected while an older update thread is still being joined
  // would otherwise have its gate signal erased, and its check never runs.
  app_.Updates().Start(kUpdateModeConnection);
  try {
    thread_.Start([this, conn = std::move(conn), cancel, ended](const platform::Event&) {
      Finished(ConnectThread(conn, *cancel));
      ended->store(true);
    });
  } catch (const std::system_error&) {
    LogPrint(LOG_ERR, "Create thread for connecting failed\n");
    app_.Updates().Stop();
    app_.Preferred().ConnectEndedInClient();
    return -1;
  }
  return 0;
}

void ConnectLauncher::PostStartConnect() {
  app_.Host().Post([this] { StartConnect(); });
}

void ConnectLauncher::CancelConnect() {
  std::shared_ptr<ConnectCancel> cancel;
  {
    std::lock_guard lock(cancelMutex_);
    cancel = std::move(cancel_);
    ended_.reset();
  }
  if (cancel) cancel->Cancel();
}

bool ConnectLauncher::Connecting() {
  std::lock_guard lock(cancelMutex_);
  // A cancelled connect is no longer held here.
  return ended_ && !ended_->load();
}

std::optional<int> ConnectLauncher::LastResult() const {
  std::lock_guard lock(resultMutex_);
  return lastResult_;
}

void ConnectLauncher::Finished(int result) {
  std::lock_guard lock(resultMutex_);
  lastResult_ = result;
}

int ConnectLauncher::ConnectThread(const conn_info& conn, ConnectCancel& connectCancel) {
  const platform::Event& cancel = connectCancel.Event();
  platform::Clock& clock = app_.Host().clock();
  app_.Reports().hostCheckBalloon = false;

  bool ready = false;
  uint32_t startError = 0;
  for (int waited = 0; waited <= kReadinessLimitMs; waited += kReadinessPauseMs) {
    const Readiness readiness = CheckServicesReady(cancel, startError);
    if (readiness == Readiness::Ready) {
      ready = true;
      break;
    }
    if (readiness == Readiness::StartFailed || cancel.IsSet()) break;
    LogPrint(LOG_DEBUG, "Waiting ServiceDrive Ready...... ");
    if (!clock.SleepFor(kReadinessPauseMs, &cancel)) break;
  }
  if (cancel.IsSet()) {
    LogPrint(LOG_INFO, "Connect cancelled\n");
    return kGaveUp;
  }
  if (!ready) {
    app_.Host().Post([this] { SetLoginDialogIdle(app_, true); });
    // A service that cannot be started would keep the user waiting out
    // the whole readiness limit without a word.
    if (startError != 0) ReportError(app_, app_.Host().String(IDS_CANNOT_CONNECT_SERVICE), startError);
    return EndFailed();
  }

  if (!IsWmiServiceRunning(cancel)) {
    if (cancel.IsSet() || !clock.SleepFor(kWmiRetryPauseMs, &cancel)) return kGaveUp;
    if (!IsWmiServiceRunning(cancel)) {
      if (cancel.IsSet()) return kGaveUp;
      app_.Host().Post([this] { SetLoginDialogIdle(app_, true); });
      ShowTopMostMessage(app_, app_.Host().String(IDS_WMI_NOT_RUNNING), ui::MB_ICONERROR);
      return EndFailed();
    }
  }

  LogPrint(LOG_INFO, "Connecting to %s...\n", AnsiToUtf8(conn.host).c_str());
  // A lookup cannot be cut short; a cancel that came meanwhile is heeded after it.
  const bool resolves = Resolves(conn.host);
  if (cancel.IsSet()) {
    LogPrint(LOG_INFO, "Connect cancelled\n");
    return kGaveUp;
  }
  if (!resolves) {
    app_.Host().Post([this] { SetLoginDialogIdle(app_, true); });
    ShowTopMostMessage(app_, app_.Host().String(IDS_BAD_SERVER), ui::MB_ICONERROR);
    return EndFailed();
  }

  // Every send of the open looks at the cancel.
  const int result = app_.Link().SendConnectCommand(conn, &connectCancel);
  if (connectCancel.Cancelled() && result == static_cast<int>(platform::ERROR_OPERATION_ABORTED)) return kGaveUp;
  // The service never got the open: nothing will report on this connect,
  // so the login dialog must not stay busy.
  if (result != 0) {
    app_.Host().Post([this] { SetLoginDialogIdle(app_, true); });
    app_.Preferred().ConnectEndedInClient();
  }
  return result;
}

int ConnectLauncher::EndFailed() {
  app_.Host().Post([this] {
    if (MainWindow* window = app_.Window()) {
      window->Menu().SetGrayed(ID_DISCONNECT, true);
      window->Menu().SetGrayed(ID_CONNECT, false);
    }
  });
  app_.Preferred().ConnectEndedInClient();
  return kGaveUp;
}

std::unique_ptr<CServiceControl> ConnectLauncher::Service(const char* name, const platform::Event& cancel) {
  platform::Clock& clock = app_.Host().clock();
  // A start's wait for RUNNING ends on a cancel.
  CServiceControl::SleepFunction sleep = [&clock, &cancel](uint32_t ms) { clock.SleepFor(ms, &cancel); };
  CServiceControl::ManagerFactory open = env_.openManager;
  if (!open) open = [](uint32_t& error) { return svc::OpenServiceManager(error); };
  auto control = std::make_unique<CServiceControl>(std::move(open), std::move(sleep));
  control->SetCancel(&cancel);
  control->Init(name);
  return control;
}

ConnectLauncher::Readiness ConnectLauncher::CheckServicesReady(const platform::Event& cancel, uint32_t& startError) {
  if (Service(kAdapterServiceName, cancel)->QueryState() != svc::SERVICE_RUNNING) {
    LogPrint(LOG_DEBUG, "vqsvc is Not Ready!\n");
    return Readiness::NotYet;
  }
  LogPrint(LOG_DEBUG, "vqsvc is Ready!\n");
  const std::unique_ptr<CServiceControl> tunnel = Service(kTunnelServiceName, cancel);
  switch (const uint32_t state = tunnel->QueryState()) {
    case svc::SERVICE_RUNNING:
      LogPrint(LOG_DEBUG, "Brindleway is Ready!\n");
      return Readiness::Ready;
    case svc::SERVICE_STOPPED: {
      LogPrint(LOG_DEBUG, "Brindleway is Not Start,StartService !\n");
      // A start that was taken may still take a while: the wait goes on.
      const uint32_t error =
          env_.startTunnelService ? env_.startTunnelService(cancel) : app_.Link().RunNetStart(&cancel);
      if (error == 0 || cancel.IsSet()) return Readiness::NotYet;
      startError = error;
      return Readiness::StartFailed;
    }
    default:
      LogPrint(LOG_DEBUG, "Brindleway is Not Ready,ErroStatus =%d!\n", static_cast<int>(state));
      return Readiness::NotYet;
  }
}

bool ConnectLauncher::IsWmiServiceRunning(const platform::Event& cancel) {
  return Service(kWmiServiceName, cancel)->QueryState() == svc::SERVICE_RUNNING;
}

bool ConnectLauncher::Resolves(const std::string& host) const {
  in_addr address{};
  if (::inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
  if (env_.lookUpName) return env_.lookUpName(host);
  return platform::net::ResolveIPv4(host, address) == 0;
}

}  // namespace client
