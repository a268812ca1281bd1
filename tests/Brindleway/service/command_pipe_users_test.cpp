// The command pipe of a running Brindleway as another local user meets it
// (every user may connect): that user cannot change the trace of root's
// channel, cannot lock the others out by holding connections, and an idle
// connection is closed after the pipe's time-out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Brindleway/common/constants.h"
#include "Brindleway/password_login.h"
#include "Brindleway/service/gui_command.h"
#include "common/child_process.h"
#include "common/eventually.h"
#include "common/fake_pipe_server.h"
#include "common/log_reader.h"
#include "common/run_as_user.h"
#include "common/temp_root.h"
#include "platform/pipe/pipe.h"
#include "platform/unique_fd.h"
#include "support/conn_info_codec.h"
#include "support/product_names.h"
#include "support/wire.h"

namespace brindleway {
namespace {

using Bytes = std::vector<uint8_t>;
using vqtest::kNobodyGid;
using vqtest::kNobodyUid;

// Another ordinary user than kNobodyUid (needs no entry in the user list).
constexpr uid_t kThirdUid = 65533;

// A status query as uid: 0 when answered in full.
int StatusAs(uid_t uid) {
  return vqtest::RunAsUser(uid, uid, [] {
    Bytes reply;
    return vqtest::SendCommand({VQ_INQUERY}, reply, 2000) == 0 && reply.size() == kInqueryReplySize ? 0 : 1;
  });
}

class CommandPipeUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: connects as other users";
    // Other users reach the command pipe below the root.
    ::chmod(root_.path().c_str(), 0755);
  }
  void TearDown() override {
    if (service_) {
      service_->Signal(SIGTERM);
      EXPECT_EQ(service_->Wait(30000), 0);
    }
    if (HasFailure()) std::fputs(vqtest::ReadLogText().c_str(), stderr);
  }
  void Start(std::vector<std::string> argv = {BRINDLEWAY_PATH}) {
    service_ = std::make_unique<vqtest::ChildProcess>(argv);
    ASSERT_TRUE(vqtest::Eventually([] { return vqtest::InquiredChannelState(2000) == CHANNEL_STATE_IDLE; }));
  }

  vqtest::TempRoot root_;
  std::unique_ptr<vqtest::ChildProcess> service_;
};

// A TCP port that takes connections and never says a word: a set-up to it
// stays in state "connecting".
class SilentGateway {
 public:
  SilentGateway() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_.get(), 8) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  uint16_t Port() const { return port_; }

 private:
  platform::UniqueFd fd_;
  uint16_t port_ = 0;
};

TEST_F(CommandPipeUsers, AnotherUserCannotChangeTheTraceOfRootsChannel) {
  ASSERT_NO_FATAL_FAILURE(Start());
  vqtest::FakePipeServer gui;
  SilentGateway gateway;
  ASSERT_NE(gateway.Port(), 0);
  Bytes open(1 + conn_info::kWireSize, 0);
  open[0] = VQ_OPEN_CHANNEL;
  ASSERT_TRUE(EncodeConnInfo(PasswordLogin("127.0.0.1", gateway.Port()), open.data() + 1));
  Bytes reply;
  ASSERT_EQ(vqtest::SendCommand(open, reply, 2000), 0u);
  // Accepted: the channel is root's.
  ASSERT_TRUE(vqtest::Eventually([] { return vqtest::InquiredChannelState(2000) == CHANNEL_STATE_CONNECTING; }));

  const Bytes packets{VQ_SET_TRACE_MASK, 0x04, 0, 0, 0};
  const int refused = vqtest::RunAsUser(kNobodyUid, kNobodyGid, [&packets] {
    Bytes answer;
    if (vqtest::SendCommand(packets, answer, 2000) != 0) return 1;
    return answer == Bytes{VQ_SET_TRACE_MASK, 5, 0, 0, 0} ? 0 : 2;
  });
  EXPECT_EQ(refused, 0);
  EXPECT_NE(vqtest::ReadLogText().find("Refused the trace mask of uid 65534"), std::string::npos);
  // The channel's own user still sets it.
  EXPECT_EQ(vqtest::SendCommand({VQ_SET_TRACE_MASK, 0x02, 0, 0, 0}, reply, 2000), 0u);
  EXPECT_EQ(reply, (Bytes{VQ_SET_TRACE_MASK, 0, 0, 0, 0}));

  EXPECT_EQ(vqtest::SendCommand({VQ_CLOSE_CHANNEL}, reply, 2000), 0u);
  EXPECT_TRUE(vqtest::Eventually([] { return vqtest::InquiredChannelState(2000) == CHANNEL_STATE_IDLE; }));
}

// A child of uid that connects up to `count` times (while the service takes
// them) and holds every connection until the object ends.
class HeldConnections {
 public:
  static constexpr int kBusyWaitMs = 1000;

  HeldConnections(uid_t uid, int count) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(1);
      std::vector<platform::pipe::PipeConnection> held(count);
      int made = 0;
      while (made < count && platform::pipe::Connect(kBrindlewayPipeName, held[made], kBusyWaitMs) == 0) ++made;
      if (::write(ready[1], &made, sizeof made) != sizeof made) ::_exit(1);
      char byte;
      while (::read(release[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    if (pid_ < 0 || ::read(ready[0], &made_, sizeof made_) != sizeof made_) made_ = -1;
    ::close(ready[0]);
  }
  ~HeldConnections() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  int Made() const { return made_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  int made_ = -1;
};

TEST_F(CommandPipeUsers, OneUsersIdleConnectionsLockNobodyOut) {
  // Fewer descriptors than the connections held: without a bound they run out.
  ASSERT_NO_FATAL_FAILURE(Start({"/usr/bin/prlimit", "--nofile=256:256", BRINDLEWAY_PATH}));
  constexpr int kHeld = 400;
  HeldConnections held(kNobodyUid, kHeld);
  ASSERT_GT(held.Made(), static_cast<int>(kCommandClientsPerUser));

  EXPECT_EQ(StatusAs(kThirdUid), 0);
  EXPECT_EQ(StatusAs(0), 0);
  EXPECT_TRUE(vqtest::Eventually([] {
    return vqtest::ReadLogText().find("Too many command pipe clients, one of uid 65534 refused") != std::string::npos;
  }));
}

TEST_F(CommandPipeUsers, AConnectionThatSendsNothingIsClosed) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const int closed = vqtest::RunAsUser(kNobodyUid, kNobodyGid, [] {
    platform::pipe::PipeConnection idle;
    if (platform::pipe::Connect(kBrindlewayPipeName, idle, 2000) != 0) return 1;
    Bytes after;
    // Far beyond the pipe's time-out: the service's close ends the wait.
    if (idle.Read(after, platform::pipe::kMaxMessage, 60000) != 0) return 2;
    return after.empty() ? 0 : 3;
  });
  EXPECT_EQ(closed, 0);
  // The service still answers.
  EXPECT_EQ(vqtest::InquiredChannelState(2000), CHANNEL_STATE_IDLE);
}

}  // namespace
}  // namespace brindleway
