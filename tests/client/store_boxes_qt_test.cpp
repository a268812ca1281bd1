// The saved connections' boxes as a person sees them, English and Chinese,
// with their pictures: the store that cannot be read at the client's start
// (the real start), and the new password that could not be remembered.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>

#include <filesystem>
#include <string>

#include "client/app/client_app.h"
#include "client/app/top_most_message.h"
#include "client/store/process_store.h"
#include "client/store/xml_config.h"
#include "client/ui/change_password_dialog.h"
#include "client_fixture.h"
#include "common/qt_await.h"
#include "common/screenshot_dir.h"
#include "common/temp_root.h"
#include "platform/ui/qt/qt_host.h"
#include "platform/ui/win32_ui.h"
#include "qt_client_fixture.h"

namespace {

using namespace vqtest;
namespace ui = platform::ui;

class StoreBoxesQt : public QtClientTest<::testing::TestWithParam<uint16_t>> {
 protected:
  void Start() {
    client::ClientApp::Settings settings;
    settings.language = GetParam();
    settings.programDir = VQ_CLIENT_BUILD_DIR;
    StartClient(std::string(VQ_CLIENT_BUILD_DIR) + "/res", settings, Argv({"Marrowlantern", "-d", "-q"}));
  }
  // Checks the box's text and saves its picture under name.
  void Look(uint32_t stringId, const std::string& english, const std::string& chinese, const std::string& name) {
    QMessageBox* box = AwaitBox(*host_, stringId);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_EQ(box->text().toStdString(), GetParam() == 2052 ? chinese : english);
    const std::string path = ScreenshotDir() + "/" + name + "_" + std::to_string(GetParam()) + ".png";
    EXPECT_TRUE(host_->SaveWindowPicture(*box, path)) << path;
  }

  TempRoot root_;  // first: the store lives below it
};

TEST_P(StoreBoxesQt, AStoreThatCannotBeReadAtTheStart) {
  std::filesystem::create_directories(client::XmlConfigFolder());
  WriteFileBytes(client::XmlConfigPath(), std::string(client::kXmlConfigMaxBytes + 1, ' '));
  Start();
  Look(client::IDS_STORE_UNREADABLE,
       "Your saved connections could not be read, so none is shown. The file was left as it is.",
       "无法读取已保存的连接，因此不显示任何连接。该文件保持原样。", "client_store_unreadable");
}

TEST_P(StoreBoxesQt, ANewPasswordThatCouldNotBeRemembered) {
  Start();
  // The box the change's result shows when the store cannot keep it.
  client::ShowTopMostMessage(*app_, app_->Host().String(client::IDS_PASSWORD_NOT_REMEMBERED), ui::MB_ICONWARNING);
  Look(client::IDS_PASSWORD_NOT_REMEMBERED,
       "The password was changed, but the new password could not be remembered. Type it at your next login.",
       "密码已修改，但无法记住新密码。请在下次登录时输入新密码。", "client_password_not_remembered");
}

INSTANTIATE_TEST_SUITE_P(Languages, StoreBoxesQt, ::testing::Values(1033, 2052),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                           return info.param == 2052 ? "Chinese" : "English";
                         });

}  // namespace
