// Box 108 as a person sees it when the USB key is pulled while connected:
// the client with the Qt host offscreen, a fake tunnel service at status 4,
// a SoftHSM2 token pulled out and one device change; the box's picture in
// English and Chinese, and Connect once it is answered.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

#include <filesystem>
#include <memory>

#include "client/app/client_app.h"
#include "client/app/client_constants.h"
#include "client/app/main_window.h"
#include "client/cert/write_cert_settings.h"
#include "client/ui/login_dialog.h"
#include "client_fixture.h"
#include "common/eventually.h"
#include "common/qt_await.h"
#include "common/screenshot_dir.h"
#include "common/softhsm_user.h"
#include "platform/ui/qt/qt_host.h"
#include "qt_client_fixture.h"
#include "platform/ui/win32_ui.h"
#include "support/registry_helpers.h"
#include "tray_fixture.h"

namespace {

using namespace vqtest;
namespace ui = platform::ui;

// The fixture is parameterised by the UI language id: 2052 expects the Chinese box text, and any
// other value the English one.
class UsbKeyWatchQt : public QtClientTest<::testing::TestWithParam<uint16_t>> {
 protected:
  void SetUp() override {
    token_.Import({0x01}, cert_.get(), key_.get());
    // The token's one certificate is chosen by fingerprint under the USB-key provider, so the
    // watch has something to probe.
    CertSettings chosen = SettingsByFingerprint(cert_.get());
    chosen.CSPName = USB_KEY_PROVIDER_NAME;
    ASSERT_EQ(WriteCertSettings(chosen, PRODUCT_SETTINGS_KEY), 0);

    client::ClientApp::Settings settings;
    settings.language = GetParam();
    settings.programDir = VQ_CLIENT_BUILD_DIR;
    // The UI log at uiLog_ is the file that LoginDialogOpens later counts.
    StartClient(std::string(VQ_CLIENT_BUILD_DIR) + "/res", settings, Argv({"Marrowlantern", "-d", "-q"}), uiLog_);
  }

  TempRoot root_;  // first: the token, the hive and the pipes live below it
  TestCa ca_;
  SoftHsmToken token_{USB_KEY_PROVIDER_NAME};
  // Declared before cert_, so the key exists when cert_ is issued; members are built in
  // declaration order and destroyed in reverse.
  platform::crypto::EvpPkeyPtr key_ = MakeRsaKey();
  platform::crypto::X509Ptr cert_ = ca_.Issue("Token User", key_.get());
  FakeTunnelService service_;
  std::string uiLog_ = root_.At("/ui.log");
};

TEST_P(UsbKeyWatchQt, PulledKeyShowsItsBoxThenTheLoginDialog) {
  service_.status = 4;
  // One status poll reads status 4 from the fake service.
  app_->Window()->OnTimer();
  ASSERT_EQ(app_->GetChannelStatus(), 4);
  // Login mode 2 with USB key value 1 is the connected-by-key state that the watch acts on.
  app_->SetLoginMode(2);
  app_->SetUsbKeyValue(1);

  token_.Pull();
  app_->Window()->OnDeviceChange();
  // Qt events are pumped inside the wait, because the box only appears once the UI side handles
  // the watcher's finding.
  ASSERT_TRUE(Eventually([this] {
    host_->ProcessEvents();
    return !host_->PendingBoxes().empty();
  }));
  ASSERT_EQ(host_->PendingBoxes().size(), 1u);
  QMessageBox* box = host_->BoxWidget(host_->PendingBoxes().front().serial);
  ASSERT_NE(box, nullptr);
  // The box must be on screen before its picture can be saved.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  EXPECT_EQ(box->text().toStdString(), GetParam() == 2052 ? "指定的 USB key 已被拔出或无法使用"
                                                          : "The specific USB key has been removed or can not be used");
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  const std::string dir = vqtest::ScreenshotDir();
  const std::string path = dir + "/client_usb_key_removed_" + std::to_string(GetParam()) + ".png";
  ASSERT_TRUE(host_->SaveWindowPicture(*box, path)) << path;

  // The login dialog does not open while the box is still unanswered.
  EXPECT_EQ(LoginDialogOpens(uiLog_), 0);
  EXPECT_EQ(client::FindLoginDialog(*host_), nullptr);
  QAbstractButton* ok = box->button(QMessageBox::Ok);
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton);
  ui::Dialog* login = nullptr;
  // The dialog appears only after Ok is handled, so the wait keeps pumping the UI until it is
  // found.
  ASSERT_TRUE(vqtest::AwaitUi(*host_, [&] { return (login = client::FindLoginDialog(*host_)) != nullptr; }));
  EXPECT_EQ(LoginDialogOpens(uiLog_), 1);
  EXPECT_TRUE(login->IsShown());
  // The disconnect is the first command the fake service received.
  EXPECT_EQ(service_.Commands().front(), (FakePipeServer::Bytes{VQ_CLOSE_CHANNEL}));
}

// Test names end in Chinese or English instead of the raw language id.
INSTANTIATE_TEST_SUITE_P(Languages, UsbKeyWatchQt, ::testing::Values(1033, 2052),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                           return info.param == 2052 ? "Chinese" : "English";
                         });

}  // namespace
