// The login dialog and Login Mode under the headless host: the checks of
// Login, the connection records the tunnel service is sent, aliases, the
// saved-connection combo, the login mode, the automatic login, the pending
// profile stored once connected, and Cancel.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/app/preferred_gateways.h"
#include "client/app/sms_auth.h"
#include "client/app/update_trigger.h"
#include "client/store/store_fixture.h"
#include "client/ui/login_mode_dialog.h"
#include "client/ui/options_dialog.h"
#include "client/ui/options_general_page.h"
#include "client/ui/pending_profile.h"
#include "client/ui/sms_auth_dialog.h"
#include "common/ansi_code_page.h"
#include "common/eventually.h"
#include "common/log_reader.h"
#include "client/client_texts.h"
#include "login_fixture.h"
#include "platform/sync/event.h"
#include "platform/ui/win32_ui.h"
#include "support/event_codes.h"
#include "support/text_convert.h"

namespace {

using namespace vqtest;
using namespace client;
namespace ui = platform::ui;

struct Fields {
  std::string server = "10.0.0.1";
  std::string port = "443";
  std::string user = "bob";
  std::string password = "secret";
  std::string pin = SoftHsmToken::kUserPin;
};

void Fill(ui::Dialog& d, const Fields& f) {
  d.SetText(IDC_LOGIN_SERVER, f.server);
  d.SetText(IDC_LOGIN_PORT, f.port);
  d.SetText(IDC_LOGIN_USER, f.user);
  d.SetText(IDC_LOGIN_PASSWORD, f.password);
  d.SetText(IDC_LOGIN_PIN, f.pin);
}

std::vector<std::string> FileTree() { return storetest::Tree(ReadFileBytes(XmlConfigPath())); }

bool Holds(const std::vector<std::string>& tree, const std::string& line) {
  return std::find(tree.begin(), tree.end(), line) != tree.end();
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A gateway's preferred address as the tunnel service offers it, then the
// list's end: with a current connection that detects proximity, the switch
// starts and waits for the running set-up to end (the fake clock stands).
void OfferPreferredGateway(ClientApp& app, const std::string& address, uint16_t port) {
  in_addr a{};
  ASSERT_EQ(::inet_pton(AF_INET, address.c_str(), &a), 1);
  app.Preferred().AddPreferServIPandPort(a.s_addr, htonl(port));
  app.Preferred().AddPreferServIPandPort(0, 0);
}

class LoginDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { run_.Start(); }

  // The tunnel service's report of code, handled to the end on the UI
  // thread (event 13 posts the save there).
  void Reported(uint32_t code) {
    ReportEvent(code);
    run_.host.RunUntilIdle();
  }

  ui::Dialog* OpenIn(int mode) {
    run_.app.SetLoginMode(mode);
    ui::Dialog* d = run_.Open();
    EXPECT_NE(d, nullptr);
    if (d) {
      EXPECT_EQ(d->templateId(), LoginTemplateOfMode(mode).id);
    }
    return d;
  }
  // Login pressed; the connect thread let run to its end.
  void PressLogin(ui::Dialog& d) {
    ASSERT_TRUE(d.UserClick(ui::IDOK));
    ASSERT_TRUE(run_.RunConnect());
  }

  LoginRun run_;
};

// Every refused Login: its message, the field focused with its text
// selected, Mode and Login enabled again (also after the automatic login
// greyed them), no open sent and no connect running.
TEST_F(LoginDialogTest, EveryCheckRefusesWithItsMessageAndFocus) {
  struct Case {
    const char* what;
    int mode;
    Fields fields;
    bool certificate;  // the token's certificate is the user's choice
    const char* codePage;
    const char* message;  // in English
    int focus;  // 0: the focus stays where it was
  };
  const char* kBadServer = "Invalid IP address or server name";
  const char* kBadPort = "Invalid port";
  const char* kNoUser = "Username cannot be null";
  const char* kNoPassword = "Password cannot be null";
  const char* kNoPin = "PIN cannot be null";
  const char* kWrongPin = "USB key PIN is incorrect";
  const char* kNoKey = "Can't find specific USB key";
  auto with = [](auto change) {
    Fields f;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"empty server", 0, with([](Fields& f) { f.server = ""; }), false, "UTF-8", kBadServer, IDC_LOGIN_SERVER},
      {"empty port", 0, with([](Fields& f) { f.port = ""; }), false, "UTF-8", kBadPort, IDC_LOGIN_PORT},
      {"port 0", 0, with([](Fields& f) { f.port = "0"; }), false, "UTF-8", kBadPort, IDC_LOGIN_PORT},
      {"port 65536", 0, with([](Fields& f) { f.port = "65536"; }), false, "UTF-8", kBadPort, IDC_LOGIN_PORT},
      {"port 12a", 0, with([](Fields& f) { f.port = "12a"; }), false, "UTF-8", kBadPort, IDC_LOGIN_PORT},
      {"empty user", 0, with([](Fields& f) { f.user = ""; }), false, "UTF-8", kNoUser, IDC_LOGIN_USER},
      {"empty password", 0, with([](Fields& f) { f.password = ""; }), false, "UTF-8", kNoPassword, IDC_LOGIN_PASSWORD},
      {"no certificate", 1, Fields(), false, "UTF-8", kNoKey, IDC_LOGIN_PIN},
      {"mode 2 without a certificate", 2, Fields(), false, "UTF-8", kNoKey, 0},
      {"empty PIN", 1, with([](Fields& f) { f.pin = ""; }), true, "UTF-8", kNoPin, IDC_LOGIN_PIN},
      {"wrong PIN", 1, with([](Fields& f) { f.pin = "000000"; }), true, "UTF-8", kWrongPin, IDC_LOGIN_PIN},
      {"mode 2, empty PIN", 2, with([](Fields& f) { f.pin = ""; }), true, "UTF-8", kNoPin, IDC_LOGIN_PIN},
  };
  run_.SetAutoLogin(true);
  bool chosen = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.certificate && !chosen) {
      run_.ChooseTokenCertificate();
      chosen = true;
    }
    ASSERT_FALSE(chosen && !c.certificate) << "the cases without a certificate come first";
    const AnsiCodePage codePage(c.codePage);
    ui::Dialog* d = OpenIn(c.mode);
    ASSERT_NE(d, nullptr);
    Fill(*d, c.fields);
    d->SetFocus(IDC_LOGIN_SAVED);
    EXPECT_FALSE(d->IsEnabled(ui::IDOK)) << "the automatic login is waiting";
    EXPECT_FALSE(d->IsEnabled(IDC_LOGIN_MODE));
    run_.host.Advance(kAutoLoginDelayMs);

    EXPECT_EQ(run_.BoxTexts(), std::vector<std::string>{vqtest::ClientText(vqtest::kEnglish, c.message)});
    EXPECT_EQ(d->Focus(), c.focus == 0 ? IDC_LOGIN_SAVED : c.focus);
    if (c.focus != 0) {
      EXPECT_TRUE(d->FocusSelectsAll());
    }
    EXPECT_TRUE(d->IsEnabled(ui::IDOK));
    EXPECT_TRUE(d->IsEnabled(IDC_LOGIN_MODE));
    EXPECT_TRUE(run_.app.Login().idle);
    EXPECT_EQ(run_.app.Launcher().Running(), 0u);
    EXPECT_TRUE(run_.Opens().empty());
    ASSERT_TRUE(run_.host.Answer("", ui::IDOK));
  }
}

// A typed text that the ANSI code page cannot carry is named as such, by the
// label of its field, not taken for an empty one.
TEST_F(LoginDialogTest, TextTheCodePageCannotCarryIsToldByItsField) {
  struct Case {
    const char* what;
    int mode;
    Fields fields;
    int focus;
    const char* label;
  };
  auto with = [](auto change) {
    Fields f;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"a CJK user name", 0, with([](Fields& f) { f.user = "张三"; }), IDC_LOGIN_USER, "Username"},
      {"a Cyrillic password", 0, with([](Fields& f) { f.password = "пароль"; }), IDC_LOGIN_PASSWORD, "Password"},
      {"a CJK server", 0, with([](Fields& f) { f.server = "网关.example"; }), IDC_LOGIN_SERVER, "Server"},
      {"a Cyrillic PIN", 1, with([](Fields& f) { f.pin = "пин"; }), IDC_LOGIN_PIN, "USB key PIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AnsiCodePage codePage("CP1252");
    ui::Dialog* d = OpenIn(c.mode);
    ASSERT_NE(d, nullptr);
    Fill(*d, c.fields);
    ASSERT_TRUE(d->UserClick(ui::IDOK));
    EXPECT_EQ(run_.BoxTexts(), std::vector<std::string>{"The " + std::string(c.label) +
                                                        " contains characters that cannot be sent to the gateway. "
                                                        "Use other characters."});
    EXPECT_EQ(d->Focus(), c.focus);
    EXPECT_TRUE(run_.app.Login().idle);
    EXPECT_TRUE(run_.Opens().empty());
    ASSERT_TRUE(run_.host.Answer("", ui::IDOK));
  }
}

// "work" detects proximity and is the current connection; the login being
// made is another's. The gateway's offer is that login's: work's stored list
// stays, no switch starts from work's setting, and nothing is sent to
// work's gateway with the other user's credentials.
TEST_F(LoginDialogTest, PreferredGatewaysBelongToTheConnectionBeingMade) {
  user_info work = Saved("work", "bob", "10.0.0.1", "443");
  work.PROXDETECT = "1";
  run_.Store(work, true);
  ASSERT_EQ(g_xmlConfig.SetProxServers({"10.0.0.9:443"}), 0);
  user_info ann = Saved("ann-saved", "ann", "10.6.6.6", "443");
  run_.Store(ann);

  // Typed over work's fields in the dialog: a new connection.
  ui::Dialog* d = OpenIn(0);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->Text(IDC_LOGIN_SAVED), "work");
  Fields f;
  f.server = "10.5.5.5";
  f.user = "ann";
  Fill(*d, f);
  PressLogin(*d);
  ASSERT_EQ(run_.app.Login().Pending()->ALIASID, "ann@10.5.5.5:443");
  in_addr offered{};
  ASSERT_EQ(::inet_pton(AF_INET, "10.0.0.2", &offered), 1);
  EXPECT_TRUE(run_.app.Preferred().IsProxIP(offered.s_addr)) << "the new connection does not detect proximity";
  OfferPreferredGateway(run_.app, "10.0.0.2", 443);
  run_.host.RunUntilIdle();
  EXPECT_FALSE(run_.app.Reports().processProxIp);
  EXPECT_FALSE(run_.app.Preferred().ThreadRunning());
  EXPECT_EQ(run_.app.Login().Pending()->ALIASID, "ann@10.5.5.5:443");
  // An error's switch from the stored list: the new connection has none.
  EXPECT_FALSE(run_.app.Preferred().AddPreferServIPandPort());
  for (const conn_info& open : run_.Opens()) EXPECT_EQ(open.host, "10.5.5.5");

  // A login to another saved connection (as a web login finds one): the
  // offer is stored with it.
  BuildPendingProfile(run_.app, ann);
  run_.app.Reports().processProxIp = false;
  OfferPreferredGateway(run_.app, "10.0.0.3", 443);
  run_.host.RunUntilIdle();

  CXmlConfig file;
  ASSERT_TRUE(file.Load(XmlConfigPath()));
  EXPECT_EQ(file.FindUser("work")->PROXSERVER, std::vector<std::string>{"10.0.0.9:443"});
  EXPECT_EQ(file.FindUser("ann-saved")->PROXSERVER, std::vector<std::string>{"10.0.0.3:443"});
  EXPECT_EQ(g_xmlConfig.GetCurrentUser()->PROXSERVER, std::vector<std::string>{"10.0.0.9:443"});
}

// A server name longer than a saved connection holds connects, and the
// user is told at once that it is not saved; so is a store that cannot
// write. The connection is then neither listed nor current.
TEST_F(LoginDialogTest, AConnectionThatCannotBeSavedIsToldAndNotMadeCurrent) {
  run_.Store(Saved("work"), true);
  struct Case {
    const char* what;
    std::string server;
    bool fileBlocked;  // a folder where the file is: no save can replace it
    const char* message;  // in English
  };
  const Case cases[] = {
      {"server of 60 characters", std::string(52, 'g') + ".example", false,
       "The connection was not saved: its server name is longer than 49 characters. It is not offered at the next "
       "start."},
      {"the file cannot be written", "10.0.0.5", true,
       "The connection was not saved: the file of saved connections could not be written, or would grow larger than "
       "it can be read back. It is not offered at the next start."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fileBlocked) {
      std::filesystem::remove(XmlConfigPath());
      std::filesystem::create_directories(XmlConfigPath() + "/held");
    }
    ui::Dialog* d = OpenIn(0);
    ASSERT_NE(d, nullptr);
    Fields f;
    f.server = c.server;
    f.user = "ann";
    Fill(*d, f);
    d->SetText(IDC_LOGIN_SAVED, "");
    PressLogin(*d);
    // No gateway of that name answers here: the tunnel service's report of
    // the connect is what saves it.
    ASSERT_TRUE(run_.app.Login().Pending());
    EXPECT_EQ(run_.app.Login().Pending()->HOST, c.server);
    while (run_.host.Answer("", ui::IDOK)) {
    }
    Reported(VQ_EVT_CONNECTED);
    EXPECT_EQ(run_.BoxTexts(), std::vector<std::string>{vqtest::ClientText(vqtest::kEnglish, c.message)});
    const std::string alias = "ann@" + c.server + ":443";
    EXPECT_FALSE(g_xmlConfig.FindUser(alias));
    EXPECT_EQ(g_xmlConfig.GetCurrentUser()->ALIASID, "work");
    EXPECT_EQ(g_xmlConfig.GetNodeText(XmlConfigXPath::CurrentUser), "work");
    if (!c.fileBlocked) {
      const std::vector<std::string> tree = FileTree();
      EXPECT_TRUE(Holds(tree, "/KOVCONFIG/LOGININFO/CURRENTUSER=work"));
      EXPECT_FALSE(Holds(tree, "/KOVCONFIG/LOGININFO/USERINFO/USER/ALIASID=" + alias));
    }
    ASSERT_TRUE(run_.host.Answer("", ui::IDOK));
    run_.app.Launcher().CancelConnect();
    SetLoginDialogIdle(run_.app, true);
  }
}

// Each edit holds what its field of the record carries, counted as that
// field counts (bytes of the ANSI code page for the narrow fields): a longer
// text typed stops there, and what the edit shows is what is sent, with no
// message that names another fault.
TEST_F(LoginDialogTest, EditsHoldWhatTheirFieldsCarryAndThatIsSent) {
  const std::string e = "\xc3\xa9";                   // é: 2 bytes in UTF-8, 1 in CP1252
  const std::string zhang = "\xe5\xbc\xa0";           // 张: 2 bytes in CP936
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* what;
    const char* codePage;
    int field;
    std::string typed;
    std::string kept;
  };
  const Case cases[] = {
      {"server of 300", "UTF-8", IDC_LOGIN_SERVER, std::string(300, 's'), std::string(255, 's')},
      {"user of 64", "UTF-8", IDC_LOGIN_USER, std::string(64, 'u'), std::string(63, 'u')},
      {"user of 40 two-byte characters", "UTF-8", IDC_LOGIN_USER, times(e, 40), times(e, 31)},
      {"the same in CP1252", "CP1252", IDC_LOGIN_USER, times(e, 70), times(e, 63)},
      {"user in CP936", "CP936", IDC_LOGIN_USER, times(zhang, 40), times(zhang, 31)},
      {"port", "UTF-8", IDC_LOGIN_PORT, "4430000000000", "443000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AnsiCodePage codePage(c.codePage);
    ui::Dialog* d = OpenIn(0);
    ASSERT_NE(d, nullptr);
    Fill(*d, Fields());
    ASSERT_TRUE(d->UserEdit(c.field, c.typed));
    EXPECT_EQ(d->Text(c.field), c.kept);
    // No port of that many digits, no name of 255 letters resolves: those
    // two are refused with their own messages.
    if (c.field != IDC_LOGIN_USER) continue;
    const size_t before = run_.Opens().size();
    PressLogin(*d);
    EXPECT_EQ(run_.BoxTexts(), std::vector<std::string>{});
    ASSERT_EQ(run_.Opens().size(), before + 1);
    const conn_info sent = run_.Opens().back();
    EXPECT_EQ(sent.user, Utf8ToAnsi(c.kept));
    SetLoginDialogIdle(run_.app, true);
    run_.host.RunUntilIdle();
  }
  const AnsiCodePage codePage("UTF-8");
  ui::Dialog* d = OpenIn(0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Limit(IDC_LOGIN_SAVED), kAliasCapacity - 1);
  EXPECT_EQ(d->Limit(IDC_LOGIN_PASSWORD), kLoginPasswordChars);
}

// A PIN longer than its field stops at 127 bytes: a wrong one is then
// told as wrong (99), not as missing (98).
TEST_F(LoginDialogTest, AnOverLongPinIsHeldAtItsFieldAndToldAsWrong) {
  run_.ChooseTokenCertificate();
  ui::Dialog* d = OpenIn(1);
  ASSERT_NE(d, nullptr);
  Fill(*d, Fields());
  ASSERT_TRUE(d->UserEdit(IDC_LOGIN_PIN, std::string(130, '7')));
  EXPECT_EQ(d->Text(IDC_LOGIN_PIN), std::string(127, '7'));
  ASSERT_TRUE(d->UserClick(ui::IDOK));
  run_.host.RunUntilIdle();
  EXPECT_EQ(run_.BoxTexts(), std::vector<std::string>{vqtest::ClientText(vqtest::kEnglish, "USB key PIN is incorrect")});
}

// What each login mode sends: the record in the open's bytes.
TEST_F(LoginDialogTest, AcceptedLoginsSendTheirRecord) {
  X509* cert = run_.ChooseTokenCertificate("Key Holder");
  const std::string keyUser = "Key Holder" + SignatureDigits(cert);
  struct Case {
    int mode;
    uint32_t authType;
    uint32_t init;
    std::string user;
    std::string secret1;
    std::string secret2;
  };
  const Case cases[] = {
      {0, AUTH_TYPE_PASSWORD, 0, "bob", "secret", ""},
      {1, AUTH_TYPE_PASSWORD, CONN_FLAG_USB_KEY, "bob", "secret", SoftHsmToken::kUserPin},
      {2, AUTH_TYPE_USB_KEY_ONLY, CONN_FLAG_USB_KEY, keyUser, "USBKey", SoftHsmToken::kUserPin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ui::Dialog* d = OpenIn(c.mode);
    ASSERT_NE(d, nullptr);
    Fill(*d, Fields());
    const size_t before = run_.Opens().size();
    PressLogin(*d);
    ASSERT_EQ(run_.Opens().size(), before + 1);
    const conn_info sent = run_.Opens().back();
    EXPECT_EQ(sent.host, "10.0.0.1");
    EXPECT_EQ(sent.port, 443u);
    EXPECT_EQ(sent.auth_type, c.authType);
    EXPECT_EQ(sent.init, c.init);
    EXPECT_EQ(sent.user, c.user);
    EXPECT_EQ(sent.secret1, c.secret1);
    EXPECT_EQ(sent.secret2, c.secret2);
    // Busy until the tunnel service reports.
    EXPECT_FALSE(run_.app.Login().idle);
    EXPECT_TRUE(run_.app.Login().started);
    EXPECT_EQ(d->Caption(), "Logining...");
    EXPECT_FALSE(d->IsEnabled(IDC_LOGIN_SERVER));
    EXPECT_FALSE(d->IsEnabled(ui::IDOK));
    const std::optional<user_info> pending = run_.app.Login().Pending();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->NAME, c.user);
    EXPECT_EQ(pending->PASSWORD, c.secret1);
    EXPECT_EQ(pending->LOGINMODE, std::to_string(c.mode));
    EXPECT_EQ(pending->ALIASID, c.user + "@10.0.0.1:443");
    SetLoginDialogIdle(run_.app, true);
    run_.host.RunUntilIdle();
    EXPECT_EQ(d->Caption(), "Login");
  }
}

// The auto-logon flag goes only with AUTOLOGIN "1" and the current
// connection's alias.
TEST_F(LoginDialogTest, AutoLogonFlagOnlyForTheCurrentConnectionWithAutoLogin) {
  user_info work = Saved("work");
  work.PASSWORD = "remembered";
  work.REMPASSWORD = "1";
  run_.Store(work, true);
  struct Case {
    const char* what;
    bool autoLogin;
    std::string alias;
    uint32_t init;
  };
  const Case cases[] = {
      {"auto-login, the current alias", true, "work", CONN_FLAG_AUTO_LOGON},
      {"auto-login off", false, "work", 0},
      {"auto-login, another alias", true, "elsewhere", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run_.SetAutoLogin(c.autoLogin);
    ui::Dialog* d = OpenIn(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Text(IDC_LOGIN_PASSWORD), "remembered");
    if (c.alias != "work") {
      ASSERT_TRUE(d->UserEdit(IDC_LOGIN_SAVED, c.alias));
    }
    const size_t before = run_.Opens().size();
    if (c.autoLogin) {
      run_.host.Advance(kAutoLoginDelayMs);
    } else {
      ASSERT_TRUE(d->UserClick(ui::IDOK));
    }
    ASSERT_TRUE(run_.RunConnect());
    ASSERT_EQ(run_.Opens().size(), before + 1);
    EXPECT_EQ(run_.Opens().back().init, c.init);
    EXPECT_EQ(run_.app.Conn().init, c.init);
    SetLoginDialogIdle(run_.app, true);
    run_.host.RunUntilIdle();
  }
}

TEST_F(LoginDialogTest, AliasesMadeUniqueWhereTheyWouldNameAnotherConnection) {
  struct Case {
    const char* what;
    std::string typed;
    std::vector<user_info> stored;
    std::string alias;
  };
  const Case cases[] = {
      {"empty", "", {}, "bob@10.0.0.1:443"},
      {"empty, taken once", "", {Saved("bob@10.0.0.1:443", "bob", "10.9.9.9")}, "bob@10.0.0.1:443_1"},
      {"empty, taken twice", "", {Saved("bob@10.0.0.1:443_1", "bob", "10.9.9.9")}, "bob@10.0.0.1:443_2"},
      {"a typed alias nobody has", "my office", {}, "my office"},
      {"a saved alias with another host", "office", {Saved("office", "bob", "10.7.7.7")}, "bob@10.0.0.1:443_2"},
      {"a saved alias that matches", "same", {Saved("same")}, "same"},
      // An alias that reads as a login names its server, saved or not.
      {"a login of another server nobody has", "bob@10.9.9.9:443", {}, "bob@10.0.0.1:443_2"},
      {"a login of another port nobody has", "bob@10.0.0.1:8443", {}, "bob@10.0.0.1:443_2"},
      {"a login of another user nobody has", "ann@10.0.0.1:443", {}, "bob@10.0.0.1:443_2"},
      {"this login, numbered", "bob@10.0.0.1:443_7", {}, "bob@10.0.0.1:443_7"},
      {"a saved login whose host was changed", "bob@10.0.0.8:443", {Saved("bob@10.0.0.8:443", "bob", "10.0.0.1")},
       "bob@10.0.0.1:443_2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const user_info& r : c.stored) run_.Store(r);
    ui::Dialog* d = OpenIn(0);
    ASSERT_NE(d, nullptr);
    d->SetText(IDC_LOGIN_SAVED, c.typed);
    Fill(*d, Fields());
    PressLogin(*d);
    EXPECT_EQ(d->Text(IDC_LOGIN_SAVED), c.alias) << "shown in the combo";
    ASSERT_TRUE(run_.app.Login().Pending());
    EXPECT_EQ(run_.app.Login().Pending()->ALIASID, c.alias);
    SetLoginDialogIdle(run_.app, true);
    run_.host.RunUntilIdle();
  }
}

TEST_F(LoginDialogTest, EmptyAliasSearchesOnPast600TakenOnes) {
  ASSERT_TRUE(g_xmlConfig.AddListEntry(Saved("bob@10.0.0.1:443", "bob", "10.9.9.9")));
  for (int n = 1; n < 600; ++n) {
    ASSERT_TRUE(g_xmlConfig.AddListEntry(Saved("bob@10.0.0.1:443_" + std::to_string(n), "bob", "10.9.9.9")));
  }
  ui::Dialog* d = OpenIn(0);
  ASSERT_NE(d, nullptr);
  d->SetText(IDC_LOGIN_SAVED, "");
  Fill(*d, Fields());
  PressLogin(*d);
  EXPECT_EQ(d->Text(IDC_LOGIN_SAVED), "bob@10.0.0.1:443_600");
}

// A saved connection of another mode chosen in 111 reopens the dialog as
// 139 once, its fields filled and its alias the current one in the file.
TEST_F(LoginDialogTest, ChoosingAConnectionOfAnotherModeReopensOnceWithItsFields) {
  user_info plain = Saved("plain");
  plain.PASSWORD = "forgotten";  // not remembered: never shown
  user_info keyed = Saved("keyed", "kim", "gw.example", "8443", "1");
  keyed.PASSWORD = "kept";
  keyed.REMPASSWORD = "1";
  run_.Store(plain, true);
  run_.Store(keyed);

  ui::Dialog* d = OpenIn(0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ItemCount(IDC_LOGIN_SAVED), 2);
  EXPECT_EQ(d->Text(IDC_LOGIN_SAVED), "plain");
  EXPECT_EQ(d->Text(IDC_LOGIN_PASSWORD), "");

  ASSERT_TRUE(d->UserSelect(IDC_LOGIN_SAVED, 1));
  run_.host.RunUntilIdle();
  ui::Dialog* reopened = run_.Dialog();
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->templateId(), IDD_LOGIN_USB_KEY);
  EXPECT_EQ(run_.app.GetLoginMode(), 1);
  EXPECT_EQ(reopened->Text(IDC_LOGIN_SAVED), "keyed");
  EXPECT_EQ(reopened->Text(IDC_LOGIN_SERVER), "gw.example");
  EXPECT_EQ(reopened->Text(IDC_LOGIN_PORT), "8443");
  EXPECT_EQ(reopened->Text(IDC_LOGIN_USER), "kim");
  EXPECT_EQ(reopened->Text(IDC_LOGIN_PASSWORD), "kept");
  EXPECT_EQ(g_xmlConfig.GetCurrentUser()->ALIASID, "keyed");
  EXPECT_TRUE(Holds(FileTree(), "/KOVCONFIG/LOGININFO/CURRENTUSER=keyed"));
  // Once: the new one stays.
  run_.host.RunUntilIdle();
  EXPECT_EQ(run_.Dialog(), reopened);
  EXPECT_EQ(run_.host.FindDialog(IDD_LOGIN_PASSWORD), nullptr);

  // A typed alias of a saved connection does the same.
  ASSERT_TRUE(reopened->UserEdit(IDC_LOGIN_SAVED, "plain"));
  run_.host.RunUntilIdle();
  ASSERT_NE(run_.Dialog(), nullptr);
  EXPECT_EQ(run_.Dialog()->templateId(), IDD_LOGIN_PASSWORD);
  EXPECT_EQ(run_.Dialog()->Text(IDC_LOGIN_SERVER), "10.0.0.1");
}

// Another program of the user's (vqstore, a second store) adds a connection
// to the file while the client runs: opening the dialog again and again,
// which changes nothing, leaves it there.
TEST_F(LoginDialogTest, OpeningWithoutAChangeLeavesAConnectionAddedOutsideInTheFile) {
  run_.Store(Saved("work"), true);
  CXmlConfig outside;
  ASSERT_TRUE(outside.Load(XmlConfigPath()));
  ASSERT_TRUE(outside.AddUser(Saved("added", "ann", "10.0.0.7")));
  for (int opening = 0; opening < 2; ++opening) {
    ui::Dialog* d = OpenIn(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Text(IDC_LOGIN_SAVED), "work");
    ASSERT_TRUE(d->UserClose());
    run_.host.RunUntilIdle();
  }
  const std::vector<std::string> tree = FileTree();
  EXPECT_TRUE(Holds(tree, "/KOVCONFIG/LOGININFO/USERINFO/USER/ALIASID=added"));
  EXPECT_TRUE(Holds(tree, "/KOVCONFIG/LOGININFO/CURRENTUSER=work"));
}

TEST_F(LoginDialogTest, DamagedLoginModeCountsAsZero) {
  run_.Store(Saved("damaged", "bob", "10.0.0.1", "443", "7"), true);
  run_.app.SetLoginMode(1);
  run_.Open();
  ui::Dialog* d = run_.Dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->templateId(), IDD_LOGIN_PASSWORD);
  EXPECT_EQ(run_.app.GetLoginMode(), 0);
}

TEST_F(LoginDialogTest, LoginModeOkWritesTheModeCancelWritesNothing) {
  run_.Store(Saved("work"), true);
  ui::Dialog* d = OpenIn(0);
  ASSERT_NE(d, nullptr);

  // Cancel: nothing changes.
  ASSERT_TRUE(d->UserClick(IDC_LOGIN_MODE));
  run_.host.RunUntilIdle();
  ui::Dialog* mode = run_.host.FindDialog(IDD_LOGIN_MODE);
  ASSERT_NE(mode, nullptr);
  EXPECT_TRUE(mode->IsChecked(IDC_MODE_PASSWORD));
  EXPECT_FALSE(d->UserClick(ui::IDOK)) << "blocked while Login Mode is open";
  ASSERT_TRUE(mode->UserClick(IDC_MODE_USB_KEY_ONLY));
  ASSERT_TRUE(mode->UserClick(ui::IDCANCEL));
  run_.host.RunUntilIdle();
  EXPECT_EQ(run_.Dialog(), d);
  EXPECT_EQ(g_xmlConfig.GetCurrentUser()->LOGINMODE, "0");
  EXPECT_TRUE(Holds(FileTree(), "/KOVCONFIG/LOGININFO/USERINFO/USER/LOGINMODE=0"));

  // OK with "USB key only": record, saved connection and file say 2, and
  // the dialog comes back as 115.
  ASSERT_TRUE(d->UserClick(IDC_LOGIN_MODE));
  run_.host.RunUntilIdle();
  mode = run_.host.FindDialog(IDD_LOGIN_MODE);
  ASSERT_NE(mode, nullptr);
  ASSERT_TRUE(mode->UserClick(IDC_MODE_USB_KEY_ONLY));
  ASSERT_TRUE(mode->UserClick(ui::IDOK));
  run_.host.RunUntilIdle();
  EXPECT_EQ(g_xmlConfig.GetCurrentUser()->LOGINMODE, "2");
  EXPECT_EQ(g_xmlConfig.FindUser("work")->LOGINMODE, "2");
  EXPECT_TRUE(Holds(FileTree(), "/KOVCONFIG/LOGININFO/USERINFO/USER/LOGINMODE=2"));
  EXPECT_EQ(run_.app.GetLoginMode(), 2);
  ASSERT_NE(run_.Dialog(), nullptr);
  EXPECT_EQ(run_.Dialog()->templateId(), IDD_LOGIN_USB_KEY_ONLY);
  EXPECT_NE(ReadLogText().find("Login mode changed from 0 to 2"), std::string::npos);

  // Opened again, the mode's button is the selected one.
  ASSERT_TRUE(run_.Dialog()->UserClick(IDC_LOGIN_MODE));
  run_.host.RunUntilIdle();
  mode = run_.host.FindDialog(IDD_LOGIN_MODE);
  ASSERT_NE(mode, nullptr);
  EXPECT_TRUE(mode->IsChecked(IDC_MODE_USB_KEY_ONLY));
  EXPECT_FALSE(mode->IsChecked(IDC_MODE_PASSWORD));
}

TEST_F(LoginDialogTest, AutoLoginAt500MsOncePerOpening) {
  user_info work = Saved("work");
  work.PASSWORD = "remembered";
  work.REMPASSWORD = "1";
  run_.Store(work, true);
  run_.SetAutoLogin(true);
  // The service never becomes ready: the login stays in the readiness wait.
  run_.services.SetState("vqsvc", platform::service::SERVICE_STOPPED);

  ui::Dialog* d = OpenIn(0);
  ASSERT_NE(d, nullptr);
  run_.host.Advance(kAutoLoginDelayMs - 1);
  EXPECT_EQ(run_.app.Launcher().Running(), 0u) << "not at 499 ms";
  EXPECT_TRUE(run_.app.Login().idle);
  run_.host.Advance(1);
  EXPECT_EQ(run_.app.Launcher().Running(), 1u) << "at 500 ms";
  EXPECT_FALSE(run_.app.Login().idle);

  // Opened again during the wait (Connect, a second copy): busy, no second login.
  ui::Dialog* again = run_.Open();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Caption(), "Logining...");
  EXPECT_FALSE(again->IsEnabled(ui::IDOK));
  EXPECT_FALSE(again->HasTimer(kAutoLoginTimerId));
  run_.host.Advance(kAutoLoginDelayMs * 4);
  // A second connect would have cancelled the first, and each brings its
  // own update thread.
  EXPECT_EQ(Occurrences(ReadLogText(), "Connect cancelled"), 0u) << "one connect started";
  EXPECT_EQ(run_.app.Launcher().Running(), 1u);
  EXPECT_EQ(run_.app.Updates().Running(), 1u);
  EXPECT_TRUE(run_.BoxTexts().empty());

  // The wait given up: idle again, and the next opening logs in once more.
  run_.app.Launcher().CancelConnect();
  ASSERT_TRUE(Eventually([this] { return Occurrences(ReadLogText(), "Connect cancelled") == 1; }));
  SetLoginDialogIdle(run_.app, true);
  run_.host.RunUntilIdle();
  run_.services.SetState("vqsvc", platform::service::SERVICE_RUNNING);
  ASSERT_NE(run_.Open(), nullptr);
  run_.host.Advance(kAutoLoginDelayMs);
  ASSERT_TRUE(run_.RunConnect());
  EXPECT_EQ(run_.Opens().size(), 1u);
  run_.host.Advance(kAutoLoginDelayMs * 4);
  EXPECT_EQ(run_.Opens().size(), 1u) << "once per opening";
}

// Disconnect while the connect thread waits on a slow name lookup: the
// cancelled connect sends nothing any more, so the Login dialog opened
// next is free (not "Logining..." until the lookup ends) and its login
// goes out.
// A store the client cannot read (here larger than it reads) is told once,
// at start-up; the file is left as it is.
TEST(LoginDialogStore, AStoreThatCannotBeReadIsToldOnce) {
  LoginRun run;
  std::filesystem::create_directories(XmlConfigFolder());
  const std::string large(kXmlConfigMaxBytes + 1, ' ');
  WriteFileBytes(XmlConfigPath(), large);
  Argv argv = WindowOnly();
  ASSERT_TRUE(run.app.Start(argv.argc(), argv.argv()));
  EXPECT_EQ(run.BoxTexts(),
            std::vector<std::string>{vqtest::ClientText(
                vqtest::kEnglish, "Your saved connections could not be read, so none is shown. The file was left as it is.")});
  ASSERT_TRUE(run.host.Answer("", ui::IDOK));
  ASSERT_NE(run.Open(), nullptr);
  EXPECT_TRUE(run.BoxTexts().empty()) << "once";
  EXPECT_EQ(ReadFileBytes(XmlConfigPath()), large);
}

TEST(LoginDialogAfterCancel, ACancelledConnectStillLookingUpItsGatewayLeavesTheNextLoginFree) {
  platform::Event inLookup{platform::Event::Reset::Manual};
  platform::Event release{platform::Event::Reset::Manual};
  client::ClientApp::Settings settings;
  settings.connect.lookUpName = [&](const std::string& name) {
    if (name != "slow.gateway.test") return true;
    inLookup.Set();
    platform::WaitAny({&release}, platform::INFINITE_WAIT);
    return true;
  };
  LoginRun run(std::move(settings));
  run.Start();
  run.app.SetConn(PasswordConn("slow.gateway.test", 443));
  ASSERT_EQ(run.app.Launcher().StartConnect(), 0);
  ASSERT_TRUE(Eventually([&] { return inLookup.IsSet(); }));

  run.app.Window()->OnCommand(client::ID_DISCONNECT);
  run.host.RunUntilIdle();
  EXPECT_EQ(run.app.Launcher().Running(), 1u) << "still in its lookup";

  run.app.SetLoginMode(0);
  ui::Dialog* d = run.Open();
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d->Caption(), "Logining...");
  EXPECT_TRUE(d->IsEnabled(ui::IDOK));

  release.Set();
  ASSERT_TRUE(run.RunConnect());
  EXPECT_TRUE(run.Opens().empty()) << "the cancelled connect never opens";
}

// A login that failed leaves the alias it made in the combo; the server
// edited and Login pressed again, that alias must not be stored for the
// other server: the connection saved once connected names where it goes.
TEST_F(LoginDialogTest, AnAliasMadeForOneServerIsNotSavedForAnother) {
  ui::Dialog* d = OpenIn(0);
  ASSERT_NE(d, nullptr);
  Fields first;
  first.user = "alice";
  first.server = "10.123.0.9";
  Fill(*d, first);
  PressLogin(*d);
  EXPECT_EQ(d->Text(IDC_LOGIN_SAVED), "alice@10.123.0.9:443");
  Reported(4);  // the gateway cannot be reached
  EXPECT_TRUE(run_.app.Login().idle);
  run_.host.RunUntilIdle();
  for (const auto& box : run_.host.PendingBoxes()) run_.host.AnswerBox(box.serial, ui::IDOK);

  ASSERT_TRUE(d->UserEdit(IDC_LOGIN_SERVER, "10.123.0.1"));
  ASSERT_TRUE(d->UserEdit(IDC_LOGIN_PORT, "0443"));
  PressLogin(*d);
  EXPECT_EQ(d->Text(IDC_LOGIN_SAVED), "alice@10.123.0.1:443") << "the combo names the server the fields show";
  ASSERT_EQ(run_.Opens().size(), 2u);
  EXPECT_EQ(run_.Opens().back().host, "10.123.0.1");
  Reported(13);
  const std::vector<std::string> tree = FileTree();
  EXPECT_TRUE(Holds(tree, "/KOVCONFIG/LOGININFO/USERINFO/USER/ALIASID=alice@10.123.0.1:443"));
  EXPECT_TRUE(Holds(tree, "/KOVCONFIG/LOGININFO/USERINFO/USER/HOST=10.123.0.1"));
  EXPECT_TRUE(Holds(tree, "/KOVCONFIG/LOGININFO/USERINFO/USER/PORT=443")) << "as the alias says, not 0443";
  EXPECT_FALSE(Holds(tree, "/KOVCONFIG/LOGININFO/USERINFO/USER/ALIASID=alice@10.123.0.9:443"));
  EXPECT_TRUE(Holds(tree, "/KOVCONFIG/LOGININFO/CURRENTUSER=alice@10.123.0.1:443"));
  // A web login of the same user and server finds it.
  EXPECT_TRUE(g_xmlConfig.FindByLogin("alice@10.123.0.1:443"));
}

// A password login to a saved connection that remembers neither secret:
// the typed ones reach the gateway, but neither the file nor the list in
// memory keeps them, so Options refuses an automatic login without them.
TEST_F(LoginDialogTest, TypedSecretsOfAConnectionThatDoesNotRememberThemStayOutOfMemory) {
  run_.ChooseTokenCertificate();
  run_.Store(Saved("work", "bob", "10.0.0.1", "443", "1"), true);  // REMPASSWORD, REMPINWORD "0"
  ui::Dialog* d = OpenIn(1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Text(IDC_LOGIN_SAVED), "work");
  Fields typed;
  typed.password = "typedpw";
  Fill(*d, typed);
  PressLogin(*d);
  ASSERT_EQ(run_.Opens().size(), 1u);
  EXPECT_EQ(run_.Opens().back().secret1, "typedpw");
  EXPECT_EQ(run_.Opens().back().secret2, SoftHsmToken::kUserPin);
  Reported(13);
  EXPECT_FALSE(run_.app.Login().Pending()) << "saved";

  for (const std::optional<user_info>& held : {g_xmlConfig.FindUser("work"), g_xmlConfig.GetCurrentUser()}) {
    ASSERT_TRUE(held);
    EXPECT_EQ(held->ALIASID, "work");
    EXPECT_EQ(held->PASSWORD, "");
    EXPECT_EQ(held->USBKEY, "");
  }
  EXPECT_TRUE(Holds(FileTree(), "/KOVCONFIG/LOGININFO/USERINFO/USER/PASSWORD="));
  EXPECT_TRUE(Holds(FileTree(), "/KOVCONFIG/LOGININFO/USERINFO/USER/USBKEY="));

  // Options -> General: Auto Login for "work" is refused with 402.
  ASSERT_NE(OpenOptionsDialog(run_.app), nullptr);
  run_.host.RunUntilIdle();
  ASSERT_TRUE(run_.host.Check(IDD_OPTIONS_GENERAL, IDC_AUTO_LOGIN, true));
  ui::Dialog* general = run_.host.FindDialog(IDD_OPTIONS_GENERAL);
  ASSERT_NE(general, nullptr);
  ASSERT_TRUE(run_.host.Select(IDD_OPTIONS_GENERAL, IDC_DEFAULT_CONNECTION,
                               general->FindItem(IDC_DEFAULT_CONNECTION, "work")));
  ASSERT_TRUE(run_.host.Click(IDD_OPTIONS_GENERAL, IDC_OPTIONS_APPLY));
  run_.host.RunUntilIdle();
  ASSERT_EQ(run_.host.PendingBoxes().size(), 1u);
  EXPECT_EQ(run_.host.PendingBoxes()[0].text.text, vqtest::ClientText(vqtest::kEnglish, "Are you sure to change setting?"));
  ASSERT_TRUE(run_.host.AnswerBox(run_.host.PendingBoxes()[0].serial, ui::IDOK));
  run_.host.RunUntilIdle();
  ASSERT_EQ(run_.host.PendingBoxes().size(), 1u);
  EXPECT_EQ(run_.host.PendingBoxes()[0].text.text,
            vqtest::ClientText(vqtest::kEnglish,
                               "This connection does not have saved pin. Auto logon will not be functional"));
  EXPECT_FALSE(general->IsChecked(IDC_AUTO_LOGIN));
  EXPECT_FALSE(Holds(FileTree(), "/KOVCONFIG/LOGININFO/AUTOLOGIN=1"));
  EXPECT_EQ(run_.Count(VQ_SET_AUTO_LOGON), 0u) << "the service is not told";
}

// The pending profile saved on the UI thread once the report pipe's thread
// has taken event 13.
TEST_F(LoginDialogTest, PendingProfileStoredOnceConnected) {
  user_info work = Saved("work", "bob", "10.0.0.1", "443");
  work.PROXSERVER = {"10.0.0.2:443", "10.0.0.3:443"};
  run_.Store(work);
  ASSERT_EQ(g_xmlConfig.SetCurrentUser("work") && g_xmlConfig.CopyToCurrentUser(work), true);
  ASSERT_EQ(g_xmlConfig.SetProxServers(work.PROXSERVER), 0);

  auto connectedFromWorker = [this] { Reported(VQ_EVT_CONNECTED); };
  struct Case {
    const char* what;
    std::string alias;
    std::string remember;
  };
  const Case cases[] = {
      {"new, password not remembered", "fresh", "0"},
      {"new, password remembered", "kept", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    user_info r = Saved(c.alias, "ann", "10.1.1.1", "4433");
    r.PASSWORD = "pw-" + c.alias;
    r.REMPASSWORD = c.remember;
    conn_info conn;
    conn.auth_type = AUTH_TYPE_PASSWORD;
    run_.app.SetConn(conn);
    BuildPendingProfile(run_.app, r);
    connectedFromWorker();
    EXPECT_FALSE(run_.app.Login().Pending()) << "freed";
    const std::optional<user_info> stored = g_xmlConfig.FindUser(c.alias);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->PASSWORD, c.remember == "1" ? r.PASSWORD : "");
    EXPECT_EQ(g_xmlConfig.GetCurrentUser()->ALIASID, c.alias);
    EXPECT_TRUE(Holds(FileTree(), "/KOVCONFIG/LOGININFO/CURRENTUSER=" + c.alias));
    // The file agrees after a reload.
    CXmlConfig reread;
    ASSERT_TRUE(reread.Load(XmlConfigPath()));
    EXPECT_EQ(reread.FindUser(c.alias)->PASSWORD, c.remember == "1" ? r.PASSWORD : "");
    EXPECT_EQ(reread.FindUser(c.alias)->HOST, "10.1.1.1");
  }

  // A stored one after a password login: updated, its preferred gateways kept.
  user_info update = Saved("work", "bob", "10.0.0.9", "443");
  update.PASSWORD = "typed";  // REMPASSWORD "0": never in the file
  BuildPendingProfile(run_.app, update);
  connectedFromWorker();
  CXmlConfig reread;
  ASSERT_TRUE(reread.Load(XmlConfigPath()));
  ASSERT_TRUE(reread.FindUser("work"));
  EXPECT_EQ(reread.FindUser("work")->HOST, "10.0.0.9");
  EXPECT_EQ(reread.FindUser("work")->PASSWORD, "");
  EXPECT_EQ(reread.FindUser("work")->PROXSERVER, work.PROXSERVER);
  EXPECT_EQ(g_xmlConfig.FindUser("work")->PROXSERVER, work.PROXSERVER);
  EXPECT_EQ(g_xmlConfig.GetCurrentUser()->PROXSERVER, work.PROXSERVER);
  EXPECT_EQ(g_xmlConfig.GetCurrentUser()->ALIASID, "work");
  EXPECT_EQ(reread.GetCurrentUser()->ALIASID, "work");
}

// A web login's profile: a saved connection with its login text lends its
// alias, and the auto-logon flag follows the current one with AUTOLOGIN.
TEST_F(LoginDialogTest, WebLoginProfileTakesTheSavedAliasAndTheAutoLogonFlag) {
  user_info office = Saved("office", "alice", "gw.example", "443");
  office.PROXDETECT = "1";
  run_.Store(office, true);
  run_.SetAutoLogin(true);
  struct Case {
    const char* what;
    std::string login;
    std::string alias;
    uint32_t init;
  };
  const Case cases[] = {
      {"a saved connection's login text", "alice@gw.example:443", "office", CONN_FLAG_AUTO_LOGON},
      {"a login nobody saved", "carol@gw.example:443", "carol@gw.example:443", 0},
  };
  EXPECT_FALSE(run_.app.Login().PendingDetectsProximity()) << "no pending profile yet";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run_.app.SetConn(conn_info{});
    WebLoginProfile profile;
    profile.alias = c.login;
    profile.name = c.login.substr(0, c.login.find('@'));
    profile.host = "gw.example";
    profile.port = "443";
    profile.pin = "1234";
    profile.loginMode = 1;
    BuildWebPendingProfile(run_.app, profile);
    const std::optional<user_info> pending = run_.app.Login().Pending();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->ALIASID, c.alias);
    EXPECT_EQ(pending->USBKEY, "1234");
    EXPECT_EQ(pending->PASSWORD, "");
    EXPECT_EQ(pending->LOGINMODE, "1");
    EXPECT_EQ(run_.app.Conn().init, c.init);
    // The web record carries no detection choice of its own.
    EXPECT_EQ(run_.app.Login().PendingDetectsProximity(), std::optional<bool>(false));
  }
  BuildPendingProfile(run_.app, office);
  EXPECT_EQ(run_.app.Login().PendingDetectsProximity(), std::optional<bool>(true));
  run_.app.Login().FreePending();
  EXPECT_FALSE(run_.app.Login().Pending());
}

// Cancel and the close box, with the dialog idle and during a login: the
// channel closed ([2]), the dialog hidden, Connect enabled, and the
// preferred-gateway switch that waited told to end.
TEST_F(LoginDialogTest, CancelAndCloseBoxEndTheLoginAndHide) {
  user_info work = Saved("work");
  work.PROXDETECT = "1";
  run_.Store(work, true);
  struct Case {
    const char* what;
    bool busy;
    bool closeBox;
  };
  const Case cases[] = {
      {"Cancel, idle", false, false},
      {"Cancel, busy", true, false},
      {"close box, idle", false, true},
      {"close box, busy", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run_.services.SetState("vqsvc", platform::service::SERVICE_STOPPED);
    ui::Dialog* d = OpenIn(0);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->IsShown());
    if (c.busy) {
      Fill(*d, Fields());
      ASSERT_TRUE(d->UserClick(ui::IDOK));
      run_.host.RunUntilIdle();
      ASSERT_EQ(run_.app.Launcher().Running(), 1u);
      run_.app.Window()->Menu().SetGrayed(ID_CONNECT, true);
      run_.app.Window()->Menu().SetGrayed(ID_DISCONNECT, false);
    }
    const size_t closes = run_.Count(VQ_CLOSE_CHANNEL);
    if (!c.busy) run_.app.SetConn(PasswordConn("10.0.0.1", 443));
    OfferPreferredGateway(run_.app, "10.0.0.2", 443);
    ASSERT_TRUE(run_.app.Reports().processProxIp);
    ASSERT_TRUE(run_.app.Preferred().ThreadRunning());
    if (c.closeBox) {
      ASSERT_TRUE(d->UserClose());
    } else {
      ASSERT_TRUE(d->UserClick(IDC_LOGIN_CANCEL));
    }
    run_.host.RunUntilIdle();
    EXPECT_EQ(run_.Count(VQ_CLOSE_CHANNEL), closes + 1);
    EXPECT_TRUE(Eventually([&] { return run_.app.Launcher().Running() == 0; })) << "the waiting connect is cancelled";
    EXPECT_EQ(run_.Dialog(), d) << "kept, hidden";
    // Cancel during a login leaves the dialog in sight, the close box never.
    EXPECT_EQ(d->IsShown(), c.busy && !c.closeBox);
    EXPECT_TRUE(run_.app.Login().idle);
    EXPECT_FALSE(run_.app.Login().started);
    EXPECT_EQ(d->Caption(), "Login");
    EXPECT_FALSE(run_.app.Window()->Menu().IsGrayed(ID_CONNECT));
    EXPECT_TRUE(run_.app.Window()->Menu().IsGrayed(ID_DISCONNECT));
    EXPECT_FALSE(run_.app.Reports().processProxIp);
    // Only the switch event wakes it: the clock does not move here.
    EXPECT_TRUE(Eventually([&] { return !run_.app.Preferred().ThreadRunning(); })) << "the switch ended";
    EXPECT_TRUE(run_.Opens().empty());
  }
}

TEST_F(LoginDialogTest, HiddenTestButtonClosesTheDialogAndOpensOptions) {
  ui::Dialog* d = OpenIn(0);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->Has(IDC_LOGIN_TEST));
  EXPECT_FALSE(d->IsVisible(IDC_LOGIN_TEST));
  d->SetVisible(IDC_LOGIN_TEST, true);  // as a tester would reach it
  ASSERT_TRUE(d->UserClick(IDC_LOGIN_TEST));
  run_.host.RunUntilIdle();
  EXPECT_EQ(run_.Dialog(), nullptr);
  size_t options = 0;
  for (ui::Dialog* open : run_.host.OpenDialogs()) options += open->templateId() == IDD_OPTIONS;
  EXPECT_EQ(options, 1u);
}

// Shown without bringing forward (the SMS step's way): made when none is
// open, an open one left as it is.
TEST_F(LoginDialogTest, ShowWithoutBringingForwardLeavesAnOpenDialogAlone) {
  auto smsStep = [this] {
    CSmsAuth(run_.app).ProcessBrindlewayCommand(VQ_SMS_SHOW_DIALOG);
    run_.host.RunUntilIdle();
    ui::Dialog* sms = run_.host.FindDialog(IDD_SMS_AUTH);
    EXPECT_NE(sms, nullptr);
    return sms;
  };
  ui::Dialog* sms = smsStep();
  ui::Dialog* d = run_.Dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->templateId(), IDD_LOGIN_PASSWORD);
  ASSERT_NE(sms, nullptr);
  ASSERT_TRUE(sms->UserClose());
  run_.host.RunUntilIdle();
  ASSERT_EQ(run_.host.FindDialog(IDD_SMS_AUTH), nullptr);
  d->ShowWindow(false);
  d->SetText(IDC_LOGIN_USER, "typed");
  ASSERT_NE(smsStep(), nullptr);
  EXPECT_EQ(run_.Dialog(), d);
  EXPECT_FALSE(d->IsShown());
  EXPECT_EQ(d->Text(IDC_LOGIN_USER), "typed");
}

// The event-120 hide and an error's idle, taken on the report pipe's
// thread, reach the dialog through the UI thread.
TEST_F(LoginDialogTest, WorkersReachTheDialogByPosting) {
  ui::Dialog* d = OpenIn(0);
  ASSERT_NE(d, nullptr);
  Fill(*d, Fields());
  PressLogin(*d);
  ASSERT_EQ(d->Caption(), "Logining...");
  ReportEvent(4);  // the gateway cannot be reached
  ReportEvent(VQ_EVT_HIDE_WINDOW);
  EXPECT_TRUE(d->IsShown()) << "nothing touched from the worker";
  EXPECT_EQ(d->Caption(), "Logining...");
  EXPECT_FALSE(d->IsEnabled(IDC_LOGIN_SAVED));
  run_.host.RunUntilIdle();
  EXPECT_FALSE(d->IsShown());
  EXPECT_EQ(d->Caption(), "Login");
  EXPECT_TRUE(d->IsEnabled(IDC_LOGIN_SAVED));
  EXPECT_TRUE(run_.app.Login().idle);
}

}  // namespace

namespace {

// Every caption, label and button of the four templates has its text in
// both languages.
TEST(LoginTemplatesTest, EveryTextIsThereInEnglishAndChinese) {
  using namespace client;
  for (uint16_t language : {1033, 2052}) {
    const platform::ui::StringSource strings = vqtest::ClientStrings(language);
    for (const platform::ui::DialogTemplate* t :
         {&LoginPasswordTemplate(), &LoginUsbKeyTemplate(), &LoginUsbKeyOnlyTemplate(), &LoginModeTemplate()}) {
      SCOPED_TRACE(std::to_string(language) + " template " + std::to_string(t->id));
      const std::string* caption = strings(platform::ui::StringEntryId(t->id, 0));
      EXPECT_TRUE(caption && !caption->empty());
      for (const platform::ui::ControlSpec& c : t->controls) {
        if (c.kind != platform::ui::ControlKind::Label && c.kind != platform::ui::ControlKind::Button &&
            c.kind != platform::ui::ControlKind::Radio)
          continue;
        const std::string* text = strings(platform::ui::StringEntryId(t->id, c.id));
        EXPECT_TRUE(text && !text->empty()) << "control " << c.id;
      }
    }
  }
}

}  // namespace
