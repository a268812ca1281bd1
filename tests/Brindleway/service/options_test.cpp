// The command line of the tunnel service, run as a process so that each
// case gets its exit status and what it printed: the action words, --help,
// unknown options, missing arguments and "--".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/log_reader.h"
#include "common/temp_root.h"

namespace {

constexpr int kAnyFailure = -1;  // any status but 0 and the usage error's 2
enum class Usage { None, OnStdout, OnStderr };

TEST(BrindlewayOptions, ActionWordsHelpAndOddArguments) {
  struct Case {
    std::vector<std::string> args;
    int status;
    Usage usage;
    const char* logged;  // a line the run must leave, or ""
  };
  const Case cases[] = {
      {{"-s", "INSTALL"}, 0, Usage::None, "Service Marrowlantern installed"},
      {{"--help"}, 0, Usage::OnStdout, ""},
      {{"--help", "-s", "install"}, 0, Usage::OnStdout, ""},  // help only, no action
      {{"-s", "bogus"}, kAnyFailure, Usage::None, ""},
      {{"-h"}, 2, Usage::OnStderr, ""},
      {{"-x"}, 2, Usage::OnStderr, ""},
      {{"--bogus"}, 2, Usage::OnStderr, ""},
      {{"-x", "-s", "uninstall"}, 2, Usage::OnStderr, ""},  // nothing runs after it
      {{"-s"}, 2, Usage::OnStderr, ""},
      {{"--", "-s", "install"}, 255, Usage::None, ""},
      {{"--", "--help"}, 255, Usage::None, ""},
      {{"extra"}, 255, Usage::None, ""},
      {{"-d"}, 255, Usage::None, ""},  // no virtual adapter known
  };
  for (const Case& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    vqtest::TempRoot root;
    // A run that fails must not act: with the service installed first, an
    // uninstall afterwards still finds it.
    const bool installs = c.args[0] == "-s" && c.status == 0;
    if (!installs) ASSERT_EQ(vqtest::RunProgram({BRINDLEWAY_PATH, "-s", "install"}), 0);

    std::vector<std::string> argv{BRINDLEWAY_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string out = root.At("/stdout"), err = root.At("/stderr");
    vqtest::ChildProcess run(argv, out, err);
    const int status = run.Wait(120000);
    if (c.status == kAnyFailure) {
      EXPECT_NE(status, 0);
      EXPECT_NE(status, 2);
    } else {
      EXPECT_EQ(status, c.status);
    }

    const std::string printedOut = vqtest::ReadFileBytes(out), printedErr = vqtest::ReadFileBytes(err);
    const std::string& usage = c.usage == Usage::OnStdout ? printedOut : printedErr;
    const std::string& other = c.usage == Usage::OnStdout ? printedErr : printedOut;
    if (c.usage == Usage::None) {
      EXPECT_EQ(printedOut, "");
      EXPECT_EQ(printedErr, "");
    } else {
      EXPECT_EQ(usage.rfind("Usage: Brindleway ", 0), 0u) << usage;
      for (const char* line : {"-s install", "-s start", "-s stop", "-s uninstall", "-s control", "-d ", "--help"})
        EXPECT_NE(usage.find(line), std::string::npos) << line;
      EXPECT_EQ(other, "");
    }
    if (*c.logged) {
      EXPECT_NE(vqtest::ReadLogText().find(c.logged), std::string::npos);
    }
    EXPECT_EQ(vqtest::RunProgram({BRINDLEWAY_PATH, "-s", "uninstall"}), 0);
  }
}

}  // namespace
