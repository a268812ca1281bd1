// The stop of the tunnel service after an update, met by an ordinary user
// at the desktop: the client program (desktop_person, the Qt host) runs as
// "nobody" with the service's real entry installed; the user logs in, the
// service reports "connected", the stand-in updater finds a new version and
// updates, and the user answers Yes. The client then stops the service the
// way it starts it, "net stop" with "runas": the service's own program with
// "-s stop" through the shell's elevation (VQ_ELEVATE, here a script that
// notes what it was asked and answers as each case says), waited for; then
// it runs the installer, also elevated, waits for it and exits. A refused
// stop is logged and the installer still starts; Exit during the stop ends
// the elevation's wait and starts no installer; a refused installer leaves
// the client running, the service started again and the user told why.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/eventually.h"
#include "common/log_reader.h"
#include "common/run_as_user.h"
#include "common/temp_root.h"
#include "desktop_user.h"
#include "support/log.h"

namespace {

using namespace vqtest;
namespace fs = std::filesystem;

const char kNewVersionBox[] = "box There exists new version of the application. Update now?";
const char kRefusedStopLine[] = "Stop service Marrowlantern through runas failed {dwError = 1223}";

struct Case {
  const char* name;
  // What the elevator does when asked to run the stop (shell).
  const char* onStop;
  // What the person does after Yes: "wait" for the update to end the
  // program, "exit" from the tray while the stop runs, or "stay" when the
  // installer does not run.
  const char* after;
  bool installerStarts;
  bool refusalLogged;
  // What the elevator does when asked to run the installer (shell; empty:
  // runs it).
  const char* onInstaller = "";
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DesktopUpdate : public ::testing::TestWithParam<Case> {};

TEST_P(DesktopUpdate, TheStopAfterAnUpdateRunsTheServicesProgramThroughTheElevator) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: installs the service entry and runs the client as nobody";
  const Case& c = GetParam();
  TempRoot root;
  ASSERT_EQ(RunProgram({BRINDLEWAY_PATH, "-s", "install"}), 0);
  // The stand-in updater: a newer version, updated, the installer left in
  // the user's temporary folder.
  const std::string updater = root.At("/fake_thimbleset/");
  fs::create_directories(updater);
  WriteFileBytes(updater + "exit-check", "2");
  WriteFileBytes(updater + "exit-update", "3");
  WriteFileBytes(updater + "installer", RECORDING_INSTALLER_PATH);
  // The elevator notes each request (one line, its words), answers the
  // stop as the case says and runs anything else (the installer).
  const std::string asked = root.At("/tmp/elevator-asked");
  const std::string elevatorPid = root.At("/tmp/elevator-pid");
  const std::string elevator = root.At("/elevator");
  WriteFileBytes(elevator, "#!/bin/sh\necho \"$*\" >> '" + asked + "'\necho $$ > '" + elevatorPid +
                               "'\nif [ \"$2\" = -s ] && [ \"$3\" = stop ]; then\n" + c.onStop +
                               "\nfi\nif [ \"$2\" = -s ] && [ \"$3\" = start ]; then\nexit 0\nfi\ncase \"$1\" in */qimbo.exe)\n" +
                               c.onInstaller + "\n;;\nesac\nexec \"$@\"\n");
  ASSERT_EQ(::chmod(elevator.c_str(), 0755), 0);
  const std::string installerRecord = root.At("/tmp/installer-record");
  fs::create_directories(root.At("/var/lib"));
  fs::create_directories(root.At("/run"));
  fs::create_directories(fs::path(LogFilePath()).parent_path());
  HandOverToUser(root.path());

  const std::string out = root.At("/tmp/person.out");
  ::setenv("VQ_ELEVATE", elevator.c_str(), 1);
  ::setenv("VQ_TEST_INSTALLER_RECORD", installerRecord.c_str(), 1);
  const int status = RunAsUser(kNobodyUid, kNobodyGid, [&] {
    ChildProcess person({DESKTOP_PERSON_PATH, "update", asked, c.after}, out);
    return person.Wait(kPersonRunLimitMs);
  });
  ::unsetenv("VQ_ELEVATE");
  ::unsetenv("VQ_TEST_INSTALLER_RECORD");
  const std::vector<std::string> lines = Lines(out);
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  SCOPED_TRACE(all);

  EXPECT_EQ(status, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "status 0");
  EXPECT_NE(all.find(std::string(kNewVersionBox) + "\nyes-click\n"), std::string::npos);
  for (const auto& l : lines) EXPECT_EQ(l.rfind("error", 0), std::string::npos) << l;

  // First the service's own program was asked to stop the service.
  if (c.installerStarts) {
    ASSERT_TRUE(Eventually([&] { return PathExists(installerRecord); }));
  }
  const std::vector<std::string> requests = Lines(asked);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0], std::string(BRINDLEWAY_PATH) + " -s stop");
  const std::string log = ReadLogText();
  EXPECT_EQ(log.find(kRefusedStopLine) != std::string::npos, c.refusalLogged) << log;
  if (std::string(c.after) == "stay") {
    // The installer was asked for and refused: nothing installed, the
    // service started again, the user told, the client still there.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].substr(requests[1].rfind('/')), "/qimbo.exe");
    EXPECT_EQ(requests[2], std::string(BRINDLEWAY_PATH) + " -s start");
    EXPECT_FALSE(PathExists(installerRecord)) << "a refused elevation ran the installer";
    EXPECT_NE(all.find("box The update was not installed: error 1223: The operation was canceled by the user.\n"
                       "ok-click\nstayed\n"),
              std::string::npos);
  } else if (c.installerStarts) {
    // Then the installer, from the user's temporary folder.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].substr(requests[1].rfind('/')), "/qimbo.exe");
    EXPECT_NE(ReadFileBytes(installerRecord).find("arg=" + requests[1] + "\n"), std::string::npos);
  } else {
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_FALSE(PathExists(installerRecord)) << "a stopped update started the installer";
    EXPECT_NE(all.find("exit-click"), std::string::npos);
    // The waited-for elevation was ended with the update.
    const pid_t pid = std::stoi(ReadFileBytes(elevatorPid));
    EXPECT_TRUE(Eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Elevation, DesktopUpdate,
    ::testing::Values(Case{"taken", "exit 0", "wait", true, false},
                      Case{"refused", "exit 126", "wait", true, true},
                      Case{"exit_while_stopping", "exec sleep 600", "exit", false, false},
                      Case{"installer_refused", "exit 0", "stay", false, false, "exit 126"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
