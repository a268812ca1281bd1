// The updater as a program against a portal that asks for the USB key's
// client certificate without requiring it: the PIN of the command line,
// and a list URL without credentials while the key waits for its PIN.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Wendle/web_download.h"
#include "common/child_process.h"
#include "common/softhsm_user.h"
#include "gateway/portal.h"
#include "gateway/test_chain.h"
#include "gateway/tls_gateway.h"
#include "platform/registry/registry.h"
#include "support/cert_settings.h"
#include "support/registry_helpers.h"
#include "support/registry_value.h"
#include "support/url_credential.h"
#include "updater/constants.h"

namespace thimbleset {
namespace {

namespace reg = platform::registry;
using vqgw::Portal;
using vqgw::PortalReply;
using vqgw::PortalRequest;
using vqgw::PortalRoute;

constexpr char kUser[] = "alice";
constexpr char kSession[] = "S1";
// Read once, during static initialisation. Each fetch of the list route is answered with these
// bytes.
const std::string kPortalList = vqtest::ReadFileBytes(std::string(VQ_TEST_DATA_DIR) + "/portal/qimbo.xml");

// text as the debug file holds it (UTF-16LE).
std::string Utf16Bytes(const std::string& ascii) {
  // Each character is followed by a zero byte, so "ab" becomes 'a',0,'b',0. This matches UTF-16LE
  // only for characters below 0x80.
  std::string bytes;
  for (const char c : ascii) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return bytes;
}

// Each test needs gateway_ set before Check or Url runs, because the URL carries the gateway's
// port.
class UpdaterUsbKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Open: the fetch without credentials carries no session cookie.
    portal_->AddRoute("/qimbo.xml",
                      PortalRoute{[](const PortalRequest&) { return PortalReply::Body(kPortalList); }, true});
  }
  // The gateway asks for certificates issued by the soft token's CA. Passing false lets the
  // handshake finish without one.
  void Serve(bool certificateRequired) {
    vqgw::GatewayOptions options;
    options.clientCa = vqgw::ShareX509Cert(user_.ca.cert());
    options.clientCertOptional = !certificateRequired;
    options.portal = portal_;
    gateway_ = std::make_unique<vqgw::TlsGateway>(options);
  }
  // The provider's first certificate, or the one of fingerprint.
  void StoreChoice(const std::vector<uint8_t>& fingerprint = {}) {
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(reg::HKEY_CURRENT_USER, PRODUCT_SETTINGS_KEY, reg::Access::Write, key), 0u);
    // With no fingerprint, IsUseDefaultCert is 1 and CertFingerPrint is written as an empty binary
    // value. Otherwise IsUseDefaultCert is 0 and the given bytes are stored.
    ASSERT_EQ(key.SetValue("IsUseDefaultCert", reg::REG_DWORD, RegDwordBytes(fingerprint.empty() ? 1 : 0)), 0u);
    ASSERT_EQ(key.SetValue("CertFingerPrint", reg::REG_BINARY, fingerprint), 0u);
    ASSERT_EQ(key.SetValue("CSPName", reg::REG_SZ, RegSzBytes(USB_KEY_PROVIDER_NAME)), 0u);
  }
  // Without credentials the URL has no user-info part, so the request carries no session cookie.
  // SetUp's open route still serves it.
  std::string Url(bool withCredential) const {
    const std::string userInfo =
        withCredential ? EncodeUrlCredential(kUser) + ":" + EncodeUrlCredential(kSession) + "@" : "";
    return "https://" + userInfo + "127.0.0.1:" + std::to_string(gateway_->Port()) + "/qimbo.xml";
  }
  // The words are the program, "check", the URL, the file name, the version and the cookie,
  // followed by any PIN words. The result is the program's exit code, with a 60000 limit.
  int Check(bool withCredential, const std::vector<std::string>& pin) {
    std::vector<std::string> words = {THIMBLESET_PATH, "check", Url(withCredential), "qimbo.exe", "1.0.1.0000",
                                      "cookie"};
    words.insert(words.end(), pin.begin(), pin.end());
    return vqtest::RunProgram(words, 60000);
  }
  std::string DebugBytes() const { return vqtest::ReadFileBytes(WebDownloadLogPath()); }

  vqtest::SoftHsmUser user_;
  std::shared_ptr<Portal> portal_ =
      std::make_shared<Portal>(vqgw::PortalOptions{.sessionUser = kUser, .sessionId = kSession});
  std::unique_ptr<vqgw::TlsGateway> gateway_;
};

// With the right PIN the run reaches the list and ends with EXIT_NEWER. The wrong PIN then fails
// the run and leaves its line in the debug file.
TEST_F(UpdaterUsbKeyTest, TheCookieFetchUnlocksTheKeyWithThePinAndAWrongPinFailsIt) {
  Serve(false);
  StoreChoice();
  EXPECT_EQ(Check(true, {vqtest::SoftHsmToken::kUserPin}), EXIT_NEWER);
  ASSERT_EQ(portal_->Requests().size(), 1u);
  // The single request shows the key's own certificate, proof that the PIN unlocked it.
  EXPECT_EQ(portal_->Requests()[0].clientCertDer, vqtest::CertDer(user_.cert.get()));

  EXPECT_EQ(Check(true, {"000000"}), EXIT_FAILED);
  EXPECT_NE(DebugBytes().find(Utf16Bytes("Set USB key PIN failed in GetWebFileWithCookie......\n")),
            std::string::npos);
}

TEST_F(UpdaterUsbKeyTest, WithoutCredentialsAKeyThatWaitsForItsPinSendsNoCertificate) {
  const vqtest::TestCa other("Other CA");
  const auto otherKey = vqtest::MakeRsaKey();
  const auto otherCert = other.Issue("Somebody Else", otherKey.get());
  // One case uses the default choice. The other uses the fingerprint of a certificate issued by an
  // unrelated CA, which the key does not hold.
  const struct {
    const char* name;
    std::vector<uint8_t> choice;
  } cases[] = {
      {"the key's certificate", {}},
      {"a certificate nowhere to be found", vqtest::Thumbprint(otherCert.get())},
  };
  Serve(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreChoice(c.choice);
    // Counting requests beforehand lets each case check only the one request its own run made.
    const size_t before = portal_->Requests().size();
    EXPECT_EQ(Check(false, {}), EXIT_FAILED);
    // The handshake went through, without a certificate; the fetch failed.
    ASSERT_EQ(portal_->Requests().size(), before + 1);
    EXPECT_TRUE(portal_->Requests().back().clientCertDer.empty());
    // A finished handshake shows the certificate was left out, not refused, and the failure came
    // afterwards.
    EXPECT_TRUE(gateway_->Connections().back().handshakeDone);
  }
}

// This gateway has no client CA, so no certificate is requested and only the PIN's length varies.
// Every length must still end with EXIT_NEWER.
TEST_F(UpdaterUsbKeyTest, APinLongerThanItsRoomIsCutAndTheCheckGoesOn) {
  vqgw::GatewayOptions options;
  options.portal = portal_;
  gateway_ = std::make_unique<vqgw::TlsGateway>(options);
  for (const size_t length : {size_t{127}, size_t{128}, size_t{400}}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(Check(true, {std::string(length, '7')}), EXIT_NEWER);
  }
  // Three runs, three requests in all.
  EXPECT_EQ(portal_->Requests().size(), 3u);
}

}  // namespace
}  // namespace thimbleset
