// The HTTP layer against the test portal: the URL split, connection reuse,
// headers and cookies, the TLS rules of the verify callback, the client
// certificate only when asked, stall and cancel.
#include "platform/http/http_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gateway/portal.h"
#include "gateway/test_certs.h"
#include "gateway/test_chain.h"
#include "gateway/tls_gateway.h"

namespace platform::http {
namespace {

using vqgw::Portal;
using vqgw::PortalReply;
using vqgw::PortalRoute;

constexpr uint32_t kAllIgnored =
    SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;

Url At(const std::string& text) {
  std::optional<Url> url = SplitUrl(text);
  EXPECT_TRUE(url) << text;
  return url.value_or(Url{});
}

struct Fetched {
  Response response;
  std::string body;
};

Fetched Fetch(Session& session, const Request& request) {
  Fetched out;
  out.response = session.Send(request, [&](long, std::string_view piece) {
    out.body.append(piece);
    return true;
  });
  return out;
}

TEST(HttpUrl, SplitsByItsOwnRules) {
  const struct {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
    const char* path;
    const char* rebuilt;
  } cases[] = {
      {"https://Gate.Example:8443/qimbo.exe", true, "gate.example", 8443, "/qimbo.exe", "https://gate.example:8443/qimbo.exe"},
      {"http://10.0.0.1", true, "10.0.0.1", 80, "/", "http://10.0.0.1/"},
      {"https://user:secret@host/a?b=c#frag", true, "host", 443, "/a?b=c", "https://host/a?b=c"},
      {"https://[::1]:444/x", true, "::1", 444, "/x", "https://[::1]:444/x"},
      {"HTTPS://host?q", true, "host", 443, "/?q", "https://host/?q"},
      {"ftp://host/x", false, "", 0, "", ""},
      {"https://host:0/x", false, "", 0, "", ""},
      {"https://host:65536/x", false, "", 0, "", ""},
      {"https://host:8x/x", false, "", 0, "", ""},
      {"https:///x", false, "", 0, "", ""},
      {"https://ho st/x", false, "", 0, "", ""},
      {"https://host/x\r\nX-Evil: 1", false, "", 0, "", ""},
      {"host/x", false, "", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Url> url = SplitUrl(c.text);
    ASSERT_EQ(url.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->Text(), c.rebuilt);
  }
}

TEST(HttpUrl, LocationResolvesAgainstTheRequest) {
  const Url base = At("https://gate:8443/dir/file?x=1");
  const struct {
    const char* location;
    const char* expected;
  } cases[] = {
      {"http://other:81/y\r", "http://other:81/y"},
      {"https://gate/z", "https://gate/z"},
      {"//else/w", "https://else/w"},
      {"/abs", "https://gate:8443/abs"},
      {"rel.exe\r\n", "https://gate:8443/dir/rel.exe"},
      {"?q=2", "https://gate:8443/dir/file?q=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    const std::optional<Url> url = ResolveLocation(base, c.location);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->Text(), c.expected);
  }
  EXPECT_FALSE(ResolveLocation(base, "\r\n"));
}

class HttpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cookies_.Clear();
    portal_->AddRoute("/file", PortalRoute{[](const vqgw::PortalRequest&) { return PortalReply::Body("file body"); }});
  }
  SessionOptions Options() {
    SessionOptions options;
    options.cookies = &cookies_;
    options.cancel = &cancel_;
    return options;
  }
  Request Get(const std::string& url, uint32_t ignore = kAllIgnored) {
    Request request;
    request.url = At(url);
    request.ignoreCertErrors = ignore;
    return request;
  }
  std::string Https(uint16_t port, const std::string& path = "/file") {
    return "https://127.0.0.1:" + std::to_string(port) + path;
  }

  CookieStore cookies_;
  platform::Event cancel_{platform::Event::Reset::Manual};
  std::shared_ptr<Portal> portal_ = std::make_shared<Portal>();
};

TEST_F(HttpSessionTest, ASecondRequestRidesTheSameConnectionWithHeadersAddedOnlyIfNew) {
  vqgw::TlsGateway gateway(vqgw::GatewayOptions{.portal = portal_});
  Session session(Options());
  Request request = Get("https://someone:secret@127.0.0.1:" + std::to_string(gateway.Port()) + "/file");
  request.headers = {"Accept: */*", "X-Test: first", "x-test: second", "Broken\r\nInjected: 1"};
  const Fetched one = Fetch(session, request);
  ASSERT_EQ(one.response.error, Error::None) << one.response.errorText;
  EXPECT_EQ(one.response.status, 200);
  EXPECT_EQ(one.body, "file body");
  EXPECT_EQ(one.response.certErrors, SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID);
  const Fetched two = Fetch(session, request);
  ASSERT_EQ(two.response.error, Error::None);

  const auto seen = portal_->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].connection, seen[1].connection);
  EXPECT_TRUE(seen[0].tls);
  EXPECT_EQ(seen[0].Header("X-Test"), "first");
  EXPECT_EQ(seen[0].rawHeaders.find("second"), std::string::npos);
  EXPECT_FALSE(seen[0].HasHeader("Injected"));
  EXPECT_FALSE(seen[0].HasHeader("Authorization"));
  EXPECT_EQ(seen[0].rawHeaders.find("secret"), std::string::npos);
  EXPECT_EQ(gateway.Connections().size(), 1u);
}

TEST_F(HttpSessionTest, CookiesRideLaterRequestsToTheirServerOnly) {
  portal_->AddRoute("/login", PortalRoute{[](const vqgw::PortalRequest&) {
                                            PortalReply reply = PortalReply::Body("in");
                                            reply.headers = {"Set-Cookie: token=abc; Path=/; HttpOnly",
                                                             "Set-Cookie: gone=1; Max-Age=0"};
                                            return reply;
                                          },
                                          true});
  vqgw::PortalHttpListener first(portal_);
  vqgw::PortalHttpListener second(portal_);
  const std::string a = "http://127.0.0.1:" + std::to_string(first.Port());
  const std::string b = "http://127.0.0.1:" + std::to_string(second.Port());
  cookies_.Set(At(a).Origin(), "gone", "old");
  cookies_.Set(At(a).Origin(), "kept", "yes");
  Session session(Options());
  ASSERT_EQ(Fetch(session, Get(a + "/login")).response.status, 200);
  Request own = Get(a + "/file");
  own.headers = {"Cookie: kept=mine"};
  ASSERT_EQ(Fetch(session, own).response.status, 200);
  ASSERT_EQ(Fetch(session, Get(b + "/file")).response.status, 200);

  const auto seen = portal_->Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].Cookie("token"), "abc");
  EXPECT_EQ(seen[1].Cookie("kept"), "mine");  // the request's own value wins
  EXPECT_EQ(seen[1].Cookie("gone"), "");
  EXPECT_FALSE(seen[2].HasHeader("Cookie"));
}

TEST_F(HttpSessionTest, TheVerifyCallbackLetsPassOnlyWhatTheRequestIgnores) {
  using vqgw::CertKind;
  const struct {
    const char* name;
    CertKind kind;
    uint32_t ignore;
    bool untrustedOk;
    Error expected;
  } cases[] = {
      {"self-signed, wrong name, all ignored", CertKind::Valid, kAllIgnored, true, Error::None},
      {"self-signed, nothing ignored", CertKind::Valid, 0, true, Error::Tls},
      {"unknown CA ignored, name not", CertKind::Valid, SECURITY_FLAG_IGNORE_UNKNOWN_CA, true, Error::Tls},
      {"expired, date not ignored", CertKind::Expired,
       SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID, true, Error::Tls},
      {"expired, all ignored", CertKind::Expired, kAllIgnored, true, Error::None},
      {"not yet valid, all ignored", CertKind::NotYetValid, kAllIgnored, true, Error::None},
      {"broken signature, all ignored", CertKind::BrokenSignature, kAllIgnored, true, Error::Tls},
      {"untrusted check refuses", CertKind::Valid, kAllIgnored, false, Error::Tls},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vqgw::TlsGateway gateway(vqgw::GatewayOptions{.cert = vqgw::MakeTestCert(c.kind), .portal = portal_});
    Session session(Options());
    Request request = Get(Https(gateway.Port()), c.ignore);
    int asked = 0;
    std::vector<uint8_t> shown;
    request.untrustedCert = [&](const sockaddr_storage& peer, std::span<const uint8_t> der) {
      ++asked;
      EXPECT_EQ(peer.ss_family, AF_INET);
      shown.assign(der.begin(), der.end());
      return c.untrustedOk;
    };
    const Fetched got = Fetch(session, request);
    EXPECT_EQ(got.response.error, c.expected) << got.response.errorText;
    if (c.expected == Error::None) {
      EXPECT_EQ(got.body, "file body");
      EXPECT_EQ(asked, 1);
      EXPECT_EQ(shown, gateway.Connections()[0].serverCertDer);
    }
  }
}

TEST_F(HttpSessionTest, ATrustedCertificateWithItsNameNeedsNothingIgnored) {
  const vqgw::TestChain chain = vqgw::MakeTestChain(0, vqgw::CertKind::Valid, "localhost");
  crypto::X509StorePtr trust(X509_STORE_new());
  ASSERT_EQ(X509_STORE_add_cert(trust.get(), chain.root->cert.get()), 1);
  vqgw::TlsGateway gateway(vqgw::GatewayOptions{.cert = chain.leaf, .portal = portal_});
  SessionOptions options = Options();
  options.trust = std::move(trust);
  Session session(std::move(options));
  Request request = Get("https://localhost:" + std::to_string(gateway.Port()) + "/file", 0);
  bool asked = false;
  request.untrustedCert = [&](const sockaddr_storage&, std::span<const uint8_t>) { return asked = true; };
  const Fetched got = Fetch(session, request);
  EXPECT_EQ(got.response.error, Error::None) << got.response.errorText;
  EXPECT_EQ(got.response.certErrors, 0u);
  EXPECT_FALSE(asked);
}

TEST_F(HttpSessionTest, TheClientCertificateIsAskedForOnlyWhenTheServerWantsOne) {
  const vqgw::TestChain users = vqgw::MakeTestChain(0, vqgw::CertKind::Valid, "user");
  int asked = 0;
  auto provider = [&](ClientCertificate& out) {
    ++asked;
    out.cert = crypto::ShareX509(users.leaf->cert.get());
    EVP_PKEY_up_ref(users.leaf->key.get());
    out.key.reset(users.leaf->key.get());
    return true;
  };
  {
    vqgw::TlsGateway gateway(vqgw::GatewayOptions{.portal = portal_});
    Session session(Options());
    Request request = Get(Https(gateway.Port()));
    request.clientCert = provider;
    EXPECT_EQ(Fetch(session, request).response.error, Error::None);
    EXPECT_EQ(asked, 0);
  }
  vqgw::TlsGateway gateway(
      vqgw::GatewayOptions{.clientCa = vqgw::ShareX509Cert(users.root->cert.get()), .portal = portal_});
  Session session(Options());
  Request request = Get(Https(gateway.Port()));
  request.clientCert = provider;
  const Fetched got = Fetch(session, request);
  EXPECT_EQ(got.response.error, Error::None) << got.response.errorText;
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(portal_->Requests().size(), 2u);
  EXPECT_EQ(portal_->Requests()[1].clientCertDer, users.leaf->Der());

  Session refusing(Options());
  request.clientCert = [](ClientCertificate&) { return false; };
  EXPECT_EQ(Fetch(refusing, request).response.error, Error::ClientCert);
}

TEST_F(HttpSessionTest, AProviderThatGivesNoCertificateFailsTheRequestWhenTheServerOnlyAsks) {
  const vqgw::TestChain users = vqgw::MakeTestChain(0, vqgw::CertKind::Valid, "user");
  vqgw::TlsGateway gateway(vqgw::GatewayOptions{
      .clientCa = vqgw::ShareX509Cert(users.root->cert.get()), .clientCertOptional = true, .portal = portal_});
  Session session(Options());
  Request request = Get(Https(gateway.Port()));
  request.clientCert = [](ClientCertificate&) { return false; };
  const Fetched got = Fetch(session, request);
  EXPECT_EQ(got.response.error, Error::ClientCert);
  EXPECT_FALSE(got.response.errorText.empty());
  // The handshake itself went through without a certificate.
  ASSERT_EQ(portal_->Requests().size(), 1u);
  EXPECT_TRUE(portal_->Requests()[0].clientCertDer.empty());
}

TEST_F(HttpSessionTest, AStalledAnswerFailsAfterTheLimitAndACancelEndsItWithinASecond) {
  portal_->AddRoute("/stall", PortalRoute{[](const vqgw::PortalRequest&) {
                      PortalReply reply = PortalReply::Body(std::string(1000, 'x'));
                      reply.stallMs = 20000;
                      return reply;
                    }});
  vqgw::PortalHttpListener listener(portal_);
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/stall";
  {
    SessionOptions options = Options();
    options.stallLimitMs = 300;
    Session session(std::move(options));
    EXPECT_EQ(Fetch(session, Get(url)).response.error, Error::Stalled);
  }
  Session session(Options());
  std::chrono::steady_clock::time_point cancelledAt{};
  std::thread canceller([&] {
    portal_->WaitRequests(2);
    cancelledAt = std::chrono::steady_clock::now();
    cancel_.Set();
  });
  const Fetched got = Fetch(session, Get(url));
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  const auto took = ended - cancelledAt;
  EXPECT_EQ(got.response.error, Error::Cancelled);
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST_F(HttpSessionTest, AnAnswerThatCrawlsFailsLikeAStallOneThatMovesCompletes) {
  // 50 bytes every 100 ms (half the minimum rate) never stalls, and would
  // bring the whole body in some five seconds; 16 KiB every 100 ms stays
  // well above the minimum.
  const std::string body(2500, 'c');
  portal_->AddRoute("/crawl", PortalRoute{[&](const vqgw::PortalRequest&) {
                      PortalReply reply = PortalReply::Body(body);
                      reply.trickleBytes = 50;
                      reply.trickleEveryMs = 100;
                      return reply;
                    }});
  portal_->AddRoute("/steady", PortalRoute{[&](const vqgw::PortalRequest&) {
                      PortalReply reply = PortalReply::Body(std::string(160 * 1024, 's'));
                      reply.trickleBytes = 16 * 1024;
                      reply.trickleEveryMs = 100;
                      return reply;
                    }});
  vqgw::PortalHttpListener listener(portal_);
  SessionOptions options = Options();
  options.stallLimitMs = 400;
  Session session(std::move(options));
  const Fetched crawled = Fetch(session, Get("http://127.0.0.1:" + std::to_string(listener.Port()) + "/crawl"));
  EXPECT_EQ(crawled.response.error, Error::Stalled) << crawled.response.errorText;
  EXPECT_LT(crawled.body.size(), body.size());
  const Fetched steady = Fetch(session, Get("http://127.0.0.1:" + std::to_string(listener.Port()) + "/steady"));
  EXPECT_EQ(steady.response.error, Error::None) << steady.response.errorText;
  EXPECT_EQ(steady.body.size(), 160u * 1024);
}

TEST_F(HttpSessionTest, BodiesCutShortAreTruncated) {
  for (const auto framing : {PortalReply::Framing::Length, PortalReply::Framing::Chunked}) {
    portal_->AddRoute("/cut", PortalRoute{[framing](const vqgw::PortalRequest&) {
                        PortalReply reply = PortalReply::Body(std::string(50000, 'y'), framing);
                        reply.cutAfter = 20000;
                        return reply;
                      }});
    vqgw::PortalHttpListener listener(portal_);
    Session session(Options());
    const Fetched got = Fetch(session, Get("http://127.0.0.1:" + std::to_string(listener.Port()) + "/cut"));
    EXPECT_NE(got.response.error, Error::None);
    EXPECT_LE(got.body.size(), 20000u);
  }
}

TEST_F(HttpSessionTest, NoConnectionIsAConnectError) {
  Session session(Options());
  // A port nobody listens on: refused at once, tried twice.
  const Fetched got = Fetch(session, Get("http://127.0.0.1:1/file"));
  EXPECT_EQ(got.response.error, Error::Connect);
}

}  // namespace
}  // namespace platform::http
