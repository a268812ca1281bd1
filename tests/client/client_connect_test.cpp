// StartConnect and the connect thread in-process: the record's checks, the
// wait for the services on the fake clock (301 tests, a stopped tunnel
// service started once), WMI, the gateway's name, a Disconnect during the
// wait, the web start's login mode, and the whole road through the real
// tunnel service installed under a fresh root.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "client/app/client_constants.h"
#include "client/app/connect_launcher.h"
#include "client/app/connect_to_server.h"
#include "client/app/preferred_gateways.h"
#include "client/app/update_trigger.h"
#include "client/store/process_store.h"
#include "client/store/xml_config.h"
#include "common/child_process.h"
#include "common/eventually.h"
#include "common/temp_root.h"
#include "common/fake_pipe_server.h"
#include "common/log_reader.h"
#include "connect_fixture.h"
#include "platform/registry/registry.h"
#include "platform/service/registry_text.h"
#include "platform/service/virtual_adapter.h"
#include "platform/ui/win32_ui.h"
#include "platform/win32/win32_error.h"
#include "support/command_pipe.h"
#include "support/wire.h"

namespace {

using namespace vqtest;
using Bytes = FakePipeServer::Bytes;
namespace svc = platform::service;

// A preferred-gateway switch waiting for the set-up that brought its list
// to end: only the end of an attempt moves it on, one entry each time. A
// connect that ends inside the client is such an end. Disarm() ends the
// switch; the attempts it posted are then dropped on the UI thread, so no
// connect of its own ever goes out.
class SwitchProbe {
 public:
  explicit SwitchProbe(client::ClientApp& app) : app_(app), status_(app.GetChannelStatus()) {
    // The store as it was comes back with Disarm: the process keeps one.
    EXPECT_EQ(client::LoadXmlConfig(client::g_xmlConfig), 0);
    storePath_ = client::g_xmlConfig.Path();
    storeExisted_ = ::access(storePath_.c_str(), F_OK) == 0;
    storeBytes_ = ReadFileBytes(storePath_);
    StoreAsCurrent(SavedLogin("probe", "10.9.9.9", "1"));
    // The set-up runs on: the status poll never lets the switch start by itself.
    app_.SetChannelStatus(client::kStatusConnecting);
    for (const char* address : {"10.9.9.1", "10.9.9.2", "10.9.9.3"}) {
      in_addr a{};
      ::inet_pton(AF_INET, address, &a);
      app_.Preferred().AddPreferServIPandPort(a.s_addr, htonl(443));
    }
    app_.Preferred().AddPreferServIPandPort(0, 0);
    EXPECT_TRUE(app_.Preferred().ThreadRunning());
  }
  ~SwitchProbe() { Disarm(); }

  // How often the switch has moved on so far; waits a moment for the
  // switch thread to take an end that came.
  int Moves(int atLeast = 0) {
    auto tried = [&] {
      int n = 0;
      for (const client::PreferEntry& e : app_.Preferred().List()) n += e.tried;
      return n;
    };
    if (atLeast > 0) Eventually([&] { return tried() >= atLeast; });
    return tried();
  }
  void Disarm() {
    if (disarmed_) return;
    disarmed_ = true;
    app_.Reports().processProxIp = false;
    app_.Preferred().SetSwitchEvent();
    EXPECT_TRUE(Eventually([&] { return !app_.Preferred().ThreadRunning(); }));
    app_.SetChannelStatus(status_);
    // A load keeps the current connection it had when the file names none.
    client::g_xmlConfig.CopyToCurrentUser(client::user_info{});
    if (storeExisted_) {
      WriteFileBytes(storePath_, storeBytes_);
    } else {
      std::remove(storePath_.c_str());
    }
    EXPECT_TRUE(client::g_xmlConfig.Load(storePath_));
  }

 private:
  client::ClientApp& app_;
  int status_;
  std::string storePath_;
  std::string storeBytes_;
  bool storeExisted_ = false;
  bool disarmed_ = false;
};

// Lets the connect thread run to its end on the fake clock without running
// the UI thread's work (the connect never waits for it).
bool ConnectThreadEnds(ConnectRun& run) {
  return Eventually([&] {
    if (run.app.Launcher().Running() == 0) return true;
    if (run.clock.Sleepers() > 0) run.clock.Advance(1000);
    return false;
  });
}

// A connect from a busy login dialog that ends inside the client: the
// preferred-gateway switch it runs under moves on once, and the UI thread
// has done the connect's tail.
void ConnectEndingInTheClient(ConnectRun& run) {
  run.app.Login().idle = false;
  SwitchProbe probe(run.app);
  ASSERT_EQ(run.app.Launcher().StartConnect(), 0);
  ASSERT_TRUE(ConnectThreadEnds(run));
  EXPECT_EQ(probe.Moves(1), 1);
  probe.Disarm();
  run.host.RunUntilIdle();
}

// The stand-in updater's runs of a connect's check: one per run, with the
// URL that names the connect's gateway.
int ChecksFor(const UpdaterStandIn& updater, const std::string& gateway) {
  int n = 0;
  const std::string runs = updater.Runs();
  for (size_t at = runs.find(gateway + "/"); at != std::string::npos; at = runs.find(gateway + "/", at + 1)) ++n;
  return n;
}

size_t Opens(FakePipeServer& service) {
  const auto messages = service.Messages();
  return std::count_if(messages.begin(), messages.end(),
                       [](const Bytes& m) { return !m.empty() && m[0] == VQ_OPEN_CHANNEL; });
}

class ClientConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    run_.Start();
    service_ = AcceptingService();
  }
  // The menu as a connect leaves it while it runs.
  void MenuConnecting() {
    run_.Menu().SetGrayed(client::ID_CONNECT, true);
    run_.Menu().SetGrayed(client::ID_DISCONNECT, false);
  }
  bool ConnectEnabled() {
    return !run_.Menu().IsGrayed(client::ID_CONNECT) && run_.Menu().IsGrayed(client::ID_DISCONNECT);
  }

  ConnectRun run_;
  std::unique_ptr<FakePipeServer> service_;
};

TEST_F(ClientConnect, StartConnectChecksTheRecord) {
  struct Case {
    const char* what;
    std::string host;
    uint32_t port;
    std::string user;
    std::string secret;
    bool valid;
  };
  const Case cases[] = {
      {"no host", "", 443, "u", "c", false},     {"port 0", "127.0.0.1", 0, "u", "c", false},
      {"port 1", "127.0.0.1", 1, "u", "c", true}, {"port 65535", "127.0.0.1", 65535, "u", "c", true},
      {"port 65536", "127.0.0.1", 65536, "u", "c", false}, {"no user", "127.0.0.1", 443, "", "c", false},
      {"no secret", "127.0.0.1", 443, "u", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run_.app.Updates().Stop();
    const size_t opens = Opens(*service_);
    const size_t boxes = run_.BoxTexts().size();
    const size_t checks = run_.updater.Verbs().size();
    const std::string gateway = c.host + ":" + std::to_string(c.port);
    SwitchProbe probe(run_.app);
    run_.SetConn(c.host, c.port, c.user, c.secret);
    EXPECT_EQ(run_.app.Launcher().StartConnect(), c.valid ? 0 : -1);
    if (c.valid) {
      ASSERT_TRUE(run_.RunConnect());
      EXPECT_EQ(probe.Moves(), 0);
      probe.Disarm();
      EXPECT_EQ(run_.BoxTexts().size(), boxes);
      EXPECT_EQ(Opens(*service_), opens + 1);
      // The update thread waits for the gate, and then checks once with
      // this connect's gateway.
      EXPECT_EQ(run_.app.Updates().Running(), 1u);
      run_.app.Updates().SetGate();
      EXPECT_TRUE(Eventually([&] { return run_.app.Updates().Running() == 0; }));
      EXPECT_EQ(run_.updater.Verbs().size(), checks + 1);
      EXPECT_EQ(ChecksFor(run_.updater, gateway), 1);
    } else {
      EXPECT_EQ(probe.Moves(1), 1);
      probe.Disarm();
      ASSERT_TRUE(run_.RunConnect());
      const auto shown = run_.BoxTexts();
      ASSERT_EQ(shown.size(), boxes + 1);
      EXPECT_EQ(shown.back(), "Invalid parameters");
      EXPECT_EQ(Opens(*service_), opens);
      EXPECT_EQ(run_.app.Updates().Running(), 0u);
      run_.app.Updates().SetGate();
      run_.host.RunUntilIdle();
      EXPECT_EQ(run_.updater.Verbs().size(), checks);
    }
  }
}

// The connected report of a newer connect can come while the older
// connect's update thread is still being stopped (its updater ignores the
// stop and is killed after the grace time): the report's gate signal must
// not be lost, and the newer connect's check runs.
TEST_F(ClientConnect, AConnectedReportDuringTheOlderUpdatesStopStillStartsTheCheck) {
  const std::string folder = run_.root.At("/fake_thimbleset/");
  WriteFileBytes(folder + "sleep-ms", "60000");
  WriteFileBytes(folder + "ignore-term", "1");
  run_.SetConn("10.0.0.1", 443);
  ASSERT_EQ(run_.app.Launcher().StartConnect(), 0);
  ASSERT_TRUE(run_.RunConnect());
  run_.app.Updates().SetGate();
  ASSERT_TRUE(Eventually([&] { return run_.updater.Verbs().size() == 1; }));  // the older check hangs
  std::remove((folder + "sleep-ms").c_str());
  std::remove((folder + "ignore-term").c_str());

  // The report pipe's part: the gate is set once the service got the open.
  std::thread connectedReport([&] {
    if (Eventually([&] { return Opens(*service_) == 2; }, std::chrono::seconds(30))) run_.app.Updates().SetGate();
  });
  run_.SetConn("10.0.0.2", 443);
  EXPECT_EQ(run_.app.Launcher().StartConnect(), 0);
  EXPECT_TRUE(run_.RunConnect());
  connectedReport.join();
  EXPECT_TRUE(Eventually([&] { return ChecksFor(run_.updater, "10.0.0.2:443") == 1; }));
  EXPECT_EQ(ChecksFor(run_.updater, "10.0.0.1:443"), 1);
}

TEST_F(ClientConnect, AdapterServiceNeverRunsGivesUpAfter301Tests) {
  run_.services.SetState("vqsvc", svc::SERVICE_STOPPED);
  run_.SetConn("127.0.0.1", 443);
  MenuConnecting();
  ASSERT_NO_FATAL_FAILURE(ConnectEndingInTheClient(run_));
  EXPECT_EQ(run_.services.Queries("vqsvc"), 301);
  EXPECT_EQ(run_.services.Queries("Marrowlantern"), 0);
  EXPECT_GE(run_.clock.NowMs(), 301000);
  EXPECT_EQ(run_.app.Launcher().LastResult(), 1);
  EXPECT_TRUE(run_.app.Login().idle);
  EXPECT_TRUE(ConnectEnabled());
  EXPECT_TRUE(run_.BoxTexts().empty());
  EXPECT_EQ(Opens(*service_), 0u);
  const std::string log = ReadLogText();
  EXPECT_NE(log.find("vqsvc is Not Ready!"), std::string::npos);
  EXPECT_NE(log.find("Waiting ServiceDrive Ready...... "), std::string::npos);
}

TEST_F(ClientConnect, StoppedTunnelServiceIsStartedOnceAndReadyOnTheNextTest) {
  run_.services.SetState("Marrowlantern", svc::SERVICE_STOPPED);
  run_.SetConn("127.0.0.1", 443);
  ASSERT_EQ(run_.app.Launcher().StartConnect(), 0);
  ASSERT_TRUE(run_.RunConnect());
  EXPECT_EQ(run_.services.Starts("Marrowlantern"), 1);
  EXPECT_EQ(run_.services.Starts("vqsvc"), 0);
  EXPECT_EQ(run_.services.Queries("vqsvc"), 2);
  EXPECT_EQ(run_.app.Launcher().LastResult(), 0);
  EXPECT_EQ(Opens(*service_), 1u);
  const std::string log = ReadLogText();
  EXPECT_NE(log.find("Brindleway is Not Start,StartService !"), std::string::npos);
  EXPECT_NE(log.find("Brindleway is Ready!"), std::string::npos);
}

// A start that is refused (the elevation) or fails ends the connect at the
// first test: the box says why, the login dialog is idle, nothing is sent.
TEST(ClientConnectStart, RefusedOrFailedStartOfTheTunnelServiceIsReportedAtOnce) {
  struct Case {
    uint32_t error;
    const char* box;
  };
  const Case cases[] = {
      {platform::ERROR_CANCELLED, "Cannot connect to the service: error 1223: The operation was canceled by the user."},
      {platform::ERROR_SERVICE_NOT_ACTIVE, "Cannot connect to the service: error 1062: The service has not been started."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ConnectRun run;
    run.Start();
    auto service = AcceptingService();
    run.services.SetState("Marrowlantern", svc::SERVICE_STOPPED);
    run.services.RefuseStarts("Marrowlantern", c.error);
    run.SetConn("127.0.0.1", 443);
    ASSERT_NO_FATAL_FAILURE(ConnectEndingInTheClient(run));
    EXPECT_EQ(run.services.Starts("Marrowlantern"), 1);
    EXPECT_EQ(run.services.Queries("Marrowlantern"), 1);
    EXPECT_EQ(run.clock.NowMs(), 0) << "no readiness pause";
    EXPECT_EQ(run.BoxTexts(), std::vector<std::string>{c.box});
    EXPECT_TRUE(run.app.Login().idle);
    EXPECT_EQ(run.app.Launcher().LastResult(), 1);
    EXPECT_EQ(Opens(*service), 0u);
  }
}

// A start that was taken by a service that is slow to run: the wait goes
// on, silently, and the open follows.
TEST(ClientConnectStart, TakenStartOfASlowTunnelServiceIsWaitedFor) {
  FakeServices services;
  services.SetState("Marrowlantern", svc::SERVICE_STOPPED);
  client::ClientApp::Settings settings;
  settings.connect = services.Env();
  settings.connect.startTunnelService = [&services](const platform::Event&) {
    services.SetState("Marrowlantern", svc::SERVICE_START_PENDING);
    return 0u;
  };
  ConnectRun run(std::move(settings));
  run.Start();
  auto service = AcceptingService();
  run.SetConn("127.0.0.1", 443);
  ASSERT_EQ(run.app.Launcher().StartConnect(), 0);
  ASSERT_TRUE(Eventually([&] {
    if (run.clock.Sleepers() > 0) run.clock.Advance(1000);
    return services.Queries("Marrowlantern") >= 3;
  }));
  services.SetState("Marrowlantern", svc::SERVICE_RUNNING);
  ASSERT_TRUE(run.RunConnect());
  EXPECT_TRUE(run.BoxTexts().empty());
  EXPECT_EQ(run.app.Launcher().LastResult(), 0);
  EXPECT_EQ(Opens(*service), 1u);
}

TEST_F(ClientConnect, TunnelServiceInAnotherStateIsWaitedFor) {
  run_.services.SetState("Marrowlantern", svc::SERVICE_START_PENDING);
  run_.SetConn("127.0.0.1", 443);
  ASSERT_EQ(run_.app.Launcher().StartConnect(), 0);
  // A few tests later it runs.
  ASSERT_TRUE(Eventually([&] {
    if (run_.clock.Sleepers() > 0) run_.clock.Advance(1000);
    return run_.services.Queries("Marrowlantern") >= 3;
  }));
  run_.services.SetState("Marrowlantern", svc::SERVICE_RUNNING);
  ASSERT_TRUE(run_.RunConnect());
  EXPECT_EQ(run_.services.Starts("Marrowlantern"), 0);
  EXPECT_EQ(Opens(*service_), 1u);
  EXPECT_NE(ReadLogText().find("Brindleway is Not Ready,ErroStatus =2!"), std::string::npos);
}

TEST_F(ClientConnect, WmiDownTwiceShowsItsBox) {
  run_.services.SetState("winmgmt", svc::SERVICE_STOPPED);
  run_.SetConn("127.0.0.1", 443);
  MenuConnecting();
  run_.app.Login().idle = false;
  ASSERT_EQ(run_.app.Launcher().StartConnect(), 0);
  ASSERT_TRUE(run_.RunConnect());
  EXPECT_EQ(run_.services.Queries("winmgmt"), 2);
  EXPECT_GE(run_.clock.NowMs(), 2000);
  EXPECT_EQ(run_.BoxTexts(), std::vector<std::string>{"WMI service not runing ,please start WMI"});
  EXPECT_TRUE(run_.app.Login().idle);
  EXPECT_EQ(run_.app.Launcher().LastResult(), 1);
  EXPECT_TRUE(ConnectEnabled());
  EXPECT_EQ(Opens(*service_), 0u);
}

TEST_F(ClientConnect, WmiBackOnTheSecondLookConnects) {
  run_.services.SetState("winmgmt", svc::SERVICE_STOPPED);
  run_.SetConn("127.0.0.1", 443);
  ASSERT_EQ(run_.app.Launcher().StartConnect(), 0);
  ASSERT_TRUE(Eventually([&] { return run_.clock.Sleepers() > 0; }));
  run_.services.SetState("winmgmt", svc::SERVICE_RUNNING);
  ASSERT_TRUE(run_.RunConnect());
  EXPECT_TRUE(run_.BoxTexts().empty());
  EXPECT_EQ(Opens(*service_), 1u);
}

// "winmgmt" answered by the service layer's own built-in services, in front
// of the fake that answers for the tunnel service.
TEST(ClientConnectWmi, TheBuiltInWmiServiceRuns) {
  FakeServices fakes;
  client::ClientApp::Settings settings;
  settings.connect.openManager = [&fakes](uint32_t& error) {
    return svc::MakeBuiltinServicesManager(fakes.Env().openManager(error), [] { return true; });
  };
  ConnectRun run(std::move(settings));
  run.Start();
  auto service = AcceptingService();
  run.SetConn("127.0.0.1", 443);
  ASSERT_EQ(run.app.Launcher().StartConnect(), 0);
  ASSERT_TRUE(run.RunConnect());
  EXPECT_EQ(fakes.Queries("winmgmt"), 0);
  EXPECT_TRUE(run.BoxTexts().empty());
  EXPECT_EQ(Opens(*service), 1u);
}

TEST(ClientConnectName, UnresolvableNameShowsBox94AndDottedAddressNeedsNoLookup) {
  std::mutex lookupsMutex;
  std::vector<std::string> lookups;
  client::ClientApp::Settings settings;
  settings.connect.lookUpName = [&](const std::string& name) {
    std::lock_guard lock(lookupsMutex);
    lookups.push_back(name);
    return false;
  };
  ConnectRun run(std::move(settings));
  run.Start();
  auto service = AcceptingService();

  run.SetConn("no-such-gateway.invalid", 443);
  run.app.Login().idle = false;
  ASSERT_EQ(run.app.Launcher().StartConnect(), 0);
  ASSERT_TRUE(run.RunConnect());
  EXPECT_EQ(run.BoxTexts(), std::vector<std::string>{"Invalid IP address or server name"});
  // The user can correct the name: the login dialog is not left busy.
  EXPECT_TRUE(run.app.Login().idle);
  EXPECT_EQ(run.app.Launcher().LastResult(), 1);
  EXPECT_FALSE(run.Menu().IsGrayed(client::ID_CONNECT));
  EXPECT_EQ(Opens(*service), 0u);
  EXPECT_NE(ReadLogText().find("Connecting to no-such-gateway.invalid..."), std::string::npos);

  run.SetConn("10.1.2.3", 443);
  ASSERT_EQ(run.app.Launcher().StartConnect(), 0);
  ASSERT_TRUE(run.RunConnect());
  EXPECT_EQ(Opens(*service), 1u);
  std::lock_guard lock(lookupsMutex);
  EXPECT_EQ(lookups, std::vector<std::string>{"no-such-gateway.invalid"});
}

TEST_F(ClientConnect, DisconnectDuringTheWaitKeepsTheOpenFromEverGoingOut) {
  run_.services.SetState("vqsvc", svc::SERVICE_STOPPED);
  run_.SetConn("127.0.0.1", 443);
  ASSERT_EQ(run_.app.Launcher().StartConnect(), 0);
  ASSERT_TRUE(Eventually([&] { return run_.clock.Sleepers() > 0; }));
  run_.clock.Advance(1000);
  run_.app.Login().idle = false;
  run_.app.Window()->OnCommand(client::ID_DISCONNECT);
  EXPECT_TRUE(run_.app.Login().idle);
  // Busy again: the cancelled connect must leave it so.
  run_.app.Login().idle = false;
  EXPECT_TRUE(Eventually([&] { return run_.app.Launcher().Running() == 0; }));
  // The services come up after all: nothing is left to open the channel.
  run_.services.SetState("vqsvc", svc::SERVICE_RUNNING);
  run_.clock.Advance(10000);
  run_.host.RunUntilIdle();
  EXPECT_EQ(Opens(*service_), 0u);
  EXPECT_TRUE(run_.BoxTexts().empty());
  // Only the Disconnect's own tail: the cancelled connect adds nothing.
  EXPECT_FALSE(run_.app.Login().idle);
}

TEST_F(ClientConnect, NewerStartConnectReplacesTheWaitingOne) {
  run_.services.SetState("vqsvc", svc::SERVICE_STOPPED);
  run_.SetConn("127.0.0.1", 443);
  ASSERT_EQ(run_.app.Launcher().StartConnect(), 0);
  ASSERT_TRUE(Eventually([&] { return run_.clock.Sleepers() > 0; }));
  run_.services.SetState("vqsvc", svc::SERVICE_RUNNING);
  run_.SetConn("127.0.0.2", 444);
  ASSERT_EQ(run_.app.Launcher().StartConnect(), 0);
  ASSERT_TRUE(run_.RunConnect());
  // One open, with the newer record.
  const auto messages = service_->Messages();
  std::vector<Bytes> opens;
  for (const Bytes& m : messages)
    if (m[0] == VQ_OPEN_CHANNEL) opens.push_back(m);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&opens[0][1])), "127.0.0.2");
}

TEST_F(ClientConnect, StartConnectClearsTheLastGatewaysUrlAndCredential) {
  client::ReportState& reports = run_.app.Reports();
  reports.SetPortalUrl("https://old/");
  reports.urlPending = true;
  reports.SetGatewayCredential("cookie-of-the-old-gateway");
  reports.useCredential = true;
  run_.SetConn("127.0.0.1", 443);
  ASSERT_EQ(run_.app.Launcher().StartConnect(), 0);
  EXPECT_FALSE(reports.urlPending);
  EXPECT_FALSE(reports.useCredential);
  EXPECT_EQ(reports.GatewayCredential(), "");
  EXPECT_EQ(reports.PortalUrl(), "");
  ASSERT_TRUE(run_.RunConnect());
}

TEST_F(ClientConnect, WebStartTakesItsLoginModeFromInit) {
  struct Case {
    uint32_t init;
    int mode;
    uint32_t authType;
  };
  const Case cases[] = {{0x01, 0, AUTH_TYPE_COOKIE}, {0x03, 1, AUTH_TYPE_COOKIE}, {0x05, 1, AUTH_TYPE_COOKIE},
                        {0x12, 2, AUTH_TYPE_USB_KEY_ONLY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.init);
    run_.app.Login().FreePending();
    conn_info conn;
    conn.host = "127.0.0.1";
    conn.port = 8443;
    conn.user = "alice";
    conn.secret1 = "cookie";
    conn.secret2 = "1234";
    conn.auth_type = AUTH_TYPE_COOKIE;
    conn.init = c.init;
    run_.app.SetConn(conn);
    EXPECT_EQ(client::ConnectToServerWithUsbKey(run_.app), 0);
    ASSERT_TRUE(run_.RunConnect());
    EXPECT_EQ(run_.app.GetLoginMode(), c.mode);
    EXPECT_EQ(run_.app.Conn().auth_type, c.authType);
    const std::optional<client::user_info> pending = run_.app.Login().Pending();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->ALIASID, "alice@127.0.0.1:8443");
    EXPECT_EQ(pending->LOGINMODE, std::to_string(c.mode));
    EXPECT_EQ(pending->USBKEY, "1234");
    const auto messages = service_->Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back()[0], VQ_OPEN_CHANNEL);
  }
}

// The client on the real clock with the service link's own pauses and
// waits: the ones a Disconnect has to cut short. The service manager is the
// fake one, the tunnel service's pipe a real pipe server that a test starts
// when the service is to appear.
struct RealTimeRun {
  RealTimeRun() : updater(root), app(host, Settings()) {}
  ~RealTimeRun() { app.Shutdown(); }

  client::ClientApp::Settings Settings() {
    client::ClientApp::Settings settings;
    settings.connect.openManager = services.Env().openManager;
    settings.link.openManager = services.Env().openManager;
    settings.language = 1033;
    settings.update.updater = UpdaterStandIn::Path();
    return settings;
  }
  void Start() {
    Argv argv = WindowOnly();
    ASSERT_TRUE(app.Start(argv.argc(), argv.argv()));
    host.RunUntilIdle();
    app.SetConn(PasswordConn("127.0.0.1", 443));
  }
  // Disconnect from the tray menu; how long the UI thread was held.
  int64_t DisconnectMs() {
    const auto start = std::chrono::steady_clock::now();
    app.Window()->OnCommand(client::ID_DISCONNECT);
    return MsSince(start);
  }
  bool ConnectEnded() {
    return Eventually([&] { return app.Launcher().Running() == 0; }, std::chrono::seconds(30));
  }

  TempRoot root;
  FakeServices services;
  UpdaterStandIn updater;
  platform::ui::HeadlessHost host;  // the real clock
  client::ClientApp app;
};

// What the service was sent, leaving out the status poll of every second.
std::vector<uint8_t> Commands(FakePipeServer& service) {
  std::vector<uint8_t> commands;
  for (const Bytes& m : service.Messages())
    if (m.empty() || m[0] != VQ_INQUERY) commands.push_back(m.empty() ? 0 : m[0]);
  return commands;
}

// Separates a Disconnect that returns at once from one that waits out the
// service manager's 60 s poll, on a loaded sanitizer build too.
constexpr int64_t kAtOnceMs = 20000;

// The services shown running, no command pipe yet: the connect starts the
// service and waits to send again. The service appears 1.5 s after the
// user's Disconnect: the cancelled open must not reach it.
TEST(ClientConnectCancel, ServiceAppearingAfterDisconnectNeverGetsTheOpen) {
  RealTimeRun run;
  run.Start();
  ASSERT_EQ(run.app.Launcher().StartConnect(), 0);
  ASSERT_TRUE(Eventually([&] { return run.services.Starts("Marrowlantern") >= 1; }));

  std::unique_ptr<FakePipeServer> service;
  std::thread appears([&service] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    service = AcceptingService();
  });
  const int64_t disconnectMs = run.DisconnectMs();
  appears.join();
  ASSERT_TRUE(run.ConnectEnded());
  run.host.RunUntilIdle();
  EXPECT_EQ(Commands(*service), std::vector<uint8_t>{}) << "the cancelled connect sent the open";
  EXPECT_TRUE(PendingBoxTexts(run.host).empty());
  EXPECT_LT(disconnectMs, kAtOnceMs);

  // The service takes the next connect's open, and only that one.
  ASSERT_EQ(run.app.Launcher().StartConnect(), 0);
  ASSERT_TRUE(run.ConnectEnded());
  EXPECT_EQ(Commands(*service), std::vector<uint8_t>{VQ_OPEN_CHANNEL});
  EXPECT_EQ(run.app.Launcher().LastResult(), 0);
}

// The tunnel service stays START_PENDING after the connect's start: the
// start polls the service manager for up to 60 s. Disconnect ends that wait
// at once, and the connect gives up without a box and without a second start.
TEST(ClientConnectCancel, DisconnectEndsTheWaitForAStartingService) {
  RealTimeRun run;
  run.Start();
  run.services.StartsHang(true);
  ASSERT_EQ(run.app.Launcher().StartConnect(), 0);
  ASSERT_TRUE(Eventually([&] { return run.services.Starts("Marrowlantern") >= 1; }));
  const int queriesBefore = run.services.Queries("Marrowlantern");

  const int64_t disconnectMs = run.DisconnectMs();
  EXPECT_LT(disconnectMs, kAtOnceMs) << "Disconnect waited for the service start's poll";
  ASSERT_TRUE(run.ConnectEnded());
  // The service appears now: nothing is left to open the channel.
  auto service = AcceptingService();
  run.services.SetState("Marrowlantern", svc::SERVICE_RUNNING);
  run.host.RunUntilIdle();
  EXPECT_EQ(run.services.Starts("Marrowlantern"), 1);
  EXPECT_LE(run.services.Queries("Marrowlantern"), queriesBefore + 1) << "the poll went on after the cancel";
  EXPECT_TRUE(PendingBoxTexts(run.host).empty());
  // It ended as cancelled, not as a connect that failed inside the client
  // (which would move a preferred-gateway switch on).
  EXPECT_EQ(run.app.Launcher().LastResult(), 1);
  EXPECT_NE(ReadLogText().find("Connect cancelled"), std::string::npos);
  EXPECT_EQ(Opens(*service), 0u);
}

// The road through the real tunnel service: stopped at first, started by
// the readiness check; its open fails against a port nobody serves, and
// its report 4 comes back over the report pipe as the error box.
TEST(ClientConnectReal, StoppedServiceStartedAndItsErrorReportShown) {
  TempRoot root;
  {
    namespace reg = platform::registry;
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, std::string(svc::kNetworkAdapterClassKey) + "\\0000",
                               reg::Access::Write, key),
              platform::ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue("ComponentId", reg::REG_SZ, svc::detail::RegSzImage(svc::kVirtualAdapterComponentId)),
              platform::ERROR_SUCCESS);
  }
  if (!svc::VirtualAdapterUsable()) GTEST_SKIP() << "no TUN device here";
  ASSERT_EQ(RunProgram({BRINDLEWAY_PATH, "-s", "install"}), 0);

  UpdaterStandIn updater(root);
  platform::ui::HeadlessHost host;  // the real clock: the service starts in real time
  client::ClientApp::Settings settings;
  settings.language = 1033;
  settings.update.updater = UpdaterStandIn::Path();
  {
    client::ClientApp app(host, settings);
    Argv argv = WindowOnly();
    ASSERT_TRUE(app.Start(argv.argc(), argv.argv()));
    app.SetConn(PasswordConn("127.0.0.1", 9));
    // As the login dialog leaves it: busy, with the record to store once connected.
    client::user_info pending;
    pending.ALIASID = "u@127.0.0.1:9";
    pending.NAME = "u";
    pending.HOST = "127.0.0.1";
    pending.PORT = "9";
    app.Login().SetPending(pending);
    app.Login().idle = false;
    ASSERT_EQ(app.Launcher().StartConnect(), 0);
    const bool shown = Eventually([&] {
      host.RunUntilIdle();
      for (const auto& box : host.PendingBoxes())
        if (box.text.text == "Connect to the server error") return true;
      return false;
    });
    EXPECT_TRUE(shown) << ReadLogText();
    // The report may come before the open's reply has been read.
    EXPECT_TRUE(Eventually([&] { return app.Launcher().LastResult().has_value(); }));
    EXPECT_EQ(app.Launcher().LastResult(), 0);
    EXPECT_TRUE(Eventually([&] {
      host.RunUntilIdle();
      return app.Login().idle && !app.Login().Pending();
    })) << "idle " << app.Login().idle << " pending " << app.Login().Pending().has_value();
    const std::string text = ReadLogText();
    EXPECT_NE(text.find("Brindleway is Not Start,StartService !"), std::string::npos);
    EXPECT_EQ(app.Link().RunNetStop(), 0u);
    app.Shutdown();
  }
  EXPECT_EQ(RunProgram({BRINDLEWAY_PATH, "-s", "uninstall"}), 0);
}

}  // namespace
