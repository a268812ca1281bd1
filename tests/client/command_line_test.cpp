// The command line the web control starts the client with, in-process under
// the headless host: argv -> g_conn, the flags, the window, the connect.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/app/client_constants.h"
#include "client/app/command_line.h"
#include "client/app/main_window.h"
#include "client/ui/login_dialog.h"
#include "client_fixture.h"
#include "common/fake_pipe_server.h"
#include "common/log_reader.h"
#include "platform/sync/instance_lock.h"
#include "support/command_pipe.h"
#include "support/secret_arguments.h"
#include "support/text_convert.h"

namespace {

using namespace vqtest;

// One command line and its expected outcome: whether Start returns true with a window, how many
// connects start, and each conn_info field. A field left at its empty or zero default means that
// option was absent or refused.
struct Case {
  const char* name;
  std::vector<std::string> args;
  bool window;
  int connects;
  uint32_t authType;
  uint32_t init;
  std::string host = "";
  std::string user = "";
  std::string secret1 = "";
  std::string secret2 = "";
  uint32_t port = 0;
};

// Values at each length bound and one byte past it: 63/64 for the user, 255/256 for the host and
// 127/128 for the password and PIN. A refused value leaves its field at the default while the
// line's other options still apply.
const std::string k63(63, 'u');
const std::string k64(64, 'u');
const std::string k255(255, 'h');
const std::string k256(256, 'h');
const std::string k127(127, 's');
const std::string k128(128, 's');

// The cases check several parsing rules. Without -d Start returns false with no window. Whichever
// of -s and -c comes last sets secret1 and the auth type. "-hgw" reads as -h gw, "-dq" as -d -q
// and "-sp" as -s p. The port "12ab" yields 12, taking only its leading digits.
const Case kCases[] = {
    {"web start connects", {"-d", "-h", "gw", "-p", "443", "-u", "u", "-c", "c"}, true, 1, 2, 0x01, "gw", "u", "c", "",
     443},
    {"no auto-connect", {"-d", "-q", "-h", "gw", "-p", "443", "-u", "u", "-c", "c"}, true, 0, 2, 0, "gw", "u", "c", "",
     443},
    {"options without -d end at once", {"-h", "gw"}, false, 0, 0, 0, "gw"},
    {"last secret decides: cookie", {"-s", "a", "-c", "b"}, false, 0, 2, 0, "", "", "b"},
    {"last secret decides: password", {"-c", "b", "-s", "a"}, false, 0, 1, 0, "", "", "a"},
    {"USB key only", {"-o", "1"}, false, 0, 3, 0x12, "", "", "", "1"},
    {"USB key PIN", {"-k", "1"}, false, 0, 0, 0x02, "", "", "", "1"},
    {"web connect flag", {"-w"}, false, 0, 0, 0x04},
    {"user without a value is skipped", {"-h", "gw", "-u"}, false, 0, 0, 0, "gw"},
    {"a password that looks like an option", {"-s", "-reverse"}, false, 0, 1, 0, "", "", "-reverse"},
    {"attached values and grouped flags", {"-hgw", "-p443", "-dq", "-sp"}, true, 0, 1, 0, "gw", "", "p", "", 443},
    {"63-byte user taken", {"-u", k63}, false, 0, 0, 0, "", k63},
    {"64-byte user refused", {"-u", k64, "-h", "gw"}, false, 0, 0, 0, "gw"},
    {"255-byte host taken", {"-h", k255}, false, 0, 0, 0, k255},
    {"256-byte host refused", {"-h", k256, "-u", "u"}, false, 0, 0, 0, "", "u"},
    {"127-byte password taken", {"-s", k127}, false, 0, 1, 0, "", "", k127},
    {"128-byte password refused", {"-s", k128}, false, 0, 0, 0},
    {"128-byte PIN refused", {"-o", k128}, false, 0, 0, 0},
    {"port as _wtoi reads it", {"-p", "12ab"}, false, 0, 0, 0, "", "", "", "", 12},
};

// gtest calls this to print a failing case by its name instead of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, FillsTheRecordAndFlags) {
  const Case& c = GetParam();
  ClientRun run;
  std::vector<std::string> args{"Marrowlantern"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Argv argv(args);
  const bool window = run.app.Start(argv.argc(), argv.argv());
  // Lets posted work such as the web start's connect run before the checks.
  run.host.RunUntilIdle();
  EXPECT_EQ(window, c.window);
  EXPECT_EQ(run.app.Window() != nullptr, c.window);
  // A web start's connect runs: it waits for the services, with the web
  // login's record as the pending profile.
  EXPECT_EQ(run.Connects(), static_cast<size_t>(c.connects));
  EXPECT_EQ(run.app.Launcher().Connecting(), c.connects == 1);
  const std::optional<client::user_info> pending = run.app.Login().Pending();
  EXPECT_EQ(pending.has_value(), c.connects == 1);
  if (pending) {
    // The pending profile's alias is user@host:port, e.g. "u@gw:443" for the first case.
    EXPECT_EQ(pending->ALIASID, c.user + "@" + c.host + ":" + std::to_string(c.port));
  }
  const conn_info conn = run.app.Conn();
  EXPECT_EQ(conn.auth_type, c.authType);
  EXPECT_EQ(conn.init, c.init);
  EXPECT_EQ(conn.host, c.host);
  EXPECT_EQ(conn.user, c.user);
  EXPECT_EQ(conn.secret1, c.secret1);
  EXPECT_EQ(conn.secret2, c.secret2);
  EXPECT_EQ(conn.port, c.port);
  // When no window opened, Shutdown must still release the single-instance lock.
  if (!window) {
    run.app.Shutdown();
    EXPECT_FALSE(platform::InstanceLock::IsHeld(kInstanceMutexName));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(CommandLine, TooLongValueIsLoggedByOption) {
  ClientRun run;
  Argv argv({"Marrowlantern", "-u", k64});
  run.app.Start(argv.argc(), argv.argv());
  EXPECT_NE(ReadLogText().find("Option -u refused"), std::string::npos) << ReadLogText();
}

TEST(CommandLine, ChineseUserTakesItsGbkBytes) {
  ASSERT_TRUE(SetCodePage(CodePage::Ansi, "CP936"));
  ClientRun run;
  Argv argv({"Marrowlantern", "-u", "\xE5\xBC\xA0\xE4\xB8\x89"});  // 张三 in UTF-8
  run.app.Start(argv.argc(), argv.argv());
  const std::string user = run.app.GetConnUser();
  // The code page is restored before the check, so a failure does not leave later tests converting
  // with CP936.
  SetCodePage(CodePage::Ansi, "UTF-8");
  EXPECT_EQ(user, "\xD5\xC5\xC8\xFD");  // 张三 in GBK
}

// What main does first: typed secrets wiped from the process's own
// argument strings, the program going on with its copy.
TEST(CommandLine, SecretsAreWipedFromTheArguments) {
  ClientRun run;
  Argv argv({"Marrowlantern", "-h", "gw", "-s", "secret", "-ksecretpin", "-o", "pin2", "-c", "cookie"});
  // ProgramArguments takes its own copy and blanks the secret values in the original argv. The
  // start still sees the last secret and the PIN. The host at v[2] stays, the separate values at
  // v[4], v[7] and v[9] become empty, and the attached "-ksecretpin" at v[5] is cut to "-k".
  client::ProgramArguments args(argv.argc(), argv.argv());
  run.app.Start(args.argc(), args.argv());
  EXPECT_EQ(run.app.Conn().secret1, "cookie");
  EXPECT_EQ(run.app.Conn().secret2, "pin2");
  char** v = argv.argv();
  EXPECT_STREQ(v[2], "gw");
  EXPECT_STREQ(v[4], "");
  EXPECT_STREQ(v[5], "-k");
  EXPECT_STREQ(v[7], "");
  EXPECT_STREQ(v[9], "");
}

// The web control's start: the session and PIN handed in the environment
// fill their empty places, and the variable is gone for what the client
// starts in turn.
TEST(CommandLine, HandedSecretsFillTheirPlaces) {
  ClientRun run;
  support::SecretCommand command;
  for (const char* word : {"Marrowlantern", "-d", "-q", "-h", "gw", "-u", "u", "-c"}) command.Add(word);
  command.AddSecret("S1");
  command.Add("-o");
  command.AddSecret("2468");
  // The first environment entry has the form NAME=value. Only the part after the first '=' is set,
  // as ProgramArguments expects. Building ProgramArguments removes the variable, and that is
  // checked before Start.
  const std::string entry = command.Environment().at(0);
  ::setenv(support::kSecretArgumentsVariable, entry.substr(entry.find('=') + 1).c_str(), 1);
  Argv argv(command.Argv());
  client::ProgramArguments args(argv.argc(), argv.argv());
  EXPECT_EQ(std::getenv(support::kSecretArgumentsVariable), nullptr);
  ASSERT_TRUE(run.app.Start(args.argc(), args.argv()));
  const conn_info conn = run.app.Conn();
  EXPECT_EQ(conn.secret1, "S1");
  EXPECT_EQ(conn.secret2, "2468");
  EXPECT_EQ(conn.auth_type, AUTH_TYPE_USB_KEY_ONLY);
  EXPECT_EQ(run.app.GetConnUser(), "u");
}

TEST(ClientStart, WithoutOptionsTheWindowOpensTheLogin) {
  ClientRun run;
  Argv argv({"Marrowlantern"});
  ASSERT_TRUE(run.app.Start(argv.argc(), argv.argv()));
  run.host.RunUntilIdle();
  // With no options the window opens the login dialog once, and no connect starts. The tray is
  // shown disconnected, with Connect enabled and Disconnect grayed.
  EXPECT_EQ(run.LoginDialogs(), 1);
  EXPECT_NE(client::FindLoginDialog(run.host), nullptr);
  EXPECT_EQ(run.Connects(), 0u);
  EXPECT_EQ(run.host.TrayIconId(), client::kTrayIconDisconnected);
  EXPECT_EQ(run.host.TrayTip(), "Tarnwickgate Marrowlantern - Disconnected");
  ASSERT_NE(run.host.TrayMenu(), nullptr);
  EXPECT_FALSE(run.host.TrayMenu()->IsGrayed(client::ID_CONNECT));
  EXPECT_TRUE(run.host.TrayMenu()->IsGrayed(client::ID_DISCONNECT));
  EXPECT_TRUE(platform::InstanceLock::IsHeld(kInstanceMutexName));
  EXPECT_NE(ReadLogText().find("Marrowlantern started"), std::string::npos);
}

// Requests to the tunnel service's command pipe with byte 0 command.
size_t CountOf(FakePipeServer& service, uint8_t command) {
  size_t n = 0;
  for (const auto& m : service.Messages()) n += m[0] == command;
  return n;
}

TEST(ClientStart, TheStatusTimerPollsEverySecond) {
  ClientRun run;
  FakePipeServer service(kBrindlewayPipeName, AcceptEveryCommand());
  Argv argv({"Marrowlantern", "-d", "-q"});
  ASSERT_TRUE(run.app.Start(argv.argc(), argv.argv()));
  // Three polls fit into 3.5 seconds of host time at one per second.
  run.host.Advance(3500);
  EXPECT_EQ(CountOf(service, VQ_INQUERY), 3u);
}

TEST(ClientStart, ExitDisconnectsRemovesTheTrayAndEndsTheLoop) {
  ClientRun run;
  FakePipeServer service(kBrindlewayPipeName, AcceptEveryCommand());
  Argv argv({"Marrowlantern", "-d", "-q"});
  ASSERT_TRUE(run.app.Start(argv.argc(), argv.argv()));
  run.host.RunUntilIdle();
  ASSERT_TRUE(run.host.ChooseTrayCommand(client::ID_EXIT));
  EXPECT_EQ(run.host.Run(), 0);  // returns at once: the window asked to quit
  EXPECT_EQ(run.host.TrayMenu(), nullptr);
  run.host.Advance(3000);
  // The close-channel request is the only message the fake service ever receives. Exit therefore
  // disconnects, and the status timer sends nothing in the 3 seconds after it.
  EXPECT_EQ(service.Messages(), std::vector<FakePipeServer::Bytes>{{VQ_CLOSE_CHANNEL}});  // no poll after Exit
  run.app.Shutdown();
  EXPECT_FALSE(platform::InstanceLock::IsHeld(kInstanceMutexName));
}

TEST(ClientStart, ShutdownJoinsTheThreadsItStarted) {
  ClientRun run;
  Argv argv({"Marrowlantern", "-d", "-q"});
  ASSERT_TRUE(run.app.Start(argv.argc(), argv.argv()));
  std::atomic<bool> ended{false};
  // The thread waits on its stop event. Shutdown must signal that event and join the thread, or
  // ended could still be false when it is read.
  run.app.Threads().Start([&ended](const platform::Event& stop) {
    stop.Wait();
    ended = true;
  });
  run.app.Shutdown();
  EXPECT_TRUE(ended);
}

}  // namespace
