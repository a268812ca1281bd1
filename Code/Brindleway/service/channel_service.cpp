// Run body of the tunnel service:
//   1. the run folders; take the instance mutex (a second console run ends
//      with -2, a run beside the service with -3); make sure the command
//      pipe's name is ours to serve (-7 when another user serves it)
//   2. init the channel machinery: TLS library, channel semaphore, session
//   3. start the channel thread
//   4. serve the command pipe, one GuiCommandThread per client (within the
//      bounds per uid and in all), until the stop event is set
//   5. stop and join the client threads, post the exit message and join the
//      channel thread (on every way out of the loop)
//   6. clean up in reverse order
#include "Brindleway/service/channel_service.h"

#include <openssl/ssl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "Brindleway/adapter/leftovers.h"
#include "Brindleway/channel/channel_session.h"
#include "Brindleway/channel/data_path.h"
#include "Brindleway/channel/sms_auth.h"
#include "Brindleway/channel/sms_auth_exchange.h"
#include "Brindleway/channel/usb_key_pin.h"
#include "Brindleway/common/channel_context.h"
#include "Brindleway/common/constants.h"
#include "Brindleway/common/gui_reports.h"
#include "Brindleway/control/host_texts.h"
#include "Brindleway/hostcheck/host_check_setup.h"
#include "Brindleway/hostcheck/proximity.h"
#include "Brindleway/hostcheck/security_check.h"
#include "Brindleway/service/channel_thread.h"
#include "Brindleway/service/gui_command.h"
#include "platform/paths/paths.h"
#include "platform/pipe/pipe.h"
#include "platform/sync/owned_threads.h"
#include "platform/win32/win32_error.h"
#include "support/log.h"
#include "support/log_throttle.h"

namespace brindleway {
namespace {

// Pause after a failed pipe creation, and after a failed accept.
constexpr int kPipeRetryMs = 50;
constexpr int kAcceptRetryMs = 10;
// The command pipe is open to every local user.
constexpr mode_t kCommandPipeMode = 0666;

// The channel machinery that InitChannelService builds and
// CleanChannelService takes down.
struct ChannelService {
  ChannelContext context;
  PipeGuiReports gui;
  CSmsAuthData sms;
  CProximityList proximity;
  std::unique_ptr<DataPath> dataPath;
  std::unique_ptr<CSecurityCheck> securityCheck;
  // The session's parts over the pieces above.
  SmsAuthExchange smsPart{sms};
  ProximityDetection proximityPart{proximity};
  ProviderUsbKeyPin usbKeyPin;
  std::unique_ptr<SecurityHostCheck> hostCheck;
  std::unique_ptr<ChannelSession> session;
  std::unique_ptr<ChannelThread> thread;
};

int InitChannelService(ChannelService& service, ChannelServiceSetup setup) {
  LogPrint(LOG_INFO, "Init SSL channel\n");
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  if (uint32_t error = service.context.semaphore.Create(kChannelSemaphoreName); error != 0) {
    LogPrint(LOG_ERR, "CreateSemaphore error: %d\n", error);
    return -1;
  }
  auto post = [&service](uint32_t message, uint32_t code) {
    if (service.thread) service.thread->Post(message, code);
  };
  // What a killed run left on the system comes back first.
  TakeBackLeftovers();
  SessionTunnel* tunnel = setup.tunnel;
  if (tunnel == nullptr) {
    service.dataPath = std::make_unique<DataPath>(service.context, post);
    tunnel = service.dataPath.get();
  }
  SecurityCheckEnv check;
  check.folder = setup.hostCheckFolder;
  check.reports = &service.gui;
  check.connectEnv = [&service] {
    return ChannelConnectEnv(service.context.connInfo.Get(), service.gui, service.usbKeyPin);
  };
  check.dispatchEnv = [&service, network = setup.network] {
    return ChannelDispatchEnv(service.gui, service.context, network);
  };
  service.securityCheck = std::make_unique<CSecurityCheck>(std::move(check));
  // The digest a gateway keep-alive carried asks for a fresh check.
  auto keepAliveDigest = [&service]() -> std::optional<Md5Digest> {
    const DataPathContext* data = service.dataPath ? service.dataPath->Context() : nullptr;
    if (data == nullptr) return std::nullopt;
    return data->hostCheckDigest.Get();
  };
  service.hostCheck = std::make_unique<SecurityHostCheck>(*service.securityCheck, keepAliveDigest);
  service.session = std::make_unique<ChannelSession>(ChannelSessionEnv{
      service.context,
      service.gui,
      [&service] { return service.thread ? service.thread->CloseTunnelChannel() : 0; },
      post,
      SessionParts{*tunnel, service.smsPart, *service.hostCheck, service.proximityPart, service.usbKeyPin},
      std::move(setup.network),
  });
  // What the login tells the gateway about this machine, found once.
  CChannelSession& control = service.session->Session();
  service.securityCheck->SetCheckLink(&control);
  if (!GetHostIdText(control.m_strHostId)) control.m_strHostId.clear();
  GetHostNameText(control.m_strHostName);
  return 0;
}

void CleanChannelService(ChannelService& service) {
  service.thread.reset();
  if (service.securityCheck) service.securityCheck->StopHostCheckCycle();
  service.session.reset();
  service.hostCheck.reset();
  service.securityCheck.reset();
  service.dataPath.reset();
  LogPrint(LOG_INFO, "Clean SSL channel\n");
}

// How many command pipe clients are served at once, per uid and in all.
struct ClientCounts {
  std::mutex mutex;
  std::map<uid_t, size_t> perUser;
  size_t inAll = 0;
};

// A client's place in the counts, held by its thread while it serves.
class ClientPlace {
 public:
  ClientPlace(std::shared_ptr<ClientCounts> counts, uid_t uid) : counts_(std::move(counts)), uid_(uid) {}
  ~ClientPlace() {
    std::lock_guard lock(counts_->mutex);
    if (--counts_->perUser[uid_] == 0) counts_->perUser.erase(uid_);
    --counts_->inAll;
  }
  ClientPlace(const ClientPlace&) = delete;
  ClientPlace& operator=(const ClientPlace&) = delete;

 private:
  std::shared_ptr<ClientCounts> counts_;
  uid_t uid_;
};

// A place for one more client of uid; null when uid has all its places or
// the total is reached (for others than root, the total less root's share).
std::shared_ptr<ClientPlace> TakePlace(const std::shared_ptr<ClientCounts>& counts, uid_t uid) {
  std::lock_guard lock(counts->mutex);
  const auto mine = counts->perUser.find(uid);
  const size_t held = mine == counts->perUser.end() ? 0 : mine->second;
  const size_t total = uid == 0 ? kCommandClientsInAll : kCommandClientsInAll - kCommandClientsPerUser;
  if (held >= kCommandClientsPerUser || counts->inAll >= total) return nullptr;
  ++counts->perUser[uid];
  ++counts->inAll;
  return std::make_shared<ClientPlace>(counts, uid);
}

// The accept loop of the command pipe; returns when serviceStop is set (0)
// or no client thread could be started (RUN_NO_COMMAND_THREAD).
int ServeCommandPipe(platform::Event& serviceStop, platform::OwnedThreads& clients, GuiCommandTarget& target) {
  platform::pipe::PipeServer server;
  // The threads hold their places beyond this loop, until they are joined.
  const auto counts = std::make_shared<ClientCounts>();
  for (;;) {
    if (server.Path().empty()) {
      if (uint32_t error = server.Create(kBrindlewayPipeName, kCommandPipeMode); error != 0) {
        LogPrint(LOG_ERR, "CreateNamedPipe failed [%d]\n", error);
        if (serviceStop.Wait(kPipeRetryMs)) return RUN_OK;
        continue;
      }
    }
    platform::pipe::PipeConnection connection;
    const uint32_t error = server.Accept(connection, serviceStop);
    if (error == platform::ERROR_OPERATION_ABORTED) return RUN_OK;
    if (error != 0) {
      LogPrint(LOG_ERR, "ConnectNamedPipe failed [%d]\n", error);
      if (serviceStop.Wait(kAcceptRetryMs)) return RUN_OK;
      continue;
    }
    // Every local user may connect, as often as they like: the lines they
    // set off are throttled, and a connection of nobody known is closed.
    const std::optional<platform::pipe::PeerCredentials> peer = connection.Peer();
    if (!peer) {
      static LogThrottle unknown;
      unknown.Print(LOG_ERR, "Command pipe client of unknown uid refused\n");
      continue;
    }
    static LogThrottle connected;
    connected.Print(LOG_DEBUG, "Command pipe client connected (uid %u, pid %d)\n", static_cast<unsigned>(peer->uid),
                    static_cast<int>(peer->pid));
    std::shared_ptr<ClientPlace> place = TakePlace(counts, peer->uid);
    if (!place) {
      static LogThrottle overBound;
      overBound.Print(LOG_ERR, "Too many command pipe clients, one of uid %u refused\n",
                      static_cast<unsigned>(peer->uid));
      continue;
    }
    try {
      clients.Start([&target, uid = peer->uid, place = std::move(place),
                     connection = std::make_shared<platform::pipe::PipeConnection>(std::move(connection))](
                        const platform::Event& stop) { GuiCommandThread(std::move(*connection), uid, stop, target); });
    } catch (const std::system_error&) {
      LogPrint(LOG_ERR, "Create GuiCommandThread failed\n");
      return RUN_NO_COMMAND_THREAD;
    }
  }
}

// The command pipe lives in the service's own folder, where no user makes
// names; a name taken while that folder was open to others (made by an
// older install, its mode changed by hand) must still not be served beside:
// it would receive the clients' passwords. One nobody serves is removed.
// True when the name is free for us.
bool ClaimCommandPipe() {
  platform::pipe::PipeConnection probe;
  if (platform::pipe::Connect(kBrindlewayPipeName, probe, 0) == 0) {
    const uid_t owner = probe.Peer().value_or(platform::pipe::PeerCredentials{.uid = static_cast<uid_t>(-1)}).uid;
    if (owner != 0 && owner != ::geteuid()) {
      LogPrint(LOG_ERR, "The command pipe is served by a process of uid %u, not starting\n",
               static_cast<unsigned>(owner));
      return false;
    }
    return true;  // ours: the server's Create tells a live one apart
  }
  platform::pipe::RemoveStale(kBrindlewayPipeName);
  return true;
}

}  // namespace

int RunChannelService(platform::Event& serviceStop, platform::InstanceLock::Role role, ChannelServiceSetup setup) {
  if (!platform::paths::PrepareRunFolders())
    LogPrint(LOG_ERR, "Cannot prepare the run folders (errno %d)\n", errno);
  platform::InstanceLock mutex;
  switch (uint32_t error = mutex.Acquire(kServiceMutexName, role)) {
    case 0:
      break;
    case platform::ERROR_ACCESS_DENIED:
      LogPrint(LOG_ERR, "The application has already run as service\n");
      return RUN_SERVICE_RUNS;
    case platform::ERROR_ALREADY_EXISTS:
      LogPrint(LOG_ERR, "The application has already started\n");
      return RUN_CONSOLE_RUNS;
    default:
      LogPrint(LOG_ERR, "CreateMutex error [%d]\n", error);
      return RUN_MUTEX_ERROR;
  }

  if (!ClaimCommandPipe()) return RUN_PIPE_TAKEN;

  ChannelService service;
  if (InitChannelService(service, std::move(setup)) != 0) {
    CleanChannelService(service);
    return RUN_INIT_FAILED;
  }

  service.thread = std::make_unique<ChannelThread>(service.context, *service.session, service.gui);
  service.thread->Start();

  int result;
  {
    ChannelThread& channel = *service.thread;
    GuiCommandTarget target{service.context, *service.session,
                            [&channel](uint32_t message, uintptr_t wParam, ChannelPayload data) {
                              return channel.Post(message, wParam, std::move(data));
                            }};
    platform::OwnedThreads clients;
    result = ServeCommandPipe(serviceStop, clients, target);
    serviceStop.Reset();
    clients.StopAll();
  }
  service.thread->RequestExit();
  service.thread->Join();

  CleanChannelService(service);
  mutex.Release();
  return result;
}

}  // namespace brindleway
