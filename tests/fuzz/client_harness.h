// The client application in-process for the pipe targets: started as a
// web start without a connect (-d -q) under the headless host, with the
// build's own handling of every report except what would reach outside
// the process (a browser, the updater, a connect, dialogs), and a service
// manager that says every service runs. A request is handled on a worker
// while this thread runs the UI thread's share; boxes it left are answered
// and dialogs closed afterwards.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "client/app/client_app.h"
#include "client/app/client_constants.h"
#include "client/ui/change_password_dialog.h"
#include "fuzz_common.h"
#include "platform/service/service.h"
#include "platform/ui/dialog.h"
#include "platform/ui/headless_host.h"

namespace vqfuzz {

class RunningServices final : public platform::service::ServiceManager {
 public:
  uint32_t CreateService(const platform::service::ServiceConfig&) override { return 0; }
  uint32_t OpenService(const std::string&) override { return 0; }
  uint32_t DeleteService(const std::string&) override { return 0; }
  uint32_t QueryServiceConfig(const std::string&, platform::service::ServiceConfig&) override { return 0; }
  uint32_t ChangeStartType(const std::string&, uint32_t) override { return 0; }
  uint32_t StartService(const std::string&) override { return 0; }
  uint32_t ControlService(const std::string&, uint32_t, platform::service::ServiceStatus& out) override {
    out.currentState = platform::service::SERVICE_STOPPED;
    return 0;
  }
  uint32_t QueryServiceStatus(const std::string&, platform::service::ServiceStatus& out) override {
    out = platform::service::ServiceStatus{};
    out.currentState = platform::service::SERVICE_RUNNING;
    return 0;
  }
};

class ClientHarness {
 public:
  // What the inert hooks were asked to open.
  std::vector<std::string> urls;

  ClientHarness() : app_(host_, Hooks(), Settings()) {
    std::vector<std::string> words{"Marrowlantern", "-d", "-q"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    FUZZ_CHECK(app_.Start(static_cast<int>(words.size()), argv.data()));
    Settle();
  }

  client::ClientApp& App() { return app_; }

  // fn() on a worker; the UI thread's work runs here meanwhile.
  template <typename F>
  auto Handle(F fn) {
    auto future = std::async(std::launch::async, std::move(fn));
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      host_.RunUntilIdle();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    auto result = future.get();
    Settle();
    return result;
  }

 private:
  client::ClientHooks Hooks() {
    client::ClientHooks h;
    const auto nothing = [](client::ClientApp&) {};
    h.openUrl = [this](client::ClientApp&, const std::string& url) { urls.push_back(url); };
    h.startUpdateThread = [](client::ClientApp&, int) {};
    h.connectToServerWithUsbKey = [](client::ClientApp&) { return 0; };
    h.startPreferSwitch = nothing;
    h.onDeviceChange = nothing;
    h.reopenLoginDialog = nothing;
    h.showLoginDialog = nothing;
    h.onSmsEvent = [](client::ClientApp&, uint32_t) {};
    for (int id : {client::kNetworkInfoTemplate, client::kOptionsTemplate, client::IDD_CHANGE_PASSWORD})
      h.dialogs[id] = nothing;
    return h;
  }

  static client::ClientApp::Settings Settings() {
    client::ClientApp::Settings s;
    s.language = 1033;
    const auto manager = [](uint32_t&) -> std::unique_ptr<platform::service::ServiceManager> {
      return std::make_unique<RunningServices>();
    };
    s.link.openManager = manager;
    s.link.sleep = [](uint32_t) {};
    s.link.managerSleep = [](uint32_t) {};
    s.connect.openManager = manager;
    s.connect.lookUpName = [](const std::string&) { return true; };
    s.update.updater = "/nonexistent/updater";
    return s;
  }

  void Settle() {
    host_.RunUntilIdle();
    while (!host_.PendingBoxes().empty()) host_.AnswerBox(host_.PendingBoxes().front().serial, 1);
    for (platform::ui::Dialog* dialog : host_.OpenDialogs()) dialog->UserClose();
    host_.RunUntilIdle();
    if (urls.size() > 64) urls.clear();
  }

  platform::FakeClock clock_;
  platform::ui::HeadlessHost host_{clock_};
  client::ClientApp app_;
};

}  // namespace vqfuzz
