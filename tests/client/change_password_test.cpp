// Change Password under the headless host on a fake clock: the client
// started with its window and report pipe, a scripted tunnel service on the
// command pipe (status 4, every change-password request recorded), the
// results sent through the report pipe with the tunnel service's own
// sender, and the saved-connection store of the test's root.
#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "Brindleway/common/gui_reports.h"
#include "client/app/client_constants.h"
#include "client/client_texts.h"
#include "client/store/process_store.h"
#include "client/ui/change_password_dialog.h"
#include "client/ui/pending_profile.h"
#include "common/eventually.h"
#include "common/log_reader.h"
#include "platform/pipe/pipe.h"
#include "platform/ui/win32_ui.h"
#include "support/text_convert.h"
#include "support/wire.h"
#include "tray_fixture.h"

namespace {

using namespace vqtest;
using namespace client;
using namespace platform::ui;
using Bytes = std::vector<uint8_t>;

Bytes PasswordResult(uint32_t code) {
  // The message is 5 bytes: the type byte, then the code as four bytes written by wire::PutU32 at
  // offset 1.
  Bytes m{VQ_PASSWORD_RESULT, 0, 0, 0, 0};
  wire::PutU32(&m[1], code);
  return m;
}

// A result as the tunnel service reports it.
void Report(uint32_t code) {
  Bytes reply;
  // A zero return means the client took the message; the client's reply is the lone type byte.
  ASSERT_EQ(brindleway::TransactGuiPipe(PasswordResult(code), reply, brindleway::kGuiMessageSize,
                                        brindleway::kGuiReplyTimeoutMs),
            0u);
  EXPECT_EQ(reply, Bytes{VQ_PASSWORD_RESULT});
}

// The text of a narrow zero-terminated field of a record.
std::string Field(const Bytes& record, size_t offset, size_t size) {
  const char* begin = reinterpret_cast<const char*>(record.data() + offset);
  // strnlen stops at the first zero or at size, so a field filled to its end without a terminator
  // still yields at most size characters.
  return std::string(begin, strnlen(begin, size));
}

class ChangePasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The UI log records each dialog end, which EndResults reads back.
    host_.SetLogFile(uiLog_);
    ClientApp::Settings settings;
    settings.language = 1033;
    app_ = std::make_unique<ClientApp>(host_, settings);
    service_->status = kStatusConnected;
    Argv argv({"Marrowlantern", "-d", "-q"});
    ASSERT_TRUE(app_->Start(argv.argc(), argv.argv()));
    host_.RunUntilIdle();
    // The report pipe must answer before any test sends results through it.
    ASSERT_TRUE(ReportPipeAnswers());
    // One status-timer period lets the client poll the fake service and see it connected.
    host_.Advance(kStatusTimerMs);
    ASSERT_EQ(app_->GetChannelStatus(), kStatusConnected);
    SetLogin(AUTH_TYPE_PASSWORD);
    ASSERT_EQ(LoadXmlConfig(), 0);
  }
  void TearDown() override { app_->Shutdown(); }

  void SetLogin(uint32_t authType) {
    conn_info c;
    c.host = "10.0.0.1";
    c.port = 443;
    c.auth_type = authType;
    c.user = "alice";
    // Every login uses "old" as its password, which Attempt types as the current one.
    c.secret1 = "old";
    app_->SetConn(c);
  }

  // alice's saved connection, the current one.
  void SaveConnection(const char* remember) {
    user_info r;
    // The alias, host and port match SetLogin, so this record is the current connection;
    // REMPASSWORD decides whether its password is kept in the file.
    r.ALIASID = "alice@10.0.0.1:443";
    r.NAME = "alice";
    r.HOST = "10.0.0.1";
    r.PORT = "443";
    r.PASSWORD = "old";
    r.LOGINMODE = "0";
    r.REMPASSWORD = remember;
    r.REMPINWORD = "0";
    r.PROXDETECT = "0";
    ASSERT_TRUE(g_xmlConfig.AddUser(r));
    ASSERT_TRUE(g_xmlConfig.SetCurrentUser(r.ALIASID));
    // Reloading from the file makes g_xmlConfig match what was written.
    ASSERT_TRUE(g_xmlConfig.Load(XmlConfigPath()));
  }
  // The password the store's file holds, unprotected by a store of its own.
  std::string StoredPassword() {
    // A separate CXmlConfig reads the file, so the answer shows what was saved rather than what
    // g_xmlConfig holds in memory.
    CXmlConfig fresh;
    EXPECT_TRUE(fresh.Load(XmlConfigPath()));
    const std::optional<user_info> current = fresh.GetCurrentUser();
    // A missing current record yields a marker text that no expected password equals.
    return current ? current->PASSWORD : "(no current connection)";
  }

  Dialog* Open() {
    Dialog* d = OpenChangePasswordDialog(*app_);
    host_.RunUntilIdle();
    EXPECT_NE(d, nullptr);
    return d;
  }
  Dialog* Find() { return host_.FindDialog(IDD_CHANGE_PASSWORD); }
  // The cast assumes the logic behind this dialog is a ChangePasswordLogic.
  ChangePasswordLogic& Logic(Dialog& d) { return static_cast<ChangePasswordLogic&>(d.logic()); }

  void Type(const std::string& current, const std::string& fresh, const std::string& confirm) {
    EXPECT_TRUE(host_.SetText(IDD_CHANGE_PASSWORD, IDC_CURRENT_PASSWORD, current));
    EXPECT_TRUE(host_.SetText(IDD_CHANGE_PASSWORD, IDC_NEW_PASSWORD, fresh));
    EXPECT_TRUE(host_.SetText(IDD_CHANGE_PASSWORD, IDC_CONFIRM_PASSWORD, confirm));
  }
  void ClickOk() {
    EXPECT_TRUE(host_.Click(IDD_CHANGE_PASSWORD, IDC_CHANGE_PASSWORD_OK));
    host_.RunUntilIdle();
  }
  // Opens the dialog and sends old -> fresh; true when it waits.
  bool Attempt(const std::string& fresh) {
    Dialog* d = Open();
    if (d == nullptr) return false;
    Type("old", fresh, fresh);
    ClickOk();
    // An answer that came within the send may have ended it already.
    d = Find();
    // A nonzero Awaited means a request is outstanding and the dialog is waiting for its result.
    return d != nullptr && Logic(*d).Awaited() != 0;
  }

  // The change-password requests the service received.
  std::vector<Bytes> Requests() {
    std::vector<Bytes> out;
    // Commands() holds every command the fake service received; m.at(0) throws on an empty one
    // rather than reading past it.
    for (Bytes& m : service_->Commands())
      if (m.at(0) == VQ_CHANGE_PASSWORD) out.push_back(m);
    return out;
  }
  const std::vector<PendingBox>& Boxes() { return host_.PendingBoxes(); }
  // The texts of the boxes shown, each answered.
  std::vector<std::string> TakeBoxes() {
    std::vector<std::string> texts;
    // The loop ends only because AnswerBox removes the answered box from PendingBoxes.
    while (!host_.PendingBoxes().empty()) {
      const PendingBox& box = host_.PendingBoxes().front();
      texts.push_back(box.text.text);
      EXPECT_EQ(box.caption, kProductTitle);
      // Both flags must be set; either alone fails the check.
      EXPECT_EQ(box.flags & (MB_SETFOREGROUND | MB_TOPMOST), MB_SETFOREGROUND | MB_TOPMOST);
      host_.AnswerBox(box.serial, IDOK);
    }
    host_.RunUntilIdle();
    return texts;
  }
  // A message of the client (given in English) as the started client,
  // which speaks English, shows it.
  static std::string Text(std::string_view english) { return vqtest::ClientText(vqtest::kEnglish, english); }
  // The results dialog 144 ended with, in order.
  std::vector<int> EndResults() {
    std::vector<int> results;
    for (const std::string& line : FileLines(uiLog_)) {
      // A line counts only when it is a dialog_end of template 144.
      if (line.find("\"dialog_end\"") == std::string::npos || line.find("\"template\":144") == std::string::npos)
        continue;
      const size_t at = line.find("\"result\":");
      // The offset 9 skips the text "result": exactly; stoi stops at the first non-digit, so a
      // following comma or brace is ignored.
      if (at != std::string::npos) results.push_back(std::stoi(line.substr(at + 9)));
    }
    return results;
  }
  void ExpectButtons(Dialog& d, bool enabled) {
    // OK and Cancel are checked together: both enabled while editing, both disabled while a
    // request is awaited.
    EXPECT_EQ(d.IsEnabled(IDC_CHANGE_PASSWORD_OK), enabled);
    EXPECT_EQ(d.IsEnabled(IDC_CHANGE_PASSWORD_CANCEL), enabled);
  }

  TempRoot root_;  // first: the app's files live below it
  const std::string uiLog_ = root_.At("/ui.log");
  // The service is held by pointer so a test can remove it with reset.
  std::unique_ptr<FakeTunnelService> service_ = std::make_unique<FakeTunnelService>();
  platform::FakeClock clock_;
  // Members are built in declaration order, so clock_ exists before host_, which is built on it.
  HeadlessHost host_{clock_};
  std::unique_ptr<ClientApp> app_;
};

TEST_F(ChangePasswordTest, OpensWithTheUserAndThreeLimitedPasswordFields) {
  Dialog* d = Open();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Caption(), "Change Password");
  EXPECT_EQ(d->Text(IDC_CURRENT_USER), "alice");
  EXPECT_EQ(d->Focus(), IDC_CURRENT_PASSWORD);
  for (int id : {IDC_CURRENT_PASSWORD, IDC_NEW_PASSWORD, IDC_CONFIRM_PASSWORD}) {
    EXPECT_EQ(d->Limit(id), kPasswordFieldUnits);
    EXPECT_TRUE(d->templ().Find(id)->style & kPassword);
  }
  EXPECT_EQ(d->Text(IDC_CURRENT_PASSWORD_LABEL), "Current Password");
  EXPECT_EQ(d->Text(IDC_CONFIRM_PASSWORD_LABEL), "Confirm New Password");
  ExpectButtons(*d, true);
  // The menu command opens the same dialog, and only one.
  app_->Window()->OnCommand(ID_CHANGE_PASSWORD);
  host_.RunUntilIdle();
  // Find() still returns the first dialog, so the menu command did not open a second one.
  EXPECT_EQ(Find(), d);
}

TEST_F(ChangePasswordTest, ChecksBeforeSending) {
  const char* kRequired = "Required field cannot be left blank";
  const char* kNotCarried = "The %s contains characters that cannot be sent to the gateway. Use other characters.";
  const struct {
    const char* name;
    const char* current;
    const char* fresh;
    const char* confirm;
    uint32_t authType;
    const char* codePage;
    const char* box;  // its message in English; nullptr: sent
    int focus;        // 0: not moved
    const char* field = nullptr;  // the field's label the message names, in English
  } rows[] = {
      {"current empty", "", "n", "n", AUTH_TYPE_PASSWORD, "UTF-8", kRequired, IDC_CURRENT_PASSWORD},
      {"new empty", "o", "", "n", AUTH_TYPE_PASSWORD, "UTF-8", kRequired, IDC_CURRENT_PASSWORD},
      {"confirm empty", "o", "n", "", AUTH_TYPE_PASSWORD, "UTF-8", kRequired, IDC_CURRENT_PASSWORD},
      {"confirm differs", "o", "n1", "n2", AUTH_TYPE_PASSWORD, "UTF-8", "Passwords do not match", IDC_CURRENT_PASSWORD},
      {"unchanged, password login", "same", "same", "same", AUTH_TYPE_PASSWORD, "UTF-8",
       "New password doesnt change", 0},
      {"unchanged, cookie login", "same", "same", "same", AUTH_TYPE_COOKIE, "UTF-8", nullptr, 0},
      {"unchanged, USB key only", "same", "same", "same", AUTH_TYPE_USB_KEY_ONLY, "UTF-8", nullptr, 0},
      {"current outside CP1252", "密码", "neu", "neu", AUTH_TYPE_PASSWORD, "CP1252", kNotCarried, IDC_CURRENT_PASSWORD,
       "Current Password"},
      {"new outside CP1252", "alt", "新", "新", AUTH_TYPE_PASSWORD, "CP1252", kNotCarried, IDC_NEW_PASSWORD,
       "New Password"},
      {"both inside CP1252", "älter", "größer", "größer", AUTH_TYPE_PASSWORD, "CP1252", nullptr, 0},
      {"both in CP936", "密码", "新密码", "新密码", AUTH_TYPE_PASSWORD, "CP936", nullptr, 0},
  };
  // Each row in each language: the dialog, opened anew for each row, and
  // its boxes take the host's table.
  for (uint16_t language : vqtest::kClientLanguages) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", " + vqtest::LanguageName(language));
      host_.SetStrings(vqtest::ClientStrings(language));
      // The ANSI code page decides which characters a request can carry; the test restores UTF-8
      // when it ends.
      ASSERT_TRUE(SetCodePage(CodePage::Ansi, row.codePage));
      SetLogin(row.authType);
      // The count before the attempt lets each row check whether exactly one request was added.
      const size_t before = Requests().size();
      Dialog* d = Open();
      ASSERT_NE(d, nullptr);
      // Focus starts on the confirm field, so a row with focus 0 can check that it stayed there.
      d->SetFocus(IDC_CONFIRM_PASSWORD);
      Type(row.current, row.fresh, row.confirm);
      ClickOk();
      if (row.box != nullptr) {
        ASSERT_EQ(Boxes().size(), 1u);
        const std::string message = vqtest::ClientText(language, row.box);
        EXPECT_EQ(Boxes()[0].text.text,
                  row.field ? fmt::sprintf(message, vqtest::ClientText(language, row.field)) : message);
        EXPECT_EQ(Boxes()[0].flags & MB_ICONMASK, MB_ICONERROR);
        // The box must be owned by the dialog; a box without an owner compares as nullptr and
        // fails.
        EXPECT_EQ(Boxes()[0].owner ? *Boxes()[0].owner : nullptr, d) << "the box is the dialog's";
        EXPECT_EQ(d->Focus(), row.focus ? row.focus : IDC_CONFIRM_PASSWORD);
        EXPECT_EQ(Requests().size(), before) << "nothing is sent";
        EXPECT_EQ(Logic(*d).Awaited(), 0u);
        ExpectButtons(*d, true);
        TakeBoxes();
        // After a rejected check the dialog stays open so the user can correct the fields.
        EXPECT_FALSE(d->Ended());
      } else {
        EXPECT_TRUE(Boxes().empty());
        ASSERT_EQ(Requests().size(), before + 1);
        const Bytes request = Requests().back();
        ASSERT_EQ(request.size(), 1 + change_pwd_info::kWireSize);
        // The request is the type byte and then the record: user at offset 1 (64 bytes), current
        // password at 65 = 1 + 64 and new password at 193 = 65 + 128, each password 128 bytes and
        // encoded in the ANSI code page.
        EXPECT_EQ(Field(request, 1, 64), "alice");
        EXPECT_EQ(Field(request, 65, 128), Utf8ToAnsi(row.current));
        EXPECT_EQ(Field(request, 193, 128), Utf8ToAnsi(row.fresh));
        EXPECT_NE(Logic(*d).Awaited(), 0u);
        ExpectButtons(*d, false);
        // A sent request leaves the dialog waiting, so it is closed here before the next row.
        EXPECT_TRUE(host_.Close(IDD_CHANGE_PASSWORD));
        host_.RunUntilIdle();
      }
      // Either this closes a dialog still open, or that dialog is already gone.
      EXPECT_TRUE(host_.Close(IDD_CHANGE_PASSWORD) || Find() == nullptr);
      host_.RunUntilIdle();
    }
  }
  SetCodePage(CodePage::Ansi, "UTF-8");
}

TEST_F(ChangePasswordTest, OutcomesByResult) {
  const struct {
    uint32_t code;
    uint32_t box;
    const char* text;
    bool ends;
  } rows[] = {
      {16, IDS_CHANGE_PASSWORD_SUCCEEDED, "Change password succeeded", true},
      {1006, IDS_CURRENT_PASSWORD_ERROR, "Current Password Error", false},
      {1015, 1015, "AAA server forbids current user to change password", true},
      {1016, 1016, "AAA server timeout", true},
      {14, 14, "Change password failed", true},
      {4, 4, "Connect to the server error", true},
      // Codes without a string of their own.
      {4016, IDS_CHANGE_PASSWORD_FAILED, "Change password failed (4016)", true},
      {4015, IDS_CHANGE_PASSWORD_FAILED, "Change password failed (4015)", true},
      {0xFFFFFFFF, IDS_CHANGE_PASSWORD_FAILED, "Change password failed (-1)", true},
      // An id of the dialog's own entries is no result code.
      {IDS_PASSWORD_NOT_IN_CODE_PAGE, IDS_CHANGE_PASSWORD_FAILED, "Change password failed (144000100)", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    // Every row starts a new attempt from old to "new" in a freshly opened dialog.
    ASSERT_TRUE(Attempt("new"));
    Dialog* d = Find();
    Report(row.code);
    host_.RunUntilIdle();
    ASSERT_EQ(Boxes().size(), 1u);
    // stringId shows which string the box used; codes without their own entry use
    // IDS_CHANGE_PASSWORD_FAILED with the code appended, and 0xFFFFFFFF appears as -1.
    EXPECT_EQ(Boxes()[0].text.stringId, row.box);
    EXPECT_EQ(Boxes()[0].text.text, row.text);
    // Only code 16, success, gets the information icon; every other code shows an error icon.
    EXPECT_EQ(Boxes()[0].flags & MB_ICONMASK, row.code == 16 ? MB_ICONINFORMATION : MB_ICONERROR);
    if (row.ends) {
      EXPECT_EQ(Find(), nullptr);
      EXPECT_EQ(EndResults().back(), IDC_CHANGE_PASSWORD_OK);
    } else {
      // Code 1006 keeps the dialog open with focus on the current password, ready for another try.
      ASSERT_EQ(Find(), d);
      EXPECT_EQ(d->Focus(), IDC_CURRENT_PASSWORD);
      ExpectButtons(*d, true);
      EXPECT_EQ(Logic(*d).Awaited(), 0u);
    }
    TakeBoxes();
    // A dialog still open is cancelled so the next row's Attempt opens a fresh one.
    if (Find() != nullptr) {
      EXPECT_TRUE(host_.Click(IDD_CHANGE_PASSWORD, IDC_CHANGE_PASSWORD_CANCEL));
      host_.RunUntilIdle();
      EXPECT_EQ(EndResults().back(), IDC_CHANGE_PASSWORD_CANCEL);
    }
  }
}

TEST_F(ChangePasswordTest, SuccessEndsWithOkAndTheSavedPasswordFollowsWhenRemembered) {
  for (const char* remember : {"1", "0"}) {
    SCOPED_TRACE(std::string("REMPASSWORD ") + remember);
    user_info saved;
    saved.ALIASID = "alice@10.0.0.1:443";
    // Deleting the record first lets each pass start from a freshly saved connection.
    g_xmlConfig.DeleteUser(saved);
    SaveConnection(remember);
    // With REMPASSWORD "0" the file holds an empty password.
    ASSERT_EQ(StoredPassword(), std::string(remember) == "1" ? "old" : "");
    ASSERT_TRUE(Attempt("n3w-Secret"));
    Report(16);
    host_.RunUntilIdle();
    EXPECT_EQ(Find(), nullptr);
    EXPECT_EQ(EndResults().back(), IDC_CHANGE_PASSWORD_OK);
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{Text("Change password succeeded")});
    // The file gets the new password only when the connection remembers it; the remember flag
    // itself is left unchanged.
    EXPECT_EQ(StoredPassword(), std::string(remember) == "1" ? "n3w-Secret" : "");
    EXPECT_EQ(g_xmlConfig.GetCurrentUser()->REMPASSWORD, remember);
  }
  EXPECT_NE(ReadLogText().find("Change PassWord Success!"), std::string::npos);
}

// The gateway took the new password but the store could not write it: the
// user is told that the saved connection still has the old one.
TEST_F(ChangePasswordTest, ANewPasswordTheStoreCannotKeepIsToldAsNotRemembered) {
  SaveConnection("1");
  ASSERT_EQ(StoredPassword(), "old");
  // A folder where the file is: no save can replace it.
  std::filesystem::remove(XmlConfigPath());
  std::filesystem::create_directories(XmlConfigPath() + "/held");
  ASSERT_TRUE(Attempt("n3w-Secret"));
  Report(16);
  host_.RunUntilIdle();
  EXPECT_EQ(Find(), nullptr);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text.text,
            "The password was changed, but the new password could not be remembered. Type it at your next login.");
  EXPECT_EQ(Boxes()[0].flags & MB_ICONMASK, MB_ICONWARNING);
  TakeBoxes();
  // What the store holds is still the old password.
  std::filesystem::remove_all(XmlConfigPath());
  ASSERT_TRUE(g_xmlConfig.Save());
  EXPECT_EQ(StoredPassword(), "old");
}

// A web login (the portal's cookie, no password) to a saved connection
// that remembers its password: once connected and changed, the file holds
// the new password, remembered as before.
TEST_F(ChangePasswordTest, AfterACookieLoginTheRememberedPasswordFollowsTheChange) {
  SaveConnection("1");
  ASSERT_EQ(StoredPassword(), "old");
  SetLogin(AUTH_TYPE_COOKIE);
  // The profile carries no password, since a web login has none.
  WebLoginProfile web;  // as ConnectToServerWithUsbKey hands it over
  web.alias = "alice@10.0.0.1:443";
  web.name = "alice";
  web.host = "10.0.0.1";
  web.port = "443";
  BuildWebPendingProfile(*app_, web);
  ASSERT_EQ(brindleway::NotifyGuiEvent(13), 0);  // connected
  // The pending profile is saved asynchronously, so the host is run on each poll until the login
  // no longer has one pending.
  ASSERT_TRUE(Eventually([this] {
    host_.RunUntilIdle();
    return !app_->Login().Pending();
  })) << "the pending profile is saved";
  EXPECT_EQ(g_xmlConfig.GetCurrentUser()->ALIASID, "alice@10.0.0.1:443");
  EXPECT_EQ(g_xmlConfig.GetCurrentUser()->REMPASSWORD, "1");
  EXPECT_EQ(StoredPassword(), "old") << "a web login changes no saved password";

  ASSERT_TRUE(Attempt("n3w-Secret"));
  Report(16);
  host_.RunUntilIdle();
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{Text("Change password succeeded")});
  EXPECT_EQ(StoredPassword(), "n3w-Secret");
  CXmlConfig fresh;
  ASSERT_TRUE(fresh.Load(XmlConfigPath()));
  // A fresh read of the file shows that the change kept the remember flag at "1".
  EXPECT_EQ(fresh.FindUser("alice@10.0.0.1:443")->REMPASSWORD, "1");
  EXPECT_EQ(g_xmlConfig.FindUser("alice@10.0.0.1:443")->PASSWORD, "n3w-Secret");
}

TEST_F(ChangePasswordTest, SilenceTimesOutAtThirtySeconds) {
  ASSERT_TRUE(Attempt("new"));
  Dialog* d = Find();
  // One millisecond before kPasswordWaitMs the dialog still waits with its buttons disabled; the
  // last millisecond fires the timeout.
  host_.Advance(kPasswordWaitMs - 1);
  ASSERT_EQ(Find(), d);
  EXPECT_NE(Logic(*d).Awaited(), 0u);
  EXPECT_TRUE(Boxes().empty());
  ExpectButtons(*d, false);
  // Clicking the disabled OK fails, so a second request cannot be sent during the wait.
  EXPECT_FALSE(host_.Click(IDD_CHANGE_PASSWORD, IDC_CHANGE_PASSWORD_OK)) << "one attempt at a time";
  host_.Advance(1);
  EXPECT_EQ(Find(), nullptr);
  // A timeout ends the dialog with the OK result, like an answered request.
  EXPECT_EQ(EndResults(), std::vector<int>{IDC_CHANGE_PASSWORD_OK});
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{Text("Change password timeout")});
  EXPECT_NE(ReadLogText().find("Change PassWord Time out!"), std::string::npos);
}

TEST_F(ChangePasswordTest, AnAnswerWithinTheSendIsNotLost) {
  SaveConnection("1");
  service_->SetCommandScript(VQ_CHANGE_PASSWORD, [](const Bytes&) {
    // The service answers before its reply to the command is read.
    Report(16);
    // The command's own reply is the type byte followed by four zero bytes.
    return std::optional<Bytes>(Bytes{VQ_CHANGE_PASSWORD, 0, 0, 0, 0});
  });
  // The result is not asserted because the early answer may already have ended the dialog.
  Attempt("quick");
  host_.RunUntilIdle();
  EXPECT_EQ(Find(), nullptr);
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{Text("Change password succeeded")});
  EXPECT_EQ(StoredPassword(), "quick");
}

TEST_F(ChangePasswordTest, ALateAnswerOfAnEarlierAttemptIsDropped) {
  SaveConnection("1");
  ASSERT_TRUE(Attempt("first"));
  // The first attempt runs the full wait and times out before the second starts.
  host_.Advance(kPasswordWaitMs);
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{Text("Change password timeout")});
  ASSERT_TRUE(Attempt("second"));
  Dialog* d = Find();
  Report(16);  // the first attempt's, late
  host_.RunUntilIdle();
  ASSERT_EQ(Find(), d);
  EXPECT_NE(Logic(*d).Awaited(), 0u) << "still waiting for its own answer";
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(StoredPassword(), "old");
  Report(1006);
  host_.RunUntilIdle();
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{Text("Current Password Error")});
  EXPECT_EQ(Find(), d);
  EXPECT_EQ(StoredPassword(), "old");
  // The log names the dropped answer as belonging to an earlier request.
  EXPECT_NE(ReadLogText().find("of an earlier request (1), dropped"), std::string::npos);
}

TEST_F(ChangePasswordTest, CountsStartAgainOnceDisconnected) {
  // A request the service took and never answered: it went away.
  ASSERT_TRUE(Attempt("lost"));
  // The request stays unanswered while its dialog is closed.
  EXPECT_TRUE(host_.Close(IDD_CHANGE_PASSWORD));
  // Two polls, first disconnected and then connected, let the client see the service go away and
  // come back.
  service_->status = kStatusDisconnected;
  host_.Advance(kStatusTimerMs);
  service_->status = kStatusConnected;
  host_.Advance(kStatusTimerMs);
  ASSERT_TRUE(Attempt("again"));
  Report(1015);
  host_.RunUntilIdle();
  // The box for 1015 shows that the result was matched to the new request, not to the lost one.
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{Text("AAA server forbids current user to change password")}) << "the answer is the new request's";
  // An answer with no request outstanding goes nowhere.
  Report(16);
  host_.RunUntilIdle();
  EXPECT_TRUE(Boxes().empty());
  EXPECT_NE(ReadLogText().find("Change password result 16 without a request, dropped"), std::string::npos);
}

TEST_F(ChangePasswordTest, EscDuringTheWaitEndsItAndTheLaterAnswerFindsNoDialog) {
  SaveConnection("1");
  ASSERT_TRUE(Attempt("new"));
  // The token points to the dialog's pointer and becomes null once the dialog ends, which lets a
  // late answer tell that its dialog is gone.
  const std::shared_ptr<Dialog*> token = Find()->token();
  EXPECT_TRUE(host_.Close(IDD_CHANGE_PASSWORD));
  host_.RunUntilIdle();
  EXPECT_EQ(*token, nullptr);
  // Closing the dialog ends it with IDCANCEL, not with an OK or Cancel click.
  EXPECT_EQ(EndResults(), std::vector<int>{IDCANCEL});
  Report(16);
  host_.RunUntilIdle();
  // The full wait also passes, so neither the late answer nor a timeout may show a box.
  host_.Advance(kPasswordWaitMs);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(StoredPassword(), "old");
  EXPECT_NE(ReadLogText().find("after its dialog closed, dropped"), std::string::npos);
}

TEST_F(ChangePasswordTest, WithoutTheTunnelServiceBox91AndNoWait) {
  // Destroying the fake service leaves nothing to take the command.
  service_.reset();
  Dialog* d = Open();
  ASSERT_NE(d, nullptr);
  Type("old", "new", "new");
  ClickOk();
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{Text("Cannot connect to the service")});
  EXPECT_EQ(Logic(*d).Awaited(), 0u);
  ExpectButtons(*d, true);
  // No wait timer is armed, because nothing was sent.
  EXPECT_FALSE(d->HasTimer(kPasswordWaitTimer));
  // A result now belongs to no request.
  Report(16);
  host_.RunUntilIdle();
  EXPECT_TRUE(Boxes().empty());
  // The dialog stays open after the dropped result.
  EXPECT_EQ(Find(), d);
}

}  // namespace
