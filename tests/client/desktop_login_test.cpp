// A stopped tunnel service met by an ordinary user at the desktop: the
// client program (desktop_person, the Qt host) runs as "nobody", the
// service's entry is installed and the service stopped, the adapter's
// service runs. The user types a login and clicks Login; the client starts
// the service through the shell's elevation ("net start" with "runas"),
// which the user refuses (the elevator, VQ_ELEVATE, ends with status 126).
// The user must be told at once, by a box with the reason, and the login
// dialog must be idle again; not after the readiness limit of five minutes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/run_as_user.h"
#include "common/temp_root.h"
#include "desktop_user.h"

namespace {

using namespace vqtest;
namespace fs = std::filesystem;

// Seconds against minutes: a run that waited out the readiness limit (300
// s) takes longer than this, a reported refusal far less.
constexpr int kBoxWithinSeconds = 60;

TEST(DesktopLogin, AStoppedServiceWhoseStartIsRefusedIsReportedAtOnceAndTheDialogIsIdleAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: installs the service entry and runs the client as nobody";
  TempRoot root;
  // The service's entry as the package installs it; the service stays stopped.
  ASSERT_EQ(RunProgram({BRINDLEWAY_PATH, "-s", "install"}), 0);
  // The elevator: notes what it was asked to run, and is refused.
  const std::string asked = root.At("/tmp/elevator-asked");
  const std::string elevator = root.At("/refusing-elevator");
  WriteFileBytes(elevator, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + asked + "'\nexit 126\n");
  ASSERT_EQ(::chmod(elevator.c_str(), 0755), 0);
  fs::create_directories(root.At("/var/lib"));
  fs::create_directories(root.At("/run"));
  HandOverToUser(root.path());

  const std::string out = root.At("/tmp/person.out");
  ::setenv("VQ_ELEVATE", elevator.c_str(), 1);
  const int status = RunAsUser(kNobodyUid, kNobodyGid, [&] {
    ChildProcess person({DESKTOP_PERSON_PATH, "login-refused"}, out);
    return person.Wait(kPersonRunLimitMs);
  });
  ::unsetenv("VQ_ELEVATE");
  const std::vector<std::string> lines = Lines(out);
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  SCOPED_TRACE(all);

  EXPECT_EQ(status, 0);
  // The service's own program was asked to start the service.
  EXPECT_EQ(ReadFileBytes(asked), std::string(BRINDLEWAY_PATH) + "\n-s\nstart\n");
  // Busy after the click, then the box with the reason, and idle again.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "idle 0");
  EXPECT_EQ(lines[2], "box Cannot connect to the service: error 1223: The operation was canceled by the user.");
  EXPECT_EQ(lines[3], "idle 1");
  ASSERT_EQ(lines[1].rfind("box-after ", 0), 0u);
  EXPECT_LT(std::stoi(lines[1].substr(10)), kBoxWithinSeconds);
  for (const auto& l : lines) EXPECT_EQ(l.rfind("error", 0), std::string::npos) << l;
  EXPECT_NE(all.find("exit-click"), std::string::npos);
}

}  // namespace
