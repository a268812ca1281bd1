// The client program as a process: the hand-over of a second copy, the
// command line's secrets out of /proc, SIGTERM. PROGRAM is the headless
// host here and the Qt one (offscreen) in the gui tests.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <ostream>
#include <memory>
#include <string>

#include "Brindleway/common/gui_reports.h"
#include "client/app/client_constants.h"
#include "client/store/process_store.h"
#include "client/store/store_fixture.h"
#include "client/ui/login_templates.h"
#include "common/child_process.h"
#include "client_program.h"
#include "common/eventually.h"
#include "common/fake_pipe_server.h"
#include "common/foreign_pipe_server.h"
#include "common/log_reader.h"
#include "common/temp_root.h"
#include "platform/paths/paths.h"
#include "platform/sync/instance_lock.h"

#ifndef CLIENT_PROGRAM_PATH
#error "CLIENT_PROGRAM_PATH names the program under test"
#endif

namespace {

using namespace vqtest;


std::string Cmdline(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

class ClientProcess : public ::testing::TestWithParam<platform::InstanceLock::Role> {};

TEST_P(ClientProcess, SecondCopyHandsOverAndExits) {
  TempRoot root;
  platform::InstanceLock first;
  ASSERT_EQ(first.Acquire(kInstanceMutexName, GetParam()), 0u);
  FakePipeServer wendle(kWendlePipeName, [](const FakePipeServer::Bytes&) {
    return std::optional<FakePipeServer::Bytes>(FakePipeServer::Bytes{});
  });
  EXPECT_EQ(RunProgram({CLIENT_PROGRAM_PATH}, kProgramMs), 0);
  ASSERT_TRUE(wendle.WaitMessages(1));
  EXPECT_EQ(wendle.Messages(), std::vector<FakePipeServer::Bytes>{{VQ_START}});
  EXPECT_FALSE(Started());
}

INSTANTIATE_TEST_SUITE_P(Roles, ClientProcess,
                         ::testing::Values(platform::InstanceLock::Role::Console,
                                           platform::InstanceLock::Role::Service),
                         [](const auto& info) {
                           return info.param == platform::InstanceLock::Role::Service ? "Service" : "Console";
                         });

// The Connect command opened the login dialog (one of its templates).
bool LoginDialogAsked(const std::string& uiLog) {
  std::istringstream ui(ReadFileBytes(uiLog));
  for (std::string line; std::getline(ui, line);) {
    if (line.find("\"event\":\"dialog_open\"") == std::string::npos) continue;
    for (int templ : client::kLoginDialogTemplates) {
      if (line.find("\"template\":" + std::to_string(templ) + ",") != std::string::npos) return true;
    }
  }
  return false;
}

// Two real programs: the second copy hands over to the first and ends; the
// first, disconnected, runs Connect.
TEST(ClientProgram, SecondCopyBringsTheFirstsLoginForward) {
  TempRoot root;
  const std::string uiLog = root.At("/ui.log");
  ::setenv("VQ_UI_LOG", uiLog.c_str(), 1);
  ChildProcess first({CLIENT_PROGRAM_PATH, "-d", "-q", "-h", "gw", "-p", "443", "-u", "u", "-c", "c"});
  ::unsetenv("VQ_UI_LOG");
  ASSERT_TRUE(Eventually(Started, kStartLimit)) << ReadLogText();
  ASSERT_TRUE(Eventually([] { return PipeServed(kWendlePipeName); }));
  EXPECT_FALSE(LoginDialogAsked(uiLog));

  EXPECT_EQ(RunProgram({CLIENT_PROGRAM_PATH}, kProgramMs), 0);
  EXPECT_TRUE(Eventually([&] {
    return ReadLogText().find("VQ_START OK") != std::string::npos && LoginDialogAsked(uiLog);
  }, kStartLimit)) << ReadLogText();

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(kProgramMs), 0);
}

// A first copy that is ending holds the mutex but takes no hand-over any
// more: a copy started then runs once the first has gone, instead of
// ending with no client left.
TEST(ClientProgram, ACopyStartedWhileTheFirstEndsRunsOnceItHasGone) {
  TempRoot root;
  auto ending = std::make_unique<platform::InstanceLock>();
  ASSERT_EQ(ending->Acquire(kInstanceMutexName, platform::InstanceLock::Role::Console), 0u);
  ChildProcess copy({CLIENT_PROGRAM_PATH, "-d", "-q", "-h", "gw", "-p", "443", "-u", "u", "-c", "c"});
  ASSERT_TRUE(Eventually([] {
    return ReadLogText().find("The running client takes no hand-over, waiting for it to end") != std::string::npos;
  }, kStartLimit)) << ReadLogText();
  EXPECT_FALSE(Started());

  ending.reset();
  EXPECT_TRUE(Eventually(Started, kStartLimit)) << ReadLogText();
  EXPECT_TRUE(Eventually([] { return PipeServed(kWendlePipeName); }));
  copy.Signal(SIGTERM);
  EXPECT_EQ(copy.Wait(kProgramMs), 0);
}

TEST(ClientProgram, RunsUntilSigtermAndFreesItsLock) {
  TempRoot root;
  ChildProcess first({CLIENT_PROGRAM_PATH, "-d", "-q", "-h", "gw", "-p", "443", "-u", "u", "-c", "c"});
  ASSERT_TRUE(Eventually(Started, kStartLimit)) << ReadLogText();
  EXPECT_TRUE(platform::InstanceLock::IsHeld(kInstanceMutexName));

  // A second copy and one with options but no -d end at once.
  EXPECT_EQ(RunProgram({CLIENT_PROGRAM_PATH}, kProgramMs), 0);
  EXPECT_EQ(RunProgram({CLIENT_PROGRAM_PATH, "-h", "gw"}, kProgramMs), 0);

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(kProgramMs), 0);
  EXPECT_FALSE(platform::InstanceLock::IsHeld(kInstanceMutexName));
}

// The desktop's log-off: SIGTERM closes the channel and clears the
// service's auto-logon before the program ends.
TEST(ClientProgram, SigtermLogsOffClosingTheChannel) {
  TempRoot root;
  FakePipeServer service(kBrindlewayPipeName, AcceptEveryCommand());
  const std::string uiLog = root.At("/ui.log");
  ::setenv("VQ_UI_LOG", uiLog.c_str(), 1);
  ChildProcess client({CLIENT_PROGRAM_PATH});
  ::unsetenv("VQ_UI_LOG");
  ASSERT_TRUE(Eventually(Started, kStartLimit)) << ReadLogText();
  const std::string trayLine = "\"event\":\"tray\"";
  const std::string tip = "\"tip\":\"Tarnwickgate Marrowlantern - Disconnected\"";
  EXPECT_TRUE(Eventually([&] {
    const std::string log = ReadFileBytes(uiLog);
    return log.find(trayLine) != std::string::npos && log.find("\"icon\":102") != std::string::npos &&
           log.find(tip) != std::string::npos;
  }, kStartLimit)) << ReadFileBytes(uiLog);

  client.Signal(SIGTERM);
  EXPECT_EQ(client.Wait(kProgramMs), 0);
  std::vector<FakePipeServer::Bytes> commands;
  for (const FakePipeServer::Bytes& m : service.Messages())
    if (!m.empty() && m[0] != 3) commands.push_back(m);
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[0], (FakePipeServer::Bytes{2}));
  EXPECT_EQ(commands[1], (FakePipeServer::Bytes{4, 0, 0}));
  EXPECT_NE(ReadLogText().find("ENDSESSION_LOGOFF"), std::string::npos);
}

// The program as built finds its companions the way the installed one
// does: the updater beside it in bin/, the string tables in lang/ and the
// pictures in res/ beside bin/. A connect starts the update thread; the
// error the tunnel service reports opens its gate, and the updater's check
// runs (and fails: no gateway answers).
TEST(ClientProgram, FindsTheUpdaterTablesAndPicturesBesideItAsInstalled) {
  TempRoot root;
  FakePipeServer service(kBrindlewayPipeName, AcceptEveryCommand());
  const std::string uiLog = root.At("/ui.log");
  ::setenv("VQ_UI_LOG", uiLog.c_str(), 1);
  const char* lang = std::getenv("LANG");
  const std::string savedLang = lang ? lang : "";
  ::setenv("LANG", "zh_CN.UTF-8", 1);
  ChildProcess client({CLIENT_PROGRAM_PATH, "-d", "-h", "127.0.0.1", "-p", "9", "-u", "u", "-c", "c"});
  ::unsetenv("VQ_UI_LOG");
  if (lang) ::setenv("LANG", savedLang.c_str(), 1); else ::unsetenv("LANG");
  ASSERT_TRUE(Eventually(Started, kStartLimit)) << ReadLogText();
  ASSERT_TRUE(Eventually([] { return PipeServed(kMarrowlanternPipeName); }, kStartLimit));

  ASSERT_EQ(brindleway::NotifyGuiEvent(10), 0);
  EXPECT_TRUE(Eventually([] { return ReadLogText().find("Check update failed") != std::string::npos; },
                         kStartLimit)) << ReadLogText();
  client.Signal(SIGTERM);
  EXPECT_EQ(client.Wait(kProgramMs), 0);

  const std::string shown = ReadFileBytes(uiLog);
  EXPECT_EQ(shown.find("CreateProcess failed"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\"picture_missing\""), std::string::npos) << shown;
  EXPECT_EQ(ReadLogText().find("Load specific language DLL failed"), std::string::npos) << ReadLogText();
}

TEST(ClientProgram, OptionsWithoutWebStartEndAtOnceWithoutTheLock) {
  TempRoot root;
  EXPECT_EQ(RunProgram({CLIENT_PROGRAM_PATH, "-h", "gw"}, kProgramMs), 0);
  EXPECT_FALSE(platform::InstanceLock::IsHeld(kInstanceMutexName));
  EXPECT_FALSE(Started());
}

TEST(ClientProgram, PasswordIsNotInItsCommandLine) {
  TempRoot root;
  ChildProcess client({CLIENT_PROGRAM_PATH, "-d", "-q", "-h", "gw", "-u", "u", "-s", "secret", "-osecretpin"});
  ASSERT_TRUE(Eventually(Started, kStartLimit)) << ReadLogText();
  const std::string cmdline = Cmdline(client.pid());
  EXPECT_NE(cmdline.find("gw"), std::string::npos);
  EXPECT_EQ(cmdline.find("secret"), std::string::npos) << cmdline;
  client.Signal(SIGINT);
  EXPECT_EQ(client.Wait(kProgramMs), 0);
}

// The web control pipe of a first copy that takes no more connections: its
// one place in the queue is taken, so a second copy waits for it (a busy
// pipe, at most 5 s) before it gives up and ends.
class BusyPipe {
 public:
  explicit BusyPipe(const std::string& name) {
    const std::string path = platform::paths::PipePath(name);
    platform::paths::CreateDirectories(path.substr(0, path.rfind('/')));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return;
    path.copy(address.sun_path, path.size());
    server_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (::bind(server_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(server_, 0) != 0) return;
    filler_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ready_ = ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    path_ = path;
  }
  ~BusyPipe() {
    for (int fd : {filler_, server_})
      if (fd >= 0) ::close(fd);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  bool ready() const { return ready_; }

 private:
  int server_ = -1;
  int filler_ = -1;
  bool ready_ = false;
  std::string path_;
};

// A second copy, typed with secrets, hands over to the first: it hides them
// first thing, not only once it has the instance lock (which it never gets).
TEST(ClientProgram, ASecondCopyHidesTypedSecretsWhileItHandsOver) {
  TempRoot root;
  platform::InstanceLock first;
  ASSERT_EQ(first.Acquire(kInstanceMutexName, platform::InstanceLock::Role::Console), 0u);
  BusyPipe wendle(kWendlePipeName);
  ASSERT_TRUE(wendle.ready());
  ChildProcess copy({CLIENT_PROGRAM_PATH, "-d", "-h", "gw", "-u", "u", "-c", "typed-session", "-ktyped-pin"});
  // Its first line is logged once main has begun; then it waits for the pipe.
  ASSERT_TRUE(Eventually([] { return ReadLogText().find("Start _tWinMain") != std::string::npos; }, kStartLimit));
  const std::string cmdline = Cmdline(copy.pid());
  EXPECT_NE(cmdline.find("gw"), std::string::npos) << "the copy ended before it was read";
  EXPECT_EQ(cmdline.find("typed-"), std::string::npos) << cmdline;
  EXPECT_EQ(copy.Wait(kProgramMs), 0);
  EXPECT_FALSE(Started());
}

// A store file made to hurt, in place when the program starts: it starts
// all the same (the saved connections of a deep file, without the depth;
// no connections from what is no regular file, which stays as it is) and
// ends on SIGTERM.
struct HostileStore {
  const char* name;
  void (*make)(const std::string& file);
  const char* logHolds;
};
void PrintTo(const HostileStore& c, std::ostream* out) { *out << c.name; }


void DeepAlias(const std::string& file) { WriteFileBytes(file, storetest::DeeplyNested(100000)); }

class ClientProgramStore : public ::testing::TestWithParam<HostileStore> {};

TEST_P(ClientProgramStore, StartsOverAHostileStoreFile) {
  TempRoot root;
  const std::string file = client::XmlConfigPath();
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  GetParam().make(file);
  const auto type = std::filesystem::symlink_status(file).type();
  ChildProcess client({CLIENT_PROGRAM_PATH, "-d", "-q", "-h", "gw", "-p", "443", "-u", "u", "-c", "c"});
  ASSERT_TRUE(Eventually(Started, kStartLimit)) << ReadLogText();
  EXPECT_NE(ReadLogText().find(GetParam().logHolds), std::string::npos) << ReadLogText();
  client.Signal(SIGTERM);
  EXPECT_EQ(client.Wait(kProgramMs), 0);
  EXPECT_EQ(std::filesystem::symlink_status(file).type(), type);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ClientProgramStore,
    ::testing::Values(HostileStore{"DeepAlias", DeepAlias, "nested deeper than 16 levels dropped"},
                      HostileStore{"Fifo", [](const std::string& f) { ::mkfifo(f.c_str(), 0600); },
                                   "Load saved connections failed"},
                      HostileStore{"LinkToDevZero",
                                   [](const std::string& f) { std::filesystem::create_symlink("/dev/zero", f); },
                                   "Load saved connections failed"}),
    [](const ::testing::TestParamInfo<HostileStore>& info) { return std::string(info.param.name); });

}  // namespace
