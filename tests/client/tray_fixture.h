// The client application started in-process under the headless host with a
// fake tunnel service: every poll is answered with the status and packet
// counters the test sets, and every command is recorded. The UI log goes
// to a file, so balloons and menu changes can be read back.
#pragma once

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/app/client_constants.h"
#include "client/app/main_window.h"
#include "client_fixture.h"
#include "common/fake_pipe_server.h"
#include "support/command_pipe.h"
#include "support/wire.h"

namespace vqtest {

class FakeTunnelService {
 public:
  FakeTunnelService() : server_(kBrindlewayPipeName) {
    server_.SetScript(AcceptEveryCommand());
    server_.SetCommandScript(VQ_INQUERY, [this](const FakePipeServer::Bytes&) {
      FakePipeServer::Bytes r(kInqueryReplySize, 0);
      r[0] = VQ_INQUERY;
      wire::PutU32(&r[13], received.load());
      wire::PutU32(&r[17], sent.load());
      wire::PutU32(&r[37], static_cast<uint32_t>(status.load()));
      return std::optional<FakePipeServer::Bytes>(r);
    });
  }

  // The answer to one command in place of the plain acceptance.
  void SetCommandScript(uint8_t command, FakePipeServer::Script script) {
    server_.SetCommandScript(command, std::move(script));
  }

  // The status replies are written delayMs after their request (0: at once).
  void AnswerStatusLate(int delayMs) { server_.SetReplyDelay(VQ_INQUERY, delayMs); }

  // Every request but the polls, in arrival order.
  std::vector<FakePipeServer::Bytes> Commands() {
    std::vector<FakePipeServer::Bytes> out;
    for (auto& m : server_.Messages())
      if (!m.empty() && m[0] != VQ_INQUERY) out.push_back(m);
    return out;
  }

  std::atomic<int> status{1};
  std::atomic<uint32_t> received{0};
  std::atomic<uint32_t> sent{0};

 private:
  FakePipeServer server_;
};

// A started client (no command line: the login command runs at start).
struct TrayRun {
  explicit TrayRun(client::ClientApp::Settings settings = {}) : host(clock), app(host, std::move(settings)) {
    host.SetLogFile(uiLog);
    Argv argv({"Marrowlantern"});
    started = app.Start(argv.argc(), argv.argv());
    host.RunUntilIdle();
  }
  ~TrayRun() { app.Shutdown(); }

  client::MainWindow& window() { return *app.Window(); }
  // One timer tick: the poll, the tray, the menu.
  void Tick() { host.Advance(client::kStatusTimerMs); }
  std::vector<std::string> UiLines(const std::string& event) { return UiLogLines(uiLog, event); }
  int LoginDialogs() const { return LoginDialogOpens(uiLog); }
  int Opens(int templateId) const { return DialogOpens(uiLog, templateId); }

  TempRoot root;  // first: the app's files live below it
  FakeTunnelService service;
  std::string uiLog = root.At("/ui.log");
  platform::FakeClock clock;
  platform::ui::HeadlessHost host;
  client::ClientApp app;
  bool started = false;
};

}  // namespace vqtest
