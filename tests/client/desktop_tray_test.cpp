// Every command of the tray menu clicked with the mouse on the popped-up
// menu, in the client program as a process (desktop_person, the Qt host),
// in four states: disconnected, connected, with the login dialog open and
// with Options open; each run ends with Exit clicked in the same menu. Exit
// must end the program with status 0 after the tunnel service was told to
// close, which leaves it idle. Exit removes the menu it was chosen from, so
// a freed menu shows here as a crash (glibc's heap checks) and under
// valgrind as invalid accesses (VQ_VALGRIND=1 runs the program under
// memcheck; the sanitizers do not see inside Qt's uninstrumented code).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "client/app/client_constants.h"
#include "client/app/menu_dialogs.h"
#include "client/ui/login_templates.h"
#include "common/child_process.h"
#include "common/temp_root.h"
#include "desktop_user.h"
#include "tray_fixture.h"

namespace {

using namespace vqtest;
using Bytes = FakePipeServer::Bytes;

std::vector<std::string> Command(const std::vector<std::string>& personArgs) {
  std::vector<std::string> argv;
  if (const char* v = std::getenv("VQ_VALGRIND"); v && std::string(v) == "1") {
#ifndef VQ_VALGRIND_PATH
    ADD_FAILURE() << "this build has no valgrind run";
#else
    // Any invalid read or write fails the run, with valgrind's own
    // suppressions alone (Qt needs none here); leaks are not this test's.
    argv = {VQ_VALGRIND_PATH, "--tool=memcheck", "--error-exitcode=99", "--leak-check=no", "--track-origins=no",
            "--num-callers=30"};
#endif
  }
  argv.push_back(DESKTOP_PERSON_PATH);
  argv.insert(argv.end(), personArgs.begin(), personArgs.end());
  return argv;
}

struct PersonRun {
  int status = 0;
  std::vector<std::string> lines;
  bool Has(const std::string& line) const {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
  std::string Starting(const std::string& prefix) const {
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) return l;
    return {};
  }
  std::string All() const {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
  }
};

PersonRun RunPerson(const TempRoot& root, const std::vector<std::string>& args) {
  const std::string out = root.At("/person.out");
  PersonRun run;
  run.status = RunProgramTo(out, Command(args), kPersonRunLimitMs);
  run.lines = Lines(out);
  return run;
}

// The service as the client meets it: "connected" until told to close,
// then idle.
struct TunnelService {
  explicit TunnelService(int initialStatus) {
    service.status = initialStatus;
    service.SetCommandScript(VQ_CLOSE_CHANNEL, [this](const Bytes& r) {
      service.status = 1;
      return std::optional<Bytes>(Bytes{r.at(0), 0, 0, 0, 0});
    });
  }
  int Closes() {
    int n = 0;
    for (const Bytes& m : service.Commands()) n += m.at(0) == VQ_CLOSE_CHANNEL;
    return n;
  }
  FakeTunnelService service;
};

using Case = std::tuple<std::string /*state*/, std::string /*menu*/, int /*command*/>;

class DesktopTray : public ::testing::TestWithParam<Case> {};

// What a click shows in each state: the window of a dialog command; the
// login dialog for Connect unless connected (grayed); for Disconnect, when
// connected, the idle menu.
TEST_P(DesktopTray, CommandByMouseThenExitEndsWithStatusZeroAndTheServiceIdle) {
  const auto& [state, menu, command] = GetParam();
  TempRoot root;
  TunnelService tunnel(state == "connected" ? 4 : 1);
  const PersonRun run = RunPerson(root, {"tray", state, menu, std::to_string(command)});
  SCOPED_TRACE(run.All());

  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.Has("exit-click"));
  EXPECT_TRUE(run.Has("status 0")) << "the program did not come back from its loop and shutdown";
  EXPECT_EQ(run.Starting("error"), "");
  // Exit disconnects first: the service was told to close and is idle.
  EXPECT_GE(tunnel.Closes(), 1);
  EXPECT_EQ(tunnel.service.status.load(), 1);

  if (command == 0) return;
  const std::string visible = run.Starting("visible") + " ";
  auto shows = [&](int templ) { return visible.find(" " + std::to_string(templ) + " ") != std::string::npos; };
  auto showsLogin = [&] {
    for (int t : client::kLoginDialogTemplates)
      if (shows(t)) return true;
    return false;
  };
  for (const client::DialogCommand& d : client::kDialogCommands) {
    if (d.command == command) {
      EXPECT_TRUE(shows(d.templateId)) << "command " << command;
    }
  }
  if (state == "options") {
    EXPECT_TRUE(shows(client::IDD_OPTIONS));
  }
  if (state == "login") {
    EXPECT_TRUE(showsLogin());
  }
  if (command == client::ID_CONNECT) {
    EXPECT_EQ(showsLogin(), state != "connected");
  }
  if (command == client::ID_DISCONNECT) {
    EXPECT_EQ(tunnel.Closes(), state == "connected" ? 2 : 1);
    EXPECT_TRUE(run.Has("menu 1 0"));
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const auto& [state, menu, command] = info.param;
  return state + "_" + menu + "_" + (command == 0 ? std::string("ExitOnly") : std::to_string(command));
}

const std::vector<std::string> kStates{"disconnected", "connected", "login", "options"};

std::vector<Case> AllCommands() {
  std::vector<Case> cases;
  for (const std::string& state : kStates) {
    for (int command : {client::ID_NETWORK_INFORMATION, client::ID_LOG, client::ID_DEBUG, client::ID_ABOUT,
                        client::ID_CONNECT, client::ID_DISCONNECT, client::ID_OPTION, 0})
      cases.emplace_back(state, "context", command);
    // The menu the client pops up itself on a left click.
    cases.emplace_back(state, "popup", 0);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(States, DesktopTray, ::testing::ValuesIn(AllCommands()), CaseName);

}  // namespace
