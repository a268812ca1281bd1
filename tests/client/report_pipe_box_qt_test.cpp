// Box 613 as a person sees it when another process holds the report pipe's
// name at the client's start: the client with the Qt host (offscreen, and
// on a real X display in the xcb run), the box's text and its picture in
// English and Chinese.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>

#include <string>

#include "client/app/client_app.h"
#include "client/app/client_constants.h"
#include "client/app/report_pipe_server.h"
#include "client_fixture.h"
#include "common/qt_await.h"
#include "common/screenshot_dir.h"
#include "platform/pipe/pipe.h"
#include "platform/ui/qt/qt_host.h"
#include "qt_client_fixture.h"

namespace {

using namespace vqtest;
namespace ui = platform::ui;

class ReportPipeBoxQt : public QtClientTest<::testing::TestWithParam<uint16_t>> {
 protected:
  void SetUp() override {
    // The name held before the client starts.
    ASSERT_EQ(held_.Create(kMarrowlanternPipeName, 0666), 0u);
    client::ClientApp::Settings settings;
    settings.language = GetParam();
    settings.programDir = VQ_CLIENT_BUILD_DIR;
    StartClient(std::string(VQ_CLIENT_BUILD_DIR) + "/res", settings, Argv({"Marrowlantern", "-d", "-q"}));
  }

  TempRoot root_;  // first: the pipes live below it
  platform::pipe::PipeServer held_;
};

TEST_P(ReportPipeBoxQt, HeldNameShowsItsBox) {
  QMessageBox* box = AwaitBox(*host_, client::IDS_REPORT_PIPE_TAKEN);
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  const std::string expected =
      GetParam() == 2052
          ? "另一个程序占用了隧道服务向本客户端报告所用的管道。在其释放之前，服务的消息（已连接、错误、短信和密码"
            "步骤）无法送达；客户端会继续尝试。"
          : "Another program holds the pipe on which the tunnel service reports to this client. Until it is freed, "
            "the service's messages (connected, errors, SMS and password steps) cannot reach you; the client keeps "
            "trying.";
  EXPECT_EQ(box->text().toStdString(), expected);
  const std::string path = ScreenshotDir() + "/client_report_pipe_taken_" + std::to_string(GetParam()) + ".png";
  EXPECT_TRUE(host_->SaveWindowPicture(*box, path)) << path;
}

INSTANTIATE_TEST_SUITE_P(Languages, ReportPipeBoxQt, ::testing::Values(1033, 2052),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                           return info.param == 2052 ? "Chinese" : "English";
                         });

}  // namespace
