// Box 102 of the update trigger as a Qt message box under
// QT_QPA_PLATFORM=offscreen: shown when the updater finds a newer client,
// its picture in English and Chinese, and No ends the thread without a
// second run of the updater.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QPixmap>

#include <filesystem>
#include <memory>
#include <string>

#include "client/app/client_app.h"
#include "client/app/top_most_message.h"
#include "client/app/update_trigger.h"
#include "client_fixture.h"
#include "common/eventually.h"
#include "common/qt_await.h"
#include "common/screenshot_dir.h"
#include "platform/paths/paths.h"
#include "platform/ui/qt/qt_host.h"
#include "platform/win32/win32_error.h"
#include "qt_client_fixture.h"
#include "support/registry_helpers.h"

namespace {

using namespace vqtest;
namespace ui = platform::ui;

class UpdateTriggerBoxQt : public QtClientTest<::testing::TestWithParam<uint16_t>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::paths::CreateDirectories(root_.At("/fake_thimbleset")));
    WriteFileBytes(root_.At("/fake_thimbleset/exit-check"), "2");
    ASSERT_EQ(RegWriteProductValue(client::kUpdateUrlValue, "https://updates.example:443/qimbo.xml"), 0);
    client::ClientApp::Settings settings;
    settings.language = GetParam();
    settings.programDir = VQ_CLIENT_BUILD_DIR;
    settings.update.updater = FAKE_THIMBLESET_PATH;
    StartClient(std::string(VQ_CLIENT_BUILD_DIR) + "/res", settings, Argv({"Marrowlantern", "-d", "-q"}));
    conn_info conn;
    conn.auth_type = AUTH_TYPE_PASSWORD;
    app_->SetConn(conn);
    host_->ProcessEvents();
  }

  TempRoot root_;
};

TEST_P(UpdateTriggerBoxQt, NewVersionBoxAndItsPicture) {
  app_->Updates().Start(client::kUpdateModeConfiguredUrl);
  app_->Updates().SetGate();
  QMessageBox* box = nullptr;
  ASSERT_TRUE(Eventually([&] {
    host_->ProcessEvents();
    for (const ui::PendingBox& pending : host_->PendingBoxes())
      if (pending.text.stringId == client::IDS_NEW_VERSION) box = host_->BoxWidget(pending.serial);
    return box != nullptr;
  }));
  const std::string expected = GetParam() == 2052 ? "应用程序有新版本。现在更新吗？"
                                                  : "There exists new version of the application. Update now?";
  EXPECT_EQ(box->text().toStdString(), expected);
  ASSERT_NE(box->button(QMessageBox::Yes), nullptr);
  ASSERT_NE(box->button(QMessageBox::No), nullptr);
  const std::string dir = vqtest::ScreenshotDir();
  const std::string path = dir + "/client_update_new_version_" + std::to_string(GetParam()) + ".png";
  ASSERT_TRUE(host_->SaveWindowPicture(*box, path)) << path;

  box->button(QMessageBox::No)->click();
  ASSERT_TRUE(Eventually([&] {
    host_->ProcessEvents();
    return app_->Updates().Running() == 0;
  }));
  const std::string runs = ReadFileBytes(root_.At("/fake_thimbleset/runs"));
  size_t count = 0;
  for (size_t at = runs.find("run\n"); at != std::string::npos; at = runs.find("run\n", at + 1)) ++count;
  EXPECT_EQ(count, 1u);
}

// The box a refused installer leaves, as the user reads it.
TEST_P(UpdateTriggerBoxQt, NotInstalledBoxAndItsPicture) {
  client::ReportError(*app_, app_->Host().String(client::IDS_UPDATE_NOT_INSTALLED), platform::ERROR_CANCELLED);
  QMessageBox* box = AwaitBox(*host_, client::IDS_UPDATE_NOT_INSTALLED);
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  const std::string expected = GetParam() == 2052 ? "更新未安装: error 1223: 操作已被用户取消。"
                                                  : "The update was not installed: error 1223: The operation was "
                                                    "canceled by the user.";
  EXPECT_EQ(box->text().toStdString(), expected);
  const std::string path =
      vqtest::ScreenshotDir() + "/client_update_not_installed_" + std::to_string(GetParam()) + ".png";
  ASSERT_TRUE(host_->SaveWindowPicture(*box, path)) << path;
}

INSTANTIATE_TEST_SUITE_P(Languages, UpdateTriggerBoxQt, ::testing::Values(1033, 2052),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                           return info.param == 2052 ? "Chinese" : "English";
                         });

}  // namespace
