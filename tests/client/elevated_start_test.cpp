// An ordinary user's client starts the stopped tunnel service through the
// desktop's elevator, which runs the service's program as root: a setuid
// root stand-in (root_elevator) installed by the test, a slow "-s start"
// that waits for the test's word. The user then disconnects or exits: the
// client must end its connect at once, without waiting for a program it
// cannot end; that program ends on its own later and is reaped then, not
// left a zombie. The client runs in-process as uid 65534, with the real
// service manager's entry for the service and the real elevated start.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "client/app/client_app.h"
#include "client/app/client_constants.h"
#include "client/app/main_window.h"
#include "common/eventually.h"
#include "common/log_reader.h"
#include "common/run_as_user.h"
#include "common/temp_root.h"
#include "connect_fixture.h"
#include "platform/service/service.h"
#include "platform/ui/headless_host.h"
#include "support/product_names.h"

#ifndef ROOT_ELEVATOR_PATH
#error "ROOT_ELEVATOR_PATH names the elevator's stand-in"
#endif

namespace {

using namespace vqtest;
namespace fs = std::filesystem;
namespace svc = platform::service;

// The slow start's own bound, so that a client that waits for it still
// ends; far above the waits below.
constexpr int kSlowStartTenthsOfSecond = 900;

// The state letter of /proc/PID/stat ('Z' a zombie), or 0 when there is
// no such process.
// A process reaped between the open and the read fails the read with
// ESRCH: that too is no such process (a stream would throw here).
char ProcessState(pid_t pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[512];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got <= 0) return 0;
  const std::string stat(buffer, static_cast<size_t>(got));
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

pid_t ReadPid(const std::string& path) {
  try {
    return static_cast<pid_t>(std::stoi(ReadFileBytes(path)));
  } catch (const std::exception&) {
    return 0;
  }
}

// Everything below the root but the machine's registry becomes the user's,
// as the package's run and data folders let a user write there.
void HandOverToUser(const std::string& root) {
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().string().rfind(root + "/etc", 0) == 0) continue;
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobodyUid, kNobodyGid), 0) << entry.path();
  }
}

enum class Step { Disconnect, Exit };

// What went wrong in the user's process (its result).
enum Result { kOk = 0, kNotStarted, kNoElevatedStart, kNotRoot, kConnectHeld, kWaitedForIt, kZombie };

class ClientElevatedStart : public ::testing::TestWithParam<Step> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: installs a setuid elevator and runs the client as nobody";
    // Where the client writes, the user's; the registry stays root's.
    fs::create_directories(root_.At("/var/lib"));
    fs::create_directories(root_.At("/run"));
    ASSERT_EQ(::chmod(root_.At("/tmp").c_str(), 01777), 0);
    HandOverToUser(root_.path());

    // The elevator, root's and setuid, in a folder every user can reach
    // and only root can write; only the client's group may run it.
    const std::string folder = root_.At("/elevator");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    struct statvfs fsInfo {};
    ASSERT_EQ(::statvfs(folder.c_str(), &fsInfo), 0);
    if ((fsInfo.f_flag & ST_NOSUID) != 0) GTEST_SKIP() << folder << " is on a nosuid mount";
    elevator_ = folder + "/elevate";
    fs::copy_file(ROOT_ELEVATOR_PATH, elevator_);
    ASSERT_EQ(::chown(elevator_.c_str(), 0, kNobodyGid), 0);
    ASSERT_EQ(::chmod(elevator_.c_str(), 04750), 0);

    // The service's program as its entry names it: a start that notes its
    // process and runs until the test says so.
    pidFile_ = root_.At("/tmp/start.pid");
    goFile_ = root_.At("/tmp/start.go");
    const std::string program = folder + "/slow-start";
    WriteFileBytes(program, "#!/bin/sh\necho $$ > '" + pidFile_ + "'\ni=0\nwhile [ ! -e '" + goFile_ + "' ] && [ $i -lt " +
                                std::to_string(kSlowStartTenthsOfSecond) +
                                " ]; do sleep 0.1; i=$((i+1)); done\nexit 0\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    svc::ServiceConfig entry;
    entry.name = kTunnelServiceName;
    entry.displayName = kTunnelServiceName;
    entry.binaryPathName = program + " -s control";
    ASSERT_EQ(svc::MakeRegistryServiceEntryStore()->Save(entry), 0u);
    ::setenv("VQ_ELEVATE", elevator_.c_str(), 1);
  }

  void TearDown() override {
    // No setuid root copy outlives the test.
    if (!elevator_.empty()) ::unlink(elevator_.c_str());
    ::unsetenv("VQ_ELEVATE");
    // A start left running by a client that failed here.
    WriteFileBytes(goFile_, "");
    if (const pid_t pid = ReadPid(pidFile_); pid > 0 && ProcessState(pid) != 0 && ProcessState(pid) != 'Z')
      ::kill(pid, SIGKILL);
  }

  // The user's process: the client connects, the elevated start runs, the
  // step; then the start is let go and must be reaped.
  int AsTheUser(Step step) {
    FakeServices services;  // the readiness checks' view: the tunnel service stopped
    services.SetState(kTunnelServiceName, svc::SERVICE_STOPPED);
    platform::ui::HeadlessHost host;  // the real clock
    client::ClientApp::Settings settings;
    settings.language = 1033;
    settings.connect.openManager = services.Env().openManager;
    settings.update.updater = UpdaterStandIn::Path();
    client::ClientApp app(host, settings);
    Argv argv = WindowOnly();
    if (!app.Start(argv.argc(), argv.argv())) return kNotStarted;
    host.RunUntilIdle();
    app.SetConn(PasswordConn("127.0.0.1", 443));
    if (app.Launcher().StartConnect() != 0) return kNotStarted;

    pid_t start = 0;
    if (!Eventually([&] { return (start = ReadPid(pidFile_)) > 0; }, std::chrono::seconds(30))) {
      // Why, from the client's log.
      std::fprintf(stderr, "%s\n", ReadLogText().c_str());
      return kNoElevatedStart;
    }
    // The start runs as root: the client cannot signal it.
    if (::kill(start, 0) == 0 || errno != EPERM) return kNotRoot;

    if (step == Step::Disconnect) {
      app.Window()->OnCommand(client::ID_DISCONNECT);
      if (!Eventually([&] { return app.Launcher().Running() == 0; }, std::chrono::seconds(30))) {
        WriteFileBytes(goFile_, "");
        return kConnectHeld;
      }
    } else {
      app.Exit();
    }
    // Still under way: the client did not wait for it.
    if (PathExists(goFile_) || ProcessState(start) == 0 || ProcessState(start) == 'Z') return kWaitedForIt;

    WriteFileBytes(goFile_, "");
    // It ended by itself and this process, still running, reaped it.
    if (!Eventually([&] { return ProcessState(start) == 0; }, std::chrono::seconds(30))) return kZombie;
    app.Shutdown();
    return kOk;
  }

  TempRoot root_;
  UpdaterStandIn updater_{root_};
  std::string elevator_;
  std::string pidFile_;
  std::string goFile_;
};

TEST_P(ClientElevatedStart, EndsWithoutWaitingForAStartItCannotEndAndReapsItLater) {
  const int result = RunAsUser(kNobodyUid, kNobodyGid, [&] { return AsTheUser(GetParam()); });
  EXPECT_EQ(result, kOk) << "1 not started, 2 no elevated start, 3 start not root, 4 connect held, "
                            "5 waited for the start, 6 left a zombie";
}

INSTANTIATE_TEST_SUITE_P(Steps, ClientElevatedStart, ::testing::Values(Step::Disconnect, Step::Exit),
                         [](const ::testing::TestParamInfo<Step>& info) {
                           return info.param == Step::Disconnect ? std::string("Disconnect") : std::string("Exit");
                         });

}  // namespace
