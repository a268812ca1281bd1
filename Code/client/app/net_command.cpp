#include "client/app/net_command.h"

#include <memory>
#include <string>
#include <vector>

#include "client/app/connect_launcher.h"
#include "platform/service/service.h"
#include "platform/shell/shell_execute_wait.h"
#include "platform/win32/win32_error.h"
#include "support/log.h"

namespace client {
namespace {

namespace svc = platform::service;

constexpr char kStartParameters[] = "-s start";

}  // namespace

uint32_t RunNetStartElevated(const platform::Event* cancel) {
  uint32_t error = 0;
  std::unique_ptr<svc::ServiceManager> manager = svc::OpenServiceManager(error);
  if (!manager) return error;
  svc::ServiceConfig config;
  if (const uint32_t err = manager->QueryServiceConfig(kTunnelServiceName, config)) return err;
  const std::vector<std::string> command = svc::SplitCommandLine(config.binaryPathName);
  if (command.empty()) return platform::ERROR_SERVICE_DOES_NOT_EXIST;

  const platform::shell::ShellRunResult run =
      platform::shell::ShellExecuteAndWait("runas", command[0], kStartParameters, cancel);
  if (run.error != 0) {
    LogPrint(LOG_ERR, "Start service %s through runas failed {dwError = %lu}\n", kTunnelServiceName,
             static_cast<unsigned long>(run.error));
    return run.error;
  }
  if (run.exitCode == 0) return 0;
  // Started meanwhile by someone else, or taken and still starting: the
  // readiness wait goes on.
  svc::ServiceStatus status;
  if (manager->QueryServiceStatus(kTunnelServiceName, status) == 0 &&
      (status.currentState == svc::SERVICE_RUNNING || status.currentState == svc::SERVICE_START_PENDING))
    return 0;
  LogPrint(LOG_ERR, "Start service %s failed, exit code %d\n", kTunnelServiceName, run.exitCode);
  return platform::ERROR_SERVICE_NOT_ACTIVE;
}

}  // namespace client
