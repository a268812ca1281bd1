// The Log, Debug and About windows under the headless host, start at logon
// and automatic login on a menu that has their items, and the host-check
// error viewer. The desktop's opener is a recording script on PATH; the
// tunnel service is a fake pipe server, and the real Brindleway in the
// console for the debug trace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "client/app/client_constants.h"
#include "client/app/host_check_viewer.h"
#include "client/app/logon_toggles.h"
#include "client/store/xml_config.h"
#include "client/ui/about_dialog.h"
#include "client/ui/debug_dialog.h"
#include "client/ui/log_dialog.h"
#include "client/client_texts.h"
#include "client_fixture.h"
#include "common/child_process.h"
#include "common/eventually.h"
#include "common/log_reader.h"
#include "common/recording_opener.h"
#include "platform/paths/paths.h"
#include "platform/service/service.h"
#include "platform/shell/autostart.h"
#include "platform/ui/win32_ui.h"
#include "support/log.h"
#include "support/registry_helpers.h"
#include "tray_fixture.h"

namespace {

using namespace vqtest;
using namespace client;
using platform::ui::Dialog;
namespace ui = platform::ui;
namespace svc = platform::service;

// Tests the client's Log, Debug and About dialogs on the headless host with its virtual clock, the
// tray commands that open them, the start-at-logon and automatic-login menu toggles, and the
// viewer that opens the tunnel service's host-check file. Lines splits on CRLF, keeping empty
// middle lines but adding no empty last one: "a\r\nb\r\n" and "a\r\nb" both give {"a","b"}, and ""
// gives none. Count counts overlapping hits. The fixtures build their state per test: LogWindow
// opens the log dialog after LogInit and undoes it in TearDown, DebugWindow pairs a client with a
// fake tunnel service whose commands are filtered for trace masks, and AutoStartMenu and
// HostCheckViewer set up a temp root with a menu and config store or a service entry.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return out;
}

// Each search restarts one past the previous hit, so overlapping hits count: Count("aaa", "aa") is
// 2.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---- Log window --------------------------------------------------------

class LogWindow : public ::testing::Test {
 protected:
  // Logging is initialised before the dialog opens, and RunUntilIdle lets the dialog handle its
  // start-up work before any test checks it.
  void SetUp() override {
    LogInit(nullptr);
    log_ = OpenLogDialog(run_.app);
    ASSERT_NE(log_, nullptr);
    run_.host.RunUntilIdle();
  }
  // Pairs with the LogInit in SetUp.
  void TearDown() override { LogCleanup(); }

  std::string Text() const { return log_->Text(IDC_LOG_TEXT); }
  // How many lines the text control has been scrolled so far, as the headless host records it;
  // tests compare it across ticks to see whether the text was put in again.
  int Scrolled() const { return log_->State(IDC_LOG_TEXT)->scrolledLines; }
  // Advances the virtual clock by one log-timer period, so the dialog's timer fires once.
  void Tick() { run_.host.Advance(kLogTimerMs); }

  ClientRun run_;
  Dialog* log_ = nullptr;
};

TEST_F(LogWindow, LinesLoggedBetweenTicksAppearAtTheNextTickEachOnce) {
  EXPECT_TRUE(log_->HasTimer(kLogTimerId));
  LogPrint(LOG_INFO, "first window line\n");
  // Nothing reaches the window before its timer fires.
  EXPECT_EQ(Count(Text(), "first window line"), 0u);
  Tick();
  EXPECT_EQ(Count(Text(), "first window line"), 1u);
  LogPrint(LOG_INFO, "second window line\n");
  LogPrint(LOG_ERR, "third window line\n");
  Tick();
  const std::string text = Text();
  // After the tick the control holds exactly the queued text, the first line still there only once
  // and the newer lines in logging order.
  EXPECT_EQ(text, LogGetQueuedText());
  EXPECT_EQ(Count(text, "first window line"), 1u);
  EXPECT_EQ(Count(text, "second window line"), 1u);
  EXPECT_LT(text.find("second window line"), text.find("third window line"));
  // No line may be empty, and the text ends with CRLF, so each logged "\n" yields one line ending
  // and no blank line.
  for (const std::string& line : Lines(text)) EXPECT_FALSE(line.empty()) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  // Each change was scrolled to its end.
  EXPECT_GE(Scrolled(), 2 * kLogScrollLines);
}

TEST_F(LogWindow, AnUnchangedQueueLeavesTheTextAsItIs) {
  LogPrint(LOG_INFO, "steady line\n");
  Tick();
  const std::string text = Text();
  const int scrolled = Scrolled();
  // Three ticks with nothing logged must neither reset the text nor scroll again.
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_EQ(Text(), text);
  EXPECT_EQ(Scrolled(), scrolled);
}

TEST_F(LogWindow, AFullQueueOfLongLinesIsNotPutInAgainEachSecond) {
  // 250 lines of 255 units: more than an edit of 64000 characters holds.
  for (int i = 0; i < LOG_QUEUE_LINES; ++i) LogPrint(LOG_INFO, "%03d %s\n", i, std::string(300, 'x'));
  Tick();
  ASSERT_GT(Text().size(), 64000u);
  // The two further ticks must not scroll, showing that the unchanged full queue is not set into
  // the control anew on each tick.
  const int scrolled = Scrolled();
  Tick();
  Tick();
  EXPECT_EQ(Scrolled(), scrolled);
}

TEST_F(LogWindow, ClearEmptiesWindowAndQueueAndALaterLineShowsAlone) {
  LogPrint(LOG_INFO, "before clear\n");
  Tick();
  // The log file as it stood before Clear, to show below that Clear does not shrink it.
  const std::string logFile = ReadLogText();
  ASSERT_TRUE(run_.host.Click(IDD_LOG, IDC_LOG_CLEAR));
  // Clear empties the control and the queue at once, without waiting for a tick.
  EXPECT_EQ(Text(), "");
  EXPECT_EQ(LogGetQueuedText(), "");
  // A tick on the emptied queue leaves the control empty.
  Tick();
  EXPECT_EQ(Text(), "");
  LogPrint(LOG_INFO, "after clear\n");
  Tick();
  const std::vector<std::string> lines = Lines(Text());
  ASSERT_EQ(lines.size(), 1u) << Text();
  EXPECT_NE(lines[0].find("after clear"), std::string::npos);
  // The file keeps every line.
  EXPECT_NE(ReadLogText().find("before clear"), std::string::npos);
  EXPECT_GE(ReadLogText().size(), logFile.size());
}

TEST_F(LogWindow, OnlyTheNewest250LinesAreShown) {
  // Prints 251 lines, 000 to 250, one more than the window shows: the oldest, 000, is the one
  // dropped, leaving 001 first and 250 last.
  for (int i = 0; i <= 250; ++i) LogPrint(LOG_INFO, "numbered line %03d\n", i);
  Tick();
  const std::vector<std::string> lines = Lines(Text());
  ASSERT_EQ(lines.size(), 250u);
  EXPECT_NE(lines.front().find("numbered line 001"), std::string::npos);
  EXPECT_NE(lines.back().find("numbered line 250"), std::string::npos);
  EXPECT_EQ(Count(Text(), "numbered line 000"), 0u);
}

TEST_F(LogWindow, OkAndEscEndItWithItsTimer) {
  // OK ends the dialog; it is then reopened and ended by Close, the host's Esc path, and both
  // times it is gone after the idle run.
  ASSERT_TRUE(run_.host.Click(IDD_LOG, ui::IDOK));
  run_.host.RunUntilIdle();
  EXPECT_EQ(run_.host.FindDialog(IDD_LOG), nullptr);
  Dialog* again = OpenLogDialog(run_.app);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(run_.host.Close(IDD_LOG));
  run_.host.RunUntilIdle();
  EXPECT_EQ(run_.host.FindDialog(IDD_LOG), nullptr);
}

// The box Detail shows when there is no log file to copy, as the user
// reads it in each language.
class LogWindowBox : public LogWindow, public ::testing::WithParamInterface<uint16_t> {
 protected:
  void SetUp() override {
    LogWindow::SetUp();
    // The host takes the string table of the language under test, so the box text can be compared
    // with that language's translation.
    run_.host.SetStrings(ClientStrings(GetParam()));
  }
  // Expects exactly one pending box with the translated text and, after masking the other flag
  // bits, the error icon.
  void ExpectOpenLogFailed() {
    ASSERT_EQ(run_.host.PendingBoxes().size(), 1u);
    EXPECT_EQ(run_.host.PendingBoxes()[0].text.text, ClientText(GetParam(), "Open log file failed"));
    EXPECT_EQ(run_.host.PendingBoxes()[0].flags & ui::MB_ICONMASK, ui::MB_ICONERROR);
  }
};

TEST_P(LogWindowBox, DetailWithoutTheLogFolderShowsOpenLogFileFailed) {
  // The opener records any launch; an empty record at the end shows nothing was opened.
  RecordingOpener opener(run_.root);
  const std::string file = LogFilePath();
  // Removes the whole folder holding the log file, cut at the path's last slash.
  std::filesystem::remove_all(file.substr(0, file.rfind('/')));
  ASSERT_TRUE(run_.host.Click(IDD_LOG, IDC_LOG_DETAIL));
  run_.host.RunUntilIdle();
  ExpectOpenLogFailed();
  EXPECT_EQ(opener.Record(), "");
}

TEST_P(LogWindowBox, DetailWithoutALogFileShowsOpenLogFileFailed) {
  RecordingOpener opener(run_.root);
  const std::string file = LogFilePath();
  // Here the folder exists and only the file is gone, the second way Detail can find nothing to
  // copy.
  std::filesystem::create_directories(file.substr(0, file.rfind('/')));
  std::filesystem::remove(file);
  ASSERT_TRUE(run_.host.Click(IDD_LOG, IDC_LOG_DETAIL));
  run_.host.RunUntilIdle();
  ExpectOpenLogFailed();
  EXPECT_EQ(opener.Record(), "");
}

// One instance per language in kClientLanguages, each named by LanguageName so a failure shows its
// language.
INSTANTIATE_TEST_SUITE_P(Languages, LogWindowBox, ::testing::ValuesIn(kClientLanguages),
                         [](const auto& info) { return LanguageName(info.param); });

TEST_F(LogWindow, DetailOpensAUtf8CopyOfTheLogFile) {
  RecordingOpener opener(run_.root);
  // One accented Latin line and one CJK line, to show the copy keeps UTF-8 rather than a wider
  // encoding.
  LogPrint(LOG_INFO, "café au lait\n");
  LogPrint(LOG_INFO, "中文日志行\n");
  ASSERT_TRUE(run_.host.Click(IDD_LOG, IDC_LOG_DETAIL));
  run_.host.RunUntilIdle();
  // A copy that succeeds shows no box.
  EXPECT_TRUE(run_.host.PendingBoxes().empty());
  const std::string copy = platform::paths::UserTempDir() + "/" + kLogCopyName;
  // The opener is polled, since its record may arrive after the click has returned.
  ASSERT_TRUE(Eventually([&] { return opener.Called(); }));
  EXPECT_EQ(opener.Record(), "1 [" + copy + "]\n");

  // The copy must match the log file byte for byte and hold no NUL byte, which a UTF-16 copy of
  // ASCII text would contain.
  const std::string bytes = ReadFileBytes(copy);
  EXPECT_EQ(bytes, ReadLogText());
  EXPECT_EQ(bytes.find('\0'), std::string::npos);
  const std::vector<std::string> lines = Lines(bytes);
  // The two lines just printed are the last two, in order.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[lines.size() - 2].find("café au lait"), std::string::npos) << bytes;
  EXPECT_NE(lines.back().find("中文日志行"), std::string::npos) << bytes;
  // The copy is readable and writable by its owner only: mode 0600 with no other permission bits.
  struct stat st{};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The next Detail replaces the copy with the log as it is then.
  LogPrint(LOG_INFO, "one more line\n");
  ASSERT_TRUE(run_.host.Click(IDD_LOG, IDC_LOG_DETAIL));
  // Each opener call adds one record line, so two lines mean the second Detail opened the copy
  // again.
  ASSERT_TRUE(Eventually([&] { return Count(opener.Record(), "\n") == 2; }));
  EXPECT_NE(ReadFileBytes(copy).find("one more line"), std::string::npos);
}

// ---- Debug window ------------------------------------------------------

class DebugWindow : public ::testing::Test {
 protected:
  // The trace-mask requests the service got.
  std::vector<FakePipeServer::Bytes> MaskRequests() {
    // Only commands whose first byte is 5 are kept; the tests treat that byte as the trace-mask
    // request.
    std::vector<FakePipeServer::Bytes> out;
    for (auto& m : service_.Commands())
      if (!m.empty() && m[0] == 5) out.push_back(m);
    return out;
  }

  ClientRun run_;
  FakeTunnelService service_;
};

TEST_F(DebugWindow, OkSendsTheMaskOfTheTickedBoxesAndUndebugWins) {
  // Each case lists the boxes to tick and the mask expected: Basic alone gives 1, Events with
  // Packets 6, all three 7, and Undebug ticked with others gives 0.
  const struct {
    std::vector<int> ticked;
    uint32_t mask;
  } cases[] = {
      {{}, 0},
      {{IDC_DEBUG_BASIC}, 1},
      {{IDC_DEBUG_EVENTS, IDC_DEBUG_PACKETS}, 6},
      {{IDC_DEBUG_BASIC, IDC_DEBUG_EVENTS, IDC_DEBUG_PACKETS}, 7},
      {{IDC_UNDEBUG, IDC_DEBUG_BASIC, IDC_DEBUG_PACKETS}, 0},
  };
  size_t sent = 0;
  // Each case opens a fresh dialog, so every box starts clear and only this case's ticks count.
  for (const auto& c : cases) {
    Dialog* d = OpenDebugDialog(run_.app);
    ASSERT_NE(d, nullptr);
    run_.host.RunUntilIdle();
    for (int id : {IDC_UNDEBUG, IDC_DEBUG_BASIC, IDC_DEBUG_PACKETS, IDC_DEBUG_EVENTS})
      EXPECT_FALSE(d->IsChecked(id)) << "opens with no box ticked";
    for (int id : c.ticked) ASSERT_TRUE(run_.host.Check(IDD_DEBUG, id, true));
    ASSERT_TRUE(run_.host.Click(IDD_DEBUG, ui::IDOK));
    run_.host.RunUntilIdle();
    EXPECT_EQ(run_.host.FindDialog(IDD_DEBUG), nullptr);
    const auto requests = MaskRequests();
    // Each OK adds exactly one request, so the total grows by one per case.
    ASSERT_EQ(requests.size(), ++sent);
    // The mask follows the command byte as four bytes, low byte first; every expected mask fits
    // the first byte, so the other three are zero.
    EXPECT_EQ(requests.back(), (FakePipeServer::Bytes{5, static_cast<uint8_t>(c.mask), 0, 0, 0})) << c.mask;
  }
}

TEST_F(DebugWindow, CancelAndEscSendNothing) {
  ASSERT_NE(OpenDebugDialog(run_.app), nullptr);
  run_.host.RunUntilIdle();
  // A box ticked before Cancel must not be sent.
  ASSERT_TRUE(run_.host.Check(IDD_DEBUG, IDC_DEBUG_EVENTS, true));
  ASSERT_TRUE(run_.host.Click(IDD_DEBUG, ui::IDCANCEL));
  run_.host.RunUntilIdle();
  ASSERT_NE(OpenDebugDialog(run_.app), nullptr);
  run_.host.RunUntilIdle();
  // The second opening is ended by Close, the Esc path; neither way may send a mask request.
  ASSERT_TRUE(run_.host.Close(IDD_DEBUG));
  run_.host.RunUntilIdle();
  EXPECT_EQ(run_.host.FindDialog(IDD_DEBUG), nullptr);
  EXPECT_TRUE(MaskRequests().empty());
}

// The real tunnel service in the console: "Debug events" makes every poll
// of the client leave its keep-alive line in the log; "Undebug" stops it.
TEST(DebugWindowReal, DebugEventsTracesEachPollUntilUndebug) {
  ClientRun run;
  ChildProcess service({BRINDLEWAY_PATH});
  // The service is treated as ready once an inquiry command returns zero.
  ASSERT_TRUE(Eventually([&run] { return run.app.Link().SendInqueryCommand() == 0; }));
  const char kKeepAlive[] = "Receive keep-alive message from GUI";
  // Opens the Debug dialog, ticks one box and confirms with OK; an ASSERT failing here ends only
  // the lambda, not the test.
  const auto setMask = [&run](int box) {
    ASSERT_NE(OpenDebugDialog(run.app), nullptr);
    run.host.RunUntilIdle();
    ASSERT_TRUE(run.host.Check(IDD_DEBUG, box, true));
    ASSERT_TRUE(run.host.Click(IDD_DEBUG, ui::IDOK));
    run.host.RunUntilIdle();
  };
  setMask(IDC_DEBUG_EVENTS);
  // Keep-alive lines already in the log are counted first, so only new ones are compared.
  const size_t before = Count(ReadLogText(), kKeepAlive);
  for (int poll = 0; poll < 3; ++poll) ASSERT_EQ(run.app.Link().SendInqueryCommand(), 0);
  // Each of the three polls must add a keep-alive line; the service writes the log on its own
  // schedule, so it is polled.
  ASSERT_TRUE(Eventually([&] { return Count(ReadLogText(), kKeepAlive) >= before + 3; }));

  setMask(IDC_UNDEBUG);
  // The mask is taken before the reply: nothing is traced from here on.
  const size_t traced = Count(ReadLogText(), kKeepAlive);
  for (int poll = 0; poll < 3; ++poll) ASSERT_EQ(run.app.Link().SendInqueryCommand(), 0);
  // Compared at once, without Eventually, since no further line may appear at all.
  EXPECT_EQ(Count(ReadLogText(), kKeepAlive), traced);
  // SIGTERM must make the service end with status 0.
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(20000), 0);
}

// ---- About box ---------------------------------------------------------

TEST(AboutBox, ShowsTheDefaultVersionWhenNoneIsStoredAndLogsIt) {
  ClientRun run;
  // Logging is started so the failed version lookup has a log to write to.
  LogInit(nullptr);
  Dialog* about = OpenAboutDialog(run.host);
  ASSERT_NE(about, nullptr);
  run.host.RunUntilIdle();
  EXPECT_EQ(about->Text(IDC_ABOUT_VERSION), "1.0.1.0000");
  const std::string log = ReadLogText();
  // The last line holding this message must carry the LOG_ERR level tag, searched from the start
  // of that line.
  const size_t line = log.rfind("Get product version failed");
  ASSERT_NE(line, std::string::npos);
  EXPECT_NE(log.substr(log.rfind('\n', line) + 1, line).find(" LOG_ERR "), std::string::npos);
  ASSERT_TRUE(run.host.Click(IDD_ABOUT, ui::IDOK));
  run.host.RunUntilIdle();
  EXPECT_EQ(run.host.FindDialog(IDD_ABOUT), nullptr);
}

TEST(AboutBox, ShowsTheStoredVersionAsItStands) {
  ClientRun run;
  // The stored value is expected to be shown with no reformatting.
  ASSERT_EQ(RegWriteProductValue("ProductVer", "2.3.4.5678"), 0);
  Dialog* about = OpenAboutDialog(run.host);
  ASSERT_NE(about, nullptr);
  run.host.RunUntilIdle();
  EXPECT_EQ(about->Text(IDC_ABOUT_VERSION), "2.3.4.5678");
}

// ---- The tray's dialog registry ----------------------------------------

TEST(SmallWindows, LogDebugAndAboutOpenFromTheirMenuCommands) {
  TrayRun run;
  ASSERT_TRUE(run.started);
  // Each tray command paired with the dialog template it should open.
  for (const auto& [command, templ] :
       std::vector<std::pair<int, int>>{{ID_LOG, IDD_LOG}, {ID_DEBUG, IDD_DEBUG}, {ID_ABOUT, IDD_ABOUT}}) {
    run.window().OnCommand(command);
    run.host.RunUntilIdle();
    Dialog* d = run.host.FindDialog(templ);
    ASSERT_NE(d, nullptr) << command;
    EXPECT_EQ(d->modality(), ui::Modality::Modal);
    // A second command brings the open one forward.
    run.window().OnCommand(command);
    run.host.RunUntilIdle();
    EXPECT_EQ(run.host.FindDialog(templ), d);
    // Closed before the next command, so only one of the three dialogs is open at a time.
    d->EndDialog(ui::IDCANCEL);
    run.host.RunUntilIdle();
  }
}

// ---- Start at logon and automatic login --------------------------------

class AutoStartMenu : public ::testing::Test {
 protected:
  // The menu gets both toggle items; a test that needs a menu without them builds its own.
  AutoStartMenu() {
    menu_.Append(ID_AUTO_START, "Start at logon");
    menu_.Append(ID_AUTO_LOGIN, "Automatic login");
  }
  // Path of the desktop entry under the temp root's home, where start at logon is written.
  std::string Entry() const { return root_.At("/home/.config/autostart/Marrowlantern.desktop"); }
  // A store whose LOGININFO has the given AUTOLOGIN element, or none.
  void LoadStore(const char* autoLogin) {
    const std::string path = root_.At("/OrlimbConfig.xml");
    std::string xml = "<KOVCONFIG><CONFIGVERS>1.0</CONFIGVERS><LOGININFO><USERINFO/><CURRENTUSER/>";
    // With autoLogin null the element is left out entirely, which differs from an empty value.
    if (autoLogin) xml += std::string("<AUTOLOGIN>") + autoLogin + "</AUTOLOGIN>";
    WriteFileBytes(path, xml + "</LOGININFO></KOVCONFIG>");
    ASSERT_TRUE(store_.Load(path));
  }

  TempRoot root_;
  ui::MenuModel menu_{kTrayMenuId};
  CXmlConfig store_;
};

TEST_F(AutoStartMenu, TogglingTwiceLeavesNoEntryBehind) {
  // A path with a space and a literal $HOME, both of which the Exec line must quote.
  const std::string program = "/opt/my apps/$HOME/Marrowlantern";
  ToggleAutoStart(menu_, program);
  EXPECT_TRUE(menu_.IsChecked(ID_AUTO_START));
  // Inside the quoted Exec value $ is escaped by a backslash, and the entry's string escaping
  // doubles that backslash, so the file holds two backslashes before $HOME.
  EXPECT_EQ(ReadFileBytes(Entry()),
            "[Desktop Entry]\nType=Application\nName=Marrowlantern\n"
            "Exec=\"/opt/my apps/\\\\$HOME/Marrowlantern\"\n");
  EXPECT_TRUE(HasClientAutoStart());
  ToggleAutoStart(menu_, program);
  EXPECT_FALSE(menu_.IsChecked(ID_AUTO_START));
  // The second toggle removes the file itself, not just the mark.
  EXPECT_FALSE(PathExists(Entry()));
  EXPECT_FALSE(HasClientAutoStart());
}

TEST_F(AutoStartMenu, TheMarkFollowsWhatWasWritten) {
  // No program path: nothing written, and no mark.
  ToggleAutoStart(menu_, "");
  EXPECT_FALSE(menu_.IsChecked(ID_AUTO_START));
  EXPECT_FALSE(PathExists(Entry()));
  // The entry cannot be written: no mark either.
  WriteFileBytes(root_.At("/home/.config/autostart"), "a file where the folder belongs");
  ToggleAutoStart(menu_, "/opt/tarnwickgate/bin/Marrowlantern");
  EXPECT_FALSE(menu_.IsChecked(ID_AUTO_START));
}

TEST_F(AutoStartMenu, TogglesDoNothingOnAMenuWithoutTheirItems) {
  ui::MenuModel tray(kTrayMenuId);
  tray.Append(ID_LOG, "Log");
  // Automatic login starts at 0, so an unwanted toggle would show as 1.
  LoadStore("0");
  ToggleAutoStart(tray, "/opt/tarnwickgate/bin/Marrowlantern");
  ToggleAutoLogin(tray, store_);
  EXPECT_FALSE(PathExists(Entry()));
  EXPECT_EQ(store_.GetAutoLogin(), "0");
  // The menu still has its single item: the toggles add none.
  EXPECT_EQ(tray.size(), 1u);
}

TEST_F(AutoStartMenu, UpdateMenuChecksReadsAutoLoginAndTheEntry) {
  // Each case gives the AUTOLOGIN text (or none), the mark set before, and the mark expected
  // after: with no element the mark is left as it was, only "1" sets it, and "0" or other text
  // such as "yes" clears it.
  const struct {
    const char* autoLogin;
    bool before;
    bool after;
  } cases[] = {
      {nullptr, true, true}, {nullptr, false, false}, {"1", false, true}, {"0", true, false}, {"yes", true, false},
  };
  for (const auto& c : cases) {
    LoadStore(c.autoLogin);
    menu_.SetChecked(ID_AUTO_LOGIN, c.before);
    UpdateMenuChecks(menu_, store_);
    EXPECT_EQ(menu_.IsChecked(ID_AUTO_LOGIN), c.after) << (c.autoLogin ? c.autoLogin : "none");
  }
  // No entry has been written yet, so start at logon stays unmarked.
  EXPECT_FALSE(menu_.IsChecked(ID_AUTO_START));
  // A zero result is success; the entry written then counts as start at logon.
  ASSERT_EQ(platform::shell::SetAutoStart(kAutoStartName, "/x"), 0u);
  UpdateMenuChecks(menu_, store_);
  EXPECT_TRUE(menu_.IsChecked(ID_AUTO_START));
  // An entry the desktop counts as deleted is no start at logon.
  WriteFileBytes(Entry(), "[Desktop Entry]\nType=Application\nExec=/x\nHidden=true\n");
  UpdateMenuChecks(menu_, store_);
  EXPECT_FALSE(menu_.IsChecked(ID_AUTO_START));
}

TEST_F(AutoStartMenu, ToggleAutoLoginWritesZeroAndOne) {
  LoadStore("1");
  // The mark starts matching the stored 1, so the first toggle turns both off.
  menu_.SetChecked(ID_AUTO_LOGIN, true);
  ToggleAutoLogin(menu_, store_);
  EXPECT_FALSE(menu_.IsChecked(ID_AUTO_LOGIN));
  // A separate store reads the file back, showing that each toggle is saved to disk and not only
  // held in memory.
  CXmlConfig reread;
  ASSERT_TRUE(reread.Load(root_.At("/OrlimbConfig.xml")));
  EXPECT_EQ(reread.GetAutoLogin(), "0");
  ToggleAutoLogin(menu_, store_);
  EXPECT_TRUE(menu_.IsChecked(ID_AUTO_LOGIN));
  ASSERT_TRUE(reread.Load(root_.At("/OrlimbConfig.xml")));
  EXPECT_EQ(reread.GetAutoLogin(), "1");
}

TEST(AutoStartEntry, TheClientAsksItsOwnEntry) {
  ClientRun run;
  // No entry exists under kAutoStartName before one is written.
  EXPECT_FALSE(HasClientAutoStart());
  ASSERT_EQ(platform::shell::SetAutoStart(kAutoStartName, "/opt/tarnwickgate/bin/Marrowlantern"), 0u);
  EXPECT_TRUE(HasClientAutoStart());
}

// ---- Host-check error viewer -------------------------------------------

class HostCheckViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is created so the test files can be written into it.
    std::filesystem::create_directories(folder_);
    uint32_t error = 0;
    auto manager = svc::OpenServiceManager(error);
    ASSERT_NE(manager, nullptr);
    svc::ServiceConfig config;
    config.name = kTunnelServiceName;
    // Quoted because the folder holds a space, and followed by an argument, so the folder has to
    // be taken from inside the quotes.
    config.binaryPathName = "\"" + folder_ + "/Brindleway\" -s";
    ASSERT_EQ(manager->CreateService(config), 0u);
  }

  TempRoot root_;
  RecordingOpener opener_{root_};
  std::string folder_ = root_.At("/opt/tarnwick gate/bin");
};

TEST_F(HostCheckViewer, TheServiceFoldersFileIsOpened) {
  // The folder is the binary's path with the quotes, the argument and the file name removed.
  EXPECT_EQ(TunnelServiceFolder(), folder_);
  const std::string file = folder_ + "/HostCheckErrorInfo.txt";
  WriteFileBytes(file, "Antivirus missing\n");
  EXPECT_TRUE(ShowHostCheckErrorInfo());
  ASSERT_TRUE(Eventually([&] { return opener_.Called(); }));
  EXPECT_EQ(opener_.Record(), "1 [" + file + "]\n");
}

TEST_F(HostCheckViewer, AMissingFileOpensNothing) {
  // The same name in the current folder is not the service's.
  const std::string cwd = std::filesystem::current_path();
  // Working in the temp root puts a file of the same name in the current folder, which must not be
  // used.
  std::filesystem::current_path(root_.path());
  WriteFileBytes(root_.At("/HostCheckErrorInfo.txt"), "elsewhere\n");
  EXPECT_FALSE(ShowHostCheckErrorInfo());
  // A folder of that name is not a file either.
  std::filesystem::create_directories(folder_ + "/HostCheckErrorInfo.txt");
  EXPECT_FALSE(ShowHostCheckErrorInfo());
  // The working folder is restored before the final check; the opener must have recorded nothing
  // in either case.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(opener_.Record(), "");
}

TEST(HostCheckViewerNoService, WithoutTheServiceEntryNothingOpens) {
  // No service entry is created here, so the folder is empty and nothing is opened.
  TempRoot root;
  RecordingOpener opener(root);
  EXPECT_EQ(TunnelServiceFolder(), "");
  EXPECT_FALSE(ShowHostCheckErrorInfo());
  EXPECT_EQ(opener.Record(), "");
}

}  // namespace
