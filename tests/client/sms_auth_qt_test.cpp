// The SMS Auth dialog as Qt widgets under QT_QPA_PLATFORM=offscreen: the
// code field by its control id takes at most eight characters, and the
// pictures with the help hidden and shown, in English and Chinese.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include "client/app/client_app.h"
#include "client/app/sms_auth.h"
#include "client/ui/sms_auth_dialog.h"
#include "client_fixture.h"
#include "common/ansi_code_page.h"
#include "common/qt_await.h"
#include "common/screenshot_dir.h"
#include "common/temp_root.h"
#include "platform/sync/clock.h"
#include "platform/ui/qt/qt_dialog_view.h"
#include "platform/ui/qt/qt_host.h"
#include "qt_client_fixture.h"
#include "platform/ui/win32_ui.h"
#include "support/text_convert.h"

namespace {

using namespace vqtest;
namespace ui = platform::ui;

// Drives the SMS Auth dialog as real Qt widgets in two languages: SetUp starts the client on the
// Qt host in the test's language, OpenDialog shows the dialog and waits until it is on screen, and
// the tests type into and click widgets found by control id. One test checks the code field's
// eight-character limit and saves pictures with the help text hidden and shown. The other types a
// character missing from CP1252 and checks the error box that Verify shows. Pictures go to the
// screenshot folder, named by picture and language id.
class SmsDialogQt : public QtClientTest<::testing::TestWithParam<uint16_t>> {
 protected:
  void SetUp() override {
    client::ClientApp::Settings settings;
    settings.language = GetParam();
    settings.programDir = VQ_CLIENT_BUILD_DIR;
    StartClient(std::string(VQ_CLIENT_BUILD_DIR) + "/res", settings, Argv({"Marrowlantern", "-d", "-q"}));
  }
  // The code dialog opened, and on screen.
  ui::Dialog* OpenDialog() {
    // The call is expected to return -2 with the dialog still open, found afterwards by its
    // template id.
    EXPECT_EQ(client::CSmsAuth(*app_).ShowSmsAuthDialog(), -2);
    host_->ProcessEvents();
    ui::Dialog* d = host_->FindDialog(client::IDD_SMS_AUTH);
    EXPECT_NE(d, nullptr);
    if (d) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(host_->View(*d)));
    }
    return d;
  }
  // The file for the picture of that name in this language.
  std::string Picture(const std::string& name) const {
    // For example sms_auth_help_hidden_2052.png in the Chinese run.
    return vqtest::ScreenshotDir() + "/sms_auth_" + name + "_" + std::to_string(GetParam()) + ".png";
  }
  void Shot(ui::Dialog& d, const std::string& name) {
    const std::string path = Picture(name);
    // The old picture is removed so that the size check reads the new one; more than 2000 bytes
    // shows something was drawn.
    std::filesystem::remove(path);
    ASSERT_TRUE(host_->Screenshot(d, path));
    EXPECT_GT(std::filesystem::file_size(path), 2000u) << path;
  }

  TempRoot root_;
};

TEST_P(SmsDialogQt, CodeFieldAndPicturesWithAndWithoutHelp) {
  ui::Dialog* d = OpenDialog();
  ASSERT_NE(d, nullptr);
  QWidget* view = host_->View(*d);
  auto* code = view->findChild<QLineEdit*>(QString::number(client::IDC_SMS_CODE));
  ASSERT_NE(code, nullptr);
  // Ten digits are typed; only the first eight stay.
  QTest::keyClicks(code, "1234567890");
  host_->ProcessEvents();
  EXPECT_EQ(d->Text(client::IDC_SMS_CODE), "12345678");
  clock_.Advance(1000);
  host_->ProcessEvents();
  Shot(*d, "help_hidden");

  auto* help = view->findChild<QPushButton*>(QString::number(client::IDC_SMS_HELP_TOGGLE));
  ASSERT_NE(help, nullptr);
  QTest::mouseClick(help, Qt::LeftButton);
  host_->ProcessEvents();
  EXPECT_TRUE(d->IsVisible(client::IDC_SMS_HELP_TEXT));
  Shot(*d, "help_shown");
}

// A code typed with a character the ANSI code page (CP1252 here) lacks:
// Verify, clicked, shows the box that says so, in the dialog's language.
TEST_P(SmsDialogQt, ACodeTheCodePageCannotCarryGetsItsBox) {
  // CP1252 is the ANSI code page only until the box has been found; it is reset before any
  // assertion can end the test.
  auto codePage = std::make_unique<AnsiCodePage>("CP1252");
  ui::Dialog* d = OpenDialog();
  ASSERT_NE(d, nullptr);
  QWidget* view = host_->View(*d);
  auto* code = view->findChild<QLineEdit*>(QString::number(client::IDC_SMS_CODE));
  auto* verify = view->findChild<QPushButton*>(QString::number(ui::IDOK));
  ASSERT_TRUE(code && verify);
  code->setFocus();
  QTest::keyClicks(code, "12");
  // Ω is sent as a key event carrying its text, since it has no key code of its own.
  QTest::sendKeyEvent(QTest::Click, code, Qt::Key_unknown, QString(QChar(0x03A9)), Qt::NoModifier);  // Ω
  QTest::keyClicks(code, "34");
  host_->ProcessEvents();
  // The field holds the code as UTF-8, with Ω as the two bytes CE A9.
  EXPECT_EQ(d->Text(client::IDC_SMS_CODE), "12\xce\xa9" "34");
  QTest::mouseClick(verify, Qt::LeftButton);
  QMessageBox* box = vqtest::AwaitBox(*host_);
  codePage.reset();
  ASSERT_NE(box, nullptr);
  // Exactly one box is pending on the host.
  ASSERT_EQ(host_->PendingBoxes().size(), 1u);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  EXPECT_EQ(box->text().toStdString(),
            GetParam() == 2052 ? "“认证码”中含有无法发送到网关的字符，请改用其他字符。"
                               : "The Auth code contains characters that cannot be sent to the gateway. Use other characters.");
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  const std::string path = Picture("code_not_in_code_page");
  ASSERT_TRUE(box->grab().save(QString::fromStdString(path), "PNG")) << path;
  QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  host_->ProcessEvents();
  EXPECT_NE(host_->FindDialog(client::IDD_SMS_AUTH), nullptr) << "the dialog stays for another try";
}

// 1033 and 2052, the two languages whose box texts the test knows; each test is named by its
// language id.
INSTANTIATE_TEST_SUITE_P(Languages, SmsDialogQt, ::testing::Values(1033, 2052),
                         [](const ::testing::TestParamInfo<uint16_t>& info) { return std::to_string(info.param); });

}  // namespace
