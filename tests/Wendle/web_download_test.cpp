// The web download module against the test portal on the test gateway's
// port: statuses, redirects, refused names and cookies, the gateway's
// certificate (and the one the tunnel service stored), the USB key's
// client certificate, cancel, and the escaping of cookie texts.
#include "Wendle/web_download.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/file_size_limit.h"
#include "common/log_reader.h"
#include "common/private_tmpfs.h"
#include "common/softhsm_user.h"
#include "common/stored_gateway_cert.h"
#include "common/temp_root.h"
#include "gateway/portal.h"
#include "gateway/test_certs.h"
#include "gateway/test_chain.h"
#include "gateway/tls_gateway.h"
#include "platform/disk_space.h"
#include "platform/http/cookie_store.h"
#include "platform/registry/registry.h"
#include "support/cert_settings.h"
#include "support/registry_helpers.h"
#include "support/registry_value.h"
#include "support/text_convert.h"
#include "support/utf16.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using vqgw::Portal;
using vqgw::PortalReply;
using vqgw::PortalRequest;
using vqgw::PortalRoute;

// The only user name the portal accepts as its session owner; any other name, such as "mallory"
// below, gets 401.
constexpr char kUser[] = "alice";
constexpr char kSession[] = "S3ss10n";

// Builds size bytes of repeatable noise. Each step advances a 32-bit linear congruential state,
// which wraps on overflow as a uint32_t, and keeps its top 8 bits. Two calls with the same size
// give the same bytes, so a download can be compared against a fresh call.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Wraps a fixed answer in a route whose handler ignores the request and returns a copy of reply
// every time. open is passed through as the route's second field; here it is set only on routes
// meant for the plain listener or for the other server.
PortalRoute Reply(PortalReply reply, bool open = false) {
  return PortalRoute{[reply](const PortalRequest&) { return reply; }, open};
}

// The files in folder.
std::vector<std::string> Entries(const std::string& folder) {
  // Lists plain names without recursing; directory_iterator without an error_code throws if folder
  // does not exist, so callers rely on the folder being there.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// Each test gets a fresh temporary root, an empty process cookie store and a created downloads
// folder. gateway_ stays null until Serve, so Url and Get may only be used after it.
class WebDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cookies left from an earlier test would ride along and spoil the checks on which Cookie
    // headers the portal sees.
    platform::http::CookieStore::Process().Clear();
    fs::create_directories(folder_);
  }
  // Builds a new gateway in place of any running one. The portal is shared, so routes added before
  // or after this call are all served, and Url reads the current gateway's port at each call.
  void Serve(vqgw::GatewayOptions options = {}) {
    options.portal = portal_;
    gateway_ = std::make_unique<vqgw::TlsGateway>(std::move(options));
  }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(gateway_->Port()) + path;
  }
  // Downloads path into file_ and returns GetWebFileWithCookie's code: 0 on success, the HTTP
  // status for a refused answer, and -1 otherwise, as the cases below show. A null pin means no
  // USB key PIN is given.
  int Get(const std::string& path, const std::string& user = kUser, const std::string& session = kSession,
          const char* pin = nullptr) {
    return GetWebFileWithCookie(Url(path), user, session, file_, pin);
  }

  // Declared first because folder_ and file_ are built from it, and members are initialised in
  // declaration order.
  vqtest::TempRoot root_;
  std::string folder_ = root_.At("/downloads");
  std::string file_ = folder_ + "/qimbo.bin";
  std::shared_ptr<Portal> portal_ =
      std::make_shared<Portal>(vqgw::PortalOptions{.sessionUser = kUser, .sessionId = kSession});
  std::unique_ptr<vqgw::TlsGateway> gateway_;
};

TEST_F(WebDownloadTest, StatusesRedirectsAndBodies) {
  // 2 MiB, so that the cut routes at 100000 bytes stop far short of the full body.
  const std::string big = Pattern(2 * 1024 * 1024);
  // A plain HTTP listener on the same portal, used only as the target of /to-plain.
  vqgw::PortalHttpListener plain(portal_);
  const std::string plainBig = "http://127.0.0.1:" + std::to_string(plain.Port()) + "/open-big";
  portal_->AddRoute("/big", Reply(PortalReply::Body(big)));
  portal_->AddRoute("/big-chunked", Reply(PortalReply::Body(big, PortalReply::Framing::Chunked)));
  portal_->AddRoute("/open-big", Reply(PortalReply::Body(big), true));
  portal_->AddRoute("/to-big", Reply(PortalReply::Redirect(302, "")));  // Location set below
  // The Location ends in a carriage return; the /to-missing case still reaches /missing and gets
  // 404 after two requests, so the stray character is tolerated.
  portal_->AddRoute("/to-missing", Reply(PortalReply::Redirect(302, "/missing\r")));
  // A relative Location: "big" is resolved against /to-relative to give /big, which the case
  // expects in two requests.
  portal_->AddRoute("/to-relative", Reply(PortalReply::Redirect(301, "big")));
  portal_->AddRoute("/to-plain", Reply(PortalReply::Redirect(303, plainBig)));
  // A redirect to a redirect. Only one hop is followed, so the case gets the second answer's 302
  // as its result after two requests.
  portal_->AddRoute("/twice", Reply(PortalReply::Redirect(302, "/to-missing")));
  // A 302 with no Location header fails with -1 after a single request.
  portal_->AddRoute("/nowhere", Reply(PortalReply::Status(302)));
  portal_->AddRoute("/error", Reply(PortalReply::Status(500)));
  PortalReply cut = PortalReply::Body(big);
  // The connection ends after 100000 body bytes, short of the announced 2 MiB. This must fail
  // rather than leave a short file in place.
  cut.cutAfter = 100000;
  portal_->AddRoute("/cut", Reply(cut));
  PortalReply cutChunked = PortalReply::Body(big, PortalReply::Framing::Chunked);
  cutChunked.cutAfter = 100000;
  portal_->AddRoute("/cut-chunked", Reply(cutChunked));
  Serve();
  // Adding the route again now that Url knows the gateway's port; the case table relies on this
  // later route being the one served.
  portal_->AddRoute("/to-big", Reply(PortalReply::Redirect(302, Url("/big"))));

  // result is the return code, written says whether file_ must then hold the whole body, and
  // requests is how many requests this one call caused at the portal.
  const struct {
    const char* path;
    const char* user;
    int result;
    bool written;
    size_t requests;
  } cases[] = {
      {"/big", kUser, 0, true, 1},
      {"/big-chunked", kUser, 0, true, 1},
      {"/big", "mallory", 401, false, 1},
      {"/missing", kUser, 404, false, 1},
      {"/to-big", kUser, 0, true, 2},
      {"/to-missing", kUser, 404, false, 2},
      {"/to-relative", kUser, 0, true, 2},
      // Out of TLS: refused before the plain server is asked.
      {"/to-plain", kUser, -1, false, 1},
      {"/twice", kUser, 302, false, 2},
      {"/nowhere", kUser, -1, false, 1},
      {"/error", kUser, 500, false, 1},
      {"/cut", kUser, -1, false, 1},
      {"/cut-chunked", kUser, -1, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::error_code ignored;
    // The error_code overload keeps a missing file from throwing, so each case starts with no file
    // and the exists check sees only its own result.
    fs::remove(file_, ignored);
    // Requests accumulates over the whole test, so each case measures only its own difference.
    const size_t before = portal_->Requests().size();
    EXPECT_EQ(Get(c.path, c.user), c.result);
    EXPECT_EQ(portal_->Requests().size() - before, c.requests);
    if (c.written) {
      EXPECT_TRUE(vqtest::ReadFileBytes(file_) == big);
    } else {
      EXPECT_FALSE(fs::exists(file_));
    }
    // No temporary file is left behind.
    const std::vector<std::string> left = Entries(folder_);
    // Exactly one entry on success and none on failure; a partial or temporary file under any
    // other name would change the count.
    EXPECT_EQ(left.size(), c.written ? 1u : 0u);
  }
}

TEST_F(WebDownloadTest, AWriteThatFailsLeavesTheOldFileAndNoTemporaryOne) {
  portal_->AddRoute("/big", Reply(PortalReply::Body(Pattern(2 * 1024 * 1024))));
  Serve();
  // An old file is present beforehand, so the check below can show that a failed write does not
  // touch it.
  vqtest::WriteFileBytes(file_, "the old file");
  {
    // The disk fills up half way.
    vqtest::FileSizeLimit limit(1024 * 1024);
    EXPECT_EQ(Get("/big"), -1);
  }
  EXPECT_EQ(vqtest::ReadFileBytes(file_), "the old file");
  // Only the old file is left: whatever was written before the size limit struck has been removed.
  EXPECT_EQ(Entries(folder_), std::vector<std::string>{"qimbo.bin"});
}

TEST_F(WebDownloadTest, ABodyPastTheCallersBoundFailsAndWritesNothingAndNoBoundTakesAnySize) {
  const std::string body = Pattern(5000);
  portal_->AddRoute("/body", Reply(PortalReply::Body(body)));
  portal_->AddRoute("/chunked", Reply(PortalReply::Body(body, PortalReply::Framing::Chunked)));
  // The redirect's own answer counts too: it may be endless as well.
  PortalReply longRedirect = PortalReply::Redirect(302, "/body");
  // A 6000-byte body on the 302 itself, larger than the 5000-byte file it points to.
  longRedirect.body = Pattern(6000);
  portal_->AddRoute("/long-redirect", Reply(longRedirect));
  Serve();
  // bound 0 means no limit. The bound is inclusive: 5000 bytes pass with bound 5000 and fail with
  // 4999, whichever framing is used. /long-redirect fails at 5000 because its own 6000-byte answer
  // exceeds the bound, and passes at 6000, where both answers fit.
  const struct {
    const char* path;
    uint64_t bound;
    int result;
  } cases[] = {
      {"/body", 0, 0},          {"/body", 5000, 0},          {"/body", 4999, -1},
      {"/chunked", 4999, -1},   {"/chunked", 5000, 0},       {"/long-redirect", 5000, -1},
      {"/long-redirect", 0, 0}, {"/long-redirect", 6000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.bound));
    // Restored for each case so that a failing case can be checked for leaving the old file
    // unchanged.
    vqtest::WriteFileBytes(file_, "the old file");
    EXPECT_EQ(GetWebFileWithCookie(Url(c.path), kUser, kSession, file_, nullptr,
                                   WebDownloadOptions{.maxBodyBytes = c.bound}),
              c.result);
    EXPECT_EQ(vqtest::ReadFileBytes(file_), c.result == 0 ? body : "the old file");
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"qimbo.bin"});
  }
  // The log line names the bound that was crossed, here the 4999 of the failing cases.
  EXPECT_NE(vqtest::ReadLogText().find("Download stopped: more than 4999 bytes"), std::string::npos);
}

// The download's folder on a disk of its own, 24 MiB, of which a download
// may take all but the margin the rest of the system keeps.
TEST_F(WebDownloadTest, ABodyThatWouldEatTheDisksMarginFailsWithItsLineAndLeavesTheOldFile) {
  // 24 << 20 = 25165824 bytes, that is, 24 MiB.
  constexpr uint64_t kDisk = uint64_t{24} << 20;
  // It fits the disk, not the disk and the margin; the other is larger
  // than the disk.
  portal_->AddRoute("/fits", Reply(PortalReply::Body(Pattern(kDisk - platform::kFreeSpaceMargin / 2))));
  // Chunked, so no length is announced beforehand and the size only shows as the body arrives.
  portal_->AddRoute("/larger", Reply(PortalReply::Body(Pattern(kDisk * 2), PortalReply::Framing::Chunked)));
  portal_->AddRoute("/small", Reply(PortalReply::Body("small")));
  // The gateway's threads stay outside the disk's namespace.
  Serve();
  // Mounted over folder_ only after Serve, so the downloads folder sits on the small disk.
  vqtest::PrivateTmpfs disk(folder_, kDisk);
  // Skips the test where a private tmpfs cannot be mounted.
  VQ_PRIVATE_TMPFS_OR_SKIP(disk);
  vqtest::WriteFileBytes(file_, "the old file");
  for (const char* path : {"/fits", "/larger"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Get(path), -1);
    EXPECT_EQ(vqtest::ReadFileBytes(file_), "the old file");
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"qimbo.bin"});
    // At least 23 MiB stays free after each refusal, so at most 1 MiB of refused data remains on
    // the disk.
    EXPECT_GE(disk.FreeBytes(), kDisk - 1024 * 1024);
  }
  const std::string log = vqtest::ReadLogText();
  const std::string line = "Download stopped: not enough disk space for " + file_;
  EXPECT_NE(log.find(line), std::string::npos);
  // The second search starts just after the first match, so it finds a separate line for the
  // second refusal.
  EXPECT_NE(log.find(line, log.find(line) + 1), std::string::npos) << "one line for each";
  // What fits with the margin left comes whole.
  EXPECT_EQ(Get("/small"), 0);
  EXPECT_EQ(vqtest::ReadFileBytes(file_), "small");
}

TEST_F(WebDownloadTest, TheFirstRequestCarriesThePortalSessionAndTheRedirectOnlyAcceptAndSameServerCookies) {
  // Another server, the same portal behind it.
  vqgw::TlsGateway other(vqgw::GatewayOptions{.portal = portal_});
  portal_->AddRoute("/file", Reply(PortalReply::Body("bytes")));
  portal_->AddRoute("/open", Reply(PortalReply::Body("bytes"), true));
  Serve();
  portal_->AddRoute("/here", Reply(PortalReply::Redirect(302, Url("/file"))));
  portal_->AddRoute("/away",
                    Reply(PortalReply::Redirect(302, "https://127.0.0.1:" + std::to_string(other.Port()) + "/open")));
  ASSERT_EQ(Get("/here"), 0);
  ASSERT_EQ(Get("/away"), 0);

  const auto seen = portal_->Requests();
  // The four requests are /here and /file from the first download, then /away and /open from the
  // second.
  ASSERT_EQ(seen.size(), 4u);
  const PortalRequest& first = seen[0];
  EXPECT_EQ(first.method, "GET");
  EXPECT_EQ(first.target, "/here");
  EXPECT_EQ(first.Header("Accept"), "*/*");
  EXPECT_EQ(first.Header("User-Agent"), "Vardenlow Marrowlantern/1.0");
  EXPECT_EQ(first.Header("Cookie"), std::string("sslvpn_sess_user=") + kUser + "; sslvpn_sess_id=" + kSession);
  const PortalRequest& redirected = seen[1];
  EXPECT_EQ(redirected.target, "/file");
  // The redirect is followed over the same connection as the first request.
  EXPECT_EQ(redirected.connection, first.connection);
  EXPECT_EQ(redirected.Header("Accept"), "*/*");
  // Only the first request carries a User-Agent; the redirected one keeps Accept and the
  // same-server cookies.
  EXPECT_FALSE(redirected.HasHeader("User-Agent"));
  EXPECT_EQ(redirected.Cookie("sslvpn_sess_user"), kUser);
  EXPECT_EQ(redirected.Cookie("sslvpn_sess_id"), kSession);
  const PortalRequest& elsewhere = seen[3];
  EXPECT_EQ(elsewhere.target, "/open");
  // A redirect to another server sends no Cookie header at all.
  EXPECT_FALSE(elsewhere.HasHeader("Cookie"));
}

TEST_F(WebDownloadTest, ExecutableNamesAndHeaderBreakingCookiesAreRefusedBeforeAnyRequest) {
  portal_->AddRoute("/file", Reply(PortalReply::Body("bytes")));
  Serve();
  // Each of these extensions is refused with -1 before any request is made.
  for (const char* ext : {"exe", "com", "dll", "bat", "sys", "inf"}) {
    SCOPED_TRACE(ext);
    EXPECT_EQ(GetWebFileWithCookie(Url("/file"), kUser, kSession, folder_ + "/x." + ext, nullptr), -1);
  }
  // Carriage return, line feed, NUL and semicolon would each break the Cookie header. The NUL
  // string is given an explicit length of 3 so that it is not cut at the NUL.
  for (const std::string& bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3), std::string("a;b")}) {
    EXPECT_EQ(Get("/file", bad, kSession), -1);
    EXPECT_EQ(Get("/file", kUser, bad), -1);
  }
  EXPECT_TRUE(portal_->Requests().empty());
  EXPECT_TRUE(Entries(folder_).empty());
  // The uppercase .EXE is accepted and downloaded, so the extension check matches case exactly.
  EXPECT_EQ(GetWebFileWithCookie(Url("/file"), kUser, kSession, folder_ + "/x.EXE", nullptr), 0);
  EXPECT_EQ(vqtest::ReadFileBytes(folder_ + "/x.EXE"), "bytes");
}

TEST_F(WebDownloadTest, TheGatewaysOwnCertificatePassesABrokenOneDoesNot) {
  portal_->AddRoute("/file", Reply(PortalReply::Body("bytes")));
  // Only a broken signature is refused. A wrong name, an expired or not yet valid certificate, and
  // an unknown authority all pass.
  const struct {
    const char* name;
    vqgw::CertKind kind;
    const char* commonName;
    int result;
  } cases[] = {
      {"wrong name", vqgw::CertKind::Valid, "somewhere.else", 0},
      {"expired", vqgw::CertKind::Expired, "127.0.0.1", 0},
      {"not yet valid", vqgw::CertKind::NotYetValid, "127.0.0.1", 0},
      {"unknown authority", vqgw::CertKind::Valid, "127.0.0.1", 0},
      {"broken signature", vqgw::CertKind::BrokenSignature, "127.0.0.1", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(file_, ignored);
    // A new gateway for each case, each with its own certificate, while the portal and its route
    // stay in place.
    Serve(vqgw::GatewayOptions{.cert = vqgw::MakeTestCert(c.kind, c.commonName)});
    EXPECT_EQ(Get("/file"), c.result);
    EXPECT_EQ(fs::exists(file_), c.result == 0);
  }
}

TEST_F(WebDownloadTest, AGatewayWhoseCertificateTheTunnelServiceStoredMustShowThatOne) {
  portal_->AddRoute("/file", Reply(PortalReply::Body("bytes")));
  const auto stored = vqgw::MakeTestCert(vqgw::CertKind::Valid);
  // Stored as the tunnel service's certificate for the gateway, so that only this exact
  // certificate is accepted from then on.
  ASSERT_TRUE(vqtest::StoreGatewayCert(stored->Der()));

  Serve(vqgw::GatewayOptions{.cert = stored});
  EXPECT_EQ(Get("/file"), 0);
  EXPECT_EQ(vqtest::ReadFileBytes(file_), "bytes");
  fs::remove(file_);

  // A different but equally valid certificate, which does not match the stored one.
  Serve(vqgw::GatewayOptions{.cert = vqgw::MakeTestCert(vqgw::CertKind::Valid)});
  EXPECT_EQ(Get("/file"), -1);
  EXPECT_TRUE(Entries(folder_).empty());
  ASSERT_TRUE(gateway_->WaitFinished(0));
  // The refused connection carried no HTTP, and the request count is still 1, from the first
  // download only.
  EXPECT_FALSE(gateway_->Connections()[0].http);
  EXPECT_EQ(portal_->Requests().size(), 1u);
}

// Whether this host can bind the IPv6 loopback (some containers have no IPv6).
bool CanBindIPv6Loopback() {
  // Binds to port 0, since the zeroed address leaves sin6_port at 0, and closes the socket whether
  // or not the bind worked.
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

TEST_F(WebDownloadTest, AnUntrustedCertificateOverIPv6WhereNoStoredOneCanVouchIsRefused) {
  if (!CanBindIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback to bind ::1 on";
  portal_->AddRoute("/file", Reply(PortalReply::Body("bytes")));
  // Serves on ::1, where no stored certificate can vouch for the gateway's untrusted one.
  Serve(vqgw::GatewayOptions{.address = "::1"});
  const std::string url = "https://[::1]:" + std::to_string(gateway_->Port()) + "/file";
  EXPECT_EQ(GetWebFileWithCookie(url, kUser, kSession, file_, nullptr), -1);
  EXPECT_TRUE(Entries(folder_).empty());
  // Refused during the handshake: the portal sees no request at all.
  EXPECT_TRUE(portal_->Requests().empty());
}

TEST_F(WebDownloadTest, ACancelEndsAStalledDownloadWithinASecond) {
  PortalReply stall = PortalReply::Body("late");
  // The portal holds its answer for 20 s, far longer than the cancel check allows.
  stall.stallMs = 20000;
  portal_->AddRoute("/stall", Reply(stall));
  Serve();
  // Manual reset, so the event stays set once fired and every later wait sees it.
  platform::Event cancel(platform::Event::Reset::Manual);
  // Cancelled once the portal stalls in its answer: from then on it must
  // end within a second or so.
  std::chrono::steady_clock::time_point cancelledAt{};
  std::thread canceller([&] {
    // Waits until the portal has the request, so that the cancel lands during the stall and not
    // before the connection is made.
    portal_->WaitRequests(1);
    cancelledAt = std::chrono::steady_clock::now();
    cancel.Set();
  });
  EXPECT_EQ(GetWebFileWithCookie(Url("/stall"), kUser, kSession, file_, nullptr, WebDownloadOptions{.cancel = &cancel}),
            -1);
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  // Two seconds leave some slack over the "a second or so" that is required.
  EXPECT_LT(ended - cancelledAt, std::chrono::seconds(2));
  EXPECT_TRUE(Entries(folder_).empty());
}

TEST_F(WebDownloadTest, AnAnswerThatCrawlsFailsAndWritesNothing) {
  // 50 bytes every 100 ms: never a stall, half the minimum rate; the whole
  // file would be there in some six seconds.
  PortalReply crawl = PortalReply::Body(Pattern(3000));
  crawl.trickleBytes = 50;
  crawl.trickleEveryMs = 100;
  portal_->AddRoute("/crawl", Reply(crawl));
  Serve();
  EXPECT_EQ(GetWebFileWithCookie(Url("/crawl"), kUser, kSession, file_, nullptr,
                                 WebDownloadOptions{.stallLimitMs = 1000}),
            -1);
  // Some bytes did arrive, yet no file is written.
  EXPECT_TRUE(Entries(folder_).empty());
}

// Letters, digits and '.' pass unchanged. Every other byte, including '-', '_', '@', space and
// bytes from 0x80 up, becomes '%' and two lowercase hex digits.
TEST(WebDownloadEscape, EscapeUrlText) {
  const struct {
    const char* in;
    size_t outSize;
    const char* out;
  } cases[] = {
      {"Az09.", 64, "Az09."},
      {"a b-c_d@e", 64, "a%20b%2dc%5fd%40e"},
      {"\xe4\xb8\xad", 64, "%e4%b8%ad"},
      {"\x7f\x80\xff", 64, "%7f%80%ff"},
      {"abcdef", 8, "abc"},      // stops when fewer than 6 bytes remain
      {"%%%", 10, "%25%25"},     // 10, 7 remain; the third would leave 4
      {"abc", 5, ""},
      {"", 64, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The buffer is prefilled with 'X', so a missing terminator would show up in STREQ.
    std::string out(c.outSize, 'X');
    EscapeUrlText(out.data(), c.in, out.size());
    EXPECT_STREQ(out.c_str(), c.out);
  }
  char one = 'X';
  // With a size of 1 only the terminating NUL fits.
  EscapeUrlText(&one, "abc", 1);
  EXPECT_EQ(one, '\0');
}

// The USB key's client certificate when the gateway requires one.
class WebDownloadClientCertTest : public ::testing::Test {
 protected:
  // Writes the certificate choice into the product settings: useDefault 1 takes the provider's
  // default certificate, and 0 selects one by fingerprint.
  void StoreChoice(uint32_t useDefault, const std::vector<uint8_t>& fingerprint) {
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(reg::HKEY_CURRENT_USER, PRODUCT_SETTINGS_KEY, reg::Access::Write, key), 0u);
    ASSERT_EQ(key.SetValue("IsUseDefaultCert", reg::REG_DWORD, RegDwordBytes(useDefault)), 0u);
    ASSERT_EQ(key.SetValue("CertFingerPrint", reg::REG_BINARY, fingerprint), 0u);
    // The provider that holds the chosen certificate's key takes the PIN.
    ASSERT_EQ(key.SetValue("CSPName", reg::REG_SZ, RegSzBytes(USB_KEY_PROVIDER_NAME)), 0u);
  }
  void SetUp() override {
    platform::http::CookieStore::Process().Clear();
    portal_->AddRoute("/qimbo.exe", PortalRoute{[](const PortalRequest&) { return PortalReply::Body("installer"); }});
    // Starts the gateway with the client certificate required.
    Serve(true);
  }
  void Serve(bool certificateRequired) {
    gateway_.reset();
    vqgw::GatewayOptions options;
    // Only client certificates issued by the SoftHSM user's CA are accepted.
    options.clientCa = vqgw::ShareX509Cert(user_.ca.cert());
    // When not required, the gateway only asks for a certificate.
    options.clientCertOptional = !certificateRequired;
    options.portal = portal_;
    gateway_ = std::make_unique<vqgw::TlsGateway>(options);
  }
  int Get(const char* pin) {
    return GetWebFileWithCookie("https://127.0.0.1:" + std::to_string(gateway_->Port()) + "/qimbo.exe", kUser,
                                kSession, file_, pin);
  }
  std::string DebugText() const {
    const std::string bytes = vqtest::ReadFileBytes(WebDownloadLogPath());
    std::u16string units;
    // The log is UTF-16 little-endian. The two leading bytes are skipped, each following pair
    // becomes one unit, and a trailing odd byte is dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
    }
    return Utf16ToUtf8(units);
  }

  // Declared before file_, which is built from its root.
  vqtest::SoftHsmUser user_;
  std::string file_ = user_.root.At("/qimbo.bin");
  std::shared_ptr<Portal> portal_ =
      std::make_shared<Portal>(vqgw::PortalOptions{.sessionUser = kUser, .sessionId = kSession});
  std::unique_ptr<vqgw::TlsGateway> gateway_;
};

TEST_F(WebDownloadClientCertTest, ThePortalSeesTheTokensCertificate) {
  for (const bool byFingerprint : {false, true}) {
    SCOPED_TRACE(byFingerprint ? "by fingerprint" : "the provider's default");
    // First the provider's default certificate with an empty fingerprint, then the token's
    // certificate chosen by its thumbprint.
    StoreChoice(byFingerprint ? 0 : 1, byFingerprint ? vqtest::Thumbprint(user_.cert.get()) : std::vector<uint8_t>{});
    const size_t before = portal_->Requests().size();
    ASSERT_EQ(Get(vqtest::SoftHsmToken::kUserPin), 0);
    EXPECT_EQ(vqtest::ReadFileBytes(file_), "installer");
    ASSERT_EQ(portal_->Requests().size(), before + 1);
    // The portal saw the token's own certificate on this request.
    EXPECT_EQ(portal_->Requests().back().clientCertDer, vqtest::CertDer(user_.cert.get()));
  }
  EXPECT_NE(DebugText().find("Set USB key PIN successed in GetWebFileWithCookie......\n"), std::string::npos);
}

TEST_F(WebDownloadClientCertTest, AWrongPinOrNoCertificateFails) {
  const vqtest::TestCa other("Other CA");
  const auto otherKey = vqtest::MakeRsaKey();
  // A certificate from another CA, which is not on the token; its thumbprint is used to select a
  // certificate that cannot be found.
  const auto otherCert = other.Issue("Somebody Else", otherKey.get());
  // Whether the gateway requires the certificate or only asks for one.
  for (const bool required : {true, false}) {
    SCOPED_TRACE(required ? "required" : "asked for");
    Serve(required);
    // The log is removed so that the PIN line found below comes from this pass only.
    fs::remove(WebDownloadLogPath());
    StoreChoice(1, {});
    // A wrong PIN fails even with the default certificate chosen.
    EXPECT_EQ(Get("000000"), -1);
    EXPECT_NE(DebugText().find("Set USB key PIN failed in GetWebFileWithCookie......\n"), std::string::npos);
    StoreChoice(0, vqtest::Thumbprint(otherCert.get()));
    EXPECT_EQ(Get(vqtest::SoftHsmToken::kUserPin), -1);
    EXPECT_FALSE(fs::exists(file_));
  }
}

}  // namespace
