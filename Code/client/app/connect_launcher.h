// Where every connect request of the client ends (login dialog, web login,
// the retry after event 45, a preferred-gateway switch): StartConnect checks
// a snapshot of g_conn and starts the connect thread with it, and the
// update thread; the connect thread waits until the adapter's service
// "vqsvc" and the tunnel service "Marrowlantern" run (starting a stopped
// tunnel service), checks the WMI service and the gateway's name, and sends
// the open to the tunnel service.
//
// Connect threads are owned here: Disconnect, Exit, a newer StartConnect
// and CancelConnect (the login dialog's Cancel) cancel the running one. A
// cancel cuts every wait of the connect short and never waits for the
// thread (it may be in a name lookup): only for an open already being sent,
// so that a cancelled connect never sends the open afterwards. A cancelled
// thread ends on its own and is joined later (by the next start, or at
// the latest when this object goes). The waits run on the host's clock.
//
// Threads: StartConnect on the UI thread (others post it, or use
// PostStartConnect); CancelConnect on any thread but the connect thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client/app/connect_cancel.h"
#include "platform/sync/event.h"
#include "platform/sync/owned_threads.h"
#include "support/conn_info.h"
#include "support/product_names.h"
#include "support/service_control.h"

namespace client {

class ClientApp;

// The readiness wait: one test every second, 301 tests at most.
inline constexpr int kReadinessPauseMs = 1000;
inline constexpr int kReadinessLimitMs = 300000;
// The pause before the second look at the WMI service.
inline constexpr int kWmiRetryPauseMs = 2000;

inline constexpr char kAdapterServiceName[] = "vqsvc";
inline constexpr char kWmiServiceName[] = "winmgmt";

// The string entries of the boxes a refused connect shows; a gateway name
// that does not resolve shows the login check's IDS_BAD_SERVER.
inline constexpr uint32_t IDS_INVALID_PARAMETERS = 610;
inline constexpr uint32_t IDS_WMI_NOT_RUNNING = 130;

class ConnectLauncher {
 public:
  struct Env {
    // The service manager the readiness checks ask (empty: the system's).
    CServiceControl::ManagerFactory openManager;
    // Starts the stopped tunnel service: 0 when its start was taken, else
    // why not (empty: the service link's "net start", elevated).
    std::function<uint32_t(const platform::Event& cancel)> startTunnelService;
    // The lookup of a gateway name (a dotted IPv4 address needs none):
    // true when it resolves (empty: the system's resolver).
    std::function<bool(const std::string& name)> lookUpName;
  };

  ConnectLauncher(ClientApp& app, Env env);
  ~ConnectLauncher();
  ConnectLauncher(const ConnectLauncher&) = delete;
  ConnectLauncher& operator=(const ConnectLauncher&) = delete;

  // 0 when the connect thread was started, -1 when g_conn was refused
  // ("Invalid parameters") or no thread could be made.
  int StartConnect();
  // StartConnect from any thread, run on the UI thread.
  void PostStartConnect();
  // Cancels the running connect, if any: once this returns it sends no
  // open. Its thread may still be ending.
  void CancelConnect();
  // CancelConnect, then joins every connect thread (Exit, shutdown).
  void Stop();

  // The exit code of the last connect thread that ended (1: gave up in the
  // client; else the open's result), nothing while none ended.
  std::optional<int> LastResult() const;
  size_t Running() { return thread_.Running(); }
  // A connect that was not cancelled still runs. A cancelled one may take
  // a while to end (a name lookup), but it sends nothing any more, so a
  // login need not wait for it.
  bool Connecting();

 private:
  int ConnectThread(const conn_info& conn, ConnectCancel& cancel);
  enum class Readiness { Ready, NotYet, StartFailed };
  // CheckServicesReady; NotYet also when cancelled. A start of the tunnel
  // service that was refused or failed leaves its error in startError.
  Readiness CheckServicesReady(const platform::Event& cancel, uint32_t& startError);
  bool IsWmiServiceRunning(const platform::Event& cancel);
  std::unique_ptr<CServiceControl> Service(const char* name, const platform::Event& cancel);
  bool Resolves(const std::string& host) const;
  // The end of a connect that failed before the open: Connect enabled,
  // Disconnect grayed, and the waiting switch told.
  int EndFailed();
  void Finished(int result);

  ClientApp& app_;
  const Env env_;
  platform::OwnedThreads thread_;
  std::mutex cancelMutex_;
  // The running connect's cancel (each thread holds its own as well) and
  // the flag its thread sets when it ends; both are dropped by its cancel.
  std::shared_ptr<ConnectCancel> cancel_;
  std::shared_ptr<std::atomic<bool>> ended_;
  mutable std::mutex resultMutex_;
  std::optional<int> lastResult_;
};

}  // namespace client
