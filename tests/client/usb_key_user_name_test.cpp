// The login user name of a USB-key-only login: the chosen certificate's
// display name, cut between characters, and the start of its signature.
#include "client/cert/usb_key_user_name.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>

#include <optional>

#include "client/cert/write_cert_settings.h"
#include "client/cert_token.h"
#include "common/ansi_code_page.h"
#include "common/log_reader.h"
#include "support/log.h"
#include "support/registry_helpers.h"
#include "support/registry_value.h"
#include "support/text_convert.h"

namespace {

using vqtest::AnsiCodePage;
using vqtest::CertToken;

// ASSERT_EQ inside a void helper only returns from the helper on failure; gtest still marks the
// test failed, and the calling test carries on.
void StoreChoice(const CertSettings& settings) { ASSERT_EQ(WriteCertSettings(settings, PRODUCT_SETTINGS_KEY), 0); }

// A choice with only IsUseDefaultCert set and every other field default-constructed, so no
// fingerprint is stored and the default provider is used.
CertSettings UseDefault() {
  CertSettings s;
  s.IsUseDefaultCert = 1;
  return s;
}

TEST(UsbKeyUserNameTest, NameAndSignatureDigitsOfTheChosenCertificate) {
  const std::string a23(23, 'a');
  const std::string b30 = "bbbbbbbbbbccccccccccdddddddddd";
  struct Case {
    const char* what;
    std::string commonName;
    const char* codePage;
    bool byFingerprint;
    std::string name;  // before the digits
  };
  // The name part is cut to at most 23 bytes and never inside a character: for example, 22 'x'
  // plus the two-byte "é" makes 24 bytes, so the "é" would straddle byte 23 and is dropped whole.
  const Case cases[] = {
      {"the default certificate", "Token User", "UTF-8", false, "Token User"},
      {"23 ASCII bytes stay whole", a23, "UTF-8", false, a23},
      {"30 ASCII bytes keep 23", b30, "UTF-8", false, b30.substr(0, 23)},
      // 22 bytes, then a two-byte character over the limit.
      {"a character across byte 23 is left out", std::string(22, 'x') + "é", "UTF-8", false, std::string(22, 'x')},
      // GBK: eleven characters in 22 bytes; UTF-8: seven in 21.
      {"a Chinese name under CP936", "张三丰李四王五赵六钱七孙", "CP936", false, "张三丰李四王五"},
      {"by fingerprint", "Chosen By Print", "UTF-8", true, "Chosen By Print"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh token, so certificates added in an earlier case cannot be picked up.
    CertToken user;
    LogInit(nullptr);
    // The default is the token's only certificate; the fingerprint names
    // one of two.
    X509* expected = user.AddToToken(c.commonName, 1);
    if (c.byFingerprint) user.AddToToken("Somebody Else", 2);
    StoreChoice(c.byFingerprint ? vqtest::EntryFor(expected) : UseDefault());
    // It is held for the rest of the iteration, so the chosen code page is in force while
    // GetUsbKeyUserName runs.
    const AnsiCodePage codePage(c.codePage);

    // The string is pre-filled so that a call that leaves it alone shows up as a mismatch, not as
    // an empty name.
    std::string out = "untouched";
    ASSERT_EQ(GetUsbKeyUserName(out), 0);
    const std::string digits = vqtest::SignatureDigits(expected);
    // The cut name and the signature digits are joined with no separator.
    EXPECT_EQ(out, c.name + digits);
    EXPECT_GE(digits.size(), 4u);
    EXPECT_LE(out.size(), 31u) << "fits 33 bytes with its terminator";
    // The log line holds the name as cut, without the digits.
    EXPECT_NE(vqtest::ReadLogText().find("CommonName = " + c.name), std::string::npos);
  }
}

// Each failure to find a usable certificate returns -2 and leaves the output string as it was.
TEST(UsbKeyUserNameTest, NoCertificateFoundGivesMinusTwo) {
  struct Case {
    const char* what;
    std::function<void(CertToken&)> setUp;
  };
  const Case cases[] = {
      {"fingerprint of a certificate nowhere",
       [](CertToken& user) {
         user.AddToToken("Token User", 1);
         // The stored fingerprint names a certificate that exists nowhere the lookup searches.
         StoreChoice(vqtest::EntryFor(user.AddWithoutKey("Gone", CertToken::Place::Nowhere)));
       }},
      {"fingerprint of a certificate without key",
       [](CertToken& user) {
         user.AddToToken("Token User", 1);
         // The certificate is on disk as PEM but has no private key, so it does not count as
         // found.
         StoreChoice(vqtest::EntryFor(user.AddWithoutKey("No Key", CertToken::Place::PemInMyFolder)));
       }},
      {"default provider with no certificate", [](CertToken&) { StoreChoice(UseDefault()); }},
      {"no choice stored", [](CertToken& user) { user.AddToToken("Token User", 1); }},
      {"another default provider named",
       [](CertToken& user) {
         user.AddToToken("Token User", 1);
         CertSettings s = UseDefault();
         s.DefaultCSPName = "Other Provider";
         // DefaultCSPName is never written by the client: set by hand.
         platform::registry::Key key;
         // The key is created first so that DefaultCSPName can be written into it; StoreChoice
         // then writes the other fields, and the hand-written value stays.
         ASSERT_EQ(platform::registry::Key::Create(platform::registry::HKEY_CURRENT_USER, PRODUCT_SETTINGS_KEY,
                                                   platform::registry::Access::Write, key),
                   0u);
         ASSERT_EQ(key.SetValue("DefaultCSPName", platform::registry::REG_SZ, RegSzBytes(s.DefaultCSPName)), 0u);
         StoreChoice(s);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CertToken user;
    c.setUp(user);
    std::string out = "untouched";
    EXPECT_EQ(GetUsbKeyUserName(out), -2);
    EXPECT_EQ(out, "untouched");
  }
}

TEST(UsbKeyUserNameTest, NoProviderRegisteredGivesMinusTwo) {
  // A fresh root with no token set up, so no USB-key provider is registered at all.
  vqtest::TempRoot root;
  StoreChoice(UseDefault());
  std::string out;
  EXPECT_EQ(GetUsbKeyUserName(out), -2);
}

TEST(UsbKeyUserNameTest, AKeyThatCannotBeBoundGivesMinusOneWithItsLine) {
  CertToken user;
  LogInit(nullptr);
  // An EC certificate: the RSA method cannot take its key.
  platform::crypto::EvpPkeyPtr ecKey(EVP_EC_gen("P-256"));
  ASSERT_NE(ecKey, nullptr);
  const auto cert = user.ca.Issue("EC User", ecKey.get());
  // The certificate is imported under key id 7, with no private key object passed.
  user.token.Import({7}, cert.get(), nullptr);
  StoreChoice(UseDefault());
  std::string out = "untouched";
  // Unlike -2, -1 means a certificate was found but acquiring it from the key failed, and that
  // failure is logged.
  EXPECT_EQ(GetUsbKeyUserName(out), -1);
  EXPECT_EQ(out, "untouched");
  EXPECT_NE(vqtest::ReadLogText().find("Acquire certificate from USB key failed"), std::string::npos);
}

}  // namespace
