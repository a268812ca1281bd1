// The updater as a program against the test portal on the test gateway's
// port: its answers, what it sends in each credential mode, and what it
// leaves behind.
#include <dirent.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/eventually.h"
#include "common/log_reader.h"
#include "common/temp_root.h"
#include "gateway/portal.h"
#include "gateway/portal_login.h"
#include "gateway/tls_gateway.h"
#include "platform/paths/paths.h"
#include "support/url_credential.h"
#include "updater/constants.h"

namespace thimbleset {
namespace {

using vqgw::Portal;
using vqgw::PortalReply;
using vqgw::PortalRequest;
using vqgw::PortalRoute;

constexpr char kUser[] = "alice";
constexpr char kSession[] = "S1";
const std::string kPortalList = vqtest::ReadFileBytes(std::string(VQ_TEST_DATA_DIR) + "/portal/qimbo.xml");

PortalRoute Reply(PortalReply reply, bool open = false) {
  return PortalRoute{[reply](const PortalRequest&) { return reply; }, open};
}

std::string Repeat(const std::string& unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// The list's temporary files left in a folder.
size_t LeftLists(const std::string& folder) {
  size_t n = 0;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.starts_with("Xml") && name.ends_with(".tmp")) ++n;
    }
    ::closedir(dir);
  }
  return n;
}

class UpdaterPortalTest : public ::testing::Test {
 protected:
  void Serve(const std::string& user = kUser, const std::string& session = kSession) {
    portal_ = std::make_shared<Portal>(vqgw::PortalOptions{.sessionUser = user, .sessionId = session});
    portal_->AddRoute("/qimbo.xml", Reply(PortalReply::Body(kPortalList)));
    vqgw::GatewayOptions options;
    options.portal = portal_;
    gateway_ = std::make_unique<vqgw::TlsGateway>(std::move(options));
  }
  std::string Url(const std::string& path, const std::string& user = kUser,
                  const std::string& password = kSession) const {
    const std::string userInfo =
        user.empty() ? "" : EncodeUrlCredential(user) + ":" + EncodeUrlCredential(password) + "@";
    return "https://" + userInfo + "127.0.0.1:" + std::to_string(gateway_->Port()) + path;
  }
  int Run(std::vector<std::string> words) {
    words.insert(words.begin(), THIMBLESET_PATH);
    const int code = vqtest::RunProgram(words, 60000);
    EXPECT_EQ(LeftLists(platform::paths::UserTempDir()), 0u);
    return code;
  }
  int Check(const std::string& url, const std::string& version = "1.0.1.0000", const std::string& mode = "cookie",
            const std::string& installer = "qimbo.exe") {
    return Run({"check", url, installer, version, mode});
  }

  vqtest::TempRoot root_;
  std::shared_ptr<Portal> portal_;
  std::unique_ptr<vqgw::TlsGateway> gateway_;
};

TEST_F(UpdaterPortalTest, AnswersByExitCode) {
  Serve();
  portal_->AddRoute("/missing.xml", Reply(PortalReply::Status(404)));
  portal_->AddRoute("/page.xml", Reply(PortalReply::Body("<html><body>Login<br></body>")));
  portal_->AddRoute("/empty.xml", Reply(PortalReply::Body("")));
  portal_->AddRoute("/error.xml", Reply(PortalReply::Status(500)));
  const struct {
    std::string url;
    std::string version;
    std::string installer;
    int code;
  } cases[] = {
      {Url("/qimbo.xml"), "1.0.1.0000", "qimbo.exe", EXIT_NEWER},
      {Url("/qimbo.xml"), "1.0.9.0000", "QIMBO.EXE", EXIT_NEWER},   // 10 > 9 as numbers
      {Url("/qimbo.xml"), "1.0.10.0000", "qimbo.exe", EXIT_NOT_NEWER},
      {Url("/qimbo.xml"), "1.0.1.0000", "other.exe", EXIT_NOT_NEWER},
      {Url("/qimbo.xml", "mallory", "S1"), "1.0.1.0000", "qimbo.exe", EXIT_FAILED},  // 401
      {Url("/missing.xml"), "1.0.1.0000", "qimbo.exe", EXIT_FAILED},
      {Url("/page.xml"), "1.0.1.0000", "qimbo.exe", EXIT_FAILED},
      {Url("/empty.xml"), "1.0.1.0000", "qimbo.exe", EXIT_FAILED},
      {Url("/error.xml"), "1.0.1.0000", "qimbo.exe", EXIT_FAILED},
      // User and password that do not decode: no request at all.
      {"https://YWJj:UwAxAA%3D%3D@127.0.0.1:" + std::to_string(gateway_->Port()) + "/qimbo.xml", "1.0.1.0000",
       "qimbo.exe", EXIT_FAILED},
  };
  size_t requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.version + " " + c.installer);
    EXPECT_EQ(Check(c.url, c.version, "cookie", c.installer), c.code);
  }
  requests = portal_->Requests().size();
  EXPECT_EQ(requests, std::size(cases) - 1);
}

TEST_F(UpdaterPortalTest, WordsInAnyCaseAndAnUpdateThatFindsNothingNewer) {
  Serve();
  EXPECT_EQ(Run({"CHECK", Url("/qimbo.xml"), "qimbo.exe", "1.0.1.0000", "Cookie"}), EXIT_NEWER);
  EXPECT_EQ(Run({"Check", Url("/qimbo.xml"), "qimbo.exe", "1.0.1.0000", "COOKIE", "1234"}), EXIT_NEWER);
  EXPECT_EQ(Run({"update", Url("/qimbo.xml"), "qimbo.exe", "1.0.10.0000", "cookie"}), EXIT_FAILED);
  EXPECT_EQ(portal_->Requests().size(), 3u);
}

TEST_F(UpdaterPortalTest, WithoutAUserInfoOneGetWithoutCookieOrLogin) {
  Serve();
  portal_->AddRoute("/open.xml", Reply(PortalReply::Body(kPortalList), true));
  EXPECT_EQ(Check(Url("/open.xml", "")), EXIT_NEWER);
  EXPECT_EQ(Check(Url("/open.xml", ""), "1.0.1.0000", "password"), EXIT_NEWER);
  const std::vector<PortalRequest> requests = portal_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const PortalRequest& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/open.xml");
    EXPECT_FALSE(request.HasHeader("Cookie"));
    EXPECT_FALSE(request.HasHeader("Authorization"));
    EXPECT_EQ(request.Header("User-Agent"), "Vardenlow Marrowlantern/1.0");
    EXPECT_EQ(request.Header("Accept"),
              "audio/x-aiff, audio/basic, audio/midi, audio/mpeg, audio/wav, image/jpeg, image/gif, image/jpg, "
              "image/png, image/mng, image/bmp, text/plain, text/html, text/htm");
  }
}

// The portal's list, padded after its document element to size bytes.
std::string ListOfSize(size_t size) {
  const std::string open = "<!--", close = "-->";
  return kPortalList + open + std::string(size - kPortalList.size() - open.size() - close.size(), 'p') + close;
}

TEST_F(UpdaterPortalTest, AListLargerThanItsBoundIsNoListInEveryModeAndOneOfTheBoundIsRead) {
  Serve();
  const size_t bound = kMaxListBytes;
  const struct {
    size_t size;
    PortalReply::Framing framing;
    int code;
  } sizes[] = {
      {bound, PortalReply::Framing::Length, EXIT_NEWER},
      {bound + 1, PortalReply::Framing::Length, EXIT_FAILED},
      {bound + 1, PortalReply::Framing::Chunked, EXIT_FAILED},
      {size_t{64} << 20, PortalReply::Framing::Close, EXIT_FAILED},
  };
  vqgw::AddLoginForm(*portal_, "carol", "pw");
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.size);
    portal_->AddRoute("/qimbo.xml", Reply(PortalReply::Body(ListOfSize(c.size), c.framing)));
    portal_->AddRoute("/open.xml", Reply(PortalReply::Body(ListOfSize(c.size), c.framing), true));
    EXPECT_EQ(Check(Url("/qimbo.xml")), c.code);
    EXPECT_EQ(Check(Url("/open.xml", "")), c.code);
    EXPECT_EQ(Check(Url("/qimbo.xml", "carol", "pw"), "1.0.1.0000", "password"), c.code);
  }
  EXPECT_NE(vqtest::ReadLogText().find("Download stopped: more than 1048576 bytes"), std::string::npos);
}

const std::vector<std::string>& Credentials() {
  static const std::vector<std::string> texts = {
      "alice", "p?ss/+=:@", "a&b=c+d%\xC3\xA9", Repeat("x", 63), Repeat("\xC3\xA9", 127),
  };
  return texts;
}

TEST_F(UpdaterPortalTest, CookieModeSendsTheDecodedTextsAsThePortalCookies) {
  for (const std::string& text : Credentials()) {
    SCOPED_TRACE(text);
    Serve(text, text);
    EXPECT_EQ(Check(Url("/qimbo.xml", text, text)), EXIT_NEWER);
    const std::vector<PortalRequest> requests = portal_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].Header("Cookie"), "sslvpn_sess_user=" + text + "; sslvpn_sess_id=" + text);
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));
  }
}

TEST_F(UpdaterPortalTest, PasswordModeLogsInThroughTheFormOnTheSameConnection) {
  Serve("nobody", "nothing");  // only the form's session opens the list
  vqgw::AddLoginForm(*portal_, "a&b=c+d%\xC3\xA9", "p?ss/+=:@");
  EXPECT_EQ(Check(Url("/qimbo.xml", "a&b=c+d%\xC3\xA9", "p?ss/+=:@"), "1.0.1.0000", "password"), EXIT_NEWER);
  const std::vector<PortalRequest> requests = portal_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  const PortalRequest& post = requests[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/login.html");
  const std::string body = "txtUserName=a%26b%3dc%2bd%25%c3%a9&txtPasswd=p%3fss%2f%2b%3d%3a%40&subBtn=Login";
  EXPECT_EQ(post.body, body);
  EXPECT_EQ(post.Header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(post.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(post.Header("User-Agent"), "Vardenlow Thimbleset/1.0");
  const PortalRequest& get = requests[1];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.target, "/qimbo.xml");
  EXPECT_TRUE(get.authenticated);
  EXPECT_EQ(get.connection, post.connection);
  EXPECT_EQ(get.Header("Accept"), "*/*");
  EXPECT_EQ(get.Header("User-Agent"), "Vardenlow Marrowlantern/1.0");
  EXPECT_NE(get.Header("Cookie"), "");
}

TEST_F(UpdaterPortalTest, PasswordModeTextsArriveIntact) {
  for (const std::string& text : Credentials()) {
    SCOPED_TRACE(text);
    Serve("nobody", "nothing");
    vqgw::AddLoginForm(*portal_, text, text + "!");
    EXPECT_EQ(Check(Url("/qimbo.xml", text, text + "!"), "1.0.1.0000", "PassWord"), EXIT_NEWER);
    const std::vector<PortalRequest> requests = portal_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(vqgw::FormField(requests[0].body, "txtUserName"), text);
    EXPECT_EQ(vqgw::FormField(requests[0].body, "txtPasswd"), text + "!");
  }
  // A wrong password: the form again, the list refused.
  Serve("nobody", "nothing");
  vqgw::AddLoginForm(*portal_, "alice", "right");
  EXPECT_EQ(Check(Url("/qimbo.xml", "alice", "wrong"), "1.0.1.0000", "password"), EXIT_FAILED);
  EXPECT_EQ(portal_->Requests().size(), 2u);
}

TEST_F(UpdaterPortalTest, TheCredentialIsHiddenAndASignalEndsTheRunWithFour) {
  Serve();
  PortalReply stalled = PortalReply::Body(kPortalList);
  stalled.stallMs = 20000;
  portal_->AddRoute("/stall.xml", Reply(stalled));
  vqtest::ChildProcess child({THIMBLESET_PATH, "check", Url("/stall.xml"), "qimbo.exe", "1.0.1.0000", "cookie", "SECRETPIN"});
  ASSERT_TRUE(portal_->WaitRequests(1));
  const std::string cmdline = vqtest::ReadFileBytes("/proc/" + std::to_string(child.pid()) + "/cmdline");
  EXPECT_NE(cmdline.find("qimbo.exe"), std::string::npos);
  EXPECT_EQ(cmdline.find(EncodeUrlCredential(kUser)), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find(EncodeUrlCredential(kSession)), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("SECRETPIN"), std::string::npos) << cmdline;
  EXPECT_EQ(LeftLists(platform::paths::UserTempDir()), 1u);

  const auto start = std::chrono::steady_clock::now();
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(10000), EXIT_FAILED);
  EXPECT_LT(vqtest::MsSince(start), 3000);
  EXPECT_EQ(LeftLists(platform::paths::UserTempDir()), 0u);
}

}  // namespace
}  // namespace thimbleset
