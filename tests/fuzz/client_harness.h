// The client application in-process for the pipe targets: started as a
// web start without a connect (-d -q) under the headless host, with the
// build's own handling of every report and request. Only the edges of the
// process are stand-ins: a service manager that says every service runs
// (the tunnel service's pipe is absent, so a connect fails at its open),
// an updater that is not there, and a desktop opener that writes each URL
// down instead of starting a browser. A request is handled on a worker
// while this thread runs the UI thread's share; boxes it left are answered,
// dialogs closed and the openers it started waited for afterwards.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/app/client_app.h"
#include "client/app/client_constants.h"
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

// The desktop's opener: a script named xdg-open first on PATH that writes
// the URL it is given to a file of its own, one per call.
class RecordingOpener {
 public:
  RecordingOpener() : bin_(At("/opener-bin")), record_(At("/opener-record")) {
    ::mkdir(bin_.c_str(), 0755);
    ::mkdir(record_.c_str(), 0755);
    script_ = bin_ + "/xdg-open";
    WriteFile(script_, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record_ + "/url.$$'\n");
    ::chmod(script_.c_str(), 0755);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin_ + ":" + (path ? path : "")).c_str(), 1);
  }

  // The URLs written down so far, each taken once. The opener runs
  // detached, but is running by the time its start returned: this waits
  // until none is left, so every open of the input handled is in.
  std::vector<std::string> Take() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (AnyRunning()) {
      FUZZ_CHECK(std::chrono::steady_clock::now() < limit);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::string> urls;
    for (const auto& entry : std::filesystem::directory_iterator(record_)) {
      urls.push_back(ReadFile(entry.path()));
      std::filesystem::remove(entry.path());
    }
    return urls;
  }

 private:
  // A process whose command line names the script (sh runs it as its
  // first argument).
  bool AnyRunning() const {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return false;
    bool found = false;
    while (dirent* e = ::readdir(proc)) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      // A process that ends meanwhile reads as empty.
      const int fd = ::open((std::string("/proc/") + e->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      ::close(fd);
      if (n > 0 && std::string_view(buffer, static_cast<size_t>(n)).find(script_ + '\0') != std::string_view::npos) {
        found = true;
        break;
      }
    }
    ::closedir(proc);
    return found;
  }

  std::string bin_;
  std::string record_;
  std::string script_;
};

class ClientHarness {
 public:
  // The URLs the desktop's opener was given while the last request was
  // handled.
  std::vector<std::string> urls;

  ClientHarness() : app_(host_, Settings()) {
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
    s.update.updater = At("/missing/updater");
    return s;
  }

  void Settle() {
    host_.RunUntilIdle();
    while (!host_.PendingBoxes().empty()) host_.AnswerBox(host_.PendingBoxes().front().serial, 1);
    for (platform::ui::Dialog* dialog : host_.OpenDialogs()) dialog->UserClose();
    host_.RunUntilIdle();
    for (std::string& url : opener_.Take()) urls.push_back(std::move(url));
    if (urls.size() > 64) urls.clear();
  }

  RecordingOpener opener_;  // first: on PATH before the app starts
  platform::FakeClock clock_;
  platform::ui::HeadlessHost host_{clock_};
  client::ClientApp app_;
};

}  // namespace vqfuzz
