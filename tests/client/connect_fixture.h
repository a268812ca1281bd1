// The client in-process for the connect path and the report pipe: a fresh
// VQ_ROOT, the headless host on a fake clock, a fake service manager for
// the readiness checks, a stand-in updater that records its runs, and the
// hidden window started (-d -q: no connect, no login dialog).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "client/app/client_app.h"
#include "client/app/main_window.h"
#include "client_fixture.h"
#include "common/eventually.h"
#include "common/fake_pipe_server.h"
#include "common/recording_opener.h"
#include "common/temp_root.h"
#include "client/app/client_constants.h"
#include "client/store/process_store.h"
#include "client/store/store_fixture.h"
#include "client/store/xml_config.h"
#include "platform/pipe/pipe.h"
#include "platform/service/service.h"
#include "platform/sync/clock.h"
#include "platform/ui/headless_host.h"
#include "support/command_pipe.h"
#include "support/conn_info_codec.h"

namespace vqtest {

// The stand-in updater the update trigger runs in these tests: it answers
// "no newer version" and writes each run down in $VQ_ROOT/fake_thimbleset/.
class UpdaterStandIn {
 public:
  explicit UpdaterStandIn(const TempRoot& root) : folder_(root.At("/fake_thimbleset/")) {
    ::mkdir(folder_.c_str(), 0755);
    WriteFileBytes(folder_ + "exit-check", "1");
  }
  static std::string Path() { return FAKE_THIMBLESET_PATH; }
  // The verb (check or update) of each run so far.
  std::vector<std::string> Verbs() const {
    std::vector<std::string> verbs;
    std::istringstream in(ReadFileBytes(folder_ + "runs"));
    int arg = -1;
    for (std::string line; std::getline(in, line);) {
      if (line == "run") {
        arg = 0;
      } else if (line.rfind("arg=", 0) == 0 && arg >= 0 && arg++ == 1) {
        verbs.push_back(line.substr(4));
      }
    }
    return verbs;
  }
  // The updater's command lines so far, whole ("arg=" lines of each run).
  std::string Runs() const { return ReadFileBytes(folder_ + "runs"); }

 private:
  std::string folder_;
};

// The service manager's view of the three services the connect asks for:
// their states, how often each was queried and started. A started service
// runs from then on, or stays START_PENDING when told so.
class FakeServices {
 public:
  FakeServices() {
    states_["vqsvc"] = platform::service::SERVICE_RUNNING;
    states_["Marrowlantern"] = platform::service::SERVICE_RUNNING;
    states_["winmgmt"] = platform::service::SERVICE_RUNNING;
  }
  void SetState(const std::string& name, uint32_t state) {
    std::lock_guard lock(mutex_);
    states_[name] = state;
  }
  int Queries(const std::string& name) {
    std::lock_guard lock(mutex_);
    return queries_[name];
  }
  int Starts(const std::string& name) {
    std::lock_guard lock(mutex_);
    return starts_[name];
  }
  // Starts of that service fail with error and leave it as it is (an
  // ordinary user may not start it).
  void RefuseStarts(const std::string& name, uint32_t error) {
    std::lock_guard lock(mutex_);
    startErrors_[name] = error;
  }
  int Stops(const std::string& name) {
    std::lock_guard lock(mutex_);
    return stops_[name];
  }
  void StartsHang(bool hang) {
    std::lock_guard lock(mutex_);
    startsHang_ = hang;
  }
  // A stop leaves the service STOP_PENDING.
  void StopsHang(bool hang) {
    std::lock_guard lock(mutex_);
    stopsHang_ = hang;
  }
  client::ConnectLauncher::Env Env();

 private:
  class Manager;
  std::mutex mutex_;
  std::map<std::string, uint32_t> states_;
  std::map<std::string, int> queries_;
  std::map<std::string, int> starts_;
  std::map<std::string, uint32_t> startErrors_;
  std::map<std::string, int> stops_;
  bool startsHang_ = false;
  bool stopsHang_ = false;
};

class FakeServices::Manager final : public platform::service::ServiceManager {
 public:
  explicit Manager(FakeServices& s) : s_(s) {}
  uint32_t CreateService(const platform::service::ServiceConfig&) override { return 0; }
  uint32_t OpenService(const std::string&) override { return 0; }
  uint32_t DeleteService(const std::string&) override { return 0; }
  uint32_t QueryServiceConfig(const std::string&, platform::service::ServiceConfig&) override { return 0; }
  uint32_t ChangeStartType(const std::string&, uint32_t) override { return 0; }
  uint32_t StartService(const std::string& name) override {
    std::lock_guard lock(s_.mutex_);
    ++s_.starts_[name];
    if (const uint32_t error = s_.startErrors_[name]) return error;
    s_.states_[name] = s_.startsHang_ ? platform::service::SERVICE_START_PENDING : platform::service::SERVICE_RUNNING;
    return 0;
  }
  // A stop is taken at once, unless stops hang.
  uint32_t ControlService(const std::string& name, uint32_t control, platform::service::ServiceStatus&) override {
    std::lock_guard lock(s_.mutex_);
    if (control == platform::service::SERVICE_CONTROL_STOP) {
      ++s_.stops_[name];
      s_.states_[name] =
          s_.stopsHang_ ? platform::service::SERVICE_STOP_PENDING : platform::service::SERVICE_STOPPED;
    }
    return 0;
  }
  uint32_t QueryServiceStatus(const std::string& name, platform::service::ServiceStatus& out) override {
    std::lock_guard lock(s_.mutex_);
    ++s_.queries_[name];
    out = platform::service::ServiceStatus{};
    out.currentState = s_.states_[name];
    return 0;
  }

 private:
  FakeServices& s_;
};

inline client::ConnectLauncher::Env FakeServices::Env() {
  client::ConnectLauncher::Env env;
  env.openManager = [this](uint32_t&) { return std::make_unique<Manager>(*this); };
  env.startTunnelService = [this](const platform::Event&) { return Manager(*this).StartService("Marrowlantern"); };
  return env;
}

inline Argv WindowOnly() { return Argv({"Marrowlantern", "-d", "-q"}); }

// Lets the connect thread run to its end, moving the fake clock whenever
// it sleeps; the UI thread's work runs meanwhile. False when it did not
// end within 10 s of real time.
inline bool RunConnectThread(platform::ui::HeadlessHost& host, platform::FakeClock& clock, client::ClientApp& app) {
  const bool ended = Eventually([&] {
    host.RunUntilIdle();
    if (app.Launcher().Running() == 0) return true;
    if (clock.Sleepers() > 0) clock.Advance(1000);
    return false;
  });
  host.RunUntilIdle();
  return ended;
}

// The boxes shown so far: their texts.
inline std::vector<std::string> PendingBoxTexts(platform::ui::HeadlessHost& host) {
  host.RunUntilIdle();
  std::vector<std::string> texts;
  for (const auto& box : host.PendingBoxes()) texts.push_back(box.text.text);
  return texts;
}

// How the service link pauses: not at all, or on the host's clock (where
// a cancel has to cut the pause short).
enum class LinkPauses { None, HostClock };

// The settings of an in-process run: the fake services' manager unless one
// is given, the UI language, and the service link's pauses.
inline client::ClientApp::Settings WithFakeServices(FakeServices& services, client::ClientApp::Settings settings,
                                                     uint16_t language, LinkPauses pauses = LinkPauses::None) {
  if (!settings.connect.openManager) settings.connect.openManager = services.Env().openManager;
  if (!settings.connect.startTunnelService) settings.connect.startTunnelService = services.Env().startTunnelService;
  settings.language = language;
  if (pauses == LinkPauses::None) {
    settings.link.sleep = [](uint32_t) {};
    settings.link.managerSleep = [](uint32_t) {};
  }
  return settings;
}

// A password login's record for the gateway.
inline conn_info PasswordConn(const std::string& hostName, uint32_t port, const std::string& user = "u",
                              const std::string& secret = "c") {
  conn_info c;
  c.host = hostName;
  c.port = port;
  c.auth_type = AUTH_TYPE_PASSWORD;
  c.user = user;
  c.secret1 = secret;
  return c;
}

// The tunnel service's command pipe: every command taken.
inline std::unique_ptr<FakePipeServer> AcceptingService() {
  return std::make_unique<FakePipeServer>(kBrindlewayPipeName, AcceptEveryCommand());
}

// The gateways ("host:port") of the opens the service got, in order.
inline std::vector<std::string> OpenedGateways(FakePipeServer& service) {
  std::vector<std::string> gateways;
  for (const FakePipeServer::Bytes& m : service.Messages()) {
    if (m.empty() || m[0] != VQ_OPEN_CHANNEL) continue;
    conn_info c;
    EXPECT_TRUE(DecodeConnInfo(m.data() + 1, m.size() - 1, c));
    gateways.push_back(c.host + ":" + std::to_string(c.port));
  }
  return gateways;
}

// A saved connection of user to host:443 as a password login stores it;
// detect is its PROXDETECT, stored its preferred gateways ("address:port").
inline client::user_info SavedLogin(const std::string& user, const std::string& host, const std::string& detect,
                                    const std::vector<std::string>& stored = {}) {
  client::user_info r = storetest::Record(user + "@" + host + ":443", user, host, "443");
  r.PROXDETECT = detect;
  r.PROXSERVER = stored;
  return r;
}

// The record stored in the list and the file, and made the current
// connection, with its preferred gateways.
inline void StoreAsCurrent(const client::user_info& record) {
  client::CXmlConfig& store = client::g_xmlConfig;
  if (!store.FindUser(record.ALIASID)) {
    ASSERT_TRUE(store.AddUser(record));
    ASSERT_TRUE(store.AddListEntry(record));
  }
  ASSERT_TRUE(store.SetCurrentUser(record.ALIASID));
  ASSERT_TRUE(store.CopyToCurrentUser(record));
  if (!record.PROXSERVER.empty()) {
    ASSERT_EQ(store.SetProxServers(record.PROXSERVER), 0);
  }
}

struct ConnectRun {
  explicit ConnectRun(client::ClientApp::Settings settings = {}, uint16_t uiLanguage = 1033,
                      LinkPauses pauses = LinkPauses::None)
      : language(uiLanguage),
        linkPauses(pauses),
        updater(root),
        host(clock),
        app(host, WithServices(std::move(settings))) {
    host.SetLogFile(uiLog);
  }
  ~ConnectRun() { app.Shutdown(); }

  client::ClientApp::Settings WithServices(client::ClientApp::Settings settings) {
    if (settings.update.updater.empty()) settings.update.updater = UpdaterStandIn::Path();
    return WithFakeServices(services, std::move(settings), language, linkPauses);
  }

  // The window up, as a web start without a connect, and the report pipe
  // answering (a report of a type without meaning gets its one byte).
  void Start() {
    Argv argv = WindowOnly();
    ASSERT_TRUE(app.Start(argv.argc(), argv.argv()));
    host.RunUntilIdle();
    ASSERT_TRUE(ReportPipeAnswers());
  }

  void SetConn(const std::string& hostName, uint32_t port, const std::string& user = "u",
               const std::string& secret = "c") {
    app.SetConn(PasswordConn(hostName, port, user, secret));
  }

  bool RunConnect() { return RunConnectThread(host, clock, app); }
  std::vector<std::string> BoxTexts() { return PendingBoxTexts(host); }

  platform::ui::MenuModel& Menu() { return app.Window()->Menu(); }
  int LoginDialogs() const { return LoginDialogOpens(uiLog); }
  // The texts of the tray menu's items with that command, in menu order.
  std::vector<std::string> MenuTexts(int command) {
    std::vector<std::string> texts;
    for (const platform::ui::MenuItem& item : Menu().items())
      if (!item.separator && item.command == command) texts.push_back(item.text);
    return texts;
  }
  // The addresses handed to the desktop's opener so far. Each opener is a
  // process of its own and writes its line in pieces, so the bracketed
  // address is what is read, never whole lines.
  std::vector<std::string> OpenedUrls() const {
    std::vector<std::string> urls;
    const std::string record = opener.Record();
    for (size_t at = record.find(" ["); at != std::string::npos; at = record.find(" [", at)) {
      const size_t end = record.find(']', at);
      if (end == std::string::npos) break;
      urls.push_back(record.substr(at + 2, end - at - 2));
      at = end;
    }
    return urls;
  }

  TempRoot root;  // first: the app's files live below it
  uint16_t language;
  LinkPauses linkPauses;
  FakeServices services;
  UpdaterStandIn updater;
  // No browser opens from a test: a portal URL is written down instead.
  RecordingOpener opener{root};
  std::string uiLog = root.At("/ui.log");
  platform::FakeClock clock;
  platform::ui::HeadlessHost host;
  client::ClientApp app;
};

}  // namespace vqtest
