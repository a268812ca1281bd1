// The hidden main window under the headless host against a fake tunnel
// service: what the tray shows for each status, the tray menu's items and
// their state, the tray's clicks, Disconnect, Exit and log-off.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "client/app/host_check_viewer.h"
#include "client/app/preferred_gateways.h"
#include "client/app/report_state.h"
#include "client/app/update_trigger.h"
#include "client/store/process_store.h"
#include "client/ui/about_dialog.h"
#include "client/ui/login_dialog.h"
#include "client/ui/network_info_dialog.h"
#include "common/eventually.h"
#include "common/log_reader.h"
#include "common/recording_opener.h"
#include "connect_fixture.h"
#include "platform/service/service.h"
#include "platform/ui/dialog.h"
#include "platform/ui/win32_ui.h"
#include "support/report_pipe.h"
#include "support/wire.h"
#include "tray_fixture.h"

namespace {

using namespace vqtest;
namespace ui = platform::ui;
using client::kProductTitle;
using Bytes = FakePipeServer::Bytes;

// Builds the tray tip the tests expect: the product title, " - ", then the status text. For
// example, "Connected" gives kProductTitle + " - Connected".
std::string Tip(const std::string& status) { return std::string(kProductTitle) + " - " + status; }

// One row of the tick table: the status and total packet counters the fake service reports on that
// tick, then the icon id, status text and balloon the tray must show afterwards.
struct TickCase {
  int status;
  uint32_t received;
  uint32_t sent;
  int icon;
  const char* text;
  bool balloon;
};

// Read across the table, a balloon is expected exactly on the rows whose status differs from the
// row above. At status 4, the icon is 141 when either total grew since the previous tick and 104
// when neither did. Status 7 falls back to "Unknown" with icon 102.
TEST(ClientTray, IconTipAndBalloonFollowTheStatusTickByTick) {
  TrayRun run;
  ASSERT_TRUE(run.started);
  // Each row is one tick after the one above it; counters are totals.
  const TickCase ticks[] = {
      {1, 0, 0, 102, "Disconnected", false},   // the window starts at 1
      {2, 0, 0, 103, "Connecting", true},
      {3, 0, 0, 103, "Reconnecting", true},
      {4, 5, 0, 141, "Connected", true},       // packets came in
      {4, 5, 0, 104, "Connected", false},      // nothing moved: idle, no balloon
      {4, 5, 9, 141, "Connected", false},      // only sent packets moved
      {4, 5, 9, 104, "Connected", false},
      {4, 6, 10, 141, "Connected", false},
      {0, 6, 10, 144, "Disconnecting", true},
      {7, 6, 10, 102, "Unknown", true},
      {1, 0, 0, 102, "Disconnected", true},
  };
  // Counts the balloon lines already logged, including any from start. Each tick must then add
  // exactly zero or one line on top of this running total.
  size_t balloons = run.UiLines("balloon").size();
  for (size_t i = 0; i < std::size(ticks); ++i) {
    const TickCase& t = ticks[i];
    run.service.status = t.status;
    run.service.received = t.received;
    run.service.sent = t.sent;
    run.Tick();
    // Although placed after Tick, the trace still tags every failed expectation below with the row
    // index and status.
    SCOPED_TRACE("tick " + std::to_string(i) + ", status " + std::to_string(t.status));
    EXPECT_EQ(run.host.TrayIconId(), t.icon);
    EXPECT_EQ(run.host.TrayTip(), Tip(t.text));
    const std::vector<std::string> shown = run.UiLines("balloon");
    // The loop stops here on a wrong count, because every later row compares against this running
    // total and would report misleading failures.
    ASSERT_EQ(shown.size(), balloons + (t.balloon ? 1 : 0));
    if (t.balloon) {
      // The UI log line is matched as text. The balloon's text is the bare status text, its title
      // is the product title, and its icon is "info", unlike the "warning" icon a drop reason
      // brings below.
      EXPECT_NE(shown.back().find("\"text\":\"" + std::string(t.text) + "\""), std::string::npos) << shown.back();
      EXPECT_NE(shown.back().find("\"title\":\"" + std::string(kProductTitle) + "\""), std::string::npos);
      EXPECT_NE(shown.back().find("\"icon\":\"info\""), std::string::npos);
    }
    // Moves the running total forward so the next row is judged only by what its own tick logged.
    balloons = shown.size();
  }
}

// The service's reason for reconnecting, as it sends it ([6][12][u32]).
void TellReconnecting(uint32_t code) {
  // The four zero bytes after the two type bytes are placeholders that PutU32 overwrites with the
  // code, starting at offset 2.
  Bytes report{VQ_NOTIFY, VQ_NOTIFY_RECONNECTING, 0, 0, 0, 0};
  wire::PutU32(&report[2], code);
  Bytes reply;
  // The report goes to the client's own pipe, so the client acts as the server here. The reply
  // must be the single VQ_NOTIFY byte. A failed ASSERT in this void helper only returns from the
  // helper; the calling test carries on.
  ASSERT_EQ(platform::pipe::Transact(kMarrowlanternPipeName, report, reply, 16, 2000, 2000), 0u);
  EXPECT_EQ(reply, Bytes{VQ_NOTIFY});
}

// The drop's reason rides on the status balloon it explains, once; a later
// reason while reconnecting is shown at once; a code without a text, and a
// new connection, show only the status.
TEST(ClientTray, TheReasonOfADropIsShownOnceWithTheStatus) {
  TrayRun run;
  ASSERT_TRUE(run.started);
  // The client's report pipe must be answering before any TellReconnecting, or each Transact below
  // would fail instead of reaching the client.
  ASSERT_TRUE(ReportPipeAnswers());
  run.service.status = 4;
  run.Tick();
  size_t balloons = run.UiLines("balloon").size();
  // Runs the host until idle so reports that arrived by pipe are handled. It then returns only the
  // balloon lines logged since the last call and moves the count on. For example, with 3 lines
  // counted and 4 now logged, it returns the fourth and sets balloons to 4.
  auto newBalloons = [&] {
    run.host.RunUntilIdle();
    std::vector<std::string> shown = run.UiLines("balloon");
    std::vector<std::string> fresh(shown.begin() + static_cast<long>(balloons), shown.end());
    balloons = shown.size();
    return fresh;
  };

  // Sent while the tray still says connected: it waits for the change.
  TellReconnecting(52);
  // While the status is still 4, the reason produces no balloon; it is held until the tick that
  // reports status 3.
  EXPECT_TRUE(newBalloons().empty());
  run.service.status = 3;
  run.Tick();
  auto fresh = newBalloons();
  ASSERT_EQ(fresh.size(), 1u);
  // The reason's text follows the status text after a newline, and the balloon's icon switches to
  // "warning".
  EXPECT_NE(fresh[0].find("\"text\":\"Reconnecting\\nSend keep-alive message timeout\""), std::string::npos)
      << fresh[0];
  EXPECT_NE(fresh[0].find("\"icon\":\"warning\""), std::string::npos) << fresh[0];
  // Three more ticks at status 3 add nothing: the reason was used once, and an unchanged status
  // raises no balloon.
  for (int i = 0; i < 3; ++i) run.Tick();
  EXPECT_TRUE(newBalloons().empty());

  // The next reason, while the tray already says reconnecting.
  TellReconnecting(4);
  // No tick is needed here; a reason arriving while the tray already shows reconnecting is shown
  // as soon as the host runs.
  fresh = newBalloons();
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_NE(fresh[0].find("\"text\":\"Reconnecting\\nConnect to the server error\""), std::string::npos)
      << fresh[0];
  // Even the bare status is not repeated for this code.
  TellReconnecting(4015);  // no text: nothing to show
  EXPECT_TRUE(newBalloons().empty());

  // Back up: plain "Connected"; a reason that came just before it is dropped.
  TellReconnecting(52);
  run.service.status = 4;
  run.Tick();
  // Two lines appear. The first is the reason, shown at once because the tray still said
  // reconnecting. The second is the tick's plain "Connected", which does not carry the reason.
  fresh = newBalloons();
  ASSERT_EQ(fresh.size(), 2u);  // the reason with "Reconnecting", then the status
  EXPECT_NE(fresh[1].find("\"text\":\"Connected\""), std::string::npos) << fresh[1];
  run.service.status = 1;
  run.Tick();
  fresh = newBalloons();
  // Dropping to 1 gives a plain "Disconnected"; no earlier reason is attached to it.
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_NE(fresh[0].find("\"text\":\"Disconnected\""), std::string::npos) << fresh[0];
}

// The flag survives a tick at status 2 and is cleared by the first tick at status 4.
TEST(ClientTray, ConnectedClearsTheHostCheckBalloonFlag) {
  TrayRun run;
  run.app.Reports().hostCheckBalloon = true;
  run.service.status = 2;
  run.Tick();
  EXPECT_TRUE(run.app.Reports().hostCheckBalloon);
  run.service.status = 4;
  run.Tick();
  EXPECT_FALSE(run.app.Reports().hostCheckBalloon);
}

TEST(ClientTray, ALongChineseStatusTextIsCutWithoutSplittingACharacter) {
  TempRoot texts;
  // The strings file lives in lang/2052 under a temporary folder, so programDir is pointed at that
  // folder instead of the build directory.
  std::filesystem::create_directories(texts.At("/lang/2052"));
  // 63 units, then a character of two units across the 64th.
  const std::string longText = std::string(63, 'x') + "\xF0\x9F\x98\x80" + "tail";
  // The file holds a single entry: a key, a tab, then the long text, ending with a newline.
  WriteFileBytes(texts.At("/lang/2052/strings.txt"), "1130\t" + longText + "\n");
  client::ClientApp::Settings settings;
  settings.language = 2052;
  settings.programDir = texts.path();
  TrayRun run(settings);
  // A single tick at the fake service's default status sets the tip from this text.
  run.Tick();
  EXPECT_EQ(run.host.TrayTip(), Tip(std::string(63, 'x')));
}

// Menu state after a tick at a status, from the flags and items before it.
struct MenuCase {
  int status;
  bool loginHidden;
  bool portal;
  bool changePassword;
  bool connectGrayed;
  bool disconnectGrayed;
  // Whether inserted run-time items survive the tick. In the table they are dropped only at status
  // 1.
  bool itemsKept;
  // The expected connecting flag after the tick: true only at statuses 2 and 3.
  bool connectingAfter;
  // The expected loginHidden after the tick: it stays set only if it was set before and the status
  // is 2 or 3, and is cleared otherwise.
  bool loginHiddenAfter;
};

TEST(ClientTrayMenu, ConnectAndDisconnectFollowTheStatusAndTheFlags) {
  // Connect is enabled only at 1. Disconnect is enabled at 3 and 4, at 2 only while login is not
  // hidden, and never at 0, 1 or an unlisted status such as 9.
  const MenuCase cases[] = {
      {0, true, true, true, true, true, true, false, false},
      {1, true, true, true, false, true, false, false, false},
      {1, false, true, false, false, true, false, false, false},
      {2, false, false, false, true, false, true, true, false},
      {2, true, true, true, true, true, true, true, true},
      {3, true, false, true, true, false, true, true, true},  // the user can always stop retries
      {3, false, true, false, true, false, true, true, false},
      {4, true, true, true, true, false, true, false, false},
      {9, true, true, true, true, true, true, false, false},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE("status " + std::to_string(c.status) + (c.loginHidden ? " login hidden" : "") +
                 (c.portal ? " portal" : "") + (c.changePassword ? " change password" : ""));
    // A new run for each case, so flags and inserted items cannot leak from one row into the next.
    TrayRun run;
    client::ReportState& reports = run.app.Reports();
    if (c.changePassword) run.window().InsertChangePasswordItem();
    if (c.portal) run.window().InsertPortalItem("Portal", "门户");
    // urlPending is set before every tick, so the expectation below shows it is cleared only by a
    // tick at status 1.
    reports.urlPending = true;
    reports.loginHidden = c.loginHidden;
    run.service.status = c.status;
    run.Tick();
    const ui::MenuModel& menu = run.window().Menu();
    EXPECT_EQ(menu.IsGrayed(client::ID_CONNECT), c.connectGrayed);
    EXPECT_EQ(menu.IsGrayed(client::ID_DISCONNECT), c.disconnectGrayed);
    EXPECT_EQ(menu.Has(client::ID_PORTAL), c.portal && c.itemsKept);
    EXPECT_EQ(menu.Has(client::ID_CHANGE_PASSWORD), c.changePassword && c.itemsKept);
    EXPECT_EQ(reports.portalItemInserted.load(), c.portal && c.itemsKept);
    EXPECT_EQ(reports.changePasswordItemInserted.load(), c.changePassword && c.itemsKept);
    EXPECT_EQ(reports.urlPending.load(), c.status != 1);
    EXPECT_EQ(reports.connecting.load(), c.connectingAfter);
    EXPECT_EQ(reports.loginHidden.load(), c.loginHiddenAfter);
  }
}

// Flattens the menu into command ids, with 0 for each separator, so whole layouts compare as plain
// vectors.
std::vector<int> Commands(const ui::MenuModel& menu) {
  std::vector<int> out;
  for (const ui::MenuItem& item : menu.items()) out.push_back(item.separator ? 0 : item.command);
  return out;
}

// The menu with no run-time items: separators at indexes 4, 7 and 9, and Exit last at 10.
const std::vector<int> kOriginal = {client::ID_NETWORK_INFORMATION, client::ID_LOG, client::ID_DEBUG, client::ID_ABOUT,
                                    0, client::ID_CONNECT, client::ID_DISCONNECT, 0, client::ID_OPTION, 0,
                                    client::ID_EXIT};

TEST(ClientTrayMenu, RunTimeItemsGoToTheirPlacesOnceAndLeaveTheOriginalMenu) {
  for (const bool portalFirst : {true, false}) {
    SCOPED_TRACE(portalFirst ? "portal first" : "change password first");
    TrayRun run;
    client::MainWindow& window = run.window();
    run.service.status = 4;
    run.Tick();
    ASSERT_EQ(Commands(window.Menu()), kOriginal);
    // Each item is inserted twice in either order. Each must still appear once, and the second
    // portal insert replaces the first one's text.
    for (int round = 0; round < 2; ++round) {
      if (portalFirst) window.InsertPortalItem(round ? "Portal again" : "Portal", "门户");
      window.InsertChangePasswordItem();
      if (!portalFirst) window.InsertPortalItem(round ? "Portal again" : "Portal", "门户");
    }
    std::vector<int> both = kOriginal;
    // Change Password at 8 pushes Option to 9. Portal then goes to 10, just after Option and
    // before the separator, which pushes Exit to 12.
    both.insert(both.begin() + 8, client::ID_CHANGE_PASSWORD);
    both.insert(both.begin() + 10, client::ID_PORTAL);
    EXPECT_EQ(Commands(window.Menu()), both);
    const ui::MenuItem& portal = window.Menu().items()[10];
    EXPECT_EQ(portal.text, "Portal again");
    EXPECT_FALSE(portal.grayed);
    EXPECT_EQ(window.Menu().items()[8].text, "Change Password");

    // Still connected: both stay; back at 1 the original menu returns.
    run.Tick();
    EXPECT_EQ(Commands(window.Menu()), both);
    run.service.status = 1;
    run.Tick();
    EXPECT_EQ(Commands(window.Menu()), kOriginal);
  }
}

TEST(ClientTrayMenu, ThePortalItemAloneFollowsOption) {
  TrayRun run;
  run.window().InsertPortalItem("Portal", "门户");
  std::vector<int> expected = kOriginal;
  // Without Change Password, Portal sits at 9, right after Option at 8. No tick or connected
  // status is needed.
  expected.insert(expected.begin() + 9, client::ID_PORTAL);
  EXPECT_EQ(Commands(run.window().Menu()), expected);
}

// Once the flag is cleared, the next tick removes the item even at status 4, and the original
// layout returns.
TEST(ClientTrayMenu, ChangePasswordGoesUnlessItsFlagIsSet) {
  TrayRun run;
  run.service.status = 4;
  run.window().InsertChangePasswordItem();
  run.Tick();
  EXPECT_TRUE(run.window().Menu().Has(client::ID_CHANGE_PASSWORD));
  run.app.Reports().changePasswordItemInserted = false;
  run.Tick();
  EXPECT_FALSE(run.window().Menu().Has(client::ID_CHANGE_PASSWORD));
  EXPECT_EQ(Commands(run.window().Menu()), kOriginal);
}

TEST(ClientTrayMenu, ChineseTitlesAndCaptionsUnderTheChineseLanguage) {
  client::ClientApp::Settings settings;
  settings.language = 2052;
  settings.programDir = VQ_CLIENT_BUILD_DIR;
  TrayRun run(settings);
  run.window().InsertChangePasswordItem();
  run.window().InsertPortalItem("Portal", "门户");
  const ui::MenuModel& menu = run.window().Menu();
  // Uses the real strings from the build directory. The indexes follow the layout with both items
  // inserted: 8 Change Password, 10 Portal (its Chinese text) and 5 Connect.
  EXPECT_EQ(menu.items()[8].text, "修改密码");
  EXPECT_EQ(menu.items()[10].text, "门户");
  EXPECT_EQ(menu.items()[5].text, "连接");
}

// Start already opened one login dialog. A double-click before connecting opens a second one, and
// one after status 4 opens Network Information without adding a login dialog.
TEST(ClientTrayEvents, DoubleClickOpensNetworkInformationWhenConnectedElseTheLogin) {
  TrayRun run;
  const int loginsAtStart = run.LoginDialogs();
  run.host.DeliverTrayEvent(ui::TrayEvent::DoubleClick);
  run.host.RunUntilIdle();
  EXPECT_EQ(run.LoginDialogs(), loginsAtStart + 1);
  EXPECT_NE(client::FindLoginDialog(run.host), nullptr);
  EXPECT_EQ(run.Opens(client::IDD_NETWORK_INFO), 0);

  run.service.status = 4;
  run.Tick();
  run.host.DeliverTrayEvent(ui::TrayEvent::DoubleClick);
  run.host.RunUntilIdle();
  EXPECT_EQ(run.Opens(client::IDD_NETWORK_INFO), 1);
  EXPECT_NE(run.host.FindDialog(client::IDD_NETWORK_INFO), nullptr);
  EXPECT_EQ(run.LoginDialogs(), loginsAtStart + 1);
}

// The open dialogs of a template.
size_t OpenOf(TrayRun& run, int templateId) {
  size_t n = 0;
  // Each open dialog of the template adds 1, since the bool comparison converts to 0 or 1.
  for (ui::Dialog* d : run.host.OpenDialogs()) n += d->templateId() == templateId;
  return n;
}

// The About dialog is hidden, then chosen again. The same object must be shown again, with no
// second open and no change in the count of open dialogs.
TEST(ClientTrayEvents, TheSameDialogCommandTwiceBringsTheOpenOneForward) {
  TrayRun run;
  ASSERT_TRUE(run.host.ChooseTrayCommand(client::ID_ABOUT));
  run.host.RunUntilIdle();
  ui::Dialog* about = run.host.FindDialog(client::IDD_ABOUT);
  ASSERT_NE(about, nullptr);
  const size_t openBefore = run.host.OpenDialogs().size();
  about->ShowWindow(false);
  ASSERT_TRUE(run.host.ChooseTrayCommand(client::ID_ABOUT));
  run.host.RunUntilIdle();
  EXPECT_EQ(run.Opens(client::IDD_ABOUT), 1);
  EXPECT_EQ(OpenOf(run, client::IDD_ABOUT), 1u);
  EXPECT_EQ(run.host.OpenDialogs().size(), openBefore);
  EXPECT_EQ(run.host.FindDialog(client::IDD_ABOUT), about);
  EXPECT_TRUE(about->IsShown());
}

// The tunnel service installed from a folder that holds the host check's
// error text, and the desktop's opener recording what it is asked to show.
class BalloonClick : public ::testing::Test {
 protected:
  // The binary path is quoted because the folder name contains a space. The error file is written
  // into that same folder, where the expected opener records point.
  void SetUp() override {
    std::filesystem::create_directories(folder_);
    uint32_t error = 0;
    auto manager = platform::service::OpenServiceManager(error);
    ASSERT_NE(manager, nullptr);
    platform::service::ServiceConfig config;
    config.name = kTunnelServiceName;
    config.binaryPathName = "\"" + folder_ + "/Brindleway\" -s";
    ASSERT_EQ(manager->CreateService(config), 0u);
    WriteFileBytes(file_, "Antivirus missing\n");
  }
  // The opener record expected after n shows: one "1 [path]" line per show, all naming the same
  // file.
  std::string Shown(int times) {
    std::string lines;
    for (int i = 0; i < times; ++i) lines += "1 [" + file_ + "]\n";
    return lines;
  }

  // Declaration order is initialization order. run_ must come first, because opener_, folder_ and
  // file_ are all built from run_.root.
  TrayRun run_;
  RecordingOpener opener_{run_.root};
  std::string folder_ = run_.root.At("/opt/tarnwick gate/bin");
  std::string file_ = folder_ + "/" + client::kHostCheckErrorFileName;
};

TEST_F(BalloonClick, ShowsTheHostCheckInfoOnlyWhileItsFlagIsSet) {
  run_.host.DeliverTrayEvent(ui::TrayEvent::BalloonClick);
  // Without the flag, a balloon click opens nothing.
  EXPECT_EQ(opener_.Record(), "");
  run_.app.Reports().hostCheckBalloon = true;
  run_.host.DeliverTrayEvent(ui::TrayEvent::BalloonClick);
  ASSERT_TRUE(Eventually([&] { return opener_.Called(); }));
  EXPECT_EQ(opener_.Record(), Shown(1));
  // Showing the file clears the flag, so a repeat click needs the flag set again.
  EXPECT_FALSE(run_.app.Reports().hostCheckBalloon);
  run_.host.DeliverTrayEvent(ui::TrayEvent::BalloonClick);
  // The opener is a process of its own: a later click with the flag set
  // shows the file once more, and the flagless click in between nothing.
  run_.app.Reports().hostCheckBalloon = true;
  run_.host.DeliverTrayEvent(ui::TrayEvent::BalloonClick);
  // The record is polled until it holds exactly two lines, since the opener runs apart from this
  // thread.
  ASSERT_TRUE(Eventually([&] { return opener_.Record() == Shown(2); })) << opener_.Record();
  EXPECT_EQ(opener_.Record(), Shown(2));
}

TEST(ClientTrayEvents, LeftClickShowsTheTrayMenu) {
  TrayRun run;
  // In the headless host, LeftDown alone opens the popup synchronously, with the original layout
  // at the start status.
  run.host.DeliverTrayEvent(ui::TrayEvent::LeftDown);
  ASSERT_NE(run.host.OpenPopup(), nullptr);
  EXPECT_EQ(Commands(*run.host.OpenPopup()), kOriginal);
  EXPECT_TRUE(run.host.ChoosePopup(client::ID_CONNECT));
  run.host.RunUntilIdle();
  EXPECT_EQ(run.LoginDialogs(), 2);  // the start's and this one
  EXPECT_NE(client::FindLoginDialog(run.host), nullptr);
}

TEST(ClientTrayEvents, TheTrayComingBackShowsTheIconWithTheCurrentTip) {
  TrayRun run;
  run.service.status = 4;
  run.Tick();
  const size_t balloons = run.UiLines("balloon").size();
  run.host.RemoveTrayIcon();  // what the shell's restart lost
  run.host.DeliverTrayEvent(ui::TrayEvent::TrayAvailableAgain);
  EXPECT_EQ(run.host.TrayTip(), Tip("Connected"));
  EXPECT_EQ(run.host.TrayIconId(), 104);
  // Re-adding the icon restores the current tip and icon without raising a balloon.
  EXPECT_EQ(run.UiLines("balloon").size(), balloons);
}

// g_conn: a password login to 127.0.0.2:443.
void SetPasswordLogin(TrayRun& run) {
  run.app.SetConn(PasswordConn("127.0.0.2", 443, "u", "pw"));
}

// The saved connection that login used, detecting proximity, with one
// stored preferred gateway.
void SaveConnectionWithPreferredGateway(TrayRun& run) {
  StoreAsCurrent(SavedLogin("u", "127.0.0.2", "1", {"127.0.0.9:443"}));
  SetPasswordLogin(run);
}

TEST(ClientTrayCommands, DisconnectClosesTheChannelAndRunsTheDisconnectedTail) {
  TrayRun run;
  run.service.status = 4;
  run.Tick();
  client::ReportState& reports = run.app.Reports();
  // The login dialog busy, and a switch through the stored preferred
  // gateways waiting for its first attempt to end.
  client::SetLoginDialogIdle(run.app, false);
  ASSERT_FALSE(run.app.Login().idle);
  SaveConnectionWithPreferredGateway(run);
  reports.processProxIp = true;
  // Adding the stored gateway must succeed before the switch starts. The switch is then seen as
  // done once Conn().host becomes 127.0.0.9.
  ASSERT_TRUE(run.app.Preferred().AddPreferServIPandPort());
  run.app.Preferred().ProcessPreferServIP(true);
  ASSERT_TRUE(Eventually([&] {
    run.host.RunUntilIdle();
    return run.app.Conn().host == std::string("127.0.0.9");
  }));
  ASSERT_TRUE(run.app.Preferred().ThreadRunning());
  reports.event45Retried = true;
  reports.proxSwitchDone = true;
  const size_t commandsBefore = run.service.Commands().size();
  ASSERT_TRUE(run.host.ChooseTrayCommand(client::ID_DISCONNECT));
  // Only commands sent after commandsBefore are compared. Disconnect must send exactly
  // CLOSE_CHANNEL, then SET_AUTO_LOGON with two zero bytes.
  const std::vector<Bytes> commands = run.service.Commands();
  EXPECT_EQ(std::vector<Bytes>(commands.begin() + static_cast<ptrdiff_t>(commandsBefore), commands.end()),
            (std::vector<Bytes>{{VQ_CLOSE_CHANNEL}, {VQ_SET_AUTO_LOGON, 0, 0}}));
  // The login dialog idle again, its controls enabled.
  ui::Dialog* login = client::FindLoginDialog(run.host);
  ASSERT_NE(login, nullptr);
  EXPECT_TRUE(run.app.Login().idle);
  EXPECT_TRUE(login->IsEnabled(ui::IDOK));
  // The switch told: it sees its end and its thread ends.
  EXPECT_TRUE(Eventually([&] { return !run.app.Preferred().ThreadRunning(); }));
  // Disconnect clears all three switch-related flags set above.
  EXPECT_FALSE(reports.event45Retried);
  EXPECT_FALSE(reports.proxSwitchDone);
  EXPECT_FALSE(reports.processProxIp);
  EXPECT_FALSE(run.window().Menu().IsGrayed(client::ID_CONNECT));
  EXPECT_TRUE(run.window().Menu().IsGrayed(client::ID_DISCONNECT));
}

TEST(ClientTrayCommands, LogOffClosesTheChannelThenExits) {
  TrayRun run;
  run.service.status = 4;
  run.Tick();
  client::SetLoginDialogIdle(run.app, false);
  ASSERT_FALSE(run.app.Login().idle);
  run.app.LogOff();
  // LogOff first sends Disconnect's two commands, then a second CLOSE_CHANNEL on its exit. The
  // tray icon is removed (id 0) and the window destroyed.
  EXPECT_EQ(run.service.Commands(),
            (std::vector<Bytes>{{VQ_CLOSE_CHANNEL}, {VQ_SET_AUTO_LOGON, 0, 0}, {VQ_CLOSE_CHANNEL}}));
  EXPECT_NE(ReadLogText().find("ENDSESSION_LOGOFF"), std::string::npos);
  EXPECT_TRUE(run.app.Login().idle);
  EXPECT_EQ(run.host.TrayIconId(), 0);
  EXPECT_FALSE(run.window().Created());
}

TEST(ClientTrayCommands, ExitReleasesAWorkerWaitingForTheUiThreadAndJoinsIt) {
  TrayRun run;
  std::atomic<bool> waiting{false};
  std::atomic<bool> released{false};
  // The worker blocks in host.Send until the UI thread handles it. released becomes true only if
  // Send returns false, which the test treats as the shutdown letting go.
  run.app.Threads().Start([&](const platform::Event& stop) {
    waiting = true;
    // The UI thread runs Exit and pumps nothing: only the shutdown lets go.
    released = !run.host.Send([] {});
    stop.Wait();
  });
  ASSERT_TRUE(Eventually([&] { return waiting.load(); }));
  // Gives the worker time to move from setting waiting to actually blocking in Send.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.host.ChooseTrayCommand(client::ID_EXIT));
  // Exit must return within a second, so it cannot be waiting on the blocked worker.
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_TRUE(released);
  EXPECT_EQ(run.app.Threads().Running(), 0u);
  EXPECT_EQ(run.host.TrayIconId(), 0);
  // Unlike Disconnect, Exit sends only CLOSE_CHANNEL, with no SET_AUTO_LOGON.
  EXPECT_EQ(run.service.Commands(), (std::vector<Bytes>{{VQ_CLOSE_CHANNEL}}));
}

TEST(ClientTrayCommands, CreationMadeTheUpdateGateAndAskedForTheLogin) {
  client::ClientApp::Settings settings;
  settings.update.updater = UpdaterStandIn::Path();
  TrayRun run(settings);
  UpdaterStandIn updater(run.root);
  EXPECT_EQ(run.LoginDialogs(), 1);
  EXPECT_NE(client::FindLoginDialog(run.host), nullptr);
  EXPECT_EQ(run.host.TrayIconId(), 102);
  EXPECT_EQ(run.host.TrayTip(), Tip("Disconnected"));
  EXPECT_FALSE(run.window().Menu().IsGrayed(client::ID_CONNECT));
  EXPECT_TRUE(run.window().Menu().IsGrayed(client::ID_DISCONNECT));

  // The gate made shut: a connect's update waits for it, and runs the
  // updater's check once it opens.
  SetPasswordLogin(run);
  run.app.Updates().Start(client::kUpdateModeConnection);
  // With the gate shut, the update stays running and no verb is recorded. SetGate opens the gate,
  // the update ends, and the updater saw exactly one "check".
  EXPECT_EQ(run.app.Updates().Running(), 1u);
  EXPECT_TRUE(updater.Verbs().empty());
  run.app.Updates().SetGate();
  ASSERT_TRUE(Eventually([&] { return run.app.Updates().Running() == 0; }));
  EXPECT_EQ(updater.Verbs(), std::vector<std::string>{"check"});
}

}  // namespace
