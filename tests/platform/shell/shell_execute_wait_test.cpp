// ShellExecuteAndWait: the program's exit status comes back; "runas" goes
// through $VQ_ELEVATE when not root, and an elevator that refuses (126,
// 127) is ERROR_CANCELLED; a stop ends the wait and the program.
#include "platform/shell/shell_execute_wait.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/run_as_user.h"
#include "common/temp_root.h"
#include "platform/sync/event.h"
#include "platform/win32/win32_error.h"

namespace platform::shell {
namespace {

class ShellExecuteWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root and the scripts are made 0755 so nobody can reach and run them. tmp is made 01777
    // so the program, run as nobody, can write the record.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    record_ = root_.At("/tmp/args");
    ASSERT_EQ(::chmod(root_.At("/tmp").c_str(), 01777), 0);
    // The program writes $0 and each argument on its own line into record_, then exits 3. Tests
    // can then check both how arguments were split and the returned status.
    program_ = Script("/program", "printf '%s\\n' \"$0\" \"$@\" > '" + record_ + "'\nexit 3\n");
  }
  void TearDown() override { ::unsetenv("VQ_ELEVATE"); }

  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = root_.At(name);
    vqtest::WriteFileBytes(path, "#!/bin/sh\n" + body);
    EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
    return path;
  }
  // fn's result code as nobody (the elevator is only used when not root).
  int AsNobody(const std::function<int()>& fn) { return vqtest::RunAsUser(vqtest::kNobodyUid, vqtest::kNobodyGid, fn); }

  vqtest::TempRoot root_;
  std::string record_;
  std::string program_;
};

TEST_F(ShellExecuteWaitTest, WaitsForTheProgramAndReturnsItsStatus) {
  const ShellRunResult run = ShellExecuteAndWait("open", program_, "start \"two words\"", nullptr);
  EXPECT_EQ(run.error, 0u);
  EXPECT_EQ(run.exitCode, 3);
  // Arguments split like shell words, so "two words" stays one argument.
  EXPECT_EQ(vqtest::ReadFileBytes(record_), program_ + "\nstart\ntwo words\n");
}

TEST_F(ShellExecuteWaitTest, RefusesWhatItCannotRun) {
  // A missing program gives ERROR_FILE_NOT_FOUND. The verb "print" gives ERROR_INVALID_PARAMETER.
  // A folder gives ERROR_ACCESS_DENIED.
  EXPECT_EQ(ShellExecuteAndWait("open", root_.At("/missing"), "", nullptr).error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ShellExecuteAndWait("print", program_, "", nullptr).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ShellExecuteAndWait("open", root_.path(), "", nullptr).error, ERROR_ACCESS_DENIED);
}

TEST_F(ShellExecuteWaitTest, AStopEndsTheWaitAndTheProgram) {
  const std::string slow = Script("/slow", "exec sleep 600\n");
  // The stop event is built with a second argument of true, and the call returns
  // ERROR_OPERATION_ABORTED instead of waiting out the 600-second sleep.
  Event stop(Event::Reset::Manual, true);
  EXPECT_EQ(ShellExecuteAndWait("open", slow, "", &stop).error, ERROR_OPERATION_ABORTED);
}

TEST_F(ShellExecuteWaitTest, RunasAsRootRunsTheProgramItself) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  ::setenv("VQ_ELEVATE", Script("/refuse", "exit 126\n").c_str(), 1);
  const ShellRunResult run = ShellExecuteAndWait("runas", program_, "-s start", nullptr);
  EXPECT_EQ(run.error, 0u);
  EXPECT_EQ(run.exitCode, 3);
}

// As an ordinary user: what the elevator answers, by table.
TEST_F(ShellExecuteWaitTest, RunasAsAUserGoesThroughTheElevator) {
  // Root is needed to switch to the nobody user for each case.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as an ordinary user";
  struct Case {
    const char* what;
    std::string elevator;
    uint32_t error;
    int exitCode;
  };
  // 126 and 127 both mean ERROR_CANCELLED with exitCode -1. A granting elevator execs its
  // arguments. "env" is found on PATH. An elevator path that doesn't exist gives
  // ERROR_FILE_NOT_FOUND.
  const Case cases[] = {
      {"dismissed", Script("/dismiss", "exit 126\n"), ERROR_CANCELLED, -1},
      {"not authorised", Script("/deny", "exit 127\n"), ERROR_CANCELLED, -1},
      {"granted", Script("/grant", "exec \"$@\"\n"), 0, 3},
      {"named without a folder, from PATH", "env", 0, 3},
      {"missing", root_.At("/no-elevator"), ERROR_FILE_NOT_FOUND, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(record_.c_str());
    ::setenv("VQ_ELEVATE", c.elevator.c_str(), 1);
    const int result = AsNobody([&] {
      const ShellRunResult run = ShellExecuteAndWait("runas", program_, "-s start", nullptr);
      // The comparison is folded into a 0 or 1 result code, which is what AsNobody returns.
      return run.error == c.error && run.exitCode == c.exitCode ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    if (c.error == 0) {
      // On success the program got "-s" and "start" as separate arguments.
      EXPECT_EQ(vqtest::ReadFileBytes(record_), program_ + "\n-s\nstart\n");
    }
  }
}

}  // namespace
}  // namespace platform::shell
