/*
 * Installs, removes, starts and stops the tunnel service through the service manager, and runs it
 * when the manager launches it. RunServiceDispatcher hands ServiceMain to the dispatcher;
 * ServiceMain registers ServiceCtrlHandler, reports start-pending and then running, and runs
 * RunChannelService until the stop event is set. ServiceMain and the handler share one
 * ServiceGlobals, whose mutex orders every status report between them. StartOwnService and
 * StopOwnService send their request and then poll with WaitWhilePending until the state settles or
 * the wait limit passes.
 */
#include "Brindleway/service/service_install.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "Brindleway/common/constants.h"
#include "Brindleway/service/channel_service.h"
#include "platform/paths/paths.h"
#include "platform/service/service.h"
#include "platform/sync/event.h"
#include "platform/win32/win32_error.h"
#include "support/log.h"

namespace brindleway {
namespace svc = platform::service;

namespace {

// The service's status and stop event, shared by ServiceMain and the
// control handler. The stop event exists before the handler is registered,
// so an early STOP is never lost.
struct ServiceGlobals {
  // Held across every status change and report, so the handler and ServiceMain never report
  // interleaved states.
  std::mutex mutex;
  svc::ServiceStatus status;
  svc::StatusHandle handle = 0;
  platform::Event stop{platform::Event::Reset::Manual};
};

ServiceGlobals& Globals() {
  // A function-local static, built once on first use even when two threads call at once.
  static ServiceGlobals globals;
  return globals;
}

void ReportStatus(ServiceGlobals& g) {
  // Caller holds g.mutex.
  if (g.handle != 0) svc::SetServiceStatus(g.handle, g.status);
}

void ServiceCtrlHandler(uint32_t control) {
  ServiceGlobals& g = Globals();
  std::lock_guard<std::mutex> lock(g.mutex);
  if (control == svc::SERVICE_CONTROL_STOP || control == svc::SERVICE_CONTROL_SHUTDOWN) {
    // STOP_PENDING is reported before the event is set; ServiceMain reports STOPPED once
    // RunChannelService returns.
    g.status.currentState = svc::SERVICE_STOP_PENDING;
    ReportStatus(g);
    g.stop.Set();
    return;
  }
  // Any other control re-reports the current status unchanged.
  ReportStatus(g);
}

void ServiceMain(const std::vector<std::string>&) {
  ServiceGlobals& g = Globals();
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    g.status = svc::ServiceStatus{};
    g.status.serviceType = kServiceType;
    g.status.currentState = svc::SERVICE_STOPPED;
    // No control is accepted while starting; stop and shutdown are accepted only with the RUNNING
    // report.
    g.status.controlsAccepted = 0;
    // Registering under the lock makes a control that arrives at once wait until RUNNING has been
    // reported.
    g.handle = svc::RegisterServiceCtrlHandler(kTunnelServiceName, ServiceCtrlHandler);
    // Without a handle the service never reaches RunChannelService and no status is reported.
    if (g.handle == 0) return;
    g.status.currentState = svc::SERVICE_START_PENDING;
    ReportStatus(g);
    g.status.controlsAccepted = svc::SERVICE_ACCEPT_STOP | svc::SERVICE_ACCEPT_SHUTDOWN;
    g.status.currentState = svc::SERVICE_RUNNING;
    ReportStatus(g);
  }
  const int result = RunChannelService(g.stop, platform::InstanceLock::Role::Service);
  std::lock_guard<std::mutex> lock(g.mutex);
  g.status.currentState = svc::SERVICE_STOP_PENDING;
  ReportStatus(g);
  g.status.controlsAccepted = 0;
  g.status.currentState = svc::SERVICE_STOPPED;
  // A zero result leaves the exit code as reset when the service started.
  if (result != 0) g.status.serviceSpecificExitCode = static_cast<uint32_t>(result);
  ReportStatus(g);
}

std::unique_ptr<svc::ServiceManager> OpenManager() {
  uint32_t error = 0;
  auto manager = svc::OpenServiceManager(error);
  if (!manager) LogPrint(LOG_ERR, "OpenSCManager failed\n");
  return manager;
}

// The manager, when the service exists in it.
std::unique_ptr<svc::ServiceManager> OpenOwnService() {
  auto manager = OpenManager();
  // Any nonzero return from OpenService counts as failure; the manager is returned only once the
  // service opened.
  if (manager && manager->OpenService(kTunnelServiceName) != 0) {
    LogPrint(LOG_ERR, "OpenService failed\n");
    return nullptr;
  }
  return manager;
}

// Polls every second while the service is in `pending`; the final state,
// or 0 when the query failed, or ERROR_SERVICE_REQUEST_TIMEOUT.
uint32_t WaitWhilePending(svc::ServiceManager& manager, uint32_t pending, uint32_t until,
                          svc::ServiceStatus& status) {
  // waited counts milliseconds in steps of kServicePollMs; the query comes before the limit check,
  // so one last query happens once the limit is reached.
  for (int waited = 0;; waited += kServicePollMs) {
    if (manager.QueryServiceStatus(kTunnelServiceName, status) != 0) {
      LogPrint(LOG_ERR, "QueryServiceStatus failed\n");
      return 0;
    }
    // With until 0 the first state other than pending ends the wait; with until STOPPED only
    // STOPPED ends it early.
    if (status.currentState != pending && (until == 0 || status.currentState == until)) return status.currentState;
    // Callers compare this code with RUNNING or STOPPED, so a time-out counts as failure.
    if (waited >= kServiceWaitLimitMs) return platform::ERROR_SERVICE_REQUEST_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(kServicePollMs));
  }
}

}  // namespace

int InstallService() {
  // The folders the service and its clients meet in, before either runs.
  if (!platform::paths::PrepareRunFolders())
    LogPrint(LOG_ERR, "Cannot prepare the run folders (errno %d)\n", errno);
  // A failure to prepare the folders is only logged; the install goes on.
  auto manager = OpenManager();
  if (!manager) return -1;
  const std::string path = platform::paths::ModulePath();
  svc::ServiceConfig config;
  config.name = kTunnelServiceName;
  config.displayName = kServiceDisplayName;
  // The quotes keep a path with spaces as one token ahead of the control argument.
  config.binaryPathName = "\"" + path + "\" " + kServiceControlArgument;
  config.serviceType = svc::SERVICE_WIN32_OWN_PROCESS;
  config.startType = svc::SERVICE_AUTO_START;
  config.errorControl = svc::SERVICE_ERROR_NORMAL;
  // An empty module path fails here without CreateService being called.
  if (path.empty() || manager->CreateService(config) != 0) {
    LogPrint(LOG_ERR, "CreateService failed\n");
    return -1;
  }
  LogPrint(LOG_INFO, "Service %s installed\n", kTunnelServiceName);
  return 0;
}

int UninstallService() {
  auto manager = OpenManager();
  if (!manager) return -1;
  if (uint32_t error = manager->OpenService(kTunnelServiceName); error != 0) {
    // A service that does not exist also gives -1, but without a log line.
    if (error != platform::ERROR_SERVICE_DOES_NOT_EXIST) LogPrint(LOG_ERR, "OpenService failed\n");
    return -1;
  }
  svc::ServiceStatus status;
  if (manager->QueryServiceStatus(kTunnelServiceName, status) != 0) {
    LogPrint(LOG_ERR, "QueryServiceStatus failed\n");
    return -1;
  }
  if (status.currentState != svc::SERVICE_STOPPED) {
    LogPrint(LOG_ERR, "The service is still running\n");
    // StopOwnService opens its own manager, separate from this one.
    if (StopOwnService() != 0) {
      LogPrint(LOG_ERR, "Stopping service failed\n");
      return -1;
    }
  }
  if (manager->DeleteService(kTunnelServiceName) != 0) {
    LogPrint(LOG_ERR, "DeleteService failed\n");
    return -1;
  }
  LogPrint(LOG_INFO, "Service %s uninstalled\n", kTunnelServiceName);
  return 0;
}

int StartOwnService() {
  auto manager = OpenOwnService();
  if (!manager) return -1;
  if (manager->StartService(kTunnelServiceName) != 0) {
    LogPrint(LOG_ERR, "StartService failed\n");
    return -1;
  }
  svc::ServiceStatus status;
  // Any state other than START_PENDING ends the wait; only RUNNING counts as started.
  const uint32_t state = WaitWhilePending(*manager, svc::SERVICE_START_PENDING, 0, status);
  // 0 means the status query failed and was logged inside WaitWhilePending.
  if (state == 0) return -1;
  if (state == svc::SERVICE_RUNNING) {
    LogPrint(LOG_INFO, "Service %s started\n", kTunnelServiceName);
    return 0;
  }
  LogPrint(LOG_ERR, "Failed to start service\n");
  return -1;
}

int StopOwnService() {
  auto manager = OpenOwnService();
  if (!manager) return -1;
  svc::ServiceStatus status;
  if (manager->QueryServiceStatus(kTunnelServiceName, status) != 0) {
    LogPrint(LOG_ERR, "QueryServiceStatus failed\n");
    return -1;
  }
  if (status.currentState == svc::SERVICE_STOPPED) {
    LogPrint(LOG_ERR, "The service is already stopped\n");
    return -1;
  }
  if (manager->ControlService(kTunnelServiceName, svc::SERVICE_CONTROL_STOP, status) != 0) {
    LogPrint(LOG_ERR, "ControlService failed\n");
    return -1;
  }
  const uint32_t state = WaitWhilePending(*manager, 0, svc::SERVICE_STOPPED, status);
  if (state == 0) return -1;
  if (state != svc::SERVICE_STOPPED) {
    LogPrint(LOG_ERR, "Failed to stop service\n");
    return -1;
  }
  LogPrint(LOG_INFO, "Service %s stopped\n", kTunnelServiceName);
  return 0;
}

int RunServiceDispatcher() {
  // A nonzero return from the dispatcher call is failure and gives -1.
  if (svc::StartServiceCtrlDispatcher(kTunnelServiceName, ServiceMain) != 0) {
    LogPrint(LOG_ERR, "StartServiceCtrlDispatcher failed\n");
    return -1;
  }
  return 0;
}

}  // namespace brindleway
