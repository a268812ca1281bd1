// The update trigger in-process: connects through the connect thread to a
// stand-in tunnel service, the gate opened by reports sent with the
// service's own senders, a stand-in updater that records how it was run
// (words, folder, user) and answers each verb as scripted, box 102
// answered, the service stopped and the installer started from the user's
// temporary folder. The list URL is decoded the way the updater does.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Brindleway/common/gui_reports.h"
#include "client/app/client_constants.h"
#include "client/app/update_trigger.h"
#include "common/cmdline_watch.h"
#include "common/eventually.h"
#include "common/fake_pipe_server.h"
#include "common/log_reader.h"
#include "connect_fixture.h"
#include "gateway/portal.h"
#include "gateway/tls_gateway.h"
#include "platform/paths/paths.h"
#include "platform/ui/win32_ui.h"
#include "support/base64.h"
#include "support/registry_helpers.h"
#include "support/report_pipe.h"
#include "support/url_credential.h"
#include "updater/list_url.h"

namespace {

using namespace vqtest;
using Bytes = FakePipeServer::Bytes;
namespace ui = platform::ui;

const char kNewVersionText[] = "There exists new version of the application. Update now?";

// One run of the stand-in updater.
struct UpdaterRun {
  std::vector<std::string> args;   // argv[1...] as it acts on them
  std::vector<std::string> shown;  // its /proc/PID/cmdline, argv[0] too
  std::string inherits;            // "1": its children would get the handed words
  std::string cwd;
  std::string uid;
  pid_t pid = 0;
};

std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char c = text[++i];
      out.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<UpdaterRun> ParseRuns(const std::string& text) {
  std::vector<UpdaterRun> runs;
  std::istringstream in(text);
  std::string line;
  UpdaterRun run;
  bool first = true;
  while (std::getline(in, line)) {
    if (line == "run") {
      run = UpdaterRun{};
      first = true;
    } else if (line.rfind("arg=", 0) == 0) {
      if (!first) run.args.push_back(Unescaped(line.substr(4)));
      first = false;
    } else if (line.rfind("shown=", 0) == 0) {
      run.shown.push_back(Unescaped(line.substr(6)));
    } else if (line.rfind("inherits=", 0) == 0) {
      run.inherits = line.substr(9);
    } else if (line.rfind("cwd=", 0) == 0) {
      run.cwd = line.substr(4);
    } else if (line.rfind("uid=", 0) == 0) {
      run.uid = line.substr(4);
    } else if (line.rfind("pid=", 0) == 0) {
      run.pid = std::atoi(line.c_str() + 4);
    } else if (line == "end") {
      runs.push_back(run);
    }
  }
  return runs;
}

struct Login {
  uint32_t authType = AUTH_TYPE_PASSWORD;
  std::string host = "127.0.0.1";
  uint32_t port = 443;
  std::string user = "u";
  std::string secret = "c";
  std::string pin;
};

class UpdateTrigger : public ::testing::Test {
 protected:
  explicit UpdateTrigger(const std::string& updater = FAKE_THIMBLESET_PATH, LinkPauses pauses = LinkPauses::None)
      : run_(Settings(updater, tunnelService_), 1033, pauses) {}

  static client::ClientApp::Settings Settings(const std::string& updater, FakeServices& tunnelService) {
    client::ClientApp::Settings settings;
    settings.update.updater = updater;
    // The stop after an update goes to a manager of its own.
    settings.link.openManager = tunnelService.Env().openManager;
    return settings;
  }

  void SetUp() override {
    ASSERT_TRUE(platform::paths::CreateDirectories(Script("")));
    // Each test scripts the answers it needs; unscripted, a verb fails.
    std::remove(Script("exit-check").c_str());
    run_.Start();
    service_ = AcceptingService();
    ::setenv("VQ_TEST_INSTALLER_RECORD", InstallerRecord().c_str(), 1);
    ::setenv("VQ_ELEVATE", "", 1);
  }
  void TearDown() override {
    run_.app.Shutdown();
    ::unsetenv("VQ_TEST_INSTALLER_RECORD");
    ::unsetenv("VQ_ELEVATE");
  }

  std::string Script(const std::string& name) { return run_.root.At("/fake_thimbleset/" + name); }
  void Answer(const char* verb, int code) { WriteFileBytes(Script(std::string("exit-") + verb), std::to_string(code)); }
  std::string InstallerRecord() { return run_.root.At("/installer-record"); }
  void PlaceInstallerOnUpdate() { WriteFileBytes(Script("installer"), RECORDING_INSTALLER_PATH); }
  std::vector<UpdaterRun> Runs() { return ParseRuns(ReadFileBytes(Script("runs"))); }

  // A connect request that reaches the tunnel service with this login.
  void Connect(const Login& login) {
    conn_info c;
    c.host = login.host;
    c.port = login.port;
    c.auth_type = login.authType;
    c.user = login.user;
    c.secret1 = login.secret;
    c.secret2 = login.pin;
    run_.app.SetConn(c);
    ASSERT_EQ(run_.app.Launcher().StartConnect(), 0);
    ASSERT_TRUE(run_.RunConnect());
  }
  void Event(uint32_t code) {
    ASSERT_EQ(brindleway::NotifyGuiEvent(code), 0);
    run_.host.RunUntilIdle();
  }
  void Credential(const std::string& text) {
    ASSERT_EQ(brindleway::NotifyGuiSub(VQ_NOTIFY_CREDENTIAL, reinterpret_cast<const uint8_t*>(text.c_str()),
                                       text.size() + 1),
              0);
  }
  // Until the update thread ended, the UI thread's work run meanwhile.
  bool UpdateEnded() {
    const bool ended = Eventually([&] {
      run_.host.RunUntilIdle();
      return run_.app.Updates().Running() == 0;
    });
    run_.host.RunUntilIdle();
    return ended;
  }
  // Until box 102 is shown, then answers it.
  bool AnswerNewVersion(int answer) {
    return Eventually([&] {
      run_.host.RunUntilIdle();
      return run_.host.Answer(kNewVersionText, answer);
    });
  }
  size_t LogCount(const std::string& text) {
    const std::string log = ReadLogText();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  bool HasBoxWith(const std::string& part) {
    for (const std::string& text : run_.BoxTexts())
      if (text.find(part) != std::string::npos) return true;
    return false;
  }

  FakeServices tunnelService_;  // before run_, whose link asks it
  ConnectRun run_;
  std::unique_ptr<FakePipeServer> service_;
};

// "u" and "c" as the updater reads them.
const char kDefaultUrl[] = "https://dQA%3D:YwA%3D@127.0.0.1:443/qimbo.xml";

TEST_F(UpdateTrigger, ConnectedRunsOneCheckInTheUsersTemporaryFolder) {
  Answer("check", 1);
  Connect({});
  EXPECT_TRUE(Runs().empty());
  Event(13);
  ASSERT_TRUE(UpdateEnded());
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args,
            (std::vector<std::string>{"check", kDefaultUrl, "qimbo.exe", "1.0.1.0000", "password"}));
  EXPECT_EQ(runs[0].cwd, platform::paths::UserTempDir());
  EXPECT_EQ(runs[0].uid, std::to_string(::getuid()));
  EXPECT_EQ(LogCount("No new version exists"), 1u);
  EXPECT_TRUE(run_.BoxTexts().empty());
}

TEST_F(UpdateTrigger, ConfiguredNamesAndVersionAreUsed) {
  ASSERT_EQ(RegWriteProductValue(client::kUpdateListFileValue, "list.xml"), 0);
  ASSERT_EQ(RegWriteProductValue(client::kUpdateInstallerValue, "setup.bin"), 0);
  ASSERT_EQ(RegWriteProductValue(PRODUCT_VERSION_VALUE, "2.0.0.0001"), 0);
  Answer("check", 1);
  Login login;
  login.pin = "4321";
  Connect(login);
  Event(13);
  ASSERT_TRUE(UpdateEnded());
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"check", "https://dQA%3D:YwA%3D@127.0.0.1:443/list.xml",
                                                    "setup.bin", "2.0.0.0001", "password", "4321"}));
}

// The list URL carries the user's password and the PIN follows it: every
// local user reads an updater's command line, so both travel in its
// environment, which it takes and does not pass on.
TEST_F(UpdateTrigger, PasswordAndPinReachTheUpdaterOutsideItsCommandLine) {
  Answer("check", 2);
  Answer("update", 4);
  Login login;
  login.secret = "pass word";
  login.pin = "4321";
  Connect(login);
  Event(13);
  ASSERT_TRUE(AnswerNewVersion(ui::IDYES));
  ASSERT_TRUE(UpdateEnded());
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  const std::string url = client::UpdateTrigger::ListUrl("u", "pass word", "127.0.0.1", 443, "qimbo.xml");
  for (size_t i = 0; i < runs.size(); ++i) {
    const std::string verb = i == 0 ? "check" : "update";
    SCOPED_TRACE(verb);
    EXPECT_EQ(runs[i].shown,
              (std::vector<std::string>{FAKE_THIMBLESET_PATH, verb, "", "qimbo.exe", "1.0.1.0000", "password", ""}));
    EXPECT_EQ(runs[i].args, (std::vector<std::string>{verb, url, "qimbo.exe", "1.0.1.0000", "password", "4321"}));
    EXPECT_EQ(runs[i].inherits, "0");
  }
}

TEST_F(UpdateTrigger, NoToTheNewVersionRunsNothingMore) {
  Answer("check", 2);
  Connect({});
  Event(13);
  ASSERT_TRUE(AnswerNewVersion(ui::IDNO));
  ASSERT_TRUE(UpdateEnded());
  EXPECT_EQ(Runs().size(), 1u);
  EXPECT_EQ(LogCount("New version exists"), 1u);
  EXPECT_EQ(tunnelService_.Stops(kTunnelServiceName), 0);
  EXPECT_TRUE(run_.app.Window()->Created());
}

TEST_F(UpdateTrigger, GoodUpdateStopsTheServiceStartsTheInstallerAndExits) {
  Answer("check", 2);
  Answer("update", 3);
  PlaceInstallerOnUpdate();
  Connect({});
  Event(13);
  ASSERT_TRUE(AnswerNewVersion(ui::IDYES));
  ASSERT_TRUE(UpdateEnded());
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].args,
            (std::vector<std::string>{"update", kDefaultUrl, "qimbo.exe", "1.0.1.0000", "password"}));
  EXPECT_EQ(runs[1].cwd, platform::paths::UserTempDir());
  EXPECT_EQ(tunnelService_.Stops(kTunnelServiceName), 1);
  ASSERT_TRUE(Eventually([&] { return PathExists(InstallerRecord()); }));
  EXPECT_NE(ReadFileBytes(InstallerRecord()).find("arg=" + platform::paths::UserTempDir() + "/qimbo.exe\n"),
            std::string::npos);
  // The Exit command ran: the window is gone and the host takes no more work.
  ASSERT_TRUE(Eventually([&] {
    run_.host.RunUntilIdle();
    return !run_.app.Window()->Created();
  }));
  EXPECT_TRUE(run_.host.ShuttingDown());
}

TEST_F(UpdateTrigger, FailedUpdateIsLoggedAndTheClientStays) {
  Answer("check", 2);
  Answer("update", 4);
  Connect({});
  Event(13);
  ASSERT_TRUE(AnswerNewVersion(ui::IDYES));
  ASSERT_TRUE(UpdateEnded());
  EXPECT_EQ(Runs().size(), 2u);
  EXPECT_EQ(LogCount("Update files failed"), 1u);
  EXPECT_EQ(tunnelService_.Stops(kTunnelServiceName), 0);
  EXPECT_TRUE(run_.app.Window()->Created());
  EXPECT_FALSE(run_.host.ShuttingDown());
}

TEST_F(UpdateTrigger, InstallerThatDoesNotStartIsReportedAndTheClientStays) {
  Answer("check", 2);
  Answer("update", 3);  // but no installer was put in the folder
  Connect({});
  Event(13);
  ASSERT_TRUE(AnswerNewVersion(ui::IDYES));
  ASSERT_TRUE(UpdateEnded());
  EXPECT_TRUE(HasBoxWith("The update was not installed: error 2: The system cannot find the file specified."));
  EXPECT_EQ(LogCount("RunInstaller ShellExecute failed {dwError = 2}"), 1u);
  // The service stopped for the update runs again.
  EXPECT_EQ(tunnelService_.Starts(kTunnelServiceName), 1);
  EXPECT_TRUE(run_.app.Window()->Created());
  EXPECT_FALSE(run_.host.ShuttingDown());
}

TEST_F(UpdateTrigger, FailuresThatPointToAnOldClientRunTheCheck) {
  Answer("check", 1);
  for (uint32_t code : {1003u, 87u, 10u, 1014u}) {
    SCOPED_TRACE(code);
    const size_t before = Runs().size();
    Connect({});
    Event(code);
    ASSERT_TRUE(UpdateEnded());
    EXPECT_EQ(Runs().size(), before + 1);
    if (code == 1014) {
      EXPECT_TRUE(run_.BoxTexts().empty());
    }
    while (run_.host.Answer("", ui::IDOK)) {
    }
  }
}

TEST_F(UpdateTrigger, OtherFailuresLeaveTheThreadWaiting) {
  Answer("check", 1);
  Connect({});
  Event(1006);
  // Nothing to wait for but time: the run would have been recorded by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(Runs().empty());
  EXPECT_EQ(run_.app.Updates().Running(), 1u);
}

TEST_F(UpdateTrigger, CredentialWordsOfCheckAndUpdate) {
  struct Case {
    uint32_t authType;
    bool gatewayCredential;
    const char* word;  // nullptr: no run
  };
  const Case cases[] = {
      {AUTH_TYPE_PASSWORD, false, "password"}, {AUTH_TYPE_COOKIE, false, "cookie"},
      {AUTH_TYPE_USB_KEY_ONLY, false, "cookie"}, {AUTH_TYPE_PASSWORD, true, "cookie"},
      {7, false, nullptr},
  };
  Answer("check", 2);
  Answer("update", 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.authType) + (c.gatewayCredential ? " with the gateway's credential" : ""));
    const size_t before = Runs().size();
    Login login;
    login.authType = c.authType;
    Connect(login);
    if (c.gatewayCredential) Credential("sess-1234");
    Event(13);
    if (c.word == nullptr) {
      ASSERT_TRUE(UpdateEnded());
      EXPECT_EQ(Runs().size(), before);
      EXPECT_TRUE(HasBoxWith("CheckForNewVersion Invalid authentication type for Thimbleset"));
      EXPECT_GE(LogCount("Check update failed."), 1u);
      continue;
    }
    ASSERT_TRUE(AnswerNewVersion(ui::IDYES));
    ASSERT_TRUE(UpdateEnded());
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), before + 2);
    EXPECT_EQ(runs[before].args.at(4), c.word);
    EXPECT_EQ(runs[before + 1].args.at(4), c.word);
    // With the gateway's credential, it is the URL's password.
    const auto url = thimbleset::SplitListUrl(runs[before].args.at(1));
    ASSERT_TRUE(url);
    EXPECT_EQ(DecodeUrlCredential(url->password), c.gatewayCredential ? "sess-1234" : "c");
  }
}

TEST_F(UpdateTrigger, UrlNamesTheGatewayTheConnectTried) {
  Answer("check", 1);
  Login alice;
  alice.user = "alice";
  alice.secret = "alices-secret";
  Connect(alice);
  // The store's current connection is another gateway by the time the
  // connect failed.
  conn_info other = run_.app.Conn();
  other.host = "10.9.9.9";
  other.user = "bob";
  other.secret1 = "bobs-secret";
  run_.app.SetConn(other);
  Event(1003);
  ASSERT_TRUE(UpdateEnded());
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  const auto url = thimbleset::SplitListUrl(runs[0].args.at(1));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->url.host, "127.0.0.1");
  EXPECT_EQ(DecodeUrlCredential(url->user), "alice");
  EXPECT_EQ(DecodeUrlCredential(url->password), "alices-secret");
}

TEST_F(UpdateTrigger, ConfiguredUrlMode) {
  Answer("check", 1);
  run_.SetConn("127.0.0.1", 443);
  // Empty: the thread ends without a run.
  run_.app.Updates().Start(client::kUpdateModeConfiguredUrl);
  run_.app.Updates().SetGate();
  ASSERT_TRUE(UpdateEnded());
  EXPECT_TRUE(Runs().empty());
  // Set: taken as it stands.
  ASSERT_EQ(RegWriteProductValue(client::kUpdateUrlValue, "https://updates.example:8443/list.xml"), 0);
  run_.app.Updates().Start(client::kUpdateModeConfiguredUrl);
  run_.app.Updates().SetGate();
  ASSERT_TRUE(UpdateEnded());
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args.at(1), "https://updates.example:8443/list.xml");
}

TEST_F(UpdateTrigger, FiveFailedConnectsThenConnectedRunOneCheck) {
  Answer("check", 1);
  for (int i = 0; i < 5; ++i) {
    Connect({});
    Event(1006);
  }
  EXPECT_EQ(run_.app.Updates().Running(), 1u);
  Connect({});
  Event(13);
  ASSERT_TRUE(UpdateEnded());
  EXPECT_EQ(Runs().size(), 1u);
}

TEST_F(UpdateTrigger, ExitWhileTheUpdaterRunsEndsItAndTheThread) {
  WriteFileBytes(Script("sleep-ms"), "60000");
  Answer("check", 1);
  // As in the program, the stop signals are blocked for every thread made
  // from here on; the updater must not inherit that.
  sigset_t stopSignals, before;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &stopSignals, &before), 0);
  Connect({});
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  Event(13);
  ASSERT_TRUE(Eventually([&] { return Runs().size() == 1; }));
  const pid_t updater = Runs()[0].pid;
  ASSERT_GT(updater, 0);
  const auto start = std::chrono::steady_clock::now();
  run_.app.Exit();
  run_.host.RunUntilIdle();
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_EQ(run_.app.Updates().Running(), 0u);
  // Reaped: no such process any more.
  EXPECT_EQ(::kill(updater, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(UpdateTrigger, NewConnectEndsTheRunningUpdater) {
  WriteFileBytes(Script("sleep-ms"), "60000");
  Answer("check", 1);
  Connect({});
  Event(13);
  ASSERT_TRUE(Eventually([&] { return Runs().size() == 1; }));
  const pid_t updater = Runs()[0].pid;
  WriteFileBytes(Script("sleep-ms"), "0");
  Connect({});
  EXPECT_EQ(::kill(updater, 0), -1);
  EXPECT_EQ(run_.app.Updates().Running(), 1u);
  // The new thread waits for its own gate: the old signal is gone.
  Event(13);
  ASSERT_TRUE(UpdateEnded());
  EXPECT_EQ(Runs().size(), 2u);
}

// The service link waits on the host's clock for the tunnel service to stop.
class UpdateTriggerStopWait : public UpdateTrigger {
 protected:
  UpdateTriggerStopWait() : UpdateTrigger(FAKE_THIMBLESET_PATH, LinkPauses::HostClock) {}
};

// After a good update the tunnel service does not stop (STOP_PENDING): the
// update thread polls the service manager. Exit ends that wait at once;
// the half-done update starts no installer.
TEST_F(UpdateTriggerStopWait, ExitWhileTheServiceStopIsAwaitedEndsTheWait) {
  tunnelService_.StopsHang(true);
  Answer("check", 2);
  Answer("update", 3);
  PlaceInstallerOnUpdate();
  Connect({});
  Event(13);
  ASSERT_TRUE(AnswerNewVersion(ui::IDYES));
  ASSERT_TRUE(Eventually([&] {
    return tunnelService_.Stops(kTunnelServiceName) == 1 && run_.clock.Sleepers() > 0;
  })) << "the update thread waits for the service to stop";
  // A wait that the stop does not end is run out after 20 s, so that the
  // test fails instead of hanging.
  std::atomic<bool> exited{false};
  std::thread runOut([&] {
    if (Eventually([&] { return exited.load(); }, std::chrono::seconds(20))) return;
    while (!exited) {
      if (run_.clock.PendingSleepers() > 0) run_.clock.Advance(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  run_.app.Exit();
  run_.host.RunUntilIdle();
  const int64_t exitMs = MsSince(start);
  exited = true;
  runOut.join();
  EXPECT_LT(exitMs, 20000) << "Exit waited for the service manager's poll";
  EXPECT_EQ(run_.app.Updates().Running(), 0u);
  EXPECT_FALSE(PathExists(InstallerRecord())) << "the stopped update started the installer";
}

class UpdateTriggerWithoutUpdater : public UpdateTrigger {
 protected:
  UpdateTriggerWithoutUpdater() : UpdateTrigger("/nonexistent/Thimbleset") {}
};

TEST_F(UpdateTriggerWithoutUpdater, MissingUpdaterIsReported) {
  Connect({});
  Event(13);
  ASSERT_TRUE(UpdateEnded());
  EXPECT_TRUE(HasBoxWith("CreateProcess failed (2)."));
  EXPECT_EQ(LogCount("Check update failed."), 1u);
}

// The real updater (its headless build, the progress dialog's OK from a
// script) against the test portal on the test gateway's port.
class UpdateTriggerRealUpdater : public UpdateTrigger {
 protected:
  UpdateTriggerRealUpdater() : UpdateTrigger(THIMBLESET_HEADLESS_PATH) {}

  void SetUp() override {
    UpdateTrigger::SetUp();
    ASSERT_TRUE(platform::paths::CreateDirectories(run_.root.At("/portal")));
    const std::string installer = ReadFileBytes(RECORDING_INSTALLER_PATH);
    WriteFileBytes(run_.root.At("/portal/qimbo.exe"), installer);
    WriteFileBytes(run_.root.At("/portal/qimbo.xml"),
                   "<UpdateList><File><FileName>qimbo.exe</FileName><FileVersion>1.0.10.0000</FileVersion>"
                   "<Length>" + std::to_string(installer.size()) +
                       "</Length><InstallDir>CURRENTDIR</InstallDir><Execute>NO</Execute>"
                       "<URL>qimbo.exe</URL></File></UpdateList>");
    WriteFileBytes(run_.root.At("/ok.script"), "dialog 102 wait 1\ndialog 102 click 1\n");
    // The updater's own host reads it; ours was made before.
    ::setenv("VQ_UI_SCRIPT", run_.root.At("/ok.script").c_str(), 1);
    portal_ = std::make_shared<vqgw::Portal>(
        vqgw::PortalOptions{.sessionUser = "alice", .sessionId = "S1", .folder = run_.root.At("/portal")});
    vqgw::GatewayOptions options;
    options.portal = portal_;
    gateway_ = std::make_unique<vqgw::TlsGateway>(std::move(options));
  }
  void TearDown() override {
    UpdateTrigger::TearDown();
    gateway_.reset();
    ::unsetenv("VQ_UI_SCRIPT");
  }

  std::shared_ptr<vqgw::Portal> portal_;
  std::unique_ptr<vqgw::TlsGateway> gateway_;
};

TEST_F(UpdateTriggerRealUpdater, NewVersionIsFetchedAndItsInstallerRun) {
  Login alice;
  alice.port = gateway_->Port();
  alice.user = "alice";
  alice.secret = "password-not-used";
  Connect(alice);
  // The gateway's session credential stands in for the password.
  Credential("S1");
  Event(13);
  ASSERT_TRUE(AnswerNewVersion(ui::IDYES));
  ASSERT_TRUE(UpdateEnded());
  EXPECT_EQ(LogCount("New version exists"), 1u);
  EXPECT_EQ(tunnelService_.Stops(kTunnelServiceName), 1);
  const std::string temp = platform::paths::UserTempDir();
  EXPECT_EQ(ReadFileBytes(temp + "/qimbo.exe"), ReadFileBytes(RECORDING_INSTALLER_PATH));
  ASSERT_TRUE(Eventually([&] { return PathExists(InstallerRecord()); }));
  EXPECT_EQ(ReadFileBytes(InstallerRecord()).rfind("arg=" + temp + "/qimbo.exe\n", 0), 0u);
  ASSERT_TRUE(Eventually([&] {
    run_.host.RunUntilIdle();
    return !run_.app.Window()->Created();
  }));
}

// Another local user polling every command line while the client runs
// the real updater with the gateway's session and a PIN sees neither; the
// updater still fetches the list with the session.
TEST_F(UpdateTriggerRealUpdater, NoOtherUserReadsTheSessionOrPinWhileTheUpdaterRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the watch reads /proc as uid 65534";
  const std::string session = UniqueSecret("session-");
  const std::string pin = UniqueSecret("pin-");
  // Shown on the updater's command line: proof that the watch read it.
  const std::string version = "1.0.1." + UniqueSecret("");
  ASSERT_EQ(RegWriteProductValue(PRODUCT_VERSION_VALUE, version), 0);
  portal_ = std::make_shared<vqgw::Portal>(
      vqgw::PortalOptions{.sessionUser = "alice", .sessionId = session, .folder = run_.root.At("/portal")});
  vqgw::GatewayOptions options;
  options.portal = portal_;
  // The list comes half a second late: the updater (and the witness on its
  // command line) stays up for the watch's passes however fast the run.
  vqgw::Portal* portal = portal_.get();
  portal_->AddRoute("/qimbo.xml", vqgw::PortalRoute{[portal](const vqgw::PortalRequest& request) {
                      vqgw::PortalReply reply = portal->FileReply(request.Path());
                      reply.stallMs = 500;
                      return reply;
                    }});
  gateway_ = std::make_unique<vqgw::TlsGateway>(std::move(options));

  CmdlineWatch watch({session, EncodeUrlCredential(session), pin}, version);
  ASSERT_TRUE(watch.Started());
  Login alice;
  alice.port = gateway_->Port();
  alice.user = "alice";
  alice.secret = "password-not-used";
  alice.pin = pin;
  Connect(alice);
  Credential(session);
  Event(13);
  ASSERT_TRUE(AnswerNewVersion(ui::IDNO));
  ASSERT_TRUE(UpdateEnded());
  const CmdlineWatch::Result seen = watch.Stop();
  EXPECT_TRUE(seen.ran);
  EXPECT_TRUE(seen.sawWitness);
  EXPECT_EQ(seen.seen, std::vector<std::string>{});
  EXPECT_EQ(LogCount("New version exists"), 1u);
}

// The list URL as the updater splits and decodes it.
TEST(UpdateTriggerUrl, CredentialsComeBackWhole) {
  const std::string longText(40, 'x');
  const std::string cases[] = {"abc", "p/ss+?=", longText, "пароль", "a@b:c/d%2F"};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const std::string written = client::UpdateTrigger::ListUrl(text, text, "gw.example", 8443, "qimbo.xml");
    const auto [begin, end] = thimbleset::UserInfoSpan(written);
    const std::string userInfo = written.substr(begin, end - begin);
    EXPECT_EQ(userInfo.find_first_of("\r\n/+@"), std::string::npos) << userInfo;
    const auto url = thimbleset::SplitListUrl(written);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->url.host, "gw.example");
    EXPECT_EQ(url->url.port, 8443);
    EXPECT_EQ(DecodeUrlCredential(url->user), text);
    EXPECT_EQ(DecodeUrlCredential(url->password), text);
  }
  // Six UTF-16LE bytes: eight base64 characters, no padding.
  const std::string abc = client::UpdateTrigger::ListUrl("abc", "p", "h", 1, "f");
  EXPECT_EQ(abc.substr(8, abc.find(':', 8) - 8), "YQBiAGMA");
}

TEST(UpdateTriggerUrl, LongCredentialIsNeitherCutNorBroken) {
  // A 200-byte session credential: base64 of 400 bytes, one line.
  const std::string credential(200, 'k');
  const std::string written = client::UpdateTrigger::ListUrl("user", credential, "gw", 443, "qimbo.xml");
  const auto url = thimbleset::SplitListUrl(written);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->url.host, "gw");
  EXPECT_EQ(written.find_first_of("\r\n"), std::string::npos);
  std::string base64;
  for (size_t i = 0; i < url->password.size(); ++i) {
    if (url->password[i] == '%') {
      base64.push_back(static_cast<char>(std::stoi(url->password.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      base64.push_back(url->password[i]);
    }
  }
  std::vector<uint8_t> bytes(512);
  int length = static_cast<int>(bytes.size());
  ASSERT_TRUE(Base64Decode(base64.data(), static_cast<int>(base64.size()), bytes.data(), &length));
  ASSERT_EQ(length, 400);
  for (int i = 0; i < length; ++i) EXPECT_EQ(bytes[i], i % 2 == 0 ? 'k' : 0) << i;
}

}  // namespace
