// The USB-key logins: the key's availability, the PIN dialog against a
// SoftHSM2 token, and the PIN on both ways to the client.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "Wendle/usb_pin_dialog.h"
#include "Wendle/wendle_ctrl.h"
#include "Wendle/wendle_fixture.h"
#include "Wendle/wendle_page.h"
#include "Wendle/wendle_pipe.h"
#include "common/fake_pipe_server.h"
#include "common/softhsm_user.h"
#include "support/conn_info_codec.h"
#include "support/registry_helpers.h"

namespace {

using Strings = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// A UI script that types 246810 as the PIN and clicks button 1; tests that expect two PIN dialogs
// play it twice.
constexpr char kRightPin[] =
    "dialog 157 text 1005 \"246810\"\n"
    "dialog 157 click 1\n"
    "dialog 157 end 2\n";

class WendlePinTest : public ::testing::Test {
 protected:
  // The installed fake client lets the not-running cases start the client and record its command
  // line.
  void SetUp() override { env_.InstallFakeClient(); }

  // Plays the running client; every login is answered with 0.
  vqtest::FakePipeServer& RunningClient() {
    // Holding the client's instance lock makes the control treat the client as running and send
    // the login on the pipe.
    env_.HoldClientLock();
    // Each login is answered with its command byte echoed and a 32-bit result of 0.
    server_.emplace(kWendlePipeName, [](const Bytes&) { return Bytes{VQ_WEB_LOGIN, 0, 0, 0, 0}; });
    return *server_;
  }
  // The record is decoded from just after the leading command byte; when fewer messages arrived,
  // the failed expectation is logged and a default conn_info comes back.
  conn_info LoginSent(size_t index) {
    conn_info info;
    const auto messages = server_->Messages();
    EXPECT_GT(messages.size(), index);
    if (messages.size() > index) {
      EXPECT_TRUE(DecodeConnInfo(messages[index].data() + 1, 588, info));
    }
    return info;
  }

  vqtest::SoftHsmUser user_;
  // Declared after user_, so it is built on the token user's root and the control sees the same
  // VQ_ROOT as the SoftHSM2 token.
  vqtest::WendleRoot env_{&user_.root};
  std::optional<vqtest::FakePipeServer> server_;
};

TEST_F(WendlePinTest, TheRightPinIsAskedOnceAndGoesWithTheLogin) {
  struct Case {
    int16_t mode;
    const char* option;
    uint32_t flags;
  };
  // Mode 1 expects the "-k" option and the USB-key flag; mode 2 expects "-o" and the USB-key-only
  // flag as well.
  for (const Case c : {Case{1, "-k", CONN_FLAG_USB_KEY}, Case{2, "-o", CONN_FLAG_USB_KEY | CONN_FLAG_USB_KEY_ONLY}}) {
    SCOPED_TRACE(c.mode);
    // The client does not run: the PIN is handed with its command line, in
    // its environment.
    {
      // The previous run's record is removed so that ClientArgv waits for this run and not an
      // earlier one.
      std::filesystem::remove(env_.root().At(std::string(vqtest::kClientHome) + "/bin/run.cwd"));
      // Each mode writes its own UI log, so dialog results from the other mode are not counted.
      vqtest::WendlePage page(env_.UiLogPath() + std::to_string(c.mode), kRightPin);
      page.ctrl().SetClientAuthFlag(c.mode);
      ASSERT_EQ(page.ctrl().Init("10.123.0.1", "443", "alice", "S1"), 0);
      EXPECT_EQ(page.ctrl().Connect(), 0);
      // The option's value and the session show up empty on the command line; ClientWords shows
      // that they arrive in full.
      EXPECT_EQ(env_.ClientArgv(),
                (Strings{"-d", "-h", "10.123.0.1", "-p", "443", "-u", "alice", "-c", "", c.option, ""}));
      EXPECT_EQ(env_.ClientWords(),
                (Strings{"-d", "-h", "10.123.0.1", "-p", "443", "-u", "alice", "-c", "S1", c.option, "246810"}));
      EXPECT_EQ(page.DialogResults(IDD_USB_PIN), std::vector<int>{1});
    }
  }
  // From here on the client counts as running, and the same fake server collects the logins of
  // both modes.
  auto& server = RunningClient();
  for (const Case c : {Case{1, "-k", CONN_FLAG_USB_KEY}, Case{2, "-o", CONN_FLAG_USB_KEY | CONN_FLAG_USB_KEY_ONLY}}) {
    SCOPED_TRACE(c.mode);
    // The server outlives each loop pass, so only the messages after this count belong to this
    // mode.
    const size_t before = server.Messages().size();
    vqtest::WendlePage page(env_.UiLogPath() + "run" + std::to_string(c.mode), kRightPin);
    page.ctrl().SetClientAuthFlag(c.mode);
    ASSERT_EQ(page.ctrl().Init("10.123.0.1", "443", "alice", "S1"), 0);
    EXPECT_EQ(page.ctrl().Connect(), 0);
    // Two logins but one PIN dialog: the PIN entered the first time is reused for the second
    // login.
    EXPECT_EQ(page.ctrl().Connect(), 0);
    EXPECT_EQ(page.DialogsOpened(IDD_USB_PIN), 1);
    // Both logins of this pass carry the mode's flags and the PIN.
    for (size_t i = before; i < before + 2; ++i) {
      const conn_info info = LoginSent(i);
      EXPECT_EQ(info.init, c.flags);
      EXPECT_EQ(info.secret2, "246810");
    }
    EXPECT_TRUE(page.Boxes().empty());
  }
}

// The script's wrong PIN gets the incorrect-PIN box, after which the same dialog takes the right
// PIN.
TEST_F(WendlePinTest, AWrongPinKeepsTheDialogOpen) {
  auto& server = RunningClient();
  vqtest::WendlePage page(env_.UiLogPath(),
                          "dialog 157 text 1005 \"999999\"\n"
                          "dialog 157 click 1\n"
                          "box \"USB key PIN is incorrect\" IDOK\n"
                          "dialog 157 text 1005 \"246810\"\n"
                          "dialog 157 click 1\n");
  page.ctrl().SetClientAuthFlag(1);
  ASSERT_EQ(page.ctrl().Init("10.123.0.1", "443", "alice", "S1"), 0);
  EXPECT_EQ(page.ctrl().Connect(), 0);
  EXPECT_EQ(page.Boxes(), Strings{"USB key PIN is incorrect"});
  // Only one dialog was opened, so the retry happened inside it.
  EXPECT_EQ(page.DialogsOpened(IDD_USB_PIN), 1);
  EXPECT_EQ(page.DialogResults(IDD_USB_PIN), std::vector<int>{1});
  // A single message shows that the wrong PIN was never sent to the client.
  ASSERT_EQ(server.Messages().size(), 1u);
  EXPECT_EQ(LoginSent(0).secret2, "246810");
}

TEST_F(WendlePinTest, CancelSendsNothing) {
  auto& server = RunningClient();
  // Clicking button 2 ends the dialog with result 2, which Connect reports as -1.
  vqtest::WendlePage page(env_.UiLogPath(), "dialog 157 text 1005 \"246810\"\ndialog 157 click 2\n");
  page.ctrl().SetClientAuthFlag(2);
  ASSERT_EQ(page.ctrl().Init("10.123.0.1", "443", "alice", "S1"), 0);
  EXPECT_EQ(page.ctrl().Connect(), -1);
  EXPECT_EQ(page.DialogResults(IDD_USB_PIN), std::vector<int>{2});
  EXPECT_TRUE(server.Messages().empty());
  EXPECT_TRUE(page.Boxes().empty());
}

TEST_F(WendlePinTest, AMissingKeyIsReportedAndThePinAskedAgainAfterIt) {
  auto& server = RunningClient();
  // Two copies of the script, one for each PIN dialog this test opens.
  vqtest::WendlePage page(env_.UiLogPath(), std::string(kRightPin) + kRightPin);
  page.ctrl().SetClientAuthFlag(1);
  ASSERT_EQ(page.ctrl().Init("10.123.0.1", "443", "alice", "S1"), 0);
  EXPECT_EQ(page.ctrl().Connect(), 0);

  // The settings now name a provider that holds no certificate.
  ASSERT_EQ(RegWriteUserValue(PRODUCT_SETTINGS_KEY, "DefaultCSPName", "Missing Provider"), 0);
  // A provider that holds no certificate fails before any PIN dialog or message: the box appears
  // and the server still has just the first login.
  EXPECT_EQ(page.ctrl().Connect(), -1);
  EXPECT_EQ(page.Boxes(), Strings{"USB key is not available"});
  EXPECT_EQ(server.Messages().size(), 1u);

  // With the provider value removed, the next Connect asks for the PIN again, making two dialogs
  // in total.
  ASSERT_EQ(RegDeleteUserValue(PRODUCT_SETTINGS_KEY, "DefaultCSPName"), 0);
  EXPECT_EQ(page.ctrl().Connect(), 0);
  EXPECT_EQ(page.DialogsOpened(IDD_USB_PIN), 2);
  EXPECT_EQ(server.Messages().size(), 2u);
}

TEST_F(WendlePinTest, TheChosenCertificateDecidesWithoutTheDefault) {
  auto& server = RunningClient();
  vqtest::WendlePage page(env_.UiLogPath(), kRightPin);
  page.ctrl().SetClientAuthFlag(1);
  ASSERT_EQ(page.ctrl().Init("10.123.0.1", "443", "alice", "S1"), 0);
  platform::registry::Key key;
  ASSERT_EQ(platform::registry::Key::Create(platform::registry::HKEY_CURRENT_USER, PRODUCT_SETTINGS_KEY,
                                            platform::registry::Access::Write, key),
            0u);
  // IsUseDefaultCert of 0 lets the stored fingerprint choose the certificate instead of the
  // default provider.
  ASSERT_EQ(key.SetValue("IsUseDefaultCert", platform::registry::REG_DWORD, std::vector<uint8_t>{0, 0, 0, 0}), 0u);
  // A fingerprint of no certificate: the key counts as missing.
  ASSERT_EQ(key.SetValue("CertFingerPrint", platform::registry::REG_BINARY, std::vector<uint8_t>(20, 0xEE)), 0u);
  EXPECT_EQ(page.ctrl().Connect(), -1);
  EXPECT_EQ(page.Boxes(), Strings{"USB key is not available"});

  // The fingerprint of the token user's certificate, which the key does hold.
  const std::vector<uint8_t> hash = vqtest::Thumbprint(user_.cert.get());
  ASSERT_EQ(key.SetValue("CertFingerPrint", platform::registry::REG_BINARY, hash), 0u);
  ASSERT_EQ(RegWriteUserValue(PRODUCT_SETTINGS_KEY, "CSPName", USB_KEY_PROVIDER_NAME), 0);
  // The first Connect failed without sending, so this login is message 0.
  EXPECT_EQ(page.ctrl().Connect(), 0);
  EXPECT_EQ(LoginSent(0).secret2, "246810");
  EXPECT_EQ(server.Messages().size(), 1u);
}

}  // namespace
