// A ClientApp run in-process under the headless host, in a fresh VQ_ROOT,
// with the host's UI log in a file, so that the dialogs the start opened
// can be counted.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/app/client_app.h"
#include "client/ui/login_templates.h"
#include "common/eventually.h"
#include "common/temp_root.h"
#include "platform/pipe/pipe.h"
#include "platform/sync/clock.h"
#include "platform/ui/headless_host.h"
#include "support/product_names.h"

namespace vqtest {

// The argument strings of one command line, writable as a process's own are.
// True once the client serves its report pipe (its server thread starts
// with the window): a report of a type without meaning gets its one byte.
inline bool ReportPipeAnswers() {
  return Eventually([] {
    std::vector<uint8_t> reply;
    return platform::pipe::Transact(kMarrowlanternPipeName, {9}, reply, 16, 500, 500) == 0 &&
           reply == std::vector<uint8_t>{9};
  });
}

class Argv {
 public:
  explicit Argv(std::vector<std::string> args) : args_(std::move(args)) {
    for (std::string& a : args_) pointers_.push_back(a.data());
    pointers_.push_back(nullptr);
  }
  // argv() points into the strings: a copy or a move would leave it
  // pointing into the old ones.
  Argv(const Argv&) = delete;
  Argv& operator=(const Argv&) = delete;
  int argc() const { return static_cast<int>(args_.size()); }
  char** argv() { return pointers_.data(); }
  const std::string& operator[](size_t i) const { return args_[i]; }

 private:
  std::vector<std::string> args_;
  std::vector<char*> pointers_;
};

inline std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of a host's UI log for one event.
inline std::vector<std::string> UiLogLines(const std::string& uiLog, const std::string& event) {
  std::vector<std::string> out;
  for (const std::string& line : FileLines(uiLog))
    if (line.find("\"event\":\"" + event + "\"") != std::string::npos) out.push_back(line);
  return out;
}

// How often a dialog of that template was opened, by the UI log.
inline int DialogOpens(const std::string& uiLog, int templateId) {
  const std::string key = "\"template\":" + std::to_string(templateId);
  int n = 0;
  for (const std::string& line : UiLogLines(uiLog, "dialog_open")) {
    const size_t at = line.find(key);
    if (at == std::string::npos) continue;
    const char next = line[at + key.size()];
    n += next == ',' || next == '}';
  }
  return n;
}

// How often the login dialog (of any login mode) was opened.
inline int LoginDialogOpens(const std::string& uiLog) {
  return DialogOpens(uiLog, client::IDD_LOGIN_PASSWORD) + DialogOpens(uiLog, client::IDD_LOGIN_USB_KEY) +
         DialogOpens(uiLog, client::IDD_LOGIN_USB_KEY_ONLY);
}

struct ClientRun {
  explicit ClientRun(client::ClientApp::Settings settings = {}) : host(clock), app(host, std::move(settings)) {
    host.SetLogFile(uiLog);
  }
  ~ClientRun() { app.Shutdown(); }

  int LoginDialogs() const { return LoginDialogOpens(uiLog); }
  // Connect threads started and not ended (they wait for the services on
  // the fake clock).
  size_t Connects() { return app.Launcher().Running(); }

  TempRoot root;  // first: the app's files live below it
  std::string uiLog = root.At("/ui.log");
  platform::FakeClock clock;
  platform::ui::HeadlessHost host;
  client::ClientApp app;
};

}  // namespace vqtest
