/*
 * Drives one named service from both sides. Each management call opens a fresh manager through the
 * injected factory and acts by the name Init set. Start and Stop then poll the status with the
 * injected sleep until the wanted state, the wait limit or a set cancel. On the service side,
 * RunDispatcher hands ServiceMain to the dispatcher. ServiceMain registers Handler, reports
 * running, runs, then reports stopped. Handler moves status_ to stop-pending and sets the stop
 * event, and both work under statusMutex_.
 */
#include "support/service_control.h"

#include <chrono>
#include <thread>

#include "platform/paths/paths.h"
#include "platform/win32/win32_error.h"

namespace svc = platform::service;

CServiceControl::CServiceControl()
    : CServiceControl([](uint32_t& error) { return svc::OpenServiceManager(error); },
                      [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {}

CServiceControl::CServiceControl(ManagerFactory openManager, SleepFunction sleep, uint32_t waitLimitMs)
    : openManager_(std::move(openManager)), sleep_(std::move(sleep)), waitLimitMs_(waitLimitMs) {
  // Until ServiceMain resets it, Status shows a stopped own-process service that accepts stop.
  status_.serviceType = svc::SERVICE_WIN32_OWN_PROCESS;
  status_.currentState = svc::SERVICE_STOPPED;
  status_.controlsAccepted = svc::SERVICE_ACCEPT_STOP;
}

CServiceControl::~CServiceControl() = default;

void CServiceControl::Init(const std::string& name, const std::string& displayName,
                           const std::string& binaryPath) {
  serviceName_ = name;
  displayName_ = displayName.empty() ? name : displayName;
  binaryPath_ = binaryPath.empty() ? platform::paths::ModulePath() : binaryPath;
}

std::unique_ptr<svc::ServiceManager> CServiceControl::Open(uint32_t& error) {
  error = platform::ERROR_SUCCESS;
  auto manager = openManager_(error);
  // A factory that returns null but leaves the code at 0 still yields a failure code, so callers
  // that test only the code do not take null for success.
  if (!manager && error == platform::ERROR_SUCCESS) error = platform::ERROR_GEN_FAILURE;
  return manager;
}

uint32_t CServiceControl::Install() {
  uint32_t error = 0;
  auto manager = Open(error);
  if (!manager) return error;
  svc::ServiceConfig config;
  config.name = serviceName_;
  config.displayName = displayName_;
  config.binaryPathName = binaryPath_;
  config.serviceType = svc::SERVICE_WIN32_OWN_PROCESS;
  config.startType = svc::SERVICE_AUTO_START;
  config.errorControl = svc::SERVICE_ERROR_NORMAL;
  return manager->CreateService(config);
}

uint32_t CServiceControl::Remove() {
  uint32_t error = 0;
  auto manager = Open(error);
  if (!manager) return error;
  svc::ServiceStatus status;
  // A failed query ends Remove with its code before anything is stopped or deleted.
  if (uint32_t err = manager->QueryServiceStatus(serviceName_, status)) return err;
  if (status.currentState != svc::SERVICE_STOPPED)
    if (uint32_t err = Stop()) return err;
  return manager->DeleteService(serviceName_);
}

// Pauses, queries, and goes on until `done` holds for the state or the wait
// limit is reached. 0 (status holds the final state), the query's error,
// ERROR_SERVICE_REQUEST_TIMEOUT, or ERROR_OPERATION_ABORTED once cancelled.
uint32_t CServiceControl::WaitFor(svc::ServiceManager& manager, bool (*done)(uint32_t state),
                                  svc::ServiceStatus& status) {
  // The pause comes before each query, so even a state already reached costs one kPollMs step.
  // With the 60000 ms default, the 60th query brings waited to 60000, and an unmet state then
  // times out.
  for (uint32_t waited = 0;;) {
    sleep_(kPollMs);
    // Cancel is checked right after the pause and before the query, so a sleep that returns early
    // on cancel ends the wait at once.
    if (cancel_ != nullptr && cancel_->IsSet()) return platform::ERROR_OPERATION_ABORTED;
    waited += kPollMs;
    if (uint32_t err = manager.QueryServiceStatus(serviceName_, status)) return err;
    if (done(status.currentState)) return platform::ERROR_SUCCESS;
    if (waited >= waitLimitMs_) return platform::ERROR_SERVICE_REQUEST_TIMEOUT;
  }
}

uint32_t CServiceControl::Start() {
  uint32_t error = 0;
  auto manager = Open(error);
  if (!manager) return error;
  const uint32_t err = manager->StartService(serviceName_);
  // An already running service goes on to the same wait, which its RUNNING state passes on the
  // first query.
  if (err != platform::ERROR_SUCCESS && err != platform::ERROR_SERVICE_ALREADY_RUNNING) return err;
  svc::ServiceStatus status;
  if (uint32_t waitErr = WaitFor(
          *manager, [](uint32_t state) { return state != svc::SERVICE_START_PENDING; }, status))
    return waitErr;
  if (status.currentState == svc::SERVICE_RUNNING) return platform::ERROR_SUCCESS;
  // It gave up on its own: its own word on why, if it left one.
  return status.win32ExitCode != 0 ? status.win32ExitCode : platform::ERROR_SERVICE_NOT_ACTIVE;
}

uint32_t CServiceControl::Stop() {
  uint32_t error = 0;
  auto manager = Open(error);
  if (!manager) return error;
  svc::ServiceStatus status;
  if (uint32_t err = manager->QueryServiceStatus(serviceName_, status)) return err;
  if (status.currentState == svc::SERVICE_STOPPED) return platform::ERROR_SUCCESS;
  const uint32_t err = manager->ControlService(serviceName_, svc::SERVICE_CONTROL_STOP, status);
  // Stopped between the query and the control: what we wanted.
  if (err == platform::ERROR_SERVICE_NOT_ACTIVE) return platform::ERROR_SUCCESS;
  if (err != platform::ERROR_SUCCESS) return err;
  return WaitFor(*manager, [](uint32_t state) { return state == svc::SERVICE_STOPPED; }, status);
}

uint32_t CServiceControl::QueryState() {
  uint32_t error = 0;
  auto manager = Open(error);
  if (!manager) return error;
  svc::ServiceStatus status;
  if (uint32_t err = manager->QueryServiceStatus(serviceName_, status)) return err;
  return status.currentState;
}

int CServiceControl::IsInstalled() {
  uint32_t error = 0;
  auto manager = Open(error);
  // Any failure, opening either the manager or the service, counts as not installed.
  return manager && manager->OpenService(serviceName_) == platform::ERROR_SUCCESS ? 1 : 0;
}

int CServiceControl::GetStartType(uint32_t* startType) {
  uint32_t error = 0;
  auto manager = Open(error);
  if (!manager || !startType) return 0;
  svc::ServiceConfig config;
  if (manager->QueryServiceConfig(serviceName_, config) != platform::ERROR_SUCCESS) return 0;
  *startType = config.startType;
  return 1;
}

uint32_t CServiceControl::ChangeStartType(uint32_t startType) {
  uint32_t error = 0;
  auto manager = Open(error);
  if (!manager) return error;
  return manager->ChangeStartType(serviceName_, startType);
}

uint32_t CServiceControl::Disable() { return ChangeStartType(svc::SERVICE_DISABLED); }

uint32_t CServiceControl::SetDemandStart() { return ChangeStartType(svc::SERVICE_DEMAND_START); }

uint32_t CServiceControl::RunDispatcher() {
  // The dispatcher serves one service per process; a second run is refused there.
  return svc::StartServiceCtrlDispatcher(serviceName_,
                                         [this](const std::vector<std::string>& args) { ServiceMain(args); });
}

void CServiceControl::Report() {
  // Before registration and after ServiceMain ends, the handle is 0 and nothing is reported,
  // though status_ still changes.
  if (statusHandle_ != 0) svc::SetServiceStatus(statusHandle_, status_);
}

void CServiceControl::ServiceMain(const std::vector<std::string>&) {
  {
    std::lock_guard lock(statusMutex_);
    // Each run starts from a fresh status, so no exit code or accepted controls carry over from an
    // earlier run.
    status_ = svc::ServiceStatus{};
    status_.serviceType = svc::SERVICE_WIN32;
    status_.currentState = svc::SERVICE_STOPPED;
    status_.controlsAccepted = svc::SERVICE_ACCEPT_STOP;
  }
  const svc::StatusHandle handle =
      svc::RegisterServiceCtrlHandler(serviceName_, [this](uint32_t control) { Handler(control); });
  // Without a handle nothing can be reported, so the service returns before Run.
  if (handle == 0) return;
  {
    std::lock_guard lock(statusMutex_);
    statusHandle_ = handle;
    // Both reports happen under one lock, so Handler cannot act between them. Shutdown is accepted
    // only once the service is running.
    status_.currentState = svc::SERVICE_START_PENDING;
    Report();
    status_.controlsAccepted = svc::SERVICE_ACCEPT_STOP | svc::SERVICE_ACCEPT_SHUTDOWN;
    status_.currentState = svc::SERVICE_RUNNING;
    Report();
  }
  // Run is called outside the lock, so Handler can take the lock and set the stop event meanwhile.
  Run();
  std::lock_guard lock(statusMutex_);
  status_.currentState = svc::SERVICE_STOP_PENDING;
  Report();
  status_.controlsAccepted = 0;
  status_.currentState = svc::SERVICE_STOPPED;
  Report();
  // Cleared last, so a later Handler call still updates status_ but reports nothing.
  statusHandle_ = 0;
}

void CServiceControl::Handler(uint32_t control) {
  std::lock_guard lock(statusMutex_);
  // A stop or shutdown reports STOP_PENDING and sets the auto-reset stop event. Any other control
  // only repeats the current status.
  if (control == svc::SERVICE_CONTROL_STOP || control == svc::SERVICE_CONTROL_SHUTDOWN) {
    status_.currentState = svc::SERVICE_STOP_PENDING;
    Report();
    stopEvent_.Set();
    return;
  }
  Report();
}

svc::ServiceStatus CServiceControl::Status() const {
  std::lock_guard lock(statusMutex_);
  return status_;
}
