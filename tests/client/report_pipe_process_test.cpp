// The client program as a process while another local user holds the name
// of its report pipe: the user is told once, in the desktop's language; the
// client knocks again until the name is free, then serves it, and the
// tunnel service's reports reach the user; SIGTERM ends it meanwhile.
// PROGRAM is the headless host here and the Qt one in the gui tests.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Brindleway/common/gui_reports.h"
#include "client/app/client_constants.h"
#include "common/child_process.h"
#include "client_program.h"
#include "common/eventually.h"
#include "common/foreign_pipe_server.h"
#include "common/log_reader.h"
#include "common/run_as_user.h"
#include "common/temp_root.h"
#include "platform/paths/paths.h"

#ifndef CLIENT_PROGRAM_PATH
#error "CLIENT_PROGRAM_PATH names the program under test"
#endif

namespace {

using namespace vqtest;


size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The program started with vars set in its environment alone.
std::unique_ptr<ChildProcess> StartClient(const std::vector<std::pair<std::string, std::string>>& vars) {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  auto client = std::make_unique<ChildProcess>(std::vector<std::string>{CLIENT_PROGRAM_PATH});
  for (const auto& [name, old] : saved) {
    if (old) ::setenv(name.c_str(), old->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  return client;
}

class ReportPipeHeld : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: holds the name as another user";
    // The other user must reach the pipe folder below the test's root.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    ASSERT_TRUE(platform::paths::PrepareRunFolders());
    squatter_.emplace(kNobodyUid, kMarrowlanternPipeName, ForeignPipeServer::UntilReleased{});
    ASSERT_TRUE(squatter_->Listening());
  }

  TempRoot root_;
  std::string uiLog_ = root_.At("/ui.log");
  std::optional<ForeignPipeServer> squatter_;
};

struct Language {
  const char* name;
  const char* locale;
  const char* box;
};
void PrintTo(const Language& l, std::ostream* out) { *out << l.name; }

class ReportPipeHeldAtStart : public ReportPipeHeld, public ::testing::WithParamInterface<Language> {};

TEST_P(ReportPipeHeldAtStart, TellsTheUserOnceThenServesTheNameOnceFree) {
  const auto client = StartClient({{"VQ_UI_LOG", uiLog_}, {"LC_ALL", GetParam().locale}});
  ASSERT_TRUE(Eventually(Started, kStartLimit)) << ReadLogText();
  const std::string box = "\"text\":\"" + std::string(GetParam().box) + "\"";
  ASSERT_TRUE(Eventually([&] { return Count(ReadFileBytes(uiLog_), box) == 1; }, kStartLimit))
      << ReadFileBytes(uiLog_);
  // It knocks again and again, and says so once.
  ASSERT_TRUE(squatter_->WaitConnections(5));
  squatter_->Release();
  squatter_->Result();  // gone, and its socket file with it
  ASSERT_TRUE(Eventually([] { return PipeServed(kMarrowlanternPipeName); }, kStartLimit)) << ReadLogText();
  EXPECT_EQ(Count(ReadFileBytes(uiLog_), box), 1u);
  EXPECT_EQ(Count(ReadLogText(), "CreateNamedPipe failed [231]"), 1u) << ReadLogText();

  // A report of the service now reaches the user: the gateway's text, shown.
  const std::string said = "Maintenance at noon";
  const std::string serverText = "\x06\x0A" + said;  // VQ_NOTIFY_SERVER_TEXT
  ASSERT_EQ(brindleway::SendGuiMessage({serverText.begin(), serverText.end()}), 0u);
  EXPECT_TRUE(Eventually([&] { return Count(ReadFileBytes(uiLog_), "\"text\":\"" + said + "\"") == 1; },
                         kStartLimit))
      << ReadFileBytes(uiLog_);
  client->Signal(SIGTERM);
  EXPECT_EQ(client->Wait(kProgramMs), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ReportPipeHeldAtStart,
    ::testing::Values(
        Language{"English", "en_US.UTF-8",
                 "Another program holds the pipe on which the tunnel service reports to this client. Until it is "
                 "freed, the service's messages (connected, errors, SMS and password steps) cannot reach you; the "
                 "client keeps trying."},
        Language{"Chinese", "zh_CN.UTF-8",
                 "另一个程序占用了隧道服务向本客户端报告所用的管道。在其释放之前，服务的消息（已连接、错误、"
                 "短信和密码步骤）无法送达；客户端会继续尝试。"}),
    [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.name); });

TEST_F(ReportPipeHeld, SigtermEndsTheProgramWhileItKnocks) {
  const auto client = StartClient({});
  ASSERT_TRUE(Eventually(Started, kStartLimit)) << ReadLogText();
  ASSERT_TRUE(squatter_->WaitConnections(2));
  client->Signal(SIGTERM);
  EXPECT_EQ(client->Wait(kProgramMs), 0);
}

}  // namespace
