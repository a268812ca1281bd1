// One gateway port carries both: the tunnel service's channel negotiates on
// it (and keeps the gateway's certificate on first use), then the web
// download fetches the installer from the portal on the same port and finds
// the certificate the tunnel service stored.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "Brindleway/channel/channel_session.h"
#include "Brindleway/control/tls_context.h"
#include "Brindleway/datapath/esp_sa.h"
#include "Brindleway/fixed_network.h"
#include "Brindleway/post_recorder.h"
#include "Brindleway/protocol_version_scope.h"
#include "Brindleway/recording_gui_reports.h"
#include "Brindleway/session_part_twins.h"
#include "Wendle/web_download.h"
#include "common/temp_root.h"
#include "gateway/negotiation_script.h"
#include "gateway/portal.h"
#include "gateway/scripted_replies.h"
#include "gateway/tls_gateway.h"
#include "platform/http/cookie_store.h"
#include "platform/registry/registry.h"
#include "support/registry_helpers.h"
#include "support/registry_value.h"
#include "support/server_cert_file.h"

namespace brindleway {
namespace {

namespace reg = platform::registry;

// The channel negotiates over TLS with a gateway whose portal also serves HTTP, and the web
// download then uses the same port. Both connections must see the same server certificate, and the
// portal must get exactly one request.
TEST(PortalSharedPort, TheChannelNegotiatesAndTheInstallerDownloadsOnOnePort) {
  vqtest::TempRoot root;
  ProtocolVersionScope version{0x10};
  // The process-wide cookie store is emptied so that no cookie left by an earlier test reaches the
  // portal.
  platform::http::CookieStore::Process().Clear();
  // The install folder, whose cert folder the tunnel service fills.
  reg::Key key;
  ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, PRODUCT_SETTINGS_KEY, reg::Access::Write, key), 0u);
  ASSERT_EQ(key.SetValue("QIMBO_HOME", reg::REG_SZ, RegSzBytes("/opt/tarnwickgate")), 0u);
  SetStoredServerCertCheck(nullptr);

  // The portal accepts user alice with session id c00k1e, the same pair that both the channel and
  // the download present.
  auto portal = std::make_shared<vqgw::Portal>(vqgw::PortalOptions{.sessionUser = "alice", .sessionId = "c00k1e"});
  portal->AddRoute("/qimbo.exe",
                   vqgw::PortalRoute{[](const vqgw::PortalRequest&) { return vqgw::PortalReply::Body("installer"); }});
  vqgw::NegotiationOptions negotiation;
  negotiation.version = vqgw::kVersion2;
  // The gateway follows the happy-path negotiation script and hands HTTP requests to the portal.
  vqgw::TlsGateway gateway(vqgw::GatewayOptions{.script = vqgw::HappyPathScript(negotiation), .portal = portal});

  ChannelContext ctx;
  RecordingGuiReports gui;
  FixedNetwork network;
  PostRecorder posts;
  platform::Event cancel(platform::Event::Reset::Manual);
  PartTwins twins;
  std::unique_ptr<ChannelSession> session;
  // The close callback moves the channel state to closing, runs CloseChannelSequence and then sets
  // it to idle. It reaches the session through the unique_ptr, so it may only run while session is
  // set.
  session = std::make_unique<ChannelSession>(ChannelSessionEnv{ctx, gui,
                                                               [&] {
                                                                 ctx.channelState = CHANNEL_STATE_CLOSING;
                                                                 session->CloseChannelSequence();
                                                                 ctx.channelState = CHANNEL_STATE_IDLE;
                                                                 return 0;
                                                               },
                                                               posts.Callback(), twins.Parts(), network.View()});
  // Both waits are capped at 5 s so that a stalled exchange fails the test instead of hanging it.
  session->SetRequestWaitMs(5000);
  session->SetConnectLimitMs(5000);
  conn_info web;
  web.host = "127.0.0.1";
  web.port = gateway.Port();
  web.auth_type = AUTH_TYPE_COOKIE;
  // The flags ask for a connection started from the web to a gateway whose certificate is new.
  web.init = CONN_FLAG_NEW_SERVER_CERT | CONN_FLAG_WEB_CONNECT;
  web.user = "alice";
  // With cookie authentication, user and secret1 carry the portal's session user and id.
  web.secret1 = "c00k1e";
  ASSERT_EQ(session->SetupChannel(web, 0, 0, cancel), 0);
  EXPECT_EQ(ctx.channelState.load(), CHANNEL_STATE_CONNECTED);
  // The certificate of first use is kept for the gateway's address.
  const std::string stored = ServerCertPath(InstalledServerCertFolder(), Ip("127.0.0.1"));
  ASSERT_TRUE(std::filesystem::exists(stored));

  const std::string file = root.At("/qimbo.bin");
  EXPECT_EQ(GetWebFileWithCookie("https://127.0.0.1:" + std::to_string(gateway.Port()) + "/qimbo.exe", "alice",
                                 "c00k1e", file, nullptr),
            0);
  EXPECT_EQ(vqtest::ReadFileBytes(file), "installer");

  // Connection 0 is the channel (not HTTP, with key requests seen) and connection 1 is the
  // download.
  const auto connections = gateway.Connections();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_FALSE(connections[0].http);
  EXPECT_FALSE(connections[0].keyRequests.empty());
  EXPECT_TRUE(connections[1].http);
  // The download is shown the same certificate bytes the channel was shown.
  EXPECT_EQ(connections[1].serverCertDer, connections[0].serverCertDer);
  ASSERT_EQ(portal->Requests().size(), 1u);
  EXPECT_EQ(portal->Requests()[0].target, "/qimbo.exe");

  // The session is destroyed before esp_sa_cleanup, while ctx, gui, network and the twins it
  // refers to still exist.
  session.reset();
  esp_sa_cleanup();
}

}  // namespace
}  // namespace brindleway
