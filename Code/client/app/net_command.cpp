#include "client/app/net_command.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/service/service.h"
#include "platform/shell/shell_execute_wait.h"
#include "platform/win32/win32_error.h"
#include "support/log.h"
#include "support/product_names.h"

namespace client {
namespace {

namespace svc = platform::service;

// What differs between the two: the program's word, the name in the log,
// and which state after a failed run still counts as done.
struct NetCommand {
  const char* parameters;
  const char* logName;
  // Done by someone else meanwhile, or taken and still under way.
  bool (*reached)(uint32_t state);
  uint32_t failure;
};

const NetCommand& CommandFor(NetVerb verb) {
  static const NetCommand start{"-s start", "Start",
                                [](uint32_t state) {
                                  return state == svc::SERVICE_RUNNING || state == svc::SERVICE_START_PENDING;
                                },
                                platform::ERROR_SERVICE_NOT_ACTIVE};
  // The program refuses a service that is already stopped.
  static const NetCommand stop{"-s stop", "Stop",
                               [](uint32_t state) { return state == svc::SERVICE_STOPPED; },
                               platform::ERROR_SERVICE_CANNOT_ACCEPT_CTRL};
  return verb == NetVerb::Start ? start : stop;
}

}  // namespace

uint32_t RunNetCommandElevated(NetVerb verb, const platform::Event* cancel) {
  const NetCommand& net = CommandFor(verb);
  // Without its entry there is no program to run.
  const auto noEntry = [&net](uint32_t error) {
    LogPrint(LOG_ERR, "%s service %s failed {dwError = %lu}\n", net.logName, kTunnelServiceName,
             static_cast<unsigned long>(error));
    return error;
  };
  uint32_t error = 0;
  std::unique_ptr<svc::ServiceManager> manager = svc::OpenServiceManager(error);
  if (!manager) return noEntry(error);
  svc::ServiceConfig config;
  if (const uint32_t err = manager->QueryServiceConfig(kTunnelServiceName, config)) return noEntry(err);
  const std::vector<std::string> command = svc::SplitCommandLine(config.binaryPathName);
  if (command.empty()) return noEntry(platform::ERROR_SERVICE_DOES_NOT_EXIST);

  const platform::shell::ShellRunResult run =
      platform::shell::ShellExecuteAndWait("runas", command[0], net.parameters, cancel);
  if (run.error != 0) {
    LogPrint(LOG_ERR, "%s service %s through runas failed {dwError = %lu}\n", net.logName, kTunnelServiceName,
             static_cast<unsigned long>(run.error));
    return run.error;
  }
  if (run.exitCode == 0) return 0;
  svc::ServiceStatus status;
  if (manager->QueryServiceStatus(kTunnelServiceName, status) == 0 && net.reached(status.currentState)) return 0;
  LogPrint(LOG_ERR, "%s service %s failed, exit code %d\n", net.logName, kTunnelServiceName, run.exitCode);
  return net.failure;
}

}  // namespace client
