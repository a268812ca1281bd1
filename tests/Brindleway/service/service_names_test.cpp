// The tunnel service's own names (its command pipe, its instance mutex and
// its channel semaphore) as another local user meets them before the
// service starts, after a restart or a crash: uid 65534 can neither serve
// the pipe nor hold a lock file, so the real service starts and answers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "Brindleway/common/constants.h"
#include "common/child_process.h"
#include "common/eventually.h"
#include "common/fake_pipe_server.h"
#include "common/foreign_pipe_server.h"
#include "common/log_reader.h"
#include "common/run_as_user.h"
#include "common/temp_root.h"
#include "platform/paths/paths.h"
#include "platform/unique_fd.h"

namespace {

using namespace vqtest;
using namespace std::chrono_literals;

// A forked child as uid that tries to lock the file at path exclusively
// (making it when missing, as flock(1) does) and keeps what it got until
// the object ends.
class ForeignLockHolder {
 public:
  ForeignLockHolder(uid_t uid, const std::string& path) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    ready_.reset(ready[0]);
    release_.reset(release[1]);
    platform::UniqueFd readyEnd(ready[1]), releaseEnd(release[0]);
    child_ = ::fork();
    if (child_ != 0) return;
    // System calls only: the test's other threads' locks are not ours.
    release_.reset();
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(1);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
    (void)!::write(readyEnd.get(), &held, 1);
    char word;
    while (::read(releaseEnd.get(), &word, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ~ForeignLockHolder() {
    release_.reset();
    if (child_ > 0) {
      int status = 0;
      while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  ForeignLockHolder(const ForeignLockHolder&) = delete;
  ForeignLockHolder& operator=(const ForeignLockHolder&) = delete;

  // True when the child holds the lock (waits at most 5 s for its word).
  bool Holds() {
    pollfd waiting{ready_.get(), POLLIN, 0};
    char held = 0;
    return child_ > 0 && ::poll(&waiting, 1, 5000) == 1 && ::read(ready_.get(), &held, 1) == 1 && held == 1;
  }

 private:
  pid_t child_ = -1;
  platform::UniqueFd ready_;
  platform::UniqueFd release_;
};

bool ServiceAnswers() {
  std::vector<uint8_t> reply;
  return Eventually([&] { return SendCommand({3}, reply) == 0 && reply.size() == 65; }, 30s);
}

struct Start {
  const char* name;
  bool earlierRun;  // a run of the service left its files behind first
};

class ServiceNames : public ::testing::TestWithParam<Start> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: runs the service and tries its names as another user";
    // Other users must reach the folders below the test's root.
    ::chmod(root_.path().c_str(), 0755);
    // The folders as the install prepares them.
    ASSERT_EQ(RunProgram({BRINDLEWAY_PATH, "-s", "install"}), 0);
  }
  TempRoot root_;
};

TEST_P(ServiceNames, AnotherUserTakesNoneOfThemAndTheServiceStarts) {
  if (GetParam().earlierRun) {
    ChildProcess first({BRINDLEWAY_PATH});
    ASSERT_TRUE(ServiceAnswers()) << ReadLogText();
    first.Signal(SIGTERM);
    ASSERT_EQ(first.Wait(20000), 0);
  }
  ForeignPipeServer pipe(kNobodyUid, kBrindlewayPipeName, ForeignPipeServer::UntilReleased{});
  EXPECT_FALSE(pipe.Listening());
  ForeignLockHolder mutex(kNobodyUid, platform::paths::GlobalLockPath(brindleway::kServiceMutexName));
  EXPECT_FALSE(mutex.Holds());
  ForeignLockHolder semaphore(kNobodyUid, platform::paths::GlobalLockPath(brindleway::kChannelSemaphoreName));
  EXPECT_FALSE(semaphore.Holds());

  ChildProcess service({BRINDLEWAY_PATH});
  EXPECT_TRUE(ServiceAnswers()) << ReadLogText();
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(20000), 0);
}

INSTANTIATE_TEST_SUITE_P(Starts, ServiceNames,
                         ::testing::Values(Start{"First", false}, Start{"AfterAnEarlierRun", true}),
                         [](const ::testing::TestParamInfo<Start>& info) { return std::string(info.param.name); });

}  // namespace
