// The report pipe in-process: reports sent with the tunnel service's own
// senders, the reply bytes and what each report leaves behind in the
// client's real parts (flags, boxes, the tray menu, the login, SMS and
// change-password dialogs, the pending profile and the store, the
// preferred-gateway list and switch, the update trigger with its stand-in
// updater, the desktop's opener), the order of reports from one sender, a
// transaction inside a burst, and a sender of another user.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Brindleway/common/gui_reports.h"
#include "client/app/client_constants.h"
#include "client/app/connect_launcher.h"
#include "client/app/preferred_gateways.h"
#include "client/app/report_dispatcher.h"
#include "client/app/update_trigger.h"
#include "client/client_texts.h"
#include "client/store/process_store.h"
#include "client/ui/change_password_dialog.h"
#include "client/ui/login_dialog.h"
#include "client/ui/login_templates.h"
#include "client/ui/sms_auth_dialog.h"
#include "common/eventually.h"
#include "common/fake_pipe_server.h"
#include "common/foreign_pipe_server.h"
#include "common/log_reader.h"
#include "common/run_as_user.h"
#include "connect_fixture.h"
#include "platform/ui/win32_ui.h"
#include "platform/win32/win32_error.h"
#include "support/event_codes.h"
#include "support/wire.h"

namespace {

using namespace vqtest;
using Bytes = std::vector<uint8_t>;

Bytes Report(std::initializer_list<uint8_t> head, const std::string& text = "") {
  Bytes m(head);
  m.insert(m.end(), text.begin(), text.end());
  return m;
}

Bytes Event(uint32_t code) {
  Bytes m{7, 0, 0, 0, 0};
  wire::PutU32(&m[1], code);
  return m;
}

Bytes U32Reply(uint8_t type, uint8_t sub, uint32_t value) {
  Bytes r{type, sub, 0, 0, 0, 0};
  wire::PutU32(&r[2], value);
  return r;
}

// A report of type with a 32-bit value (password result, SMS step).
Bytes U32Report(uint8_t type, uint32_t value) {
  Bytes m{type, 0, 0, 0, 0};
  wire::PutU32(&m[1], value);
  return m;
}

constexpr char kStart[] = "127.0.0.1";
constexpr char kUser[] = "demo";

uint32_t Address(const std::string& dotted) {
  in_addr a{};
  EXPECT_EQ(::inet_pton(AF_INET, dotted.c_str(), &a), 1) << dotted;
  return a.s_addr;
}

// A preferred gateway as the channel set-up offers it: address and port in
// network order.
Bytes Offer(const std::string& dotted, uint32_t port = 443) {
  Bytes m{6, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint32_t address = Address(dotted);
  const uint32_t wirePort = htonl(port);
  std::memcpy(&m[2], &address, 4);
  std::memcpy(&m[6], &wirePort, 4);
  return m;
}

// A saved connection of the user to host; detect is its PROXDETECT,
// stored its preferred gateways ("address:port").
client::user_info Saved(const std::string& host, const std::string& detect,
                        const std::vector<std::string>& stored = {}) {
  return SavedLogin(kUser, host, detect, stored);
}

class ReportPipe : public ::testing::Test {
 protected:
  explicit ReportPipe(uint16_t language = 1033) : run_({}, language) {}
  void SetUp() override {
    run_.Start();
    ASSERT_EQ(client::LoadXmlConfig(client::g_xmlConfig), 0);
    // The process's store keeps the current connection of an earlier test
    // when the new file names none: start from none, as a fresh process does.
    ASSERT_TRUE(client::g_xmlConfig.CopyToCurrentUser(client::user_info{}));
  }

  // One report and its reply, through the service's transaction sender;
  // then the UI thread's share of the work.
  Bytes Send(const Bytes& request) {
    Bytes reply;
    EXPECT_EQ(brindleway::TransactGuiPipe(request, reply, brindleway::kGuiMessageSize, brindleway::kGuiReplyTimeoutMs),
              0u);
    run_.host.RunUntilIdle();
    return reply;
  }

  client::ReportState& State() { return run_.app.Reports(); }
  client::PreferredGateways& Preferred() { return run_.app.Preferred(); }
  client::LoginState& Login() { return run_.app.Login(); }

  // The current connection as the store's file holds it.
  std::string StoredCurrentAlias() {
    client::CXmlConfig fresh;
    EXPECT_TRUE(fresh.Load(client::XmlConfigPath()));
    const std::optional<client::user_info> current = fresh.GetCurrentUser();
    return current ? current->ALIASID : "(no current connection)";
  }

  // The login dialog open and busy, as while its login runs.
  platform::ui::Dialog* OpenBusyLoginDialog() {
    client::ShowLoginDialog(run_.app, true);
    run_.host.RunUntilIdle();
    platform::ui::Dialog* login = client::FindLoginDialog(run_.host);
    EXPECT_NE(login, nullptr);
    client::SetLoginDialogIdle(run_.app, false);
    return login;
  }
  // The update thread of a connect to the connection set, waiting for the
  // gate.
  void WaitingUpdate() {
    run_.app.Updates().Start(client::kUpdateModeConnection);
    EXPECT_EQ(run_.app.Updates().Running(), 1u);
  }
  // The update thread let through the gate: the updater ran its check and
  // the thread ended.
  bool UpdateChecked(size_t checks) {
    return Eventually([&] {
      return run_.updater.Verbs() == std::vector<std::string>(checks, "check") && run_.app.Updates().Running() == 0;
    });
  }

  // Runs the UI thread and the connects (their sleeps on the fake clock)
  // until the service got n opens.
  bool WaitOpens(FakePipeServer& service, size_t n) {
    return Eventually([&] {
      run_.host.RunUntilIdle();
      if (run_.clock.Sleepers() > 0) run_.clock.Advance(1000);
      return OpenedGateways(service).size() >= n && run_.app.Launcher().Running() == 0;
    });
  }

  ConnectRun run_;
};

TEST_F(ReportPipe, PreferredGatewayIsAnsweredByTheList) {
  // The connection in use detects proximity: an address other than the
  // gateway's is taken, the gateway's own is not; both join the list.
  StoreAsCurrent(Saved(kStart, "1"));
  run_.SetConn(kStart, 443, kUser, "pw");
  EXPECT_EQ(Send(Offer("10.0.0.1")), U32Reply(6, 1, 1));
  EXPECT_EQ(Send(Offer(kStart)), Bytes{6});
  const std::vector<client::PreferEntry> list{{false, "10.0.0.1", "443"}, {false, kStart, "443"}};
  EXPECT_EQ(Preferred().List(), list);
  // Once a switch is done no address is taken.
  State().proxSwitchDone = true;
  EXPECT_EQ(Send(Offer("10.0.0.3")), Bytes{6});
  EXPECT_EQ(Preferred().List(), list);
  EXPECT_FALSE(Preferred().ThreadRunning());
}

TEST_F(ReportPipe, ShortReportsGetTheirTypeAndNothingElse) {
  // Whole, each of these would change something: an address taken into
  // the list, the connected handling, the change-password item, an SMS step.
  StoreAsCurrent(Saved(kStart, "1"));
  run_.SetConn(kStart, 443, kUser, "pw");
  Login().SetPending(Saved("10.0.0.9", "0"));
  Send(Report({6, 6}, "https://gw/portal"));
  const std::vector<platform::ui::MenuItem> menu = run_.Menu().items();
  const Bytes cases[] = {{7}, {7, 13, 0, 0}, {6}, {6, 1, 10, 0, 0}, {8, 18}, {10, 1, 0}};
  for (const Bytes& c : cases) {
    SCOPED_TRACE(c.size());
    EXPECT_EQ(Send(c), Bytes{c[0]});
  }
  EXPECT_TRUE(Preferred().List().empty());
  EXPECT_TRUE(Login().Pending().has_value());
  EXPECT_EQ(StoredCurrentAlias(), Saved(kStart, "1").ALIASID);
  EXPECT_FALSE(State().changePasswordItemInserted);
  ASSERT_EQ(run_.Menu().items().size(), menu.size());
  for (size_t i = 0; i < menu.size(); ++i) {
    EXPECT_EQ(run_.Menu().items()[i].command, menu[i].command);
    EXPECT_EQ(run_.Menu().items()[i].text, menu[i].text);
  }
  EXPECT_EQ(run_.host.FindDialog(client::IDD_SMS_AUTH), nullptr);
  EXPECT_EQ(client::FindLoginDialog(run_.host), nullptr);
  EXPECT_TRUE(run_.BoxTexts().empty());
  EXPECT_TRUE(run_.OpenedUrls().empty());
}

TEST_F(ReportPipe, QueryProxAnswersFromProfileAndSwitch) {
  struct Case {
    const char* what;
    const char* pendingDetects;  // the pending profile's PROXDETECT; null: none
    bool running;
    bool done;
    uint32_t answer;
  };
  const Case cases[] = {
      {"nothing pending", nullptr, false, false, 0}, {"profile without detection", "0", false, false, 1},
      {"profile with detection", "1", false, false, 0}, {"switch running", "1", true, false, 1},
      {"switch done", nullptr, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.pendingDetects != nullptr) {
      Login().SetPending(Saved("10.0.0.9", c.pendingDetects));
    } else {
      Login().FreePending();
    }
    State().processProxIp = c.running;
    State().proxSwitchDone = c.done;
    EXPECT_EQ(Send({6, 4}), U32Reply(6, 4, c.answer));
  }
}

TEST_F(ReportPipe, PortalUrlUpTo258Bytes) {
  const std::string url258 = "https://gw/" + std::string(258 - 11, 'u');
  EXPECT_EQ(Send(Report({6, 6}, url258)), Bytes{6});
  EXPECT_EQ(State().PortalUrl(), url258);
  EXPECT_TRUE(State().urlPending);
  State().urlPending = false;
  EXPECT_EQ(Send(Report({6, 6}, url258 + "x")), Bytes{6});
  EXPECT_EQ(State().PortalUrl(), url258);
  EXPECT_FALSE(State().urlPending);
  EXPECT_NE(ReadLogText().find("URL length invalid"), std::string::npos);
}

TEST_F(ReportPipe, UrlTitleUpTo128BytesBecomesThePortalItem) {
  const std::string title = "en=$Portal&zh=$" + std::string(128 - 2 - 15, 'z');
  ASSERT_EQ(title.size(), 126u);
  EXPECT_EQ(Send(Report({6, 7}, title)), Bytes{6});
  EXPECT_EQ(run_.MenuTexts(client::ID_PORTAL), std::vector<std::string>{"Portal"});
  EXPECT_FALSE(run_.Menu().IsGrayed(client::ID_PORTAL));
  EXPECT_TRUE(State().portalItemInserted);
  // One byte too long: refused, the item keeps its title.
  const std::string tooLong = "en=$Other&zh=$" + std::string(128 - 2 - 14 + 1, 'z');
  EXPECT_EQ(Send(Report({6, 7}, tooLong)), Bytes{6});
  EXPECT_EQ(run_.MenuTexts(client::ID_PORTAL), std::vector<std::string>{"Portal"});
  EXPECT_NE(ReadLogText().find("URLTitle length invalid"), std::string::npos);
  // Without a Chinese part marker no item is made.
  EXPECT_EQ(Send(Report({6, 7}, "en=$Other&")), Bytes{6});
  EXPECT_EQ(run_.MenuTexts(client::ID_PORTAL), std::vector<std::string>{"Portal"});
  EXPECT_FALSE(State().portalItemInserted);
}

TEST(ReportPipeTitle, ParseUrlTitleCases) {
  struct Case {
    const char* what;
    std::string text;
    int result;
    std::string english;
    std::string chinese;
  };
  const Case cases[] = {
      {"both parts", "en=$Portal&zh=$\xE9\x97\xA8\xE6\x88\xB7", 0, "Portal", "\xE9\x97\xA8\xE6\x88\xB7"},
      {"no en=$", "Portal&zh=$x", -1, "", ""},
      {"no &", "en=$Portal zh=$x", -1, "", ""},
      {"no zh=$", "en=$Portal&", -1, "", ""},
      {"empty Chinese part", "en=$Portal&zh=$", 0, "Portal", ""},
      {"empty English part", "en=$&zh=$x", 0, "", "x"},
      {"127-byte English", "en=$" + std::string(127, 'e') + "&zh=$x", 0, std::string(127, 'e'), "x"},
      {"128-byte English", "en=$" + std::string(128, 'e') + "&zh=$x", 0, "", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client::ReportState::PortalTitles titles{"old", "old"};
    EXPECT_EQ(client::ParseUrlTitle(c.text, titles), c.result);
    EXPECT_EQ(titles.english, c.english);
    EXPECT_EQ(titles.chinese, c.chinese);
  }
}

class ReportPipeChinese : public ReportPipe {
 protected:
  ReportPipeChinese() : ReportPipe(2052) {}
};

TEST_F(ReportPipeChinese, PortalItemTakesTheChineseTitle) {
  EXPECT_EQ(Send(Report({6, 7}, "en=$Portal&zh=$\xE9\x97\xA8\xE6\x88\xB7")), Bytes{6});
  EXPECT_EQ(run_.MenuTexts(client::ID_PORTAL), std::vector<std::string>{"\xE9\x97\xA8\xE6\x88\xB7"});
}

TEST_F(ReportPipe, ServerTextIsShownAsAnError) {
  const std::string text = "Passwort l\xC3\xA4uft ab";
  EXPECT_EQ(Send(Report({6, 10}, text)), Bytes{6});
  ASSERT_EQ(run_.host.PendingBoxes().size(), 1u);
  EXPECT_EQ(run_.host.PendingBoxes()[0].text.text, text);
  EXPECT_TRUE(run_.host.PendingBoxes()[0].flags & platform::ui::MB_ICONERROR);
  // An empty text and one too long show nothing.
  EXPECT_EQ(Send(Report({6, 10})), Bytes{6});
  EXPECT_EQ(Send(Report({6, 10}, std::string(259, 't'))), Bytes{6});
  EXPECT_EQ(run_.host.PendingBoxes().size(), 1u);
}

TEST_F(ReportPipe, CredentialUpTo255BytesAndTheFlagOnlyWithIt) {
  run_.SetConn("gw", 443);
  const std::string cookie255(255, 'k');
  EXPECT_EQ(Send(Report({6, 11}, cookie255 + "x")), Bytes{6});
  EXPECT_FALSE(State().useCredential);
  EXPECT_EQ(State().GatewayCredential(), "");
  EXPECT_EQ(Send(Report({6, 11}, cookie255)), Bytes{6});
  EXPECT_TRUE(State().useCredential);
  EXPECT_EQ(State().GatewayCredential(), cookie255);
  // A USB-key-only login keeps the cookie without using it.
  State().ClearForConnect();
  conn_info conn = run_.app.Conn();
  conn.auth_type = AUTH_TYPE_USB_KEY_ONLY;
  run_.app.SetConn(conn);
  EXPECT_EQ(Send(Report({6, 11}, "c")), Bytes{6});
  EXPECT_FALSE(State().useCredential);
  EXPECT_EQ(State().GatewayCredential(), "c");
}

TEST_F(ReportPipe, HostCheckFailureShowsItsBalloon) {
  EXPECT_EQ(Send({6, 2}), Bytes{6});
  EXPECT_TRUE(State().hostCheckBalloon);
  EXPECT_EQ(run_.host.TrayIconId(), client::kHostCheckTrayIcon);
}

TEST_F(ReportPipe, ConnectedSavesTheProfileOpensTheUrlAndSetsTheGate) {
  // A switch through the stored list has its attempt out: its thread waits
  // for the attempt's end, its connect not yet started.
  StoreAsCurrent(Saved(kStart, "1", {"10.0.0.2:443"}));
  run_.SetConn(kStart, 443, kUser, "pw");
  run_.app.SetLoginMode(1);
  Send(Report({6, 6}, "https://gw/portal"));
  // The login's pending profile, a saved connection of its own whose
  // stored list the switch runs through, and the update thread of its
  // connect.
  const client::user_info pending = Saved("10.0.0.9", "1", {"10.0.0.2:443"});
  ASSERT_TRUE(client::g_xmlConfig.AddListEntry(pending));
  ASSERT_TRUE(client::g_xmlConfig.AddUser(pending));
  ASSERT_EQ(client::g_xmlConfig.SetProxServers(pending.ALIASID, pending.PROXSERVER), 0);
  Login().SetPending(pending);
  WaitingUpdate();
  // From here the UI thread runs only once the connected is handled.
  ASSERT_TRUE(Preferred().AddPreferServIPandPort());
  State().processProxIp = true;
  State().proxListTried = true;
  Preferred().ProcessPreferServIP(true);
  // The entry is marked tried under the switch's lock, which its thread
  // holds until it waits: seen tried, the thread waits.
  ASSERT_TRUE(Eventually([&] {
    const auto list = Preferred().List();
    return !list.empty() && list.front().tried;
  }));
  EXPECT_EQ(Send(Event(13)), Bytes{7});
  // The switch is over: woken at once (the clock stands still), its
  // attempt dropped.
  EXPECT_TRUE(Eventually([&] { return !Preferred().ThreadRunning(); }));
  EXPECT_FALSE(State().processProxIp);
  EXPECT_TRUE(State().proxSwitchDone);
  EXPECT_FALSE(State().proxListTried);
  EXPECT_EQ(run_.app.Launcher().Running(), 0u);
  // The pending profile is stored as the current connection.
  EXPECT_FALSE(Login().Pending().has_value());
  EXPECT_EQ(StoredCurrentAlias(), pending.ALIASID);
  // The gate lets the update thread check; the portal page opens.
  EXPECT_TRUE(UpdateChecked(1));
  EXPECT_TRUE(Eventually([&] { return !run_.OpenedUrls().empty(); }));
  EXPECT_EQ(run_.OpenedUrls(), std::vector<std::string>{"https://gw/portal"});
  EXPECT_EQ(run_.app.GetUsbKeyValue(), 1);
  // Without a URL nothing opens: the next connected opens only its own.
  State().urlPending = false;
  Send(Event(13));
  Send(Report({6, 6}, "https://gw/next"));
  Send(Event(13));
  EXPECT_TRUE(Eventually([&] { return run_.OpenedUrls().size() >= 2; }));
  EXPECT_EQ(run_.OpenedUrls(), (std::vector<std::string>{"https://gw/portal", "https://gw/next"}));
  EXPECT_EQ(run_.updater.Verbs(), std::vector<std::string>{"check"});
}

TEST_F(ReportPipe, EventTable) {
  struct Case {
    const char* what;
    uint32_t code;
    bool hides;  // the login dialog hidden
    bool gate;   // the waiting update thread let through
    bool ends;   // the pending profile freed, the login dialog idle again
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {"107 is only logged", 107, false, false, false, {}},
      {"120 hides the login", 120, true, false, false, {}},
      {"1013 shows nothing", 1013, false, false, false, {}},
      {"1014 sets the gate, no box", 1014, false, true, true, {}},
      {"1003 box and gate", 1003, false, true, true,
       {"Incompatible with current server,please upgrade client software"}},
      {"4 box only", 4, false, false, true, {"Connect to the server error"}},
      {"-1 no box", 0xFFFFFFFF, false, false, true, {}},
      {"4015 no box", 4015, false, false, true, {}},
  };
  run_.SetConn(kStart, 443, "u", "c");
  platform::ui::Dialog* login = OpenBusyLoginDialog();
  ASSERT_NE(login, nullptr);
  const client::user_info pending = Saved("10.0.0.9", "0");
  size_t checks = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A login runs: its dialog shown and busy, its profile pending, its
    // update thread waiting for the gate.
    login->ShowWindow(true);
    client::SetLoginDialogIdle(run_.app, false);
    Login().SetPending(pending);
    WaitingUpdate();
    const size_t boxes = run_.host.PendingBoxes().size();
    EXPECT_EQ(Send(Event(c.code)), Bytes{7});
    ASSERT_EQ(client::FindLoginDialog(run_.host), login);
    EXPECT_EQ(login->IsShown(), !c.hides);
    EXPECT_EQ(Login().Pending().has_value(), !c.ends);
    EXPECT_EQ(Login().idle.load(), c.ends);
    EXPECT_EQ(login->IsEnabled(client::IDC_LOGIN_SERVER), c.ends);
    EXPECT_EQ(login->Caption(), vqtest::ClientText(vqtest::kEnglish, c.ends ? "Login" : "Logining..."));
    if (c.gate) {
      EXPECT_TRUE(UpdateChecked(++checks));
    } else {
      // Still at the gate: a thread let through starts the updater at once,
      // which writes its run down first thing.
      EXPECT_FALSE(Eventually([&] { return run_.updater.Verbs().size() > checks; }, std::chrono::milliseconds(300)));
      EXPECT_EQ(run_.app.Updates().Running(), 1u);
    }
    std::vector<std::string> shown;
    for (size_t i = boxes; i < run_.host.PendingBoxes().size(); ++i) shown.push_back(run_.host.PendingBoxes()[i].text.text);
    EXPECT_EQ(shown, c.boxes);
  }
  run_.app.Updates().Stop();
  EXPECT_EQ(run_.updater.Verbs(), std::vector<std::string>(checks, "check"));
  EXPECT_TRUE(State().loginHidden);
  EXPECT_EQ(run_.app.GetSessionState(), -12);
  const std::string log = ReadLogText();
  EXPECT_NE(log.find("Receive Prefer server ip reconnect!"), std::string::npos);
  EXPECT_NE(log.find("Connect ended with code -1"), std::string::npos);
}

TEST_F(ReportPipe, CertificateQuestionAnsweredNoDisconnects) {
  auto service = AcceptingService();
  for (uint32_t code : {1008u, 1009u}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Send(Event(code)), Bytes{7});
    ASSERT_EQ(run_.host.PendingBoxes().size(), 1u);
    const auto& box = run_.host.PendingBoxes()[0];
    EXPECT_EQ(box.text.stringId, code);
    EXPECT_EQ(box.flags & platform::ui::MB_TYPEMASK, platform::ui::MB_YESNO);
    const size_t before = service->Messages().size();
    EXPECT_TRUE(run_.host.AnswerBox(box.serial, code == 1008 ? platform::ui::IDNO : platform::ui::IDYES));
    run_.host.RunUntilIdle();
    const auto messages = service->Messages();
    if (code == 1008) {
      // Disconnect: the close, then the auto-logon flag cleared.
      ASSERT_EQ(messages.size(), before + 2);
      EXPECT_EQ(messages[before], Bytes{VQ_CLOSE_CHANNEL});
    } else {
      EXPECT_EQ(messages.size(), before);
    }
  }
}

TEST_F(ReportPipe, Event45RetriesTheConnectOnceThenShowsItsText) {
  auto service = AcceptingService();
  run_.SetConn(kStart, 443);
  EXPECT_EQ(Send(Event(45)), Bytes{7});
  ASSERT_TRUE(run_.RunConnect());
  // The retry is a connect of its own: its update thread waits for the gate.
  EXPECT_EQ(run_.app.Updates().Running(), 1u);
  EXPECT_TRUE(run_.BoxTexts().empty());
  EXPECT_EQ(Send(Event(45)), Bytes{7});
  ASSERT_TRUE(run_.RunConnect());
  EXPECT_EQ(run_.BoxTexts(), std::vector<std::string>{"Set tunnel interface route error"});
  EXPECT_EQ(OpenedGateways(*service), std::vector<std::string>{"127.0.0.1:443"});
  // One update thread, for the connection the retry used.
  run_.app.Updates().SetGate();
  EXPECT_TRUE(UpdateChecked(1));
  EXPECT_NE(run_.updater.Runs().find("@127.0.0.1:443/"), std::string::npos) << run_.updater.Runs();
}

TEST_F(ReportPipe, ErrorDuringASwitchOnlyTellsTheSwitch) {
  auto service = AcceptingService();
  StoreAsCurrent(Saved(kStart, "1", {"10.0.0.2:443", "10.0.0.3:443"}));
  run_.SetConn(kStart, 443, kUser, "pw");
  Login().SetPending(Saved(kStart, "1"));
  client::SetLoginDialogIdle(run_.app, false);
  // The login failed: the stored list is tried once, at once.
  Send(Event(4));
  EXPECT_TRUE(State().processProxIp);
  EXPECT_TRUE(State().proxListTried);
  ASSERT_TRUE(WaitOpens(*service, 1));
  EXPECT_EQ(OpenedGateways(*service), std::vector<std::string>{"10.0.0.2:443"});
  // An error during the switch only moves it on: no box, nothing freed.
  Send(Event(4));
  ASSERT_TRUE(WaitOpens(*service, 2));
  EXPECT_EQ(OpenedGateways(*service), (std::vector<std::string>{"10.0.0.2:443", "10.0.0.3:443"}));
  EXPECT_TRUE(run_.BoxTexts().empty());
  EXPECT_TRUE(Login().Pending().has_value());
  EXPECT_TRUE(State().processProxIp);
  // The list is done: back to the gateway the login used.
  Send(Event(4));
  ASSERT_TRUE(WaitOpens(*service, 3));
  EXPECT_EQ(OpenedGateways(*service).back(), "127.0.0.1:443");
  EXPECT_TRUE(Eventually([&] { return !Preferred().ThreadRunning(); }));
  EXPECT_FALSE(State().processProxIp);
  EXPECT_TRUE(run_.BoxTexts().empty());
  EXPECT_TRUE(Login().Pending().has_value());
  // That fails too: the stored list is not tried again; the error is shown.
  Send(Event(4));
  EXPECT_EQ(run_.BoxTexts(), std::vector<std::string>{"Connect to the server error"});
  EXPECT_FALSE(Login().Pending().has_value());
  EXPECT_TRUE(Login().idle);
  EXPECT_FALSE(State().proxListTried);
  EXPECT_FALSE(Preferred().ThreadRunning());
  EXPECT_EQ(OpenedGateways(*service).size(), 3u);
}

TEST_F(ReportPipe, PasswordAndSmsReports) {
  auto service = AcceptingService();
  run_.SetConn(kStart, 443, "u", "old");
  // The gateway allows a change at every connect: one menu item.
  const Bytes allowed = U32Report(8, 18);
  EXPECT_EQ(Send(allowed), Bytes{8});
  EXPECT_EQ(Send(allowed), Bytes{8});
  EXPECT_EQ(run_.MenuTexts(client::ID_CHANGE_PASSWORD).size(), 1u);
  EXPECT_TRUE(State().changePasswordItemInserted);
  // A result goes to the change-password request waiting for it.
  run_.app.Window()->OnCommand(client::ID_CHANGE_PASSWORD);
  run_.host.RunUntilIdle();
  ASSERT_NE(run_.host.FindDialog(client::IDD_CHANGE_PASSWORD), nullptr);
  EXPECT_TRUE(run_.host.SetText(client::IDD_CHANGE_PASSWORD, client::IDC_CURRENT_PASSWORD, "old"));
  EXPECT_TRUE(run_.host.SetText(client::IDD_CHANGE_PASSWORD, client::IDC_NEW_PASSWORD, "new"));
  EXPECT_TRUE(run_.host.SetText(client::IDD_CHANGE_PASSWORD, client::IDC_CONFIRM_PASSWORD, "new"));
  EXPECT_TRUE(run_.host.Click(client::IDD_CHANGE_PASSWORD, client::IDC_CHANGE_PASSWORD_OK));
  run_.host.RunUntilIdle();
  platform::ui::Dialog* change = run_.host.FindDialog(client::IDD_CHANGE_PASSWORD);
  ASSERT_NE(change, nullptr);
  ASSERT_NE(static_cast<client::ChangePasswordLogic&>(change->logic()).Awaited(), 0u);
  EXPECT_EQ(Send(U32Report(8, client::kPasswordChanged)), Bytes{8});
  EXPECT_EQ(run_.host.FindDialog(client::IDD_CHANGE_PASSWORD), nullptr);
  ASSERT_EQ(run_.host.PendingBoxes().size(), 1u);
  EXPECT_EQ(run_.host.PendingBoxes()[0].text.text, vqtest::ClientText(vqtest::kEnglish, "Change password succeeded"));
  // The SMS steps open the SMS dialog (over a login dialog) and close it.
  EXPECT_EQ(Send(U32Report(10, VQ_SMS_SHOW_DIALOG)), Bytes{10});
  EXPECT_NE(run_.host.FindDialog(client::IDD_SMS_AUTH), nullptr);
  EXPECT_NE(client::FindLoginDialog(run_.host), nullptr);
  EXPECT_EQ(Send(U32Report(10, VQ_SMS_NO_INPUT)), Bytes{10});
  EXPECT_EQ(run_.host.FindDialog(client::IDD_SMS_AUTH), nullptr);
  // Types without a meaning here.
  EXPECT_EQ(Send({9, 1, 2, 3, 4}), Bytes{9});
  EXPECT_EQ(Send({11, 1}), Bytes{11});
  EXPECT_EQ(Send({6, 99}), Bytes{6});
}

// The URLs the opener of OpenerByStart was started with, in the order
// the openers were started: by process id, which the kernel hands out in
// order (wrapping at pid_max).
std::vector<std::string> OpenedInStartOrder(const std::string& record) {
  std::vector<std::pair<long, std::string>> runs;
  std::istringstream in(record);
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    runs.emplace_back(std::stol(line.substr(0, space)), line.substr(space + 1));
  }
  long pidMax = 32768;
  std::istringstream(ReadFileBytes("/proc/sys/kernel/pid_max")) >> pidMax;
  long low = pidMax, high = 0;
  for (const auto& run : runs) {
    low = std::min(low, run.first);
    high = std::max(high, run.first);
  }
  // Ids that wrapped come after the high ones.
  if (high - low > pidMax / 2) {
    for (auto& run : runs)
      if (run.first < pidMax / 2) run.first += pidMax;
  }
  std::sort(runs.begin(), runs.end());
  std::vector<std::string> urls;
  for (const auto& run : runs) urls.push_back(run.second);
  return urls;
}

TEST_F(ReportPipe, ReportsOfOneSenderAreHandledInTheirOrder) {
  // The openers run side by side: each writes its process id beside its
  // URL in one write, so the order they were started in can be read back.
  const std::string record = run_.root.At("/opened.pids");
  WriteFileBytes(run_.root.At("/bin/xdg-open"), "#!/bin/sh\necho \"$$ $1\" >> '" + record + "'\n");
  std::vector<std::string> urls;
  for (int i = 0; i < 200; ++i) {
    const std::string url = "https://gw/" + std::to_string(i);
    urls.push_back(url);
    EXPECT_EQ(brindleway::NotifyGuiSub(VQ_NOTIFY_URL, reinterpret_cast<const uint8_t*>(url.data()),
                                       url.size()),
              0);
    EXPECT_EQ(brindleway::NotifyGuiEvent(13), 0);
  }
  // The transaction comes after them all.
  Send({9});
  ASSERT_TRUE(Eventually(
      [&] {
        run_.host.RunUntilIdle();
        const std::string text = ReadFileBytes(record);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= urls.size();
      },
      std::chrono::seconds(60)));
  // Each connected opened the URL reported just before it.
  EXPECT_EQ(OpenedInStartOrder(ReadFileBytes(record)), urls);
}

TEST_F(ReportPipe, TransactionInsideABurstIsAnsweredInTime) {
  std::atomic<int> sent{0};
  std::thread burst([&] {
    for (int i = 0; i < 300; ++i) {
      brindleway::NotifyGuiEvent(107);
      ++sent;
    }
  });
  while (sent < 100) std::this_thread::yield();
  std::vector<uint8_t> reply;
  EXPECT_EQ(brindleway::TransactGuiSub(VQ_NOTIFY_QUERY_PROX, nullptr, 0, reply), 0u);
  EXPECT_EQ(reply, U32Reply(6, 4, 0));
  burst.join();
}

// A process of uid 65534 forked while this process has no other thread
// yet: it runs body (its exit status) once Go() lets it.
class NobodyProcess {
 public:
  explicit NobodyProcess(const std::function<int()>& body) {
    if (::pipe(go_) != 0) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ != 0) {
      ::close(go_[0]);
      return;
    }
    ::close(go_[1]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyGid) != 0 || ::setuid(kNobodyUid) != 0) ::_exit(3);
    char byte;
    if (::read(go_[0], &byte, 1) != 1) ::_exit(4);
    ::_exit(body());
  }
  // A test that stops early still lets the child go (it reads the end of
  // the pipe and exits) and reaps it.
  ~NobodyProcess() {
    if (go_[1] >= 0) ::close(go_[1]);
    if (pid_ > 0 && !waited_) {
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  NobodyProcess(const NobodyProcess&) = delete;
  NobodyProcess& operator=(const NobodyProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  void Go() {
    ASSERT_EQ(::write(go_[1], "g", 1), 1);
    ::close(go_[1]);
    go_[1] = -1;
  }
  // Its exit status, or -1.
  int Wait() {
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got != pid_) return -1;
    waited_ = true;
    if (!WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool waited_ = false;
};

// A report of another local user: refused before it is read.
TEST(ReportPipeForeign, SenderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  ConnectRun run;
  ASSERT_EQ(::chmod(run.root.path().c_str(), 0755), 0);
  NobodyProcess sender([] {
    const std::string url = "https://elsewhere/";
    std::vector<uint8_t> message{6, 6};
    message.insert(message.end(), url.begin(), url.end());
    // The server may close a refused connection before the write lands:
    // a broken pipe still means the sender reached the pipe.
    for (const uint32_t sent : {brindleway::SendGuiMessage(message), brindleway::SendGuiMessage({7, 13, 0, 0, 0})}) {
      if (sent != 0 && sent != platform::ERROR_BROKEN_PIPE) return sent < 250 ? static_cast<int>(sent) : 250;
    }
    return 0;
  });
  ASSERT_TRUE(sender.Started());
  run.Start();
  // The server thread listens a moment after the start.
  ASSERT_TRUE(vqtest::Eventually([] { return vqtest::PipeServed(kMarrowlanternPipeName); }));
  sender.Go();
  EXPECT_EQ(sender.Wait(), 0);  // it reached the pipe (else the Win32 code)
  // The client's own reports still go through; the foreign ones did nothing.
  std::vector<uint8_t> reply;
  EXPECT_EQ(brindleway::TransactGuiPipe({9}, reply, 16, 500), 0u);
  EXPECT_EQ(reply, Bytes{9});
  run.host.RunUntilIdle();
  EXPECT_EQ(run.app.Reports().PortalUrl(), "");
  EXPECT_FALSE(run.app.Reports().urlPending);
  EXPECT_TRUE(run.OpenedUrls().empty());
  EXPECT_NE(ReadLogText().find("Report from user 65534 refused"), std::string::npos);
}

// Another local user connecting in a loop cannot fill the disk through the
// client's log: the refusals leave a line or two, not one each.
TEST(ReportPipeForeign, ALoopingSenderLeavesALineOrTwo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  constexpr int kConnections = 1000;
  ConnectRun run;
  ASSERT_EQ(::chmod(run.root.path().c_str(), 0755), 0);
  NobodyProcess looper([] {
    for (int i = 0; i < kConnections; ++i) {
      platform::pipe::PipeConnection connection;
      if (platform::pipe::Connect(kMarrowlanternPipeName, connection, 10000) != 0) return 5;
    }
    return 0;
  });
  ASSERT_TRUE(looper.Started());
  run.Start();
  looper.Go();
  ASSERT_EQ(looper.Wait(), 0);
  // Answered after every connection before it was taken.
  std::vector<uint8_t> reply;
  EXPECT_EQ(brindleway::TransactGuiPipe({9}, reply, 16, 500), 0u);
  const std::string log = ReadLogText();
  size_t lines = 0;
  for (size_t at = log.find("Report from user 65534 refused"); at != std::string::npos;
       at = log.find("Report from user 65534 refused", at + 1))
    ++lines;
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 2u);
}

}  // namespace
