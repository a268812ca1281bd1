/*
 * Builds a fake /proc tree under a temporary root, with one folder per pid holding status and
 * cmdline files, and checks which user ImpersonateExplorerUser acts for. It returns 1 when it
 * switched the thread's identity and 0 when the thread keeps its own, and ImpersonatedUser reports
 * the result. TearDown clears the channel user and reverts, so an identity taken in one test never
 * carries into the next.
 */
#include "support/impersonation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/temp_root.h"
#include "platform/process/user_context.h"
#include "support/channel_user.h"

namespace proc = platform::process;

namespace {

class ImpersonationTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(procDir()); }
  void TearDown() override {
    SetChannelUser(std::nullopt);
    proc::RevertToSelf();
  }
  std::string procDir() const { return root_.At("/proc"); }
  void AddProcess(int pid, const std::string& name, uid_t uid) {
    const std::string base = procDir() + "/" + std::to_string(pid);
    std::filesystem::create_directories(base);
    // The Uid line carries four ids; the first is the given uid and the other three are 0. The
    // cmdline holds one NUL-terminated word, as /proc lays it out.
    vqtest::WriteFileBytes(base + "/status", "Name:\t" + name + "\nUid:\t" + std::to_string(uid) + "\t0\t0\t0\n");
    vqtest::WriteFileBytes(base + "/cmdline", "/usr/bin/" + name + std::string(1, '\0'));
  }

  vqtest::TempRoot root_;
};

TEST_F(ImpersonationTest, NobodyLoggedOnKeepsTheThreadsIdentity) {
  AddProcess(1, "init", 0);
  EXPECT_EQ(ImpersonateExplorerUser(procDir()), 0);
  EXPECT_EQ(proc::ImpersonatedUser(), std::nullopt);
}

TEST_F(ImpersonationTest, ActsForTheOwnerOfTheDesktopShell) {
  AddProcess(1, "init", 0);
  AddProcess(700, "gnome-shell", 65534);  // "nobody", in every user database
  ASSERT_EQ(ImpersonateExplorerUser(procDir()), 1);
  const auto user = proc::ImpersonatedUser();
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->uid, 65534u);
  EXPECT_EQ(user->name, "nobody");
  proc::RevertToSelf();
  EXPECT_EQ(proc::ImpersonatedUser(), std::nullopt);
}

// The user who opened the channel comes before any desktop's owner.
TEST_F(ImpersonationTest, ActsForTheChannelsUserWhenOneIsKnown) {
  // The shell belongs to uid 0 here, so seeing uid 65534 afterwards shows that the channel user
  // won.
  AddProcess(700, "gnome-shell", 0);
  SetChannelUser(65534);
  ASSERT_EQ(ImpersonateExplorerUser(procDir()), 1);
  const auto user = proc::ImpersonatedUser();
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->uid, 65534u);
}

TEST_F(ImpersonationTest, AUserWithoutAnEntryCannotBeImpersonated) {
  // No process folders exist and the uid has no user entry, so nothing is switched and the call
  // returns 0.
  SetChannelUser(3999999);
  EXPECT_EQ(ImpersonateExplorerUser(procDir()), 0);
  EXPECT_EQ(proc::ImpersonatedUser(), std::nullopt);
}

}  // namespace
