// The client's side of the tunnel service's command pipe against a fake
// service (FakePipeServer with a script per command) and against the real
// Brindleway: request bytes, reply checks, the status block, the bounded
// busy wait, and the service's start when a connect finds it absent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "client/app/client_constants.h"
#include "client/app/service_link.h"
#include "client/app/service_transaction.h"
#include "client/client_texts.h"
#include "client_fixture.h"
#include "common/child_process.h"
#include "common/eventually.h"
#include "common/fake_pipe_server.h"
#include "common/log_reader.h"
#include "platform/service/service.h"
#include "platform/win32/win32_error.h"
#include "support/command_pipe.h"
#include "support/wire.h"

namespace {

using namespace vqtest;
using Bytes = FakePipeServer::Bytes;
namespace svc = platform::service;

// The service manager's side of a start: how often it was asked, and what
// it says.
struct FakeStarts {
  // Counts the calls to StartService; the tests read it with load().
  std::atomic<int> starts{0};
  // Every StartService returns this value. Zero lets the start succeed; a nonzero value is handed
  // back to the link.
  uint32_t startResult = 0;
  // Each delay in ms that the link asked for between tries, recorded instead of slept.
  std::vector<uint32_t> sleeps;
};

// A service manager in which each call returns 0 and does nothing, with two exceptions.
// StartService counts the call and returns startResult. QueryServiceStatus always reports running,
// so after a start the link goes straight back to the pipe.
class StartOnlyManager final : public svc::ServiceManager {
 public:
  explicit StartOnlyManager(FakeStarts& f) : f_(f) {}
  uint32_t CreateService(const svc::ServiceConfig&) override { return 0; }
  uint32_t OpenService(const std::string&) override { return 0; }
  uint32_t DeleteService(const std::string&) override { return 0; }
  uint32_t QueryServiceConfig(const std::string&, svc::ServiceConfig&) override { return 0; }
  uint32_t ChangeStartType(const std::string&, uint32_t) override { return 0; }
  uint32_t StartService(const std::string&) override {
    ++f_.starts;
    return f_.startResult;
  }
  uint32_t ControlService(const std::string&, uint32_t, svc::ServiceStatus&) override { return 0; }
  uint32_t QueryServiceStatus(const std::string&, svc::ServiceStatus& out) override {
    out = svc::ServiceStatus{};
    out.currentState = svc::SERVICE_RUNNING;
    return 0;
  }

 private:
  FakeStarts& f_;
};

// The lambdas hold f by reference, so f must outlive the app built from these settings. Link
// sleeps are only recorded and manager sleeps return at once, so no test waits in real time.
client::ClientApp::Settings WithFakeStarts(FakeStarts& f) {
  client::ClientApp::Settings settings;
  settings.link.openManager = [&f](uint32_t&) { return std::make_unique<StartOnlyManager>(f); };
  settings.link.sleep = [&f](uint32_t ms) { f.sleeps.push_back(ms); };
  settings.link.managerSleep = [](uint32_t) {};
  return settings;
}

// Builds a five-byte reply: the command echoed, then a 32-bit result at offset 1. For example,
// Result(VQ_SMS_AUTH, 0) is that command byte followed by four zero bytes.
Bytes Result(uint8_t command, uint32_t result) {
  Bytes reply{command, 0, 0, 0, 0};
  wire::PutU32(&reply[1], result);
  return reply;
}

FakePipeServer::Script Answer(Bytes reply) {
  // Ignores the request and always answers with the captured bytes.
  return [reply](const Bytes&) { return std::optional<Bytes>(reply); };
}

// A status reply with a distinct value in every field.
Bytes FullStatus(uint32_t result = 0, uint32_t state = 4) {
  // Each field holds a value unlike its neighbours, so an accessor that reads the wrong offset or
  // width returns a value the tests catch.
  Bytes r(kInqueryReplySize, 0);
  r[0] = VQ_INQUERY;
  wire::PutU32(&r[1], result);
  wire::PutU32(&r[5], 0x0A7B0001);
  wire::PutU32(&r[9], 0x0A7B0002);
  wire::PutU32(&r[13], 13);
  wire::PutU32(&r[17], 17);
  wire::PutU32(&r[21], 2100);
  wire::PutU32(&r[25], 2500);
  wire::PutF64(&r[29], 1234.5625);
  wire::PutU32(&r[37], state);
  wire::PutU16(&r[41], 12);
  wire::PutU16(&r[43], 2);
  wire::PutU16(&r[45], 1);
  wire::PutU16(&r[47], 47);
  wire::PutU32(&r[49], 49);
  wire::PutU32(&r[53], 53);
  wire::PutU32(&r[57], 57);
  wire::PutU32(&r[61], 61);
  return r;
}

class ClientServiceLink : public ::testing::Test {
 protected:
  // starts_ is declared before run_, so it already exists when run_'s settings take a reference to
  // it.
  ClientServiceLink() : run_(WithFakeStarts(starts_)) {}
  // A fresh fake server on the pipe name the link uses; tests that need the service absent reset
  // it to null.
  void SetUp() override { service_ = std::make_unique<FakePipeServer>(kBrindlewayPipeName); }

  client::ServiceLink& link() { return run_.app.Link(); }
  // The texts of the boxes shown so far.
  std::vector<std::string> Boxes() {
    // RunUntilIdle comes first, so boxes the link has posted are shown before they are counted.
    run_.host.RunUntilIdle();
    std::vector<std::string> texts;
    for (const auto& box : run_.host.PendingBoxes()) texts.push_back(box.text.text);
    return texts;
  }

  FakeStarts starts_;
  ClientRun run_;
  std::unique_ptr<FakePipeServer> service_;
};

// The boxes as the user reads them, in each language.
class ClientServiceLinkBox : public ClientServiceLink, public ::testing::WithParamInterface<uint16_t> {
 protected:
  void SetUp() override {
    ClientServiceLink::SetUp();
    // Runs after the base SetUp, so the language is set on the host that the base fixture
    // prepared.
    run_.host.SetStrings(ClientStrings(GetParam()));
  }
  std::string Text(std::string_view english) const { return ClientText(GetParam(), english); }
};

INSTANTIATE_TEST_SUITE_P(Languages, ClientServiceLinkBox, ::testing::ValuesIn(kClientLanguages),
                         [](const auto& info) { return LanguageName(info.param); });

// A record with a short, distinct value in each field, so ConnectSendsTheRecord can find each one
// at its offset.
conn_info Record() {
  conn_info c;
  c.host = "gw";
  c.port = 443;
  c.auth_type = AUTH_TYPE_COOKIE;
  c.init = CONN_FLAG_NEW_SERVER_CERT;
  c.user = "u";
  c.secret1 = "c";
  return c;
}

TEST_F(ClientServiceLink, RequestBytesPerSender) {
  // Every request gets a success reply echoing its command byte, so each sender finishes and its
  // request is recorded.
  service_->SetScript([](const Bytes& r) { return std::optional<Bytes>(Result(r[0], 0)); });
  struct Case {
    const char* what;
    std::function<void(client::ServiceLink&)> send;
    Bytes expected;
  };
  const std::string p127(127, 'p');
  // Auto logon is command 4, then the flag byte, then a zero. The trace mask goes out
  // little-endian after command 5: 0x12345678 becomes 78 56 34 12.
  const Case cases[] = {
      {"disconnect", [](client::ServiceLink& l) { l.SendDisconnectCommand(); }, {VQ_CLOSE_CHANNEL}},
      {"status", [](client::ServiceLink& l) { l.SendInqueryCommand(); }, {VQ_INQUERY}},
      {"auto logon on", [](client::ServiceLink& l) { l.SendAutoLogonFlag(true); }, {4, 1, 0}},
      {"auto logon off", [](client::ServiceLink& l) { l.SendAutoLogonFlag(false); }, {4, 0, 0}},
      {"options' auto logon", [](client::ServiceLink& l) { l.ApplyAutoLogonFlag(true); }, {4, 1, 0}},
      {"trace mask", [](client::ServiceLink& l) { l.SendTraceMaskCommand(0x12345678); }, {5, 0x78, 0x56, 0x34, 0x12}},
  };
  for (const Case& c : cases) {
    // Messages() keeps accumulating, so each case counts beforehand and checks exactly one new
    // message.
    const size_t before = service_->Messages().size();
    c.send(link());
    const auto messages = service_->Messages();
    ASSERT_EQ(messages.size(), before + 1) << c.what;
    EXPECT_EQ(messages.back(), c.expected) << c.what;
  }
}

TEST_F(ClientServiceLink, ConnectSendsTheRecord) {
  service_->SetCommandScript(VQ_OPEN_CHANNEL, Answer(Result(VQ_OPEN_CHANNEL, 0)));
  EXPECT_EQ(link().SendConnectCommand(Record()), 0);
  const Bytes m = service_->Messages().at(0);
  // The layout is one command byte, then the host at 1 (256 bytes, up to 257), the port at 257,
  // the auth type at 261, the flags at 265, the user at 269 (64 bytes, up to 333), and the secret
  // at 333.
  ASSERT_EQ(m.size(), 589u);
  EXPECT_EQ(m[0], VQ_OPEN_CHANNEL);
  EXPECT_STREQ(reinterpret_cast<const char*>(&m[1]), "gw");
  EXPECT_EQ(wire::GetU32(&m[257]), 443u);
  EXPECT_EQ(wire::GetU32(&m[261]), AUTH_TYPE_COOKIE);
  EXPECT_EQ(wire::GetU32(&m[265]), CONN_FLAG_NEW_SERVER_CERT);
  EXPECT_STREQ(reinterpret_cast<const char*>(&m[269]), "u");
  EXPECT_STREQ(reinterpret_cast<const char*>(&m[333]), "c");
  // A successful connect shows no box.
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(ClientServiceLink, PasswordsOf127BytesGoAnd128AreRefused) {
  service_->SetCommandScript(VQ_CHANGE_PASSWORD, Answer(Result(VQ_CHANGE_PASSWORD, 0)));
  // The user name written into the request comes from the app, not from the call.
  run_.app.SetConnUser("u");
  const std::string p127(127, 'p'), p128(128, 'p');
  EXPECT_EQ(link().SendChangePasswordCommand("old", p127), 0);
  const Bytes m = service_->Messages().at(0);
  // The layout is command at 0, user at 1 (64 bytes), old password at 65 (128 bytes) and new
  // password at 193 (128 bytes). A 127-byte password plus its NUL fills a field exactly. A
  // 128-byte one leaves no room for the NUL, so it is refused in either field with 87.
  ASSERT_EQ(m.size(), 321u);
  EXPECT_EQ(m[0], VQ_CHANGE_PASSWORD);
  EXPECT_STREQ(reinterpret_cast<const char*>(&m[1]), "u");
  EXPECT_STREQ(reinterpret_cast<const char*>(&m[65]), "old");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[193])), p127);
  EXPECT_EQ(link().SendChangePasswordCommand("old", p128), 87);
  EXPECT_EQ(link().SendChangePasswordCommand(p128, "new"), 87);
  EXPECT_EQ(service_->Messages().size(), 1u);  // nothing sent for those
}

TEST_F(ClientServiceLink, SmsCodesBelow4095CharactersGoWithTheirNul) {
  service_->SetCommandScript(VQ_SMS_AUTH, Answer(Result(VQ_SMS_AUTH, 0)));
  service_->SetCommandScript(VQ_SMS_AUTH_REQ, Answer(Result(VQ_SMS_AUTH_REQ, 0)));
  // A 4094-byte code plus its NUL plus the command byte makes 4096, the size checked below. A
  // 4095-byte code would need 4097, so it returns -3 and nothing is sent.
  const std::string longest(4094, '7'), tooLong(4095, '7');
  EXPECT_EQ(link().SendSmsAuthCode(longest), 0);
  EXPECT_EQ(link().SendSmsAuthCode(tooLong), -3);
  EXPECT_EQ(link().SendSmsAuthRequest(), 0);
  const auto sent = service_->Messages();
  ASSERT_EQ(sent.size(), 2u) << "nothing sent for the code that is too long";
  EXPECT_EQ(sent[0].size(), 4096u);
  EXPECT_EQ(sent[0][0], VQ_SMS_AUTH);
  EXPECT_EQ(sent[0].back(), 0);
  EXPECT_EQ(sent[1], Bytes{VQ_SMS_AUTH_REQ});
}

TEST_P(ClientServiceLinkBox, WrongRepliesShowTheirBox) {
  struct Case {
    const char* what;
    uint8_t command;
    std::optional<Bytes> reply;
    int delayMs;
    int expected;
    const char* box;
  };
  // These are English source texts; Text maps them into the parameter's language.
  const char* wrong = "Error command";
  const char* noService = "Cannot connect to the service";
  // Three replies return -1 with the wrong-command box: an echo of another command, a nonzero
  // result, and an empty reply. A correct reply held back 600 ms arrives too late, returns 997 and
  // shows the no-service box instead.
  const Case cases[] = {
      {"connect echo mismatch", VQ_OPEN_CHANNEL, Result(VQ_CLOSE_CHANNEL, 0), 0, -1, wrong},
      {"connect refused record", VQ_OPEN_CHANNEL, Result(VQ_OPEN_CHANNEL, 87), 0, -1, wrong},
      {"connect empty reply", VQ_OPEN_CHANNEL, Bytes{}, 0, -1, wrong},
      {"connect late reply", VQ_OPEN_CHANNEL, Result(VQ_OPEN_CHANNEL, 0), 600, 997, noService},
      {"password echo mismatch", VQ_CHANGE_PASSWORD, Result(VQ_OPEN_CHANNEL, 0), 0, -1, wrong},
      {"password refused", VQ_CHANGE_PASSWORD, Result(VQ_CHANGE_PASSWORD, 87), 0, -1, wrong},
  };
  for (const Case& c : cases) {
    // Destroying the old server first frees the pipe name before the new one claims it. The new
    // server therefore starts with no scripts or delays from the previous case.
    service_ = nullptr;
    service_ = std::make_unique<FakePipeServer>(kBrindlewayPipeName);
    service_->SetCommandScript(c.command, Answer(*c.reply));
    service_->SetReplyDelay(c.command, c.delayMs);
    // Boxes are counted before the call, so each case checks for exactly one new box.
    const size_t boxes = Boxes().size();
    const int result = c.command == VQ_OPEN_CHANNEL ? link().SendConnectCommand(Record())
                                                    : link().SendChangePasswordCommand("a", "b");
    EXPECT_EQ(result, c.expected) << c.what;
    const auto shown = Boxes();
    ASSERT_EQ(shown.size(), boxes + 1) << c.what;
    EXPECT_EQ(shown.back(), Text(c.box)) << c.what;
  }
}

TEST_F(ClientServiceLink, FullStatusFillsEveryAccessor) {
  service_->SetCommandScript(VQ_INQUERY, Answer(FullStatus()));
  ASSERT_EQ(link().SendInqueryCommand(), 0);
  const client::StatusBlock& s = link().Status();
  EXPECT_EQ(s.GetStatusGatewayAddress(), 0x0A7B0001u);
  EXPECT_EQ(s.GetStatusLocalAddress(), 0x0A7B0002u);
  EXPECT_EQ(s.GetStatusPacketsReceived(), 13u);
  EXPECT_EQ(s.GetStatusPacketsSent(), 17u);
  EXPECT_EQ(s.GetStatusBytesReceived(), 2100u);
  EXPECT_EQ(s.GetStatusBytesSent(), 2500u);
  EXPECT_EQ(s.GetStatusConnectedTime(), 1234.5625);
  // The state field at offset 37 (4 by default) is read through the app rather than the status
  // block.
  EXPECT_EQ(run_.app.GetChannelStatus(), 4);
  EXPECT_EQ(s.GetStatusCipherId(), 12);
  EXPECT_EQ(s.GetStatusHashId(), 2);
  EXPECT_EQ(s.GetStatusProtocolId(), 1);
  EXPECT_EQ(s.GetStatusCompression(), 47);
  // The four counters at offsets 49, 53, 57 and 61, by index.
  EXPECT_EQ(s.GetStatusCompressionCounter(0), 49u);
  EXPECT_EQ(s.GetStatusCompressionCounter(1), 53u);
  EXPECT_EQ(s.GetStatusCompressionCounter(2), 57u);
  EXPECT_EQ(s.GetStatusCompressionCounter(3), 61u);
}

TEST_F(ClientServiceLink, ShortStatusRepliesChangeNothing) {
  service_->SetCommandScript(VQ_INQUERY, Answer(FullStatus()));
  ASSERT_EQ(link().SendInqueryCommand(), 0);
  // Lengths 1 and 64 are both shorter than kInqueryReplySize. The replies carry state 2, so
  // applying either one would show. Both are rejected, and the state and addresses stay as the
  // first full reply set them.
  for (size_t length : {size_t{1}, size_t{64}}) {
    Bytes shortReply = FullStatus(0, 2);
    shortReply.resize(length);
    service_->SetCommandScript(VQ_INQUERY, Answer(shortReply));
    EXPECT_EQ(link().SendInqueryCommand(), -1) << length;
    EXPECT_EQ(run_.app.GetChannelStatus(), 4) << length;
    EXPECT_EQ(link().Status().GetStatusGatewayAddress(), 0x0A7B0001u) << length;
  }
  // The log names the byte count of the short reply; 64 is the last length tried.
  EXPECT_NE(ReadLogText().find("VQ_INQUERY Error command, iRet = 64"), std::string::npos);
}

TEST_F(ClientServiceLink, FailedStatusClearsAddressesPacketsAndTime) {
  service_->SetCommandScript(VQ_INQUERY, Answer(FullStatus()));
  ASSERT_EQ(link().SendInqueryCommand(), 0);
  // A full-size reply with result 5. It zeroes the addresses, packet counts and time and sets the
  // channel status to 1. Byte counts and cipher id keep their earlier values.
  service_->SetCommandScript(VQ_INQUERY, Answer(FullStatus(5)));
  EXPECT_EQ(link().SendInqueryCommand(), -1);
  const client::StatusBlock& s = link().Status();
  EXPECT_EQ(s.GetStatusGatewayAddress(), 0u);
  EXPECT_EQ(s.GetStatusLocalAddress(), 0u);
  EXPECT_EQ(s.GetStatusPacketsReceived(), 0u);
  EXPECT_EQ(s.GetStatusPacketsSent(), 0u);
  EXPECT_EQ(s.GetStatusConnectedTime(), 0.0);
  EXPECT_EQ(s.GetStatusBytesReceived(), 2100u);
  EXPECT_EQ(s.GetStatusBytesSent(), 2500u);
  EXPECT_EQ(s.GetStatusCipherId(), 12);
  EXPECT_EQ(run_.app.GetChannelStatus(), 1);

  // A late reply counts as a failed transaction.
  service_->SetCommandScript(VQ_INQUERY, Answer(FullStatus()));
  // The fields are filled again first, so the clearing checked below comes from the late reply and
  // not from the earlier failure.
  ASSERT_EQ(link().SendInqueryCommand(), 0);
  service_->SetReplyDelay(VQ_INQUERY, 600);
  // The reply held back 600 ms gives 997 and clears the block just as a failed result does.
  EXPECT_EQ(link().SendInqueryCommand(), 997);
  EXPECT_EQ(s.GetStatusGatewayAddress(), 0u);
  EXPECT_EQ(run_.app.GetChannelStatus(), 1);
}

TEST_F(ClientServiceLink, BusyPipeGivesUpWithin600Ms) {
  // The fake server goes first, so the stalled server can own the pipe name.
  service_ = nullptr;
  // A server that never accepts: its queue fills.
  platform::pipe::PipeServer stalled;
  ASSERT_EQ(stalled.Create(kBrindlewayPipeName, 0600), 0u);
  std::vector<platform::pipe::PipeConnection> queued;
  // Connects without waiting until a connect fails, at most 1000 times. The connections are kept
  // in queued so that they stay pending and the pipe stays busy.
  for (int i = 0; i < 1000; ++i) {
    platform::pipe::PipeConnection c;
    if (platform::pipe::Connect(kBrindlewayPipeName, c, 0) != 0) break;
    queued.push_back(std::move(c));
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> reply;
  // The transaction reports busy instead of waiting for a free slot, and returns within 600 ms.
  EXPECT_EQ(client::TransactWithBrindleway({VQ_INQUERY}, reply), platform::ERROR_PIPE_BUSY);
  EXPECT_LT(MsSince(start), 600);
  // The link returns the busy code as its int result.
  EXPECT_EQ(link().SendInqueryCommand(), static_cast<int>(platform::ERROR_PIPE_BUSY));
}

TEST_P(ClientServiceLinkBox, AbsentServiceStartedSevenTimesThenBox) {
  service_ = nullptr;  // the service starts but never serves its pipe
  // Each start succeeds and the status says running, but no pipe ever appears, so every try finds
  // nothing.
  EXPECT_EQ(link().SendConnectCommand(Record()), static_cast<int>(platform::ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(starts_.starts.load(), client::kServiceStartTries);
  // kServiceStartTries starts with a 1000 ms sleep between consecutive ones: seven tries, six
  // sleeps.
  EXPECT_EQ(starts_.sleeps, std::vector<uint32_t>(6, 1000));
  // Only one box, shown after the last try.
  EXPECT_EQ(Boxes(), std::vector<std::string>{Text("Cannot connect to the service")});
}

TEST_P(ClientServiceLinkBox, RefusedStartEndsTheTriesAtOnce) {
  service_ = nullptr;
  // A nonzero start result stops the tries after the first one, with no sleep, and becomes the
  // link's result.
  starts_.startResult = platform::ERROR_ACCESS_DENIED;
  EXPECT_EQ(link().SendConnectCommand(Record()), static_cast<int>(platform::ERROR_ACCESS_DENIED));
  EXPECT_EQ(starts_.starts.load(), 1);
  EXPECT_TRUE(starts_.sleeps.empty());
  // With the reason, at once (the system's text follows the language of a
  // started client; this one is not started).
  EXPECT_EQ(Boxes(), std::vector<std::string>{Text("Cannot connect to the service") + ": error 5: Access is denied."});
}

// The real service layer and the real tunnel service.
TEST(ClientServiceLinkReal, NoServiceAtAllIsOneTryAndBox) {
  ClientRun run;
  run.host.SetStrings(ClientStrings(kEnglish));
  // The settings are the defaults, so the real service manager answers; with no such service, one
  // try is made.
  EXPECT_EQ(run.app.Link().SendConnectCommand(Record()), static_cast<int>(platform::ERROR_SERVICE_DOES_NOT_EXIST));
  run.host.RunUntilIdle();
  ASSERT_EQ(run.host.PendingBoxes().size(), 1u);
  // rfind at position 0 checks the prefix only, since the system's message text after it varies.
  EXPECT_EQ(run.host.PendingBoxes()[0].text.text.rfind(ClientText(kEnglish, "Cannot connect to the service") + ": error ", 0), 0u)
      << run.host.PendingBoxes()[0].text.text;
}

TEST(ClientServiceLinkReal, ConsoleServiceAnswersTheStatus) {
  ClientRun run;
  // The service runs as a child process; Eventually retries the status request until its pipe
  // answers.
  ChildProcess service({BRINDLEWAY_PATH});
  ASSERT_TRUE(Eventually([&run] { return run.app.Link().SendInqueryCommand() == 0; }));
  // A freshly started service with no channel reports status 1 and no gateway address.
  EXPECT_EQ(run.app.GetChannelStatus(), 1);
  EXPECT_EQ(run.app.Link().Status().GetStatusGatewayAddress(), 0u);
  // Mask 2 makes the service log the keep-alive line checked after the next status request.
  run.app.Link().SendTraceMaskCommand(2);
  ASSERT_EQ(run.app.Link().SendInqueryCommand(), 0);
  EXPECT_TRUE(Eventually([] { return ReadLogText().find("Receive keep-alive message from GUI") != std::string::npos; }));
  // An open to a port nobody listens on is still an accepted open.
  conn_info c = Record();
  c.host = "127.0.0.1";
  c.port = 9;
  EXPECT_EQ(run.app.Link().SendConnectCommand(c), 0);
  run.host.RunUntilIdle();
  EXPECT_TRUE(run.host.PendingBoxes().empty());
  // The service is expected to exit with code 0 within 20000 ms of SIGTERM.
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(20000), 0);
}

TEST(ClientServiceLinkReal, StoppedServiceIsStartedThroughTheSupervisor) {
  ClientRun run;
  // The link's waits for the real service run on the host's clock: it
  // keeps pace with real time here.
  std::atomic<bool> done{false};
  // Advances the fake clock by 10 ms for every 10 ms of real time, so the link's clock-based waits
  // end as the real service needs.
  std::thread pace([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      run.clock.Advance(10);
    }
  });
  // Stops and joins the thread on every exit, including a failed ASSERT; destroying a std::thread
  // that is still joinable calls std::terminate.
  struct Join {
    std::atomic<bool>& done;
    std::thread& pace;
    ~Join() {
      done = true;
      pace.join();
    }
  } join{done, pace};
  // Install leaves the service stopped, so the connect has to start it.
  ASSERT_EQ(RunProgram({BRINDLEWAY_PATH, "-s", "install"}), 0);
  EXPECT_EQ(run.app.Link().SendConnectCommand(Record()), 0);
  run.host.RunUntilIdle();
  EXPECT_TRUE(run.host.PendingBoxes().empty());
  // The service is stopped before it is uninstalled.
  EXPECT_EQ(run.app.Link().RunNetStop(), 0u);
  EXPECT_EQ(RunProgram({BRINDLEWAY_PATH, "-s", "uninstall"}), 0);
}

}  // namespace
